#pragma once

// What a run of a reader command prints on standard output, in text or JSON: the outcome of
// the operation and the cards read.

#include "link/stop_token.h"
#include "ops/operations.h"
#include "options.h"
#include "printer.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kt::cli
{

// The item of a list at index, empty where the index is none of them.
template <std::size_t N> std::string itemOf(const std::array<std::string_view, N> &items, int index)
{
    return index >= 0 && index < static_cast<int>(N) ? std::string(items[index]) : std::string();
}

// An operation's outcome as printed: its message; with a scan that found the reader, what the
// reader is and the line settings it answered at; with read-cards, how many cards it printed.
struct PrintedOutcome {
    Command command;
    const ops::Result &result;
    std::string lineSettingsInUse;
    // The run's settings name line settings: the text names the reader's item of the list
    // rather than lineSettingsInUse.
    bool namedLineSettings = false;
    int cards = 0;
};

void printOutcome(Printer &out, const PrintedOutcome &outcome);

// read-cards' output: a line (or JSON object) when a card is presented, with --every-poll at
// each poll that finds one. The card loop ends at --count, or once the output has gone.
class CardLines
{
public:
    CardLines(Printer &out, link::StopToken &stop)
        : m_out(out)
        , m_stop(stop)
    {
    }

    void start(bool everyPoll, std::optional<int> count);
    void shown(const ops::Card &card);
    void gone() { m_away = true; }
    int printed() const { return m_printed; }

private:
    Printer &m_out;
    link::StopToken &m_stop;
    bool m_everyPoll = false;
    std::optional<int> m_count;
    int m_printed = 0;
    std::optional<std::string> m_shown; // the number of the last card reply
    bool m_away = true;                 // a poll without a card came after it
};

} // namespace kt::cli
