#include "../clock.h"
#include "../event_wait.h"
#include "base/win32/interrupt_event.h"

#include <memory>
#include <windows.h> // with mmsystem.h: timeBeginPeriod

namespace kt::link
{

namespace
{
// A port on Windows has no descriptor to wait on (readableDescriptor() gives none), so the
// wait is a sleep on the system clock, whose pauses keep the timer at 1 ms. Where the program
// notes requests to end, the sleep is a wait on their event instead, which ends early on one
// as a POSIX wait does on a signal.
class SleepWait final : public EventWait
{
public:
    void waitFor(std::uint32_t ms, std::optional<int> /*readable*/) override
    {
        const HANDLE interrupt = base::interruptEvent();
        if (interrupt == nullptr) {
            systemClock().sleepMs(ms);
            return;
        }
        const bool fineTimer = ::timeBeginPeriod(1) == TIMERR_NOERROR;
        ::WaitForSingleObject(interrupt, ms == INFINITE ? INFINITE - 1 : ms);
        if (fineTimer)
            ::timeEndPeriod(1);
    }
};
} // namespace

std::unique_ptr<EventWait> makeSystemWait()
{
    return std::make_unique<SleepWait>();
}

} // namespace kt::link
