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
        if (failure.exclusiveLeftBehind)
            return where + ": " + failure.reason;
        return describeHolder(failure) + "; close that program and try again.";
    case link::PortError::NoSuchDevice:
        if (failure.device.empty())
            return port + ": " + (failure.reason.empty() ? "no such port" : failure.reason);
        return where + ": no such device; is the reader's converter plugged in?";
    case link::PortError::Shared:
        return where + ": " + failure.reason + "; the search sent nothing there.";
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
    const std::string holder =
        failure.holderPid > 0 ? " (process " + std::to_string(failure.holderPid) + ")" : "";
    return portAndDevice(failure) + " is held by " + name + holder;
}

PortWatch::PortWatch(link::SerialDevice &device)
    : m_device(device)
{
}

bool PortWatch::open(int portNumber, std::string_view lineSettings)
{
    return openFor(false, portNumber, lineSettings);
}

bool PortWatch::openToSearch(int portNumber, std::string_view lineSettings)
{
    return openFor(true, portNumber, lineSettings);
}

bool PortWatch::openFor(bool search, int portNumber, std::string_view lineSettings)
{
    m_refused = m_refusing || (m_pinned && *m_pinned != portNumber);
    if (m_refused) {
        setOpenError({link::PortError::Other, portNumber, {}, 0, {}, "not tried"});
        return false;
    }
    return search ? m_device.openToSearch(portNumber, lineSettings)
                  : m_device.open(portNumber, lineSettings);
}

} // namespace kt::cli
