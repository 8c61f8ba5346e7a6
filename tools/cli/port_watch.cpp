/*
 * Wraps another serial device and passes each call on, while keeping what the command line needs
 * to report afterwards. Both open and openToSearch go through openFor, which first applies the pin
 * and the refusal, then either reads back the line settings and warns about other processes
 * sharing the port, or records the failure and warns once about a port a search passed by.
 * describeFailure and describeHolder turn a recorded OpenError into a line for standard error.
 * Reads pass through noted, which records each port that hung up.
 */
#include "port_watch.h"

#include <algorithm>

namespace kt::cli
{

namespace
{

// "COM3 (/dev/ttyUSB0)", or "COM3" where the number names no device.
std::string portAndDevice(const OpenFailure &failure)
{
    const std::string port = "COM" + std::to_string(failure.port);
    // With an empty device the result is the bare name, e.g. "COM3"; otherwise "COM3
    // (/dev/ttyUSB0)".
    return failure.device.empty() ? port : port + " (" + failure.device + ")";
}

} // namespace

std::string describeFailure(const OpenFailure &failure)
{
    const std::string port = "COM" + std::to_string(failure.port);
    const std::string where = portAndDevice(failure);
    switch (failure.kind) {
    case link::PortError::PermissionDenied:
        return where
               + ": permission denied. Serial ports are open to the members of the dialout "
                 "group: add the user to it (sudo adduser $USER dialout) and log in again.";
    case link::PortError::Busy:
        // With exclusiveLeftBehind set, the device's own reason is printed instead of naming a
        // holding program.
        if (failure.exclusiveLeftBehind)
            return where + ": " + failure.reason;
        return describeHolder(failure) + "; close that program and try again.";
    case link::PortError::NoSuchDevice:
        // No device behind the number: the reason is used if there is one, else "no such port".
        if (failure.device.empty())
            return port + ": " + (failure.reason.empty() ? "no such port" : failure.reason);
        return where + ": no such device; is the reader's converter plugged in?";
    case link::PortError::Shared:
        return where + ": " + failure.reason + "; the search sent nothing there.";
    // These kinds get the generic line below, which carries the device's reason.
    case link::PortError::None:
    case link::PortError::NotATerminal:
    case link::PortError::AlreadyOpen:
    case link::PortError::Other:
        break;
    }
    return where + " cannot be opened: " + failure.reason;
}

std::string describeHolder(const OpenFailure &failure)
{
    const std::string name = failure.holderName.empty() ? "another program" : failure.holderName;
    // A holder pid of 0 or less is left out, so an unnamed holder with pid 0 reads "COM3 is held
    // by another program".
    const std::string holder =
        failure.holderPid > 0 ? " (process " + std::to_string(failure.holderPid) + ")" : "";
    return portAndDevice(failure) + " is held by " + name + holder;
}

PortWatch::PortWatch(link::SerialDevice &device)
    : m_device(device)
{
}

bool PortWatch::open(int portNumber, const std::optional<link::LineSettings> &lineSettings)
{
    return openFor(false, portNumber, lineSettings);
}

bool PortWatch::openToSearch(int portNumber, const std::optional<link::LineSettings> &lineSettings)
{
    return openFor(true, portNumber, lineSettings);
}

bool PortWatch::openFor(bool search, int portNumber,
                        const std::optional<link::LineSettings> &lineSettings)
{
    // A refused or unpinned port fails without reaching the device, and its error is not added to
    // m_failures, so failures() lists only real attempts.
    if (m_refusing || (m_pinned && *m_pinned != portNumber)) {
        setOpenError({link::PortError::Other, portNumber, {}, 0, {}, "not tried"});
        return false;
    }
    const bool opened = search ? m_device.openToSearch(portNumber, lineSettings)
                               : m_device.open(portNumber, lineSettings);
    if (opened) {
        clearOpenError();
        // Remembered so that a later hang-up seen in noted can be credited to this port.
        m_openPort = portNumber;
        // Without readBack the stored text is left as it was.
        if (m_readBack)
            m_lineSettingsInForce = m_readBack();
        for (const link::OtherOpener &other : m_device.alsoOpenIn()) {
            // Keyed by port and process, so reopening the same port, as a scan does, does not
            // repeat a warning already given.
            const std::pair<int, int> named{portNumber, other.pid};
            if (std::find(m_warned.begin(), m_warned.end(), named) != m_warned.end())
                continue;
            m_warned.push_back(named);
            if (m_warn)
                m_warn(other.text(portNumber));
        }
        return true;
    }
    setOpenError(m_device.openError());
    // Every failure is kept, including repeats for the same port.
    m_failures.push_back(m_device.openError());
    // A port passed by is said at once, once a port: the run goes on and may end well.
    const bool passedBy = m_device.openError().kind == link::PortError::Shared;
    // Process 0 marks the passed-by warning, apart from any real process warned about on this
    // port.
    const std::pair<int, int> named{portNumber, 0};
    if (passedBy && std::find(m_warned.begin(), m_warned.end(), named) == m_warned.end()) {
        m_warned.push_back(named);
        if (m_warn)
            m_warn(describeFailure(m_device.openError()));
    }
    return false;
}

link::ReadResult PortWatch::readByte(std::uint8_t &byte)
{
    return noted(m_device.readByte(byte));
}

link::ReadResult PortWatch::readWaitingByte(std::uint8_t &byte)
{
    return noted(m_device.readWaitingByte(byte));
}

link::ReadResult PortWatch::noted(link::ReadResult result)
{
    // m_openPort is the last port that opened; several reads reporting the same hang-up add it
    // only once.
    if (result == link::ReadResult::HungUp
        && std::find(m_hangUps.begin(), m_hangUps.end(), m_openPort) == m_hangUps.end())
        m_hangUps.push_back(m_openPort);
    return result;
}

} // namespace kt::cli
