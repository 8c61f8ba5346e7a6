#include "beeper.h"

#include <chrono>
#include <thread>

namespace kt::beeper
{

namespace
{

// A build without a sound library: every tone is its length of silence.
class SilentBeeper final : public Beeper
{
public:
    void beep(int, int durationMs) override
    {
        if (durationMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(durationMs));
    }
};

} // namespace

std::unique_ptr<Beeper> makeSystemBeeper()
{
    return std::make_unique<SilentBeeper>();
}

} // namespace kt::beeper
