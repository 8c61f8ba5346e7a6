/*
 * Maps the error of a failed open to the state a listing shows, and gives the default listing that
 * pairs each number from portNumbers() with what deviceOf() tells of it.
 */
#include "port_folder.h"

namespace kt::link
{

PortState portStateOf(PortError error)
{
    switch (error) {
    case PortError::None:
        return PortState::Present;
    case PortError::NoSuchDevice:
        return PortState::Absent;
    case PortError::PermissionDenied:
        return PortState::NotPermitted;
    case PortError::Busy:
        return PortState::Busy;
    case PortError::NotATerminal:
    case PortError::AlreadyOpen:
    case PortError::Shared:
    case PortError::Other:
        // A wrong kind of node, a port already open in this object, a line shared with others or
        // any other error all end as Unusable below.
        break;
    }
    return PortState::Unusable;
}

std::vector<std::pair<int, PortDevice>> PortFolder::devices() const
{
    std::vector<std::pair<int, PortDevice>> all;
    for (int port : portNumbers())
        all.emplace_back(port, deviceOf(port));
    return all;
}

} // namespace kt::link
