#pragma once

#include "../serial_device.h"
#include "base/posix/unique_fd.h"
#include "port_names.h"
#include "sysfs_device.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <termios.h>

namespace kt::link
{

// A serial port through termios. Exclusive against other programs, root included: flock(),
// the TIOCEXCL flag and the UUCP lock file are all checked and all taken.
class PosixSerialDevice final : public SerialDevice
{
public:
    struct Folders {
        std::string portDir;                   // kPortDirVariable; empty: unset
        std::string etcPortsDir{kEtcPortsDir}; // pinned port numbers
        std::string lockDir{"/run/lock"};      // UUCP lock files; skipped if not writable
        // The kernel's list of the consoles it writes to ("tty0 ttyS0").
        std::string consoleList{"/sys/class/tty/console/active"};
        // sysfs and udev's by-id links, where a port's device is told.
        SysfsFolders sysfs{};
    };

    // The port folder from the environment (portDirFromEnvironment()), the others the
    // system's defaults.
    PosixSerialDevice();
    explicit PosixSerialDevice(Folders folders);
    ~PosixSerialDevice() override;

    PosixSerialDevice(const PosixSerialDevice &) = delete;
    PosixSerialDevice &operator=(const PosixSerialDevice &) = delete;

    [[nodiscard]] bool open(int portNumber,
                            const std::optional<line::LineSettings> &lineSettings) override;
    [[nodiscard]] bool openToSearch(int portNumber,
                                    const std::optional<line::LineSettings> &lineSettings) override;
    // Opens the port with every check open() makes and closes it again, with nothing changed
    // on it: no line settings or modes set, no input dropped. false: openError() says why.
    [[nodiscard]] bool probe(int portNumber);
    void close() override;
    [[nodiscard]] bool isOpen() const override { return static_cast<bool>(m_fd); }
    bool write(std::span<const std::uint8_t> bytes) override;
    ReadResult readByte(std::uint8_t &byte) override;
    ReadResult readWaitingByte(std::uint8_t &byte) override;
    std::optional<int> readableDescriptor() const override;
    void discardInput() override;

    std::string lineSettingsInForce() const override;

private:
    enum class Use { Operate, Search, Probe };
    bool openFor(Use use, int portNumber, const std::optional<line::LineSettings> &lineSettings);
    // Why a search passes the device by; empty when it does not.
    std::string sharedLine(const std::string &device) const;
    void releaseLockFile();
    // Whether what was written has left the output queue, waiting a bounded time for it.
    static bool outputDrains(int fd);
    // Once per open each: a caller that keeps using a dead port must not flood the log.
    bool writeFailed(const std::string &why);
    ReadResult readFailed(const std::string &why, ReadResult result = ReadResult::Failed);
    // Takes what has arrived into m_input with one read() and returns read()'s result (errno
    // kept); m_input is empty unless it is above 0.
    ssize_t fillInput();
    // readByte with a poll() of up to timeoutMs when nothing has arrived.
    ReadResult readWithin(std::uint8_t &byte, int timeoutMs);

    Folders m_folders;
    base::UniqueFd m_fd;
    std::string m_lockFilePath; // set only while we own the lock file
    termios m_savedTermios{};
    int m_savedFileFlags = 0;
    bool m_readFailureLogged = false;
    bool m_writeFailureLogged = false;
    bool m_wrote = false; // since the open: only then can a close have bytes to wait for
    // Bytes read from the port and not yet handed out: a reply is taken with one read(), not
    // one system call per byte. Dropped with the port's own input.
    std::array<std::uint8_t, 64> m_input{};
    std::size_t m_inputBegin = 0;
    std::size_t m_inputEnd = 0;
};

} // namespace kt::link
