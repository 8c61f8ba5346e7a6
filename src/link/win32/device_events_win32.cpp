// Serial ports plugged in and pulled out on Windows. The ports present are read from the
// registry's map of serial ports (what the drivers of present ports write there) at each
// device-change message: no polling, and a message that names its port is taken at its word.
#include "base/win32/interrupt_event.h"
#include "base/win32/wide_text.h"
#include "device_messages_win32.h"

#include <cstddef>
#include <string_view>
#include <utility>
// clang-format off
#include <windows.h>
#include <dbt.h>
// clang-format on

namespace kt::link
{

namespace
{

// The interface of serial ports' devices (GUID_DEVINTERFACE_COMPORT).
constexpr GUID kComPortInterface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

// Registered once per process by makeMessageWindow and used to create the hidden window that
// device notifications are sent to.
constexpr wchar_t kWindowClass[] = L"kt4500-device-changes";

// The COM ports whose drivers are loaded now; empty where the map cannot be read.
std::set<int> presentPorts()
{
    std::set<int> ports;
    HKEY map = nullptr;
    // Opened for queries only; when the map cannot be opened, the empty set is returned and
    // callers see no ports present.
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                        &map)
        != ERROR_SUCCESS)
        return ports;
    // Values are enumerated by index until ERROR_NO_MORE_ITEMS. A value that fails to read or is
    // not a string is skipped, not fatal, so one odd entry does not hide the rest.
    for (DWORD index = 0;; ++index) {
        wchar_t name[256] = {};
        DWORD nameLength = 255;
        wchar_t value[32] = {};
        DWORD type = 0;
        DWORD size = sizeof value - sizeof(wchar_t); // a terminating NUL stays
        const LSTATUS status = ::RegEnumValueW(map, index, name, &nameLength, nullptr, &type,
                                               reinterpret_cast<BYTE *>(value), &size);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue; // ERROR_MORE_DATA: a value too long for a port's name
        // Only a positive number from comNumberOf counts as a port, so data that does not parse as
        // a COM port is dropped.
        if (const int port = comNumberOf(base::utf8FromWide(value)); port > 0)
            ports.insert(port);
    }
    ::RegCloseKey(map);
    return ports;
}

// The DeviceMessages to report to is found in the window's user data, which the constructor sets
// after creating the window. A device change that arrives before that is answered without being
// recorded.
LRESULT CALLBACK messageWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DEVICECHANGE) {
        if (auto *events =
                reinterpret_cast<DeviceMessages *>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
            events->deviceChanged(wParam, lParam);
        // TRUE is returned for every device-change message, whatever deviceChanged made of it.
        return TRUE;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

HWND makeMessageWindow()
{
    // The class is registered on the first call only. A failed registration is remembered, and
    // every later call returns nullptr without trying again.
    static const bool registered = [] {
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = messageWindowProcedure;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kWindowClass;
        return ::RegisterClassExW(&windowClass) != 0;
    }();
    if (!registered)
        return nullptr;
    // HWND_MESSAGE makes a message-only window: never shown, it still receives the notifications
    // registered for it in the constructor.
    return ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             ::GetModuleHandleW(nullptr), nullptr);
}

} // namespace

// The presence starts from the ports in the map now, so later changes are measured against the
// state at construction. If no window is given and none can be made, the object is left with
// neither a window nor a registration.
DeviceMessages::DeviceMessages(void *window)
    : m_presence(presentPorts())
{
    if (window == nullptr) {
        m_ownWindow = makeMessageWindow();
        if (m_ownWindow == nullptr)
            return;
        ::SetWindowLongPtrW(static_cast<HWND>(m_ownWindow), GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(this));
        window = m_ownWindow;
    }
    // The filter limits notifications to the serial ports' device interface, so only their
    // arrivals and removals are sent to the window.
    DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kComPortInterface;
    m_registration = ::RegisterDeviceNotificationW(static_cast<HWND>(window), &filter,
                                                   DEVICE_NOTIFY_WINDOW_HANDLE);
}

