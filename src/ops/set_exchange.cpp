/*
 * Runs one set operation on the reader: set its ID, its output mode or its line settings. Each
 * request becomes a SetExchange whose commands are builders that take the serial number from the
 * identity reply. runSetExchange disables the window and refuses the operation unless a scan found
 * a reader. exchangeWithReader first checks with a trial serial number that every command can be
 * built, then opens the port. It makes up to two tries, each an identity query followed by every
 * command. It then closes the port and shows the outcome.
 */
#include "set_exchange.h"

#include "identity.h"
#include "line/line_table.h"
#include "link/commands.h"
#include "link/reader_link.h"
#include "ops_common.h"
#include "settings/app_settings.h"
#include "text/list_items.h"
#include "text/text_table.h"

#include <array>

namespace kt::ops
{

namespace
{

// A try that failed, because of no reply or another reader's reply, is made once more.
constexpr int kTries = 2;
constexpr std::uint32_t kPauseMs = 100;
constexpr std::size_t kSerialNumberLength = 8;
// Any eight characters: asks each set command whether the controls let it be built at all.
constexpr std::string_view kTrialSerialNumber = "00000000";

using text::localText;

// A list with no selection passes -1, which has no item.
template <std::size_t N> bool hasItem(const std::array<std::string_view, N> &items, int index)
{
    return index >= 0 && index < static_cast<int>(items.size());
}

template <std::size_t N>
std::string itemText(const std::array<std::string_view, N> &items, int index)
{
    // With no item the opening message ends in " = " with nothing after it.
    return hasItem(items, index) ? std::string(items[static_cast<std::size_t>(index)])
                                 : std::string();
}

bool isTwoDigits(std::string_view text)
{
    // Exactly two characters that decimalField accepts as a number.
    return text.size() == 2 && link::decimalField(text).has_value();
}

std::optional<std::string> setIdCommand(std::string_view serialNumber, std::string_view readerId)
{
    // A zero byte in the reply cuts lastReply() short; such a serial number is not sent on.
    if (serialNumber.size() != kSerialNumberLength || !isTwoDigits(readerId))
        return std::nullopt;
    return link::setIdCommand(serialNumber, readerId);
}

bool commandsCanBeBuilt(const SetExchange &exchange)
{
    for (const SetCommand &build : exchange.setCommands) {
        // The mode and line-settings builders ignore the serial number, so this checks their
        // indices; the ID builder checks its digits.
        if (!build(kTrialSerialNumber))
            return false;
    }
    return true;
}

// One try: the identity query, then every set command. true when all of them were answered.
bool runTry(Context &ctx, const SetExchange &exchange)
{
    // Every query and every command waits its pause first.
    ctx.link.pause(kPauseMs);
    const std::optional<Identity> identity = queryIdentity(ctx.link, 1);
    if (!identity)
        return false;
    const std::string &serialNumber = identity->serialNumber;
    // When another reader answers, its serial number is not used and nothing is sent in this try.
    if (ctx.onlyReader && serialNumber != *ctx.onlyReader)
        return false;
    for (const SetCommand &build : exchange.setCommands) {
        ctx.link.pause(kPauseMs);
        const std::optional<std::string> command = build(serialNumber);
        // The trial build already passed with the same ID and indices, so only the serial number's
        // length can fail here.
        if (!command) {
            KT_WARNING(lcOps,
                       "identity reply carries a serial number of %d characters; "
                       "no set command is built from it",
                       static_cast<int>(serialNumber.size()));
            return false;
        }
        // A command that gets no answer ends the try. The next try starts again from the identity
        // query and sends every command again.
        if (!ctx.link.transact(*command))
            return false;
    }
    // Runs only after every command was answered, and at most once, because the loop stops at the
    // first success.
    if (exchange.successAction)
        exchange.successAction();
    return true;
}

// Everything after the gate; ends with the outcome shown.
void exchangeWithReader(Context &ctx, const SetExchange &exchange, Result &result)
{
    // Preparation runs even when the refusal just below follows.
    if (exchange.preparation)
        exchange.preparation();
    // A list without a selection, or an ID that is not two digits, would give the reader a
    // malformed command: the operation is refused as failed before the port opens.
    if (!commandsCanBeBuilt(exchange)) {
        KT_WARNING(lcOps, "the request does not make a complete set command; nothing is sent");
        showOutcome(ctx.view, result, Outcome::Refused, exchange.errorText);
        return;
    }
    showMessage(ctx.view, result, exchange.openingMessage);
    // The port number and the line settings come from the settings at the time of the call; a
    // failed open is its own outcome and sends nothing.
    if (!ctx.link.openPort(ctx.settings.portNumber, ctx.settings.lineSettingsText.parsed())) {
        showOutcome(ctx.view, result, Outcome::PortNotOpened, exchange.errorText);
        return;
    }
    bool succeeded = false;
    for (int i = 0; i < kTries && !succeeded; ++i)
        succeeded = runTry(ctx, exchange);
    // The port is closed whether or not a try succeeded.
    ctx.link.closePort();
    if (succeeded)
        showOutcome(ctx.view, result, Outcome::Ok, exchange.okText);
    else
        showOutcome(ctx.view, result, Outcome::ReaderFailed, exchange.errorText);
}

} // namespace

Result runSetExchange(Context &ctx, const SetExchange &exchange)
{
    Result result;
    ctx.view.setCursor(Cursor::Hourglass);
    ctx.view.setWindowEnabled(false);
    // Without a found reader no port is opened and the user is told to scan first.
    if (ctx.state.readerFound)
        exchangeWithReader(ctx, exchange, result);
    else
        showOutcome(ctx.view, result, Outcome::Refused, kTextStartScanReader);
    ctx.view.setWindowEnabled(true);
    ctx.view.setCursor(Cursor::Default);
    return result;
}

SetCommand setIdTo(std::string readerId)
{
    // The ID is moved in now; the serial number is only supplied when the try sends the command.
    return [readerId = std::move(readerId)](std::string_view serialNumber) {
        return setIdCommand(serialNumber, readerId);
    };
}

SetCommand setModeTo(int output, int wiegand, int rs485)
{
    // Each index must name an item of its list. For example, a Wiegand index of -1 yields no
    // command.
    return [=](std::string_view) -> std::optional<std::string> {
        if (!hasItem(text::kModeItems, output) || !hasItem(text::kWiegandItems, wiegand)
            || !hasItem(text::kRS485Items, rs485))
            return std::nullopt;
        return link::setModeCommand(output, wiegand, rs485);
    };
}

SetCommand setLineSettingsTo(int index)
{
    return [index](std::string_view) -> std::optional<std::string> {
        // An empty command from the link means the index has no line setting.
        std::string command = link::setLineSettingsCommand(index);
        if (command.empty())
            return std::nullopt;
        return command;
    };
}

Result setReaderId(Context &ctx, const SetIdRequest &request)
{
    SetExchange exchange;
    exchange.openingMessage = localText(kTextSetReaderId) + " = " + request.readerId;
    exchange.setCommands = {setIdTo(request.readerId)};
    exchange.okText = kTextSetReaderIdOk;
    exchange.errorText = kTextSetReaderIdError;
    return runSetExchange(ctx, exchange);
}

Result setLineSettings(Context &ctx, const SetLineSettingsRequest &request)
{
    const int index = request.index;
    SetExchange exchange;
    exchange.openingMessage =
        localText(kTextSetBaudRate) + " = " + itemText(line::kLineSettingsTexts, index);
    exchange.setCommands = {setLineSettingsTo(index)};
    // In memory only: the settings file keeps what the last scan saved.
    exchange.successAction = [&ctx, index] { ctx.settings.setLineSettings(index); };
    exchange.okText = kTextSetBaudRateOk;
    exchange.errorText = kTextSetBaudRateError;
    return runSetExchange(ctx, exchange);
}

Result setOutputMode(Context &ctx, const SetModeRequest &request)
{
    SetExchange exchange;
    // Output 0 shows the Wiegand format's text; any other output shows the RS485 format's text.
    const std::string format = request.output == 0 ? itemText(text::kWiegandItems, request.wiegand)
                                                   : itemText(text::kRS485Items, request.rs485);
    exchange.openingMessage = localText(kTextSetMode) + " = " + format;
    exchange.setCommands = {setModeTo(request.output, request.wiegand, request.rs485)};
    exchange.okText = kTextSetModeOk;
    exchange.errorText = kTextSetModeError;
    return runSetExchange(ctx, exchange);
}

} // namespace kt::ops
