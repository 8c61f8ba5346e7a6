#pragma once

// A beeper that notes each tone with the moments it began and ended, and returns at once, or,
// given the program's own beeper, sounds it there.

#include "beeper/beeper.h"

#include <chrono>
#include <utility>
#include <vector>

namespace kt::test
{

class FakeBeeper final : public beeper::Beeper
{
public:
    struct Tone {
        int frequencyHz = 0;
        int durationMs = 0;
        std::chrono::steady_clock::time_point start;
        std::chrono::steady_clock::time_point end;

        std::pair<int, int> sound() const { return {frequencyHz, durationMs}; }
    };

    FakeBeeper() = default;
    explicit FakeBeeper(beeper::Beeper &through)
        : m_through(&through)
    {
    }

    void beep(int frequencyHz, int durationMs) override
    {
        Tone tone{frequencyHz, durationMs, std::chrono::steady_clock::now(), {}};
        if (m_through)
            m_through->beep(frequencyHz, durationMs);
        tone.end = std::chrono::steady_clock::now();
        m_tones.push_back(tone);
    }

    const std::vector<Tone> &tones() const { return m_tones; }
    void clear() { m_tones.clear(); }

private:
    beeper::Beeper *m_through = nullptr;
    std::vector<Tone> m_tones;
};

} // namespace kt::test
