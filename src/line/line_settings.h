#pragma once

#include "line/line_table.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kt::line
{

// A line-settings text taken apart. Fields the text leaves out stay as the port has them.
struct LineSettings {
    std::uint32_t baudRate = 0;
    std::optional<Parity> parity;
    std::optional<int> dataBits; // 5..8
    std::optional<int> stopBits; // 1 or 2

    bool operator==(const LineSettings &) const = default;
};

// The baud rates a line-settings text can name, ascending.
inline constexpr std::array<std::uint32_t, 13> kBaudRates{
    110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

// Parses "baud[,parity[,data[,stop]]]" as the Windows mode command reads it, e.g.
// "19200,e,8,1". Baud rates 110 to 230400, also as the mode command's two-digit short forms
// ("96" is 9600, "19" is 19200); parity n, e, o, m or s in either case; spaces around a field
// are allowed. nullopt for anything else, which the caller treats as "leave the line alone".
std::optional<LineSettings> parseLineSettings(std::string_view text);

// The settings written out in the same syntax, the fields they leave out left out:
// "19200,e,8,1", or "9600" for a baud rate alone.
std::string lineSettingsText(const LineSettings &settings);

// What a row of the table says: its baud rate and parity, 8 data bits, 1 stop bit.
constexpr LineSettings lineSettingsOf(const LineSetting &row)
{
    return {row.baudRate, row.parity, 8, 1};
}

// The index of the row a user names, by its index in decimal ("5") or by its text in either
// case ("19200,E,8,1"); nullopt for anything else.
std::optional<int> lineSettingsIndexNamedBy(std::string_view text);

// A line-settings text where it comes in (the stored settings, a row of the list, the command
// line), taken apart there once: the text is kept for saving and showing, the port opens with
// what it says. A text that names no line settings is said in the log as it comes in; a port
// opened with it keeps the line as it has it.
class LineSettingsText
{
public:
    LineSettingsText() = default;
    // Not explicit: wherever a text is set, it is taken apart there.
    LineSettingsText(std::string text);
    LineSettingsText(const char *text);

    const std::string &text() const { return m_text; }
    // nullopt: the port's line is left as it is.
    const std::optional<LineSettings> &parsed() const { return m_parsed; }

    bool operator==(std::string_view text) const { return m_text == text; }

private:
    std::string m_text;
    std::optional<LineSettings> m_parsed;
};

} // namespace kt::line
