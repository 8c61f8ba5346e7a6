#pragma once

#include <string>

namespace kt::sim
{

// The pseudo-terminal. The simulator keeps a descriptor on the slave side too: without it
// the master reads end-of-file (and polls POLLHUP) whenever the client closes its port.
class Pty
{
public:
    Pty() = default;
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;
    ~Pty() { close(); }

    // Makes the terminal, raw at baudRate; false with the reason in error.
    bool open(int baudRate, std::string &error);
    void close();

    bool isOpen() const { return m_master >= 0; }
    int master() const { return m_master; }
    const std::string &slaveName() const { return m_slaveName; }

    // The baud rate the client put on the line. On Linux the master's termios calls reach
    // the slave's settings; the pty driver drops the parity bits, so only the speed tells.
    int clientBaudRate() const;

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slaveName;
};

} // namespace kt::sim
