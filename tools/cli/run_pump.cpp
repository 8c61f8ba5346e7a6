#include "run_pump.h"

namespace kt::cli
{

void RunPump::waitFor(std::uint32_t ms, std::optional<int> readable)
{
    if (m_io.wait != nullptr)
        m_io.wait->waitFor(ms, readable);
    else
        m_clock.sleepMs(ms);
    pump();
}

void RunPump::waitForMicros(std::uint64_t us, std::optional<int> readable)
{
    if (m_io.wait == nullptr) {
        EventWait::waitForMicros(us, readable);
        return;
    }
    m_io.wait->waitForMicros(us, readable);
    pump();
}

void RunPump::pump()
{
    if (m_io.takeInterrupt && m_io.takeInterrupt())
        interrupted();
    // --seconds has run out (unsigned subtraction keeps the length right across the clock's
    // wrap): as at the window's Cancel click, the loop ends after the poll in progress.
    if (m_cardLoopMs && m_clock.nowMs() - m_cardLoopStartMs >= *m_cardLoopMs)
        m_stop.requestFinish();
}

void RunPump::startCardLoop(std::optional<std::uint32_t> durationMs)
{
    m_cardLoopMs = durationMs;
    m_cardLoopStartMs = m_clock.nowMs();
}

void RunPump::interrupted()
{
    if (m_stop.nowRequested())
        return;
    // The operation runs on to its end with nothing sent and no port to open, so that a port
    // already open is closed as usual: killed in the middle, the process would leave its
    // exclusive flag on a pseudo-terminal behind. Card reading ends there too, with no poll
    // after the one in progress, which ends at once.
    m_stop.requestNow();
    m_io.note("interrupted; the exchange in progress ends first");
}

} // namespace kt::cli
