#pragma once

// The serial ports of this machine as a listing shows them: which numbers lead to a device,
// and whether it can be opened. One body per OS.

#include "port_device.h"
#include "serial_device.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kt::link
{

enum class PortState { Absent, Present, Busy, NotPermitted, Unusable };

struct PortReport {
    int port = 0;
    std::string entry;  // the device name the number resolves to; empty: none
    std::string device; // where that name leads when it is a link; else the entry
    PortState state = PortState::Absent;
    std::string detail;  // why it cannot be opened
    std::string name;    // the device's name where the system gives one ("USB Serial Port (COM5)")
    PortDevice hardware; // what the device is, as far as the system tells
};

// The state a port is listed in after an open that failed this way.
PortState portStateOf(PortError error);

class PortFolder
{
public:
    virtual ~PortFolder() = default;
    // The numbers to list, ascending: 1 to 16, the ports a scan sweeps, and any higher ones
    // the machine names.
    virtual std::vector<int> portNumbers() const = 0;
    // Opens the port and closes it again with the checks a scan makes, to tell its state;
    // nothing is sent, and as little as the OS allows is changed on the port.
    virtual PortReport probe(int port) const = 0;
    // What the port's device is, told without opening it; Unknown where the number leads
    // nowhere or the system does not say.
    virtual PortDevice deviceOf(int /*port*/) const { return {}; }
    // The device node the port's number leads to now ("/dev/ttyUSB0"); empty where it leads
    // nowhere known.
    virtual std::string devicePathOf(int /*port*/) const { return {}; }
    // Each listed port with its device, told as deviceOf() tells it.
    virtual std::vector<std::pair<int, PortDevice>> devices() const;
};

// The ports of this OS, where the environment and the machine put them.
std::unique_ptr<PortFolder> makeSystemPortFolder();

} // namespace kt::link
