// The ports a scan sweeps, COM1 to COM16, each told by opening it with the line left as it
// is, and named as the device manager names the device behind it.
#include "../port_folder.h"
#include "base/win32/wide_text.h"
#include "serial_device_win32.h"

#include <cwctype>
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

// 5 for "COM5"; 0 for anything else (LPT1, a name of a driver's own).
int comNumberOf(std::wstring_view name)
{
    name = name.substr(0, name.find(L'\0'));
    if (name.size() < 4 || name.size() > 6 || std::towupper(name[0]) != L'C'
        || std::towupper(name[1]) != L'O' || std::towupper(name[2]) != L'M')
        return 0;
    int number = 0;
    for (wchar_t c : name.substr(3)) {
        if (c < L'0' || c > L'9')
            return 0;
        number = number * 10 + (c - L'0');
    }
    return number;
}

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

// The friendly names of the present ports by their numbers. Where the system has none (Wine
// maps ports without devices), the map is empty.
std::map<int, std::string> friendlyNames()
{
    std::map<int, std::string> names;
    const HDEVINFO set = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return names;
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        const HKEY key =
            ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        const int port = comNumberOf(portNameOf(key));
        ::RegCloseKey(key);
        wchar_t friendly[256] = {};
        DWORD type = 0;
        if (port == 0
            || !::SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, &type,
                                                    reinterpret_cast<BYTE *>(friendly),
                                                    sizeof friendly - sizeof(wchar_t), nullptr)
            || type != REG_SZ)
            continue;
        names[port] = base::utf8FromWide(friendly);
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return names;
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
        if (!m_names)
            m_names = friendlyNames();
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
            if (const auto name = m_names->find(port); name != m_names->end())
                report.name = name->second;
        }
        return report;
    }

private:
    mutable std::optional<std::map<int, std::string>> m_names; // read at the first probe
};

} // namespace

std::unique_ptr<PortFolder> makeSystemPortFolder()
{
    return std::make_unique<WinPortFolder>();
}

} // namespace kt::link
