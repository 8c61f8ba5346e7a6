#pragma once

// Serial devices plugged in and pulled out while a program runs, as the system announces
// them: no polling, a descriptor to sleep on.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kt::link
{

struct DeviceChange {
    enum class Kind { Added, Removed };
    Kind kind = Kind::Added;
    std::string device; // the device node ("/dev/ttyUSB0"); on Windows the port's name ("COM5")
};

// One kernel device event ("add@/devices/...\0ACTION=add\0SUBSYSTEM=tty\0DEVNAME=ttyUSB0\0"):
// a serial device added or removed; nullopt for any other event, the terminals the kernel
// makes up itself (consoles, pseudo-terminals) and a message that does not parse.
std::optional<DeviceChange> parseUevent(std::string_view message);

// 5 for "COM5" (any case, up to a NUL); 0 for anything else: LPT1, a name of a driver's own,
// "COM0", a number with a leading zero or of more than three digits.
int comNumberOf(std::string_view name);

// The COM ports present, as Windows tells them: a message naming the port and the list of
// ports read afresh may both tell of the same plug, and each change is told once.
class ComPortPresence
{
public:
    explicit ComPortPresence(std::set<int> present = {});
    // A port a device-change message names ("COM5"): the change where it is news.
    std::optional<DeviceChange> named(DeviceChange::Kind kind, std::string_view name);
    // The present ports read afresh: each that came or went since, in the order of their
    // numbers.
    std::vector<DeviceChange> listed(std::set<int> present);

private:
    std::set<int> m_present;
};

class DeviceEvents
{
public:
    virtual ~DeviceEvents() = default;
    // A descriptor that poll() reports readable when changes wait; for a window's notifier.
    virtual int descriptor() const = 0;
    // The changes that wait, without blocking.
    virtual std::vector<DeviceChange> take() = 0;
    // Asleep until a change, a signal, or wakeOn (a descriptor, -1 for none) readable: the
    // changes, empty after a signal or wakeOn; nullopt when no change can come any more.
    virtual std::optional<std::vector<DeviceChange>> wait(int wakeOn) = 0;
};

// The system's device events; nullptr where this OS or the process cannot have them.
std::unique_ptr<DeviceEvents> makeSystemDeviceEvents();

} // namespace kt::link
