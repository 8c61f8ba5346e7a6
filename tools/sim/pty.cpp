/*
 * Opens a pseudo-terminal: a non-blocking master for the simulator, plus the slave held open
 * beside it and set raw at the given speed. close releases both descriptors and may be called
 * again. clientBaudRate reads the speed that the client set, through the master's termios.
 */
#include "pty.h"

#include "link/posix/termios_setup.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace kt::sim
{

bool Pty::open(int baudRate, std::string &error)
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    // The first of the three calls to fail stops the chain, and errno is that call's. A master
    // already opened stays in m_master for close() to release.
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    const char *name = ::ptsname(m_master);
    if (name == nullptr) {
        error = std::string("no name for the pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    m_slaveName = name;
    // O_NOCTTY keeps the slave from becoming the simulator's controlling terminal.
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) {
        error = "cannot open " + m_slaveName + ": " + std::strerror(errno);
        return false;
    }
    // Raw, so that no byte is echoed, translated or held back for a line; the client
    // applies its own settings over these when it opens the port.
    termios settings{};
    // If the settings cannot be read, the driver's defaults stay and open still succeeds.
    if (::tcgetattr(m_slave, &settings) == 0) {
        ::cfmakeraw(&settings);
        // CLOCAL ignores the modem status lines and CREAD turns the receiver on, both cleared or
        // unset by cfmakeraw.
        settings.c_cflag |= CLOCAL | CREAD;
        ::cfsetispeed(&settings, link::termiosSpeed(static_cast<std::uint32_t>(baudRate)));
        ::cfsetospeed(&settings, link::termiosSpeed(static_cast<std::uint32_t>(baudRate)));
        ::tcsetattr(m_slave, TCSANOW, &settings);
    }
    return true;
}

void Pty::close()
{
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
    // Reset so that a second close, or the destructor after it, closes nothing twice.
    m_master = m_slave = -1;
}

int Pty::clientBaudRate() const
{
    termios settings{};
    // Zero when the settings cannot be read, for example after close().
    if (::tcgetattr(m_master, &settings) != 0)
        return 0;
    return static_cast<int>(link::baudRateOf(::cfgetospeed(&settings)));
}

} // namespace kt::sim
