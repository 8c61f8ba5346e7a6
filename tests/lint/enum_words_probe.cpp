// Compiled on its own by its test, this must not build: a table of words one word short of the
// enumerators up to the last it names.
#include "base/enum_words.h"

namespace
{
enum class Three { First, Second, Third };
[[maybe_unused]] constexpr kt::base::EnumWords kOneWordShort(Three::Third, {"first", "second"});
} // namespace
