#include "commands.h"

#include "line_table.h"

namespace kt::link
{

namespace
{
char digit(int value)
{
    return static_cast<char>('0' + (value >= 0 && value <= 9 ? value : 0));
}
} // namespace

std::string readerIdDigits(int id)
{
    const int clamped = clampedReaderId(id);
    return {digit(clamped / 10), digit(clamped % 10)};
}

std::string setModeCommand(int outputMode, int wiegandFormat, int rs485Format)
{
    std::string command(kModeQuery);
    command += digit(outputMode);
    command += digit(wiegandFormat);
    command += digit(rs485Format);
    return command;
}

std::string setIdCommand(std::string_view serialNumber, std::string_view readerId)
{
    std::string command = "A00C";
    command += serialNumber;
    command += readerId;
    return command;
}

std::string setLineSettingsCommand(int lineSettingsIndex)
{
    if (!isLineSettingsIndex(lineSettingsIndex))
        return {};
    std::string command = "A00E";
    command += kLineSettings[static_cast<std::size_t>(lineSettingsIndex)].commandChar;
    return command;
}

std::string_view replyField(std::string_view reply, std::size_t position, std::size_t length)
{
    if (position == 0 || position > reply.size())
        return {};
    return reply.substr(position - 1, length);
}

std::optional<int> decimalField(std::string_view field)
{
    if (field.empty() || field.size() > 9)
        return std::nullopt;
    int value = 0;
    for (char c : field) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace kt::link
