// A program without a window has no device-change messages on Windows.
#include "../device_events.h"

namespace kt::link
{

std::unique_ptr<DeviceEvents> makeSystemDeviceEvents()
{
    return nullptr;
}

} // namespace kt::link
