#pragma once

// The serial ports that come and go on Windows, told by the device-change messages a window
// receives: a top-level window is sent them for ports; any window registered here is sent
// them for devices with a serial port's interface.

#include "link/device_events.h"

#include <cstdint>

namespace kt::link
{

class DeviceMessages final : public DeviceEvents
{
public:
    // Told the messages of window (an HWND) by deviceChanged(); without one, those of a
    // message-only window of its own, which wait() and take() dispatch.
    explicit DeviceMessages(void *window = nullptr);
    ~DeviceMessages() override;
    DeviceMessages(const DeviceMessages &) = delete;
    DeviceMessages &operator=(const DeviceMessages &) = delete;

    // False where the system took no registration: no change will be told.
    bool listening() const { return m_registration != nullptr; }
    // A WM_DEVICECHANGE's wParam and lParam: true where changes now wait for take().
    bool deviceChanged(std::uintptr_t wParam, std::intptr_t lParam);

    // No descriptor on Windows: a window hands the messages to deviceChanged().
    int descriptor() const override { return -1; }
    std::vector<DeviceChange> take() override;
    // Asleep until a change or a request to end (the console's interrupt event); wakeOn is
    // not used here. Only with a window of its own; nullopt otherwise.
    std::optional<std::vector<DeviceChange>> wait(int wakeOn) override;

private:
    void dispatchWaiting();

    void *m_ownWindow = nullptr;
    void *m_registration = nullptr;
    ComPortPresence m_presence;
    std::vector<DeviceChange> m_waiting;
};

} // namespace kt::link
