/*
 * Prints a reader command's results on standard output, as JSON objects or text lines through the
 * Printer. printOutcome shows reader details only for a scan that succeeded and carries a reader,
 * then hands the outcome to printJson or printText. CardLines keeps the last card number and
 * whether a poll without a card came since, so a card held still prints once unless every poll is
 * asked for. It asks the stop token to finish once the count is reached or a write fails.
 */
#include "run_output.h"

#include "line/line_table.h"
#include "link/hex.h"
#include "report/report.h"
#include "text/list_items.h"
#include "text/text_ids.h"
#include "text/text_table.h"

namespace kt::cli
{

namespace
{

// Writes the word at index under key, or null when the index is outside the list; with asNumber
// the word is parsed by std::stoi and written as a number.
template <std::size_t N>
void addItem(JsonObject &json, std::string_view key, const std::array<std::string_view, N> &words,
             int index, bool asNumber)
{
    if (index < 0 || index >= static_cast<int>(N)) {
        json.null(key);
    } else if (asNumber) {
        json.number(key, std::stoi(std::string(words[index])));
    } else {
        json.text(key, words[index]);
    }
}

void printJson(Printer &out, const PrintedOutcome &outcome, const ops::ReaderInfo *reader)
{
    const ops::Result &result = outcome.result;
    JsonObject json;
    json.text("event", "outcome")
        .text("command", commandName(outcome.command))
        .boolean("ok", result.ok());
    // The key is written as null rather than left out, so every outcome object has a message.
    if (!result.message.empty())
        json.text("message", result.message);
    else
        json.null("message");
    if (reader) {
        json.number("port", reader->port)
            .text("lineSettings", outcome.lineSettingsInUse)
            .text("serialNumber", report::reportSerial(reader->serialNumber))
            .text("version", report::reportSerial(reader->version))
            .text("readerId", reader->readerId);
        addItem(json, "output", kOutputWords, reader->outputMode, false);
        addItem(json, "wiegand", kWiegandWords, reader->wiegandFormat, true);
        addItem(json, "rs485", kRS485Words, reader->rs485Format, true);
    }
    if (outcome.command == Command::ReadCards)
        json.number("cards", outcome.cards);
    out.object(json);
}

void printText(Printer &out, const PrintedOutcome &outcome, const ops::ReaderInfo *reader)
{
    using namespace text::ids;
    using text::localText;
    if (!outcome.result.message.empty())
        out.line(outcome.result.message);
    if (!reader)
        return;
    // Unlike the JSON, the text shows the serial number and version as the reader sent them,
    // unescaped.
    out.line(localText(kTextSerial) + " : " + reader->serialNumber);
    out.line(localText(kTextVersion) + " : " + reader->version);
    out.line(localText(kTextId) + " : " + reader->readerId);
    out.line(localText(kTextBaudRate) + " : "
             + (outcome.namedLineSettings
                    ? itemOf(line::kLineSettingsTexts, reader->lineSettingsIndex)
                    : outcome.lineSettingsInUse));
    out.line(itemOf(text::kModeItems, reader->outputMode) + ", "
             + itemOf(text::kWiegandItems, reader->wiegandFormat) + ", "
             + itemOf(text::kRS485Items, reader->rs485Format));
}

} // namespace

void printOutcome(Printer &out, const PrintedOutcome &outcome)
{
    const ops::Result &result = outcome.result;
    // A failed scan, or any other command, prints only its message.
    const ops::ReaderInfo *reader = outcome.command == Command::Scan && result.ok() && result.reader
                                        ? &*result.reader
                                        : nullptr;
    if (out.isJson())
        printJson(out, outcome, reader);
    else
        printText(out, outcome, reader);
}

void CardLines::start(bool everyPoll, std::optional<int> count)
{
    m_everyPoll = everyPoll;
    m_count = count;
    m_printed = 0;
    m_shown.reset();
    // Starting as away makes the first card of a loop count as presented.
    m_away = true;
}

void CardLines::shown(const ops::Card &card)
{
    // Presented when a card-less poll came between, or the number changed: polls giving A, A,
    // none, A print at the first and third A only, unless every poll is asked for.
    const bool presented = m_away || m_shown != card.number;
    m_away = false;
    m_shown = card.number;
    if (!presented && !m_everyPoll)
        return;
    // Counts printed lines, repeats under --every-poll included; --count is compared with this.
    ++m_printed;
    bool written = false;
    if (m_out.isJson()) {
        written = m_out.object(JsonObject()
                                   .text("event", "card")
                                   .text("card", card.number)
                                   .number("decimal", link::hexToInt(card.number))
                                   .text("message", card.shown));
    } else {
        written = m_out.line(card.shown);
    }
    // With the output gone (a closed pipe) nobody sees the cards any more.
    if (!written || (m_count && m_printed >= *m_count))
        m_stop.requestFinish();
}

} // namespace kt::cli
