// The reply fields and HexToInt over any reply: a field is always a piece of the reply
// (cut short at its end, empty past it), a decimal field is a plain number or nothing, and
// HexToInt reads exactly the first eight characters.

#include "fuzz_support.h"
#include "link/commands.h"
#include "link/hex.h"
#include "named_fields.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace
{

using kt::fuzz::require;

// Only upper-case hex digits count, so lower-case a to f become 0 in the expected value built
// below.
bool isUpperHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Positions are 1-based: with reply "ABCDE", position 4 and length 8, the field must begin at 'D'
// and hold min(8, 5 - 4 + 1) = 2 characters, "DE".
void checkField(std::string_view reply, std::size_t position, std::size_t length)
{
    const auto field = kt::link::replyField(reply, position, length);
    if (position == 0 || position > reply.size()) {
        require(field.empty(), "a field that begins outside the reply is empty");
        return;
    }
    require(field.data() == reply.data() + position - 1, "a field begins at its position");
    require(field.size() == std::min(length, reply.size() - position + 1),
            "a field is cut short at the reply's end");

    const auto value = kt::link::decimalField(field);
    bool allDigits = !field.empty();
    for (char c : field)
        allDigits = allDigits && c >= '0' && c <= '9';
    // Nine digits is the longest run checked as a number; 999999999 always fits in an int, so
    // longer runs must give nothing.
    if (!allDigits || field.size() > 9) {
        require(!value, "only digits make a decimal field");
        return;
    }
    // With at most nine digits from_chars always succeeds, so the -1 is always overwritten.
    int expected = -1;
    std::from_chars(field.data(), field.data() + field.size(), expected);
    require(value == expected, "a decimal field is its number");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    kt::fuzz::silenceLog();
    // The first two bytes give one field's position and length; the rest is the reply.
    if (size < 2)
        return 0;
    const std::string_view reply = kt::fuzz::textOf(data + 2, size - 2);
    checkField(reply, data[0], data[1]);
    // Positions 0 and one past the end reach the empty-field cases; 40 caps the work on long
    // replies.
    for (std::size_t position = 0; position <= reply.size() + 1 && position < 40; ++position)
        checkField(reply, position, 8);

    (void)kt::fuzz::namedFields(reply);

    using namespace kt::link;
    const std::int32_t value = hexToInt(reply);
    require(value == hexToInt(reply.substr(0, 8)), "characters after the eighth are ignored");
    std::string padded(reply.substr(0, 8));
    for (char &c : padded)
        c = isUpperHex(c) ? c : '0';
    // A short reply counts as if padded with '0': "1G" becomes "10000000", giving 0x10000000.
    padded.resize(8, '0');
    std::uint32_t expected = 0;
    std::from_chars(padded.data(), padded.data() + padded.size(), expected, 16);
    // Comparing as unsigned checks all 32 bits, so eight characters from 80000000 up must come
    // back as a negative int32.
    require(static_cast<std::uint32_t>(value) == expected,
            "the eight characters are the value's 32 bits, anything but 0-9 and A-F counting 0");
    return 0;
}
