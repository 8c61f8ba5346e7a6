/*
 * Returns a callback that sounds one beep of kBeepMs on a system beeper shared by every copy of
 * it, at the success or the failure pitch.
 */
#include "beeper/beeper.h"
#include "ops/operations.h"
#include "tone.h"

#include <memory>

namespace kt::cli
{

std::function<void(bool succeeded)> makeTone()
{
    std::shared_ptr<kt::beeper::Beeper> beeper = kt::beeper::makeSystemBeeper();
    return [beeper](bool succeeded) {
        beeper->beep(succeeded ? ops::kSuccessBeepHz : ops::kFailureBeepHz, ops::kBeepMs);
    };
}

} // namespace kt::cli
