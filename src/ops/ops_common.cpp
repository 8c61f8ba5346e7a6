/*
 * Ends operations on the view and records the end in the Result: text put into pnMsg is kept as
 * result.message, and the comm lamp goes yellow on Ok and red otherwise, before the beep.
 */
#include "ops_common.h"

#include "operations.h"

namespace kt::ops
{

void showMessage(ReaderView &view, Result &result, std::string_view text)
{
    view.setPanelText(Panel::Msg, text);
    result.message = std::string(text);
}

void beepFor(ReaderView &view, Outcome outcome)
{
    view.beep(outcome == Outcome::Ok ? kSuccessBeepHz : kFailureBeepHz, kBeepMs);
}

void showOutcome(ReaderView &view, Result &result, Outcome outcome)
{
    // The short form leaves textId and the message as they were, so pnMsg keeps what the operation
    // showed.
    result.outcome = outcome;
    view.setLamp(Lamp::Comm, outcome == Outcome::Ok ? Colour::Yellow : Colour::Red);
    beepFor(view, outcome);
}

void showOutcome(ReaderView &view, Result &result, Outcome outcome, int textId,
                 std::optional<std::string_view> text)
{
    result.outcome = outcome;
    result.textId = textId;
    view.setLamp(Lamp::Comm, outcome == Outcome::Ok ? Colour::Yellow : Colour::Red);
    // With no text given, the text that textId names is shown.
    showMessage(view, result, text ? std::string(*text) : text::localText(textId));
    beepFor(view, outcome);
}

} // namespace kt::ops
