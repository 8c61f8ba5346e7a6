/*
 * Turns system news of serial devices into DeviceChange values from two sources. On Linux, kernel
 * uevent messages are read for tty devices; on Windows, COM port names come from messages and from
 * fresh listings of the ports present. ComPortPresence keeps the set of port numbers known to be
 * present: named updates it from a single message, listed compares it with a new listing and then
 * replaces it. Either way, a plug already recorded is not reported again.
 */
#include "device_events.h"

#include <algorithm>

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
        // When no NUL is found, the field runs to the end; the std::min keeps a last field without
        // a trailing NUL from over-running the view.
        const std::string_view field = message.substr(0, message.find('\0'));
        message.remove_prefix(std::min(message.size(), field.size() + 1));
        const auto equals = field.find('=');
        // Fields without '=', such as the "add@..." header, are skipped.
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
    // Only tty devices with a name are kept. A name containing ".." is refused before it is joined
    // to "/dev/", and devices under a "/virtual/" path are dropped.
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

int comNumberOf(std::string_view name)
{
    // The name ends at the first NUL, if there is one.
    name = name.substr(0, name.find('\0'));
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    // A length of 4 to 6 allows one to three digits. A '0' straight after "COM" refuses both
    // "COM0" and a leading zero such as "COM05".
    if (name.size() < 4 || name.size() > 6 || upper(name[0]) != 'C' || upper(name[1]) != 'O'
        || upper(name[2]) != 'M' || name[3] == '0')
        return 0;
    int number = 0;
    // A non-digit anywhere gives 0. For example, "com12" gives 12 and "COM1a" gives 0.
    for (char c : name.substr(3)) {
        if (c < '0' || c > '9')
            return 0;
        number = number * 10 + (c - '0');
    }
    return number;
}

namespace
{

DeviceChange comChange(DeviceChange::Kind kind, int port)
{
    return {kind, "COM" + std::to_string(port)};
}

} // namespace

ComPortPresence::ComPortPresence(std::set<int> present)
    : m_present(std::move(present))
{
}

std::optional<DeviceChange> ComPortPresence::named(DeviceChange::Kind kind, std::string_view name)
{
    const int port = comNumberOf(name);
    if (port == 0)
        return std::nullopt;
    // insert().second and a nonzero erase count are true only when the set really changed. A
    // second report of the same plug therefore gives nullopt.
    const bool news = kind == DeviceChange::Kind::Added ? m_present.insert(port).second
                                                        : m_present.erase(port) != 0;
    if (!news)
        return std::nullopt;
    return comChange(kind, port);
}

std::vector<DeviceChange> ComPortPresence::listed(std::set<int> present)
{
    std::vector<DeviceChange> changes;
    auto before = m_present.begin();
    auto now = present.begin();
    // Walks both sorted sets at once, like a merge. From {3,5} to {5,7}: 3 is only before, giving
    // Removed COM3; 5 is in both and is skipped; then 7 gives Added COM7.
    while (before != m_present.end() || now != present.end()) {
        if (now == present.end() || (before != m_present.end() && *before < *now))
            changes.push_back(comChange(DeviceChange::Kind::Removed, *before++));
        else if (before == m_present.end() || *now < *before)
            changes.push_back(comChange(DeviceChange::Kind::Added, *now++));
        else
            ++before, ++now;
    }
    // The listing becomes the known set, so later named() calls compare against it.
    m_present = std::move(present);
    return changes;
}

} // namespace kt::link
