/*
 * Builds the log and user texts for a port open that failed or found the port shared, and gives
 * SerialDevice bodies helpers that keep what an open found and warn of it in the log. OpenError's
 * where() is the common prefix of text(), advice() and holderText(). advice() picks its wording by
 * the error kind and falls back to where() and the reason. failOpen stores the error before
 * logging it, so the logged line and openError() agree.
 */
#include "serial_device.h"

#include "log.h"

namespace kt::link
{

std::string OpenError::where() const
{
    const std::string name = "COM" + std::to_string(port);
    return device.empty() ? name : name + " (" + device + ")";
}

std::string OpenError::text() const
{
    return where() + ": " + reason;
}

std::string OpenError::advice() const
{
    switch (kind) {
    case PortError::PermissionDenied:
        return where()
               + ": permission denied. Serial ports are open to the members of the dialout "
                 "group: add the user to it (sudo adduser $USER dialout) and log in again.";
    case PortError::Busy:
        // With the exclusive mark left behind, no process holds the port, so holder advice would
        // name nobody and the plain reason is given instead.
        if (exclusiveLeftBehind)
            return text();
        return holderText() + "; close that program and try again.";
    case PortError::NoSuchDevice:
        // Without a device path the number names no port, so the reason stands in for the
        // converter hint, or "no such port" when the reason is empty.
        if (device.empty())
            return where() + ": " + (reason.empty() ? "no such port" : reason);
        return where() + ": no such device; is the reader's converter plugged in?";
    case PortError::Shared:
        return text() + "; the search sent nothing there.";
    // These kinds have no advice of their own and fall through to the generic line below the
    // switch.
    case PortError::None:
    case PortError::NotATerminal:
    case PortError::AlreadyOpen:
    case PortError::Other:
        break;
    }
    return where() + " cannot be opened: " + reason;
}

std::string OpenError::holderText() const
{
    // A pid of 0 or less means not known, so no process part is added.
    const std::string holder = holderPid > 0 ? " (process " + std::to_string(holderPid) + ")" : "";
    return where() + " is held by " + (holderName.empty() ? "another program" : holderName)
           + holder;
}

std::string OtherOpener::text(int port) const
{
    return "COM" + std::to_string(port) + " is also open in "
           + (name.empty() ? std::string("another program") : name) + " (process "
           + std::to_string(pid) + "); its replies may go there";
}

void SerialDevice::setAlsoOpenIn(int port, std::vector<OtherOpener> others)
{
    m_alsoOpenIn = std::move(others);
    for (const OtherOpener &other : m_alsoOpenIn)
        KT_WARNING(lcLink, "%s", other.text(port).c_str());
}

bool SerialDevice::failOpen(OpenError error)
{
    setOpenError(std::move(error));
    KT_WARNING(lcLink, "%s", m_openError.text().c_str());
    return false;
}

} // namespace kt::link
