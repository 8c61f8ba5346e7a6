#pragma once

// The link's wait during a run: the one the run was given, then what the window would handle
// as its events there: an interrupt, and the end of read-cards' --seconds.

#include "link/clock.h"
#include "link/event_wait.h"
#include "link/stop_token.h"
#include "run_io.h"

#include <cstdint>
#include <optional>

namespace kt::cli
{

class RunPump final : public link::EventWait
{
public:
    RunPump(const RunIo &io, link::Clock &clock, link::StopToken &stop)
        : m_io(io)
        , m_clock(clock)
        , m_stop(stop)
    {
    }

    void waitFor(std::uint32_t ms, std::optional<int> readable) override;
    void waitForMicros(std::uint64_t us, std::optional<int> readable) override;

    // Handles the events that have come, as the window's event loop would.
    void pump();
    // From now until endCardLoop(), the card loop ends once durationMs have passed (none:
    // it runs until something else ends it).
    void startCardLoop(std::optional<std::uint32_t> durationMs);
    void endCardLoop() { m_cardLoopMs.reset(); }

private:
    void interrupted();

    const RunIo &m_io;
    link::Clock &m_clock;
    link::StopToken &m_stop;
    std::optional<std::uint32_t> m_cardLoopMs; // while the card loop runs with --seconds
    std::uint32_t m_cardLoopStartMs = 0;
};

} // namespace kt::cli
