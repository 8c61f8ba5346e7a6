// The ports a scan sweeps, COM1 to COM16, each told by opening it with the line left as it
// is. The names Windows gives the devices behind them are not read yet.
#include "../port_folder.h"
#include "serial_device_win32.h"

namespace kt::link
{

namespace
{

constexpr int kSweptPorts = 16;

class WinPortFolder final : public PortFolder
{
public:
    std::vector<int> portNumbers() const override
    {
        std::vector<int> numbers;
        for (int port = 1; port <= kSweptPorts; ++port)
            numbers.push_back(port);
        return numbers;
    }

    PortReport probe(int port) const override
    {
        PortReport report;
        report.port = port;
        WinSerialDevice device;
        if (device.open(port, {})) {
            device.close();
            report.entry = "COM" + std::to_string(port);
            report.device = report.entry;
            report.state = PortState::Present;
            return report;
        }
        report.state = portStateOf(device.openError().kind);
        if (report.state != PortState::Absent) {
            report.entry = "COM" + std::to_string(port);
            report.device = report.entry;
        }
        report.detail = device.openError().text();
        return report;
    }
};

} // namespace

std::unique_ptr<PortFolder> makeSystemPortFolder()
{
    return std::make_unique<WinPortFolder>();
}

} // namespace kt::link