DeviceMessages::~DeviceMessages()
{
    if (m_registration != nullptr)
        ::UnregisterDeviceNotification(static_cast<HDEVNOTIFY>(m_registration));
    if (m_ownWindow != nullptr)
        ::DestroyWindow(static_cast<HWND>(m_ownWindow));
}

// Returns true only when at least one change was queued.
bool DeviceMessages::deviceChanged(std::uintptr_t wParam, std::intptr_t lParam)
{
    const auto *header = reinterpret_cast<const DEV_BROADCAST_HDR *>(lParam);
    const bool arrived = wParam == DBT_DEVICEARRIVAL;
    // Nothing is returned here: control falls to the re-read of the whole map at the end.
    if (wParam == DBT_DEVNODES_CHANGED) {
        // A top-level window's word that something changed, without saying what.
    } else if ((!arrived && wParam != DBT_DEVICEREMOVECOMPLETE) || header == nullptr
               || header->dbch_size < sizeof *header) {
        return false;
    } else if (header->dbch_devicetype == DBT_DEVTYP_PORT) {
        // The name runs to the NUL or the end of the size the sender gave.
        constexpr std::size_t nameAt = offsetof(DEV_BROADCAST_PORT_W, dbcp_name);
        if (header->dbch_size <= nameAt)
            return false;
        const auto *port = reinterpret_cast<const DEV_BROADCAST_PORT_W *>(header);
        // The length comes from the size the sender gave and is then cut at the first NUL, so an
        // unterminated name is not read past the message. For example, dbch_size of nameAt + 10
        // bytes gives at most 5 characters.
        const std::wstring_view name(port->dbcp_name,
                                     (header->dbch_size - nameAt) / sizeof(wchar_t));
        auto change =
            m_presence.named(arrived ? DeviceChange::Kind::Added : DeviceChange::Kind::Removed,
                             base::utf8FromWide(name.substr(0, name.find(L'\0'))));
        if (!change)
            return false;
        m_waiting.push_back(std::move(*change));
        return true;
    } else if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
        return false;
    }
    // The full map is compared with the presence, and only the differences it reports are queued.
    std::vector<DeviceChange> changes = m_presence.listed(presentPorts());
    m_waiting.insert(m_waiting.end(), changes.begin(), changes.end());
    return !changes.empty();
}

void DeviceMessages::dispatchWaiting()
{
    MSG message;
    // Every message waiting for this thread is dispatched, not just this window's, so device
    // changes reach the window procedure and are queued before take() collects them.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

std::vector<DeviceChange> DeviceMessages::take()
{
    // With a caller's window, that caller's own loop dispatches the messages, and take() only
    // collects what is already queued.
    if (m_ownWindow != nullptr)
        dispatchWaiting();
    // The queue is handed out and left empty, so each change is returned once.
    return std::exchange(m_waiting, {});
}

std::optional<std::vector<DeviceChange>> DeviceMessages::wait(int /*wakeOn*/)
{
    // Sleeping needs both the own window and the registration; nullopt tells the caller it cannot
    // wait here.
    if (m_ownWindow == nullptr || m_registration == nullptr)
        return std::nullopt;
    for (;;) {
        if (std::vector<DeviceChange> changes = take(); !changes.empty())
            return changes;
        HANDLE interrupt = base::interruptEvent();
        // Sleeps until a message arrives for the thread or, when one exists, the interrupt event
        // is signalled.
        const DWORD woke = ::MsgWaitForMultipleObjects(interrupt != nullptr ? 1 : 0, &interrupt,
                                                       FALSE, INFINITE, QS_ALLINPUT);
        if (woke == WAIT_FAILED)
            return std::nullopt;
        // An interrupt returns an empty list, which the caller can tell apart from the nullopt of
        // a failed wait.
        if (interrupt != nullptr && woke == WAIT_OBJECT_0)
            return std::vector<DeviceChange>{};
    }
}

// A source that is not listening is dropped and nullptr returned, so a caller gets either a
// listening source or none.
std::unique_ptr<DeviceEvents> makeSystemDeviceEvents()
{
    auto events = std::make_unique<DeviceMessages>();
    if (!events->listening())
        return nullptr;
    return events;
}

} // namespace kt::link
