#pragma once

#include "line/line_settings.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kt::link
{

enum class ReadResult {
    Byte,   // one byte was read
    Empty,  // nothing arrived within about 1 ms
    Failed, // an I/O error: the port is unusable until it is closed
    HungUp, // the line hung up (a converter unplugged, a bridge gone): unusable until closed
};

// Why the last open() failed.
enum class PortError {
    None,
    NoSuchDevice,
    PermissionDenied,
    Busy,         // another process holds the port
    NotATerminal, // the name leads to something that is not a serial port
    AlreadyOpen,  // this device already holds a port
    // A search passes it by: the kernel's console is on it, or another program has it open
    // without a lock, and what a search sends would reach them.
    Shared,
    Other,
};

// What an open() that failed found, kept until the next open().
struct OpenError {
    PortError kind = PortError::None;
    int port = 0;
    std::string device;     // the device path; empty when the number names none
    int holderPid = 0;      // Busy: the process that holds the port, 0 when not known
    std::string holderName; // Busy: that process's program name, empty when not known
    std::string reason;     // what went wrong, in the serial layer's words
    // Busy: marked exclusive while no process holds it (the flag outlived a killed program)
    bool exclusiveLeftBehind = false;

    // The log line: "COM3 (/dev/ttyUSB0): " or "COM3: " and the reason.
    std::string text() const;
    // What a user is told: the port and its device, for a port that is not permitted also the
    // dialout group, for a busy one that another program holds it.
    std::string advice() const;
    // For a busy port: "COM3 (/dev/ttyUSB0) is held by picocom (process 4711)".
    std::string holderText() const;

private:
    std::string where() const; // "COM3 (/dev/ttyUSB0)", or "COM3" where no device is named
};

// Another process that had the port open when open() succeeded: one that opened it without
// any lock, which the replies may reach instead of us.
struct OtherOpener {
    int pid = 0;
    std::string name; // its program name; empty when not known

    // "COM3 is also open in socat (process 4711); its replies may go there"
    std::string text(int port) const;
};

// One serial port at a time, opened by its number ("COM" + number). One body per OS.
class SerialDevice
{
public:
    virtual ~SerialDevice() = default;

    // Opens the port exclusively, applies the line settings over its current ones and drops
    // whatever waited in its input. nullopt leaves the line as it was. false: nothing is held
    // afterwards; a port that is already open stays open and untouched.
    [[nodiscard]] virtual bool open(int portNumber,
                                    const std::optional<line::LineSettings> &lineSettings) = 0;
    // As open, for a search of ports nobody named: a port whose line is shared (PortError
    // Shared) is passed by with nothing sent and nothing changed on it. A device whose ports
    // cannot be shared opens as open() does.
    [[nodiscard]] virtual bool openToSearch(int portNumber,
                                            const std::optional<line::LineSettings> &lineSettings)
    {
        return open(portNumber, lineSettings);
    }
    // Puts back the whole state the port had at open (line settings, modes, read time-outs)
    // and releases the port. No-op when closed.
    virtual void close() = 0;
    [[nodiscard]] virtual bool isOpen() const = 0;
    // One synchronous write of all the bytes; false when the OS refused it.
    virtual bool write(std::span<const std::uint8_t> bytes) = 0;
    // Returns at once with a waiting byte, or after about 1 ms with none.
    virtual ReadResult readByte(std::uint8_t &byte) = 0;
    // As readByte, but never waits: for a caller that sleeps on readableDescriptor() itself
    // between reads. A device that cannot tell without waiting waits as readByte does.
    virtual ReadResult readWaitingByte(std::uint8_t &byte) { return readByte(byte); }
    // While open, a descriptor that poll() reports readable when a byte waits or the port
    // hangs up, so that a reply can be waited for asleep. nullopt: there is none, and the
    // link paces its reply wait by readByte's own 1 ms wait.
    virtual std::optional<int> readableDescriptor() const { return std::nullopt; }
    // Drops every byte that has arrived and not been read yet. No-op when closed.
    virtual void discardInput() = 0;
    // The line settings in force on the open port, read back from it ("19200,e,8,1"); empty
    // when the port is closed or the device cannot tell.
    virtual std::string lineSettingsInForce() const { return {}; }

    // Why the last open() failed; kind None after one that succeeded.
    virtual const OpenError &openError() const { return m_openError; }
    // The other processes found with the port open at the last successful open().
    virtual const std::vector<OtherOpener> &alsoOpenIn() const { return m_alsoOpenIn; }

protected:
    // Keeps the reason, logs its text as a warning and returns false, for open() to return.
    bool failOpen(OpenError error);
    void setOpenError(OpenError error) { m_openError = std::move(error); }
    void clearOpenError() { m_openError = {}; }
    // Keeps the other openers and logs each one's text as a warning.
    void setAlsoOpenIn(int port, std::vector<OtherOpener> others);

private:
    OpenError m_openError;
    std::vector<OtherOpener> m_alsoOpenIn;
};

// The serial ports of this OS (termios on POSIX, the Win32 comm API on Windows).
std::unique_ptr<SerialDevice> makeSystemSerialDevice();

} // namespace kt::link
