/*
 * Outside Windows the window and the callback go unused; the link's own system device events are
 * returned.
 */
#include "device_watch.h"

namespace kt::app
{

std::unique_ptr<kt::link::DeviceEvents> systemDeviceEvents(QWidget &, std::function<void()>)
{
    return kt::link::makeSystemDeviceEvents();
}

} // namespace kt::app
