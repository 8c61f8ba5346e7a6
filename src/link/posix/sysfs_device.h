#pragma once

// What the kernel tells of a tty's device in sysfs, and the stable name udev gave it.

#include "../port_device.h"

#include <string>

namespace kt::link
{

struct SysfsFolders {
    std::string sysRoot{"/sys"};              // where sysfs is mounted
    std::string byIdDir{"/dev/serial/by-id"}; // udev's links named by the device
};

// The device behind a device node's resolved path ("/dev/ttyUSB0", "/dev/pts/3"): for a
// USB converter the attributes of its USB device and interface, for a built-in port its
// driver. Nothing is opened but sysfs files; what cannot be read stays unknown.
PortDevice sysfsDevice(const std::string &devicePath, const SysfsFolders &folders = {});

} // namespace kt::link
