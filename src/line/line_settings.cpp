/*
 * Turns a line-settings text in the mode command's "baud[,parity[,data[,stop]]]" form into
 * LineSettings and writes LineSettings back in that form. It also finds which table row a user's
 * text names. parseLineSettings splits the text on commas into at most four trimmed fields and
 * reads them by position: baudRate (a full rate or a two-digit short form), parity, then one-digit
 * data and stop bits. LineSettingsText parses its text once, when it is constructed, and keeps
 * both the text and the result, logging a warning when the text does not parse.
 */
#include "line/line_settings.h"

#include "base/shown_text.h"
#include "base/trimmed.h"
#include "line/log.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>
#include <utility>

namespace kt::line
{

namespace
{
// A fifth field makes parseLineSettings refuse the whole text.
constexpr std::size_t kMaxFields = 4;

// The mode command's historic two-digit abbreviations.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 9> kShortBaudRates{{
    {11, 110},
    {15, 150},
    {30, 300},
    {60, 600},
    {12, 1200},
    {24, 2400},
    {48, 4800},
    {96, 9600},
    {19, 19200},
}};

// Digits only, at most 6 of them, so the value can neither overflow nor hide a sign.
std::optional<std::uint32_t> smallNumber(std::string_view s)
{
    // Six digits top out at 999999, far below the uint32_t limit, and an empty field is refused
    // rather than read as 0.
    if (s.empty() || s.size() > 6)
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

std::optional<std::uint32_t> baudRate(std::string_view s)
{
    const auto value = smallNumber(s);
    if (!value)
        return std::nullopt;
    // Full rates are tried before the short forms, and no short form equals a full rate. "110" is
    // found here; "96" is not, and falls through to become 9600.
    for (auto rate : kBaudRates) {
        if (rate == *value)
            return rate;
    }
    for (auto [abbreviation, rate] : kShortBaudRates) {
        if (abbreviation == *value)
            return rate;
    }
    return std::nullopt;
}

// A parity's letter in the text, by Parity's order; either case is read.
constexpr std::string_view kParityLetters = "neoms";

std::optional<Parity> parity(std::string_view s)
{
    if (s.size() != 1)
        return std::nullopt;
    const char c = s.front();
    // ASCII upper case is folded by adding 32. The found position is cast to Parity, so the letter
    // order in kParityLetters must follow the enum's order: 'E' becomes 'e', at 1, which is
    // Parity::Even.
    const auto at = kParityLetters.find(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    if (at == std::string_view::npos)
        return std::nullopt;
    return static_cast<Parity>(at);
}

std::optional<int> numberIn(std::string_view s, int low, int high)
{
    // Only a single digit within low..high is taken. With 5..8, "7" gives 7, while "9", "08" and
    // "1.5" are refused.
    if (s.size() != 1 || s.front() < '0' + low || s.front() > '0' + high)
        return std::nullopt;
    return s.front() - '0';
}
} // namespace

std::optional<LineSettings> parseLineSettings(std::string_view text)
{
    std::array<std::string_view, kMaxFields> fields{};
    std::size_t count = 0;
    while (true) {
        // The count is checked before each field is stored. In "19200,e,8,1,x", the fourth field
        // is stored, a comma still follows, and the next pass returns nullopt.
        if (count == kMaxFields)
            return std::nullopt;
        const auto comma = text.find(',');
        // With no comma left, substr takes the rest. An empty text therefore yields one empty
        // field, which baudRate refuses.
        fields[count++] = base::trimmed(text.substr(0, comma));
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }

    LineSettings settings;
    const auto rate = baudRate(fields[0]);
    if (!rate)
        return std::nullopt;
    settings.baudRate = *rate;
    // The optional is assigned inside the test. An empty field such as the parity in "9600,,8"
    // fails to parse and refuses the whole text instead of being skipped.
    if (count > 1 && !(settings.parity = parity(fields[1])))
        return std::nullopt;
    if (count > 2 && !(settings.dataBits = numberIn(fields[2], 5, 8)))
        return std::nullopt;
    // 1.5 stop bits have no termios equivalent; such a text is refused rather than bent.
    if (count > 3 && !(settings.stopBits = numberIn(fields[3], 1, 2)))
        return std::nullopt;
    return settings;
}

std::string lineSettingsText(const LineSettings &settings)
{
    std::string text = std::to_string(settings.baudRate);
    if (settings.parity) {
        text += ',';
        // The letter is always written in lower case, so "19200,E,8,1" comes back as
        // "19200,e,8,1".
        text += kParityLetters[static_cast<std::size_t>(*settings.parity)];
    }
    for (const std::optional<int> &bits : {settings.dataBits, settings.stopBits}) {
        if (bits) {
            text += ',';
            text += std::to_string(*bits);
        }
    }
    return text;
}

std::optional<int> lineSettingsIndexNamedBy(std::string_view text)
{
    // A text starting with a digit is first tried whole as an index. "5" gives 5. "19200,e,8,1"
    // stops from_chars early and falls through to the text comparison. "12" is no valid index and
    // matches no text, so the result is nullopt.
    if (!text.empty() && text.front() >= '0' && text.front() <= '9') {
        int index = -1;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
        if (error == std::errc() && end == text.data() + text.size() && isLineSettingsIndex(index))
            return index;
    }
    // The case folding is ASCII only. The four-iterator std::equal also requires the lengths to
    // match, so a prefix of a row's text names nothing.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = 0; i < kLineSettings.size(); ++i) {
        const std::string_view row = kLineSettings[i].text;
        if (std::equal(row.begin(), row.end(), text.begin(), text.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }))
            return static_cast<int>(i);
    }
    return std::nullopt;
}

// m_parsed is initialised from m_text, which relies on m_text being declared before m_parsed.
LineSettingsText::LineSettingsText(std::string text)
    : m_text(std::move(text))
    , m_parsed(parseLineSettings(m_text))
{
    // The object still keeps the unparsed text, so it can be saved and shown.
    if (!m_parsed) {
        KT_WARNING(lcLink, "line settings \"%s\" not understood; the line keeps its own",
                   base::shownText(m_text).c_str());
    }
}

// A null pointer becomes an empty text, which does not parse and so is logged like any other
// unreadable text.
LineSettingsText::LineSettingsText(const char *text)
    : LineSettingsText(std::string(text != nullptr ? text : ""))
{
}

} // namespace kt::line
