#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kt::link
{

// Command texts the tool sends to the reader.
inline constexpr std::string_view kIdentityQuery = "A00B";
inline constexpr std::string_view kVersionQuery = "A00V";
inline constexpr std::string_view kModeQuery = "A00A";
inline constexpr std::string_view kCardQuery = "A00F";
// The set commands: their first characters and whole lengths.
inline constexpr std::string_view kSetIdPrefix = "A00C";
inline constexpr std::string_view kSetLineSettingsPrefix = "A00E";
inline constexpr std::size_t kSetModeLength = 7;
inline constexpr std::size_t kSetIdLength = 14;
inline constexpr std::size_t kSetLineSettingsLength = 5;

// What a reply answers, told by how its body begins: the identity, version, mode and card
// queries each get a reply of their own kind, and a set command "OK" or an empty body. Only
// these shapes are known; a reader may put anything in the places the tool does not read, so
// a reply of none of them is Unknown, and is taken for whichever command awaits it.
enum class ReplyKind { Identity, Version, Mode, Card, Acknowledgement, Unknown, Any };
inline constexpr std::string_view kIdentityReplyTag = "B"; // and 16 bytes long
inline constexpr std::string_view kVersionReplyTag = "VER:";
inline constexpr std::string_view kModeReplyTag = "MODE";
inline constexpr std::string_view kCardReplyTag = "CARD:";
inline constexpr std::string_view kAcknowledgementReply = "OK";

// The kind of reply a command text gets from the reader; Any for a text that is none of the
// reader's commands.
ReplyKind replyKindFor(std::string_view command);
// The kind of a whole reply frame (LF to CR).
ReplyKind replyKindOf(std::string_view reply);

// The reply lengths (LF and CR included) the callers require.
constexpr int kIdentityReplyLength = 16;
constexpr int kCardReplyLength = 17;

// The reader IDs a reader takes.
inline constexpr int kMinReaderId = 1;
inline constexpr int kMaxReaderId = 99;

// An ID brought into 1..99: below is 1, above is 99.
constexpr int clampedReaderId(int id)
{
    return std::clamp(id, kMinReaderId, kMaxReaderId);
}
// The ID, clamped, as the set ID command and the window write it: two digits ("07").
std::string readerIdDigits(int id);

// "A00A" + output mode + Wiegand format + RS485 format, each one decimal digit (0..9).
std::string setModeCommand(int outputMode, int wiegandFormat, int rs485Format);
// "A00C" + the 8-character serial number as received + the 2-character reader ID.
std::string setIdCommand(std::string_view serialNumber, std::string_view readerId);
// "A00E" + the command character of the line setting at that index. Empty for an index
// outside the table.
std::string setLineSettingsCommand(int lineSettingsIndex);

// A piece of a reply: 1-based position (1 is the LF), cut short at the reply's end; empty
// when it begins past the end.
std::string_view replyField(std::string_view reply, std::size_t position, std::size_t length);

// Where a field stands in a reply; called on a reply, that piece of it.
struct ReplyField {
    std::size_t position;
    std::size_t length;

    std::string_view operator()(std::string_view reply) const
    {
        return replyField(reply, position, length);
    }
};

// Fields of the identity query's reply.
inline constexpr ReplyField readerIdField{3, 2};     // positions 3..4
inline constexpr ReplyField serialNumberField{6, 8}; // positions 6..13
// Field of the version query's reply.
inline constexpr ReplyField versionField{6, 8}; // positions 6..13
// Fields of the mode query's reply, one character each.
inline constexpr ReplyField outputModeField{6, 1};    // position 6
inline constexpr ReplyField wiegandFormatField{7, 1}; // position 7
inline constexpr ReplyField rs485FormatField{8, 1};   // position 8
// Field of the card query's reply.
inline constexpr ReplyField cardNumberField{7, 8}; // positions 7..14

// A field of decimal digits as a number; nullopt when empty or when any character is not a
// digit (the reader's fields are data and are never trusted).
std::optional<int> decimalField(std::string_view field);

} // namespace kt::link
