#include "device_events.h"

namespace kt::link
{

std::optional<DeviceChange> parseUevent(std::string_view message)
{
    std::string_view action;
    std::string_view subsystem;
    std::string_view name;
    std::string_view path;
    // The header ("add@/devices/..."), then KEY=value fields, each ended by a NUL.
    while (!message.empty()) {
        const std::string_view field = message.substr(0, message.find('\0'));
        message.remove_prefix(std::min(message.size(), field.size() + 1));
        const auto equals = field.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = field.substr(0, equals);
        const std::string_view value = field.substr(equals + 1);
        if (key == "ACTION")
            action = value;
        else if (key == "SUBSYSTEM")
            subsystem = value;
        else if (key == "DEVNAME")
            name = value;
        else if (key == "DEVPATH")
            path = value;
    }
    if (subsystem != "tty" || name.empty() || name.find("..") != std::string_view::npos
        || path.find("/virtual/") != std::string_view::npos)
        return std::nullopt;
    DeviceChange change;
    if (action == "add")
        change.kind = DeviceChange::Kind::Added;
    else if (action == "remove")
        change.kind = DeviceChange::Kind::Removed;
    else
        return std::nullopt;
    change.device = "/dev/" + std::string(name);
    return change;
}

} // namespace kt::link
