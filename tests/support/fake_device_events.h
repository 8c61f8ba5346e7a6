#pragma once

// Device events from a script: each wait() hands out the next batch of changes; an empty
// batch stands for a signal. When the script has run out, no change can come any more. For a
// window's notifier, announce() makes the descriptor readable until the next take().

#include "link/device_events.h"

#include <deque>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <vector>

namespace kt::test
{

class FakeDeviceEvents final : public link::DeviceEvents
{
public:
    FakeDeviceEvents() { (void)::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK); }
    ~FakeDeviceEvents() override
    {
        ::close(m_pipe[0]);
        ::close(m_pipe[1]);
    }
    FakeDeviceEvents(const FakeDeviceEvents &) = delete;
    FakeDeviceEvents &operator=(const FakeDeviceEvents &) = delete;

    void announce() { (void)::write(m_pipe[1], "!", 1); }

    int descriptor() const override { return m_pipe[0]; }
    std::vector<link::DeviceChange> take() override
    {
        char drained[16];
        while (::read(m_pipe[0], drained, sizeof drained) > 0) {
        }
        if (script.empty())
            return {};
        std::vector<link::DeviceChange> batch = std::move(script.front());
        script.pop_front();
        return batch;
    }
    std::optional<std::vector<link::DeviceChange>> wait(int) override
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

private:
    int m_pipe[2] = {-1, -1};
};

} // namespace kt::test
