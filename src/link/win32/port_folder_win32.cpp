// The ports a scan sweeps, COM1 to COM16, each told by opening it with the line left as it
// is, and named as the device manager names the device behind it.
#include "../device_events.h"
#include "../port_folder.h"
#include "base/win32/wide_text.h"
#include "serial_device_win32.h"

#include <map>
#include <optional>
#include <setupapi.h>
#include <windows.h>

namespace kt::link
{

namespace
{

constexpr int kSweptPorts = 16;

// The device setup class "Ports (COM & LPT)".
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// A string value of at most 255 characters; nothing where it is missing or of another type.
std::wstring portNameOf(HKEY key)
{
    wchar_t value[256] = {};
    DWORD type = 0;
    DWORD size = sizeof value - sizeof(wchar_t); // a terminating NUL stays
    if (::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE *>(value), &size)
            != ERROR_SUCCESS
        || type != REG_SZ)
        return {};
    return std::wstring(value, size / sizeof(wchar_t));
}

// A string property of a device; empty where it has none. A list of strings (the hardware
// IDs) gives its first.
std::string deviceProperty(HDEVINFO set, SP_DEVINFO_DATA &device, DWORD property)
{
    wchar_t value[512] = {};
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                             reinterpret_cast<BYTE *>(value),
                                             sizeof value - 2 * sizeof(wchar_t), nullptr)
        || (type != REG_SZ && type != REG_MULTI_SZ))
        return {};
    return base::utf8FromWide(value);
}

// What the system tells of a port's device: its name, and for a USB device the IDs, the maker
// and the serial number from its hardware and instance IDs.
struct NamedDevice {
    std::string name;
    PortDevice device;
};

PortDevice deviceOfIds(const std::string &hardwareId, const std::string &instanceId,
                       std::string manufacturer)
{
    PortDevice device;
    PnpIds ids = parsePnpId(instanceId);
    const PnpIds fromHardware = parsePnpId(hardwareId);
    if (ids.vendorId.empty()) {
        ids.vendorId = fromHardware.vendorId;
        ids.productId = fromHardware.productId;
    }
    if (ids.interfaceNumber.empty())
        ids.interfaceNumber = fromHardware.interfaceNumber;
    if (ids.vendorId.empty())
        return device;
    device.kind = DeviceKind::Usb;
    device.usb =
        UsbDevice{ids.vendorId,        ids.productId, std::move(manufacturer), {}, ids.serial,
                  ids.interfaceNumber, ids.location};
    return device;
}

// The present ports by their numbers. Where the system has no devices for them (Wine maps
// ports without devices), the map is empty.
std::map<int, NamedDevice> presentDevices()
{
    std::map<int, NamedDevice> devices;
    const HDEVINFO set = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return devices;
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        const HKEY key =
            ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        const int port = comNumberOf(base::utf8FromWide(portNameOf(key)));
        ::RegCloseKey(key);
        if (port == 0)
            continue;
        wchar_t instance[512] = {};
        const std::string instanceId =
            ::SetupDiGetDeviceInstanceIdW(set, &device, instance, 511, nullptr)
                ? base::utf8FromWide(instance)
                : std::string{};
        devices[port] =
            NamedDevice{deviceProperty(set, device, SPDRP_FRIENDLYNAME),
                        deviceOfIds(deviceProperty(set, device, SPDRP_HARDWAREID), instanceId,
                                    deviceProperty(set, device, SPDRP_MFG))};
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return devices;
}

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
        if (!m_devices)
            m_devices = presentDevices();
        PortReport report;
        report.port = port;
        WinSerialDevice device;
        if (device.open(port, {})) {
            device.close();
            report.state = PortState::Present;
        } else {
            report.state = portStateOf(device.openError().kind);
            report.detail = device.openError().text();
        }
        if (report.state != PortState::Absent) {
            report.entry = "COM" + std::to_string(port);
            report.device = report.entry;
            if (const auto named = m_devices->find(port); named != m_devices->end()) {
                report.name = named->second.name;
                report.hardware = named->second.device;
            }
        }
        return report;
    }

    // Asked afresh each time: a converter may have come or gone since.
    PortDevice deviceOf(int port) const override
    {
        const std::map<int, NamedDevice> devices = presentDevices();
        const auto named = devices.find(port);
        return named == devices.end() ? PortDevice{} : named->second.device;
    }

    // The port's own name: the name Windows' device-change messages give.
    std::string devicePathOf(int port) const override
    {
        return port > 0 ? "COM" + std::to_string(port) : std::string{};
    }

    std::vector<std::pair<int, PortDevice>> devices() const override
    {
        std::vector<std::pair<int, PortDevice>> all;
        for (auto &[port, named] : presentDevices())
            all.emplace_back(port, std::move(named.device));
        return all;
    }

private:
    mutable std::optional<std::map<int, NamedDevice>> m_devices; // read at the first probe
};

} // namespace

std::unique_ptr<PortFolder> makeSystemPortFolder()
{
    return std::make_unique<WinPortFolder>();
}

} // namespace kt::link
