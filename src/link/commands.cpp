/*
 * Builds the command texts sent to the reader and sorts both commands and reply frames into a
 * ReplyKind, so a reply can be matched to the command awaiting it. The builders append single
 * digits, or the line table's command character, to the prefixes in commands.h. replyField and
 * decimalField then read fixed 1-based positions out of a reply frame.
 */
#include "commands.h"

#include "line/line_table.h"

namespace kt::link
{

namespace
{
char digit(int value)
{
    // A value outside 0..9 is written as '0' rather than as some other character; 12 gives '0'.
    return static_cast<char>('0' + (value >= 0 && value <= 9 ? value : 0));
}
} // namespace

std::string readerIdDigits(int id)
{
    const int clamped = clampedReaderId(id);
    // Clamping comes first: 7 gives "07", 0 gives "01" and 150 gives "99".
    return {digit(clamped / 10), digit(clamped % 10)};
}

std::string setModeCommand(int outputMode, int wiegandFormat, int rs485Format)
{
    // The set mode command shares the mode query's prefix, and only its length of 7 sets it apart
    // in replyKindFor.
    std::string command(kModeQuery);
    command += digit(outputMode);
    command += digit(wiegandFormat);
    command += digit(rs485Format);
    return command;
}

std::string setIdCommand(std::string_view serialNumber, std::string_view readerId)
{
    std::string command(kSetIdPrefix);
    command += serialNumber;
    command += readerId;
    return command;
}

std::string setLineSettingsCommand(int lineSettingsIndex)
{
    // An index outside the table gives an empty command rather than one with a wrong character.
    if (!line::isLineSettingsIndex(lineSettingsIndex))
        return {};
    std::string command(kSetLineSettingsPrefix);
    command += line::kLineSettings[static_cast<std::size_t>(lineSettingsIndex)].commandChar;
    return command;
}

ReplyKind replyKindFor(std::string_view command)
{
    if (command == kIdentityQuery)
        return ReplyKind::Identity;
    if (command == kVersionQuery)
        return ReplyKind::Version;
    if (command == kModeQuery)
        return ReplyKind::Mode;
    if (command == kCardQuery)
        return ReplyKind::Card;
    // The set commands, as the builders above make them.
    const bool setCommand = (command.size() == kSetModeLength && command.starts_with(kModeQuery))
                            || (command.size() == kSetIdLength && command.starts_with(kSetIdPrefix))
                            || (command.size() == kSetLineSettingsLength
                                && command.starts_with(kSetLineSettingsPrefix));
    return setCommand ? ReplyKind::Acknowledgement : ReplyKind::Any;
}

ReplyKind replyKindOf(std::string_view reply)
{
    // LF, the body, two checksum characters, CR.
    const std::string_view body =
        reply.size() < 4 ? std::string_view{} : reply.substr(1, reply.size() - 4);
    if (body.empty() || body == kAcknowledgementReply)
        return ReplyKind::Acknowledgement;
    // The "B" tag alone is too weak a test, so the frame must also be exactly 16 bytes long.
    if (body.starts_with(kIdentityReplyTag) && reply.size() == kIdentityReplyLength)
        return ReplyKind::Identity;
    if (body.starts_with(kVersionReplyTag))
        return ReplyKind::Version;
    if (body.starts_with(kModeReplyTag))
        return ReplyKind::Mode;
    if (body.starts_with(kCardReplyTag))
        return ReplyKind::Card;
    return ReplyKind::Unknown;
}

std::string_view replyField(std::string_view reply, std::size_t position, std::size_t length)
{
    // Position 1 is the first byte; 0 is refused. A position of size + 1 or more gives empty, and
    // substr cuts a length that runs past the end.
    if (position == 0 || position > reply.size())
        return {};
    return reply.substr(position - 1, length);
}

std::optional<int> decimalField(std::string_view field)
{
    // At most 9 digits, so the largest value, 999999999, fits in an int.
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
