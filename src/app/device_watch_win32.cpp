// The window's own device-change messages on Windows: a top-level window is sent those of
// serial ports, and is registered here for those of devices with a serial port's interface.
#include "device_watch.h"
#include "link/win32/device_messages_win32.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QObject>
#include <QWidget>

#include <windows.h>

namespace kt::app
{

namespace
{

class WindowDeviceEvents final : public kt::link::DeviceEvents, public QAbstractNativeEventFilter
{
public:
    WindowDeviceEvents(HWND window, std::function<void()> changed)
        : m_window(window)
        , m_messages(window)
        , m_changed(std::move(changed))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~WindowDeviceEvents() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    WindowDeviceEvents(const WindowDeviceEvents &) = delete;
    WindowDeviceEvents &operator=(const WindowDeviceEvents &) = delete;

    // The change is told from the event loop once the message is answered: the system waits
    // for the answer.
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const auto *msg = static_cast<const MSG *>(message);
        if (msg->hwnd == m_window && msg->message == WM_DEVICECHANGE
            && m_messages.deviceChanged(msg->wParam, msg->lParam))
            QMetaObject::invokeMethod(&m_context, m_changed, Qt::QueuedConnection);
        return false;
    }

    int descriptor() const override { return -1; }
    std::vector<kt::link::DeviceChange> take() override { return m_messages.take(); }
    std::optional<std::vector<kt::link::DeviceChange>> wait(int) override { return std::nullopt; }

private:
    HWND m_window;
    kt::link::DeviceMessages m_messages;
    std::function<void()> m_changed;
    QObject m_context; // a call queued for after this is gone is dropped with it
};

} // namespace

std::unique_ptr<kt::link::DeviceEvents> systemDeviceEvents(QWidget &window,
                                                           std::function<void()> changed)
{
    return std::make_unique<WindowDeviceEvents>(reinterpret_cast<HWND>(window.winId()),
                                                std::move(changed));
}

} // namespace kt::app
