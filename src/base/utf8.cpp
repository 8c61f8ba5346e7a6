#include "base/utf8.h"

#include <algorithm>
#include <iterator>

namespace kt::base
{

namespace
{
// The lead bytes of the sequences of two to four bytes, each with the range its second byte
// must fall in: the narrower ranges rule out overlong forms (E0, F0), surrogates (ED) and
// values above U+10FFFF (F4). Any other lead byte begins no sequence.
struct LeadBytes {
    unsigned char first;
    unsigned char last;
    std::size_t length;
    unsigned char low;
    unsigned char high;
};
constexpr LeadBytes kLeadBytes[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, // U+0080..U+07FF
    {0xE0, 0xE0, 3, 0xA0, 0xBF}, // U+0800..U+0FFF
    {0xE1, 0xEC, 3, 0x80, 0xBF}, // U+1000..U+CFFF
    {0xED, 0xED, 3, 0x80, 0x9F}, // U+D000..U+D7FF
    {0xEE, 0xEF, 3, 0x80, 0xBF}, // U+E000..U+FFFF
    {0xF0, 0xF0, 4, 0x90, 0xBF}, // U+10000..U+3FFFF
    {0xF1, 0xF3, 4, 0x80, 0xBF}, // U+40000..U+FFFFF
    {0xF4, 0xF4, 4, 0x80, 0x8F}, // U+100000..U+10FFFF
};
} // namespace

std::optional<Utf8Sequence> firstUtf8Sequence(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80)
        return Utf8Sequence{lead, 1};
    const auto row =
        std::find_if(std::begin(kLeadBytes), std::end(kLeadBytes),
                     [&](const LeadBytes &r) { return lead >= r.first && lead <= r.last; });
    if (row == std::end(kLeadBytes))
        return std::nullopt;
    const std::size_t length = row->length;
    if (text.size() < length || at(1) < row->low || at(1) > row->high)
        return std::nullopt;
    std::uint32_t codePoint = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((at(i) & 0xC0) != 0x80)
            return std::nullopt;
        codePoint = (codePoint << 6) | (at(i) & 0x3Fu);
    }
    return Utf8Sequence{codePoint, length};
}

bool isUtf8(std::string_view text)
{
    while (!text.empty()) {
        const auto sequence = firstUtf8Sequence(text);
        if (!sequence)
            return false;
        text.remove_prefix(sequence->length);
    }
    return true;
}

} // namespace kt::base
