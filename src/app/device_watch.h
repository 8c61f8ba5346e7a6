#pragma once

#include "link/device_events.h"

#include <functional>
#include <memory>

class QWidget;

namespace kt::app
{

// The system's device events for window; nullptr where the system gives none. On Windows the
// changes come as messages to the window, and changed is called from the event loop each time
// some wait; elsewhere the window watches the events' descriptor itself.
std::unique_ptr<kt::link::DeviceEvents> systemDeviceEvents(QWidget &window,
                                                           std::function<void()> changed);

} // namespace kt::app
