#include "base/shown_text.h"

#include "base/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace kt::base
{

namespace
{

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

bool isControl(std::uint32_t c)
{
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// Shown but not seen, or moving the text around it.
bool isHidden(std::uint32_t c)
{
    return c == 0x061C                     // Arabic letter mark
           || (c >= 0x200B && c <= 0x200F) // zero-width space, non-joiner, joiner; LRM, RLM
           || (c >= 0x2028 && c <= 0x202E) // line and paragraph separators; LRE to RLO
           || (c >= 0x2060 && c <= 0x206F) // word joiner, invisible operators, LRI to PDI
           || c == 0xFEFF;                 // zero-width no-break space
}

} // namespace

std::string shownText(std::string_view bytes)
{
    return shownExcerpt(bytes, bytes.size());
}

std::string shownExcerpt(std::string_view bytes, std::size_t maxCharacters)
{
    std::string shown;
    shown.reserve(std::min(bytes.size(), maxCharacters * 4));
    for (std::size_t characters = 0; !bytes.empty(); ++characters) {
        if (characters == maxCharacters) {
            shown += "...";
            break;
        }
        const auto utf8 = firstUtf8Sequence(bytes);
        if (!utf8 || isControl(utf8->codePoint)) {
            shown += kReplacement;
        } else if (isHidden(utf8->codePoint)) {
            char escape[16];
            std::snprintf(escape, sizeof escape, "<U+%04X>",
                          static_cast<unsigned>(utf8->codePoint));
            shown += escape;
        } else {
            shown += bytes.substr(0, utf8->length);
        }
        bytes.remove_prefix(utf8 ? utf8->length : 1);
    }
    return shown;
}

} // namespace kt::base
