#pragma once

// The machine's ports as a scan sees their devices: each number with the device set for it,
// told without opening anything. Numbers without a device are listed as nothing known.

#include "link/port_folder.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kt::test
{

// A USB converter of one model (FTDI FT232R), with the given serial number ("": none),
// plugged in at the given USB path.
inline link::PortDevice ftdiConverter(std::string serial, std::string location)
{
    link::PortDevice device;
    device.kind = link::DeviceKind::Usb;
    device.usb = link::UsbDevice{
        "0403", "6001", "FTDI", "FT232R USB UART", std::move(serial), "00", std::move(location)};
    return device;
}

class FakePorts final : public link::PortFolder
{
public:
    std::vector<int> portNumbers() const override
    {
        if (listed)
            return *listed;
        std::vector<int> numbers;
        for (int port = 1; port <= 16; ++port)
            numbers.push_back(port);
        for (const auto &[port, device] : devices) {
            if (port > 16)
                numbers.push_back(port);
        }
        return numbers;
    }
    link::PortReport probe(int port) const override
    {
        if (const auto found = reports.find(port); found != reports.end())
            return found->second;
        link::PortReport report;
        report.port = port;
        report.hardware = deviceOf(port);
        return report;
    }
    link::PortDevice deviceOf(int port) const override
    {
        const auto found = devices.find(port);
        return found == devices.end() ? link::PortDevice{} : found->second;
    }

    std::string devicePathOf(int port) const override
    {
        const auto found = paths.find(port);
        return found == paths.end() ? std::string{} : found->second;
    }

    std::map<int, link::PortDevice> devices;
    std::map<int, std::string> paths; // where each number leads
    // The numbers listed where not 1 to 16 and those of the devices.
    std::optional<std::vector<int>> listed;
    // What a probe of the port tells where not only its device.
    std::map<int, link::PortReport> reports;
};

} // namespace kt::test
