#pragma once

// Device events from a script: each wait() hands out the next batch of changes; an empty
// batch stands for a signal. When the script has run out, no change can come any more.

#include "link/device_events.h"

#include <deque>
#include <functional>
#include <vector>

namespace kt::test
{

class FakeDeviceEvents final : public link::DeviceEvents
{
public:
    int descriptor() const override { return -1; }
    std::vector<link::DeviceChange> take() override
    {
        if (script.empty())
            return {};
        std::vector<link::DeviceChange> batch = std::move(script.front());
        script.pop_front();
        return batch;
    }
    std::optional<std::vector<link::DeviceChange>> wait() override
    {
        ++waits;
        if (onWait)
            onWait(waits);
        if (script.empty())
            return std::nullopt;
        return take();
    }

    std::deque<std::vector<link::DeviceChange>> script;
    int waits = 0;
    std::function<void(int wait)> onWait; // what happens meanwhile, before each batch
};

} // namespace kt::test
