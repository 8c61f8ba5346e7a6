/*
 * Exercises btnReadCardClick, the card-reading loop, through the Rig fixture. CardRig scripts the
 * replies of a reader on port 3 to its A00F polls, and each test checks the window's recorded
 * events, the cards reported and the Result of every click. A click while the loop runs is the
 * stop. Tests make that click reentrantly, from the fixture's pause hook or from onPoll during a
 * poll, so the stop's Result is recorded before that of the click that started the loop. The loop
 * ends on a failed poll, or after the pass in progress once a stop is pending.
 */
#include "ops_fixture.h"

#include <deque>

namespace kt::test
{
namespace
{

// The Read Card button's caption when idle. The loop shows "Cancel Read Card" while it runs and
// restores this caption at the end.
const char *const kCaption = "Read Card (Change to RS485 Mode)";
// The controls the loop disables on start and re-enables at its end, in the order their events are
// expected.
const std::vector<std::string> kControls = {"Exit", "Scan",         "FactoryW26", "ID", "BaudRate",
                                            "Mode", "QuickSetting", "Eng",        "GB", "BIG5"};

// Expected events for switching every control in kControls, e.g. "control Exit false" when the
// loop starts.
std::vector<std::string> controlEvents(bool enabled)
{
    std::vector<std::string> events;
    for (const std::string &c : kControls)
        events.push_back("control " + c + (enabled ? " true" : " false"));
    return events;
}

// A reader on port 3 that a scan has found. Its card replies come from polls, in turn; when
// they run out it answers with `then`. onPoll runs as each poll arrives (1-based).
struct CardRig : Rig {
    std::deque<Answer> polls;
    Answer then = Answer::silence();
    std::function<void(int)> onPoll;
    int pollCount = 0;
    std::vector<ops::Card> &cards = view.cards; // as the loop reported them
    std::vector<ops::Result> results;           // of every click, in the order they returned

    // readerFound is set because a loop before a scan is refused. The Msg panel holds the scan's
    // message so tests can see it restored after a stopped loop.
    CardRig()
    {
        state.readerFound = true;
        view.panels[Panel::Msg] = "Get Reader Info Ok. (COM : #3)";
        // Every command on port 3 must be the card poll. pollCount rises before onPoll runs, so
        // onPoll sees 1 on the first poll, and an empty queue falls back to then, which by default
        // ends the loop with silence.
        bank.addPort(3, [this](int, const std::string &, const std::string &cmd) {
            EXPECT_EQ(cmd, "A00F");
            ++pollCount;
            if (onPoll)
                onPoll(pollCount);
            if (polls.empty())
                return then;
            Answer a = polls.front();
            polls.pop_front();
            return a;
        });
    }
    // Records the Result once btnReadCardClick returns, so a nested stop click lands in results
    // before the click that started the loop.
    void click() { results.push_back(btnReadCardClick(ctx)); }
};

TEST(CardLoop, RefusesBeforeAScan)
{
    CardRig r;
    r.state.readerFound = false;
    r.click();
    // With no reader found, the click only shows the start-scan message and an error beep; no port
    // is opened.
    EXPECT_EQ(r.view.events,
              (std::vector<std::string>{"text Msg Start Scan Reader!", "beep 300 300"}));
    EXPECT_EQ(r.results.back().outcome, ops::Outcome::Refused);
    EXPECT_EQ(r.results.back().textId, text::ids::kTextStartScanReader);
}

TEST(CardLoop, ShowsEachCardInDecimalAndHex)
{
    // The decimal is the ID read as a signed 32-bit number, padded to ten characters. 00BC614E
    // gives 12345678, shown as 0012345678; FFFFFFFF gives -1, shown as -000000001; 80000000 gives
    // -2147483648, which is wider than the padding.
    const std::pair<const char *, const char *> cases[] = {
        {"00BC614E", "Card ID : 0012345678  00BC614E(H)"},
        {"0000ABCD", "Card ID : 0000043981  0000ABCD(H)"},
        {"FFFFFFFF", "Card ID : -000000001  FFFFFFFF(H)"},
        {"80000000", "Card ID : -2147483648  80000000(H)"},
        {"7FFFFFFF", "Card ID : 2147483647  7FFFFFFF(H)"},
    };
    for (const auto &[hex, shown] : cases) {
        SCOPED_TRACE(hex);
        CardRig r;
        // One card reply, then the default silence: the second poll fails and ends the loop, which
        // is why the expected events close with a second send.
        r.polls = {Answer::reply(cardBody(hex))};
        r.click();
        EXPECT_TRUE(r.view.inOrder({"send 3 A00F", std::string("text CardID ") + shown,
                                    "lamp Card Yellow", "card timer", "send 3 A00F"}))
            << r.view.dump();
        EXPECT_EQ(r.view.panels[Panel::CardID], "Card ID"); // not kept once the loop ends
        ASSERT_EQ(r.cards.size(), 1u);
        EXPECT_EQ(r.cards[0].number, hex);
        EXPECT_EQ(r.cards[0].shown, shown);
    }
}

TEST(CardLoop, IgnoresRepliesOfAnotherLength)
{
    CardRig r;
    // Both replies count as no card rather than a card. The third poll falls back to silence and
    // ends the loop as a failed reader.
    r.polls = {Answer::reply("C00001234567"), Answer::reply("C0000123456789")}; // 16, 18
    r.click();
    EXPECT_EQ(r.pollCount, 3);
    EXPECT_TRUE(r.view.starting("text CardID Card ID :").empty());
    EXPECT_EQ(r.view.count("lamp Card Yellow"), 0);
    EXPECT_EQ(r.view.cardsGone, 2); // each told as the card gone, the failed third poll not
    EXPECT_EQ(r.view.panels[Panel::Msg], "Reader Not Find");
}

TEST(CardLoop, FailedPollEndsTheLoopAndRestoresTheWindow)
{
    for (const Answer &failure : {Answer::silence(), Answer::hangUp()}) {
        SCOPED_TRACE(failure.kind == Answer::Kind::HangUp ? "hang-up" : "silence");
        CardRig r;
        r.then = failure;
        r.click();

        // The full sequence without the fixture's waits. Caption and controls change before the
        // port opens, and each of those steps is undone after the failed poll, the caption last.
        std::vector<std::string> expected = {"caption Cancel Read Card"};
        for (const std::string &e : controlEvents(false))
            expected.push_back(e);
        for (const char *e : {"open 3 19200,e,8,1", "busy on", "enable window true", "send 3 A00F",
                              "busy off", "lamp Comm Red", "text Msg Reader Not Find",
                              "beep 300 300", "lamp Card White", "close 3", "text CardID Card ID"})
            expected.push_back(e);
        for (const std::string &e : controlEvents(true))
            expected.push_back(e);
        expected.push_back(std::string("caption ") + kCaption);
        EXPECT_EQ(r.view.withoutWaiting(), expected);

        // One 80 ms pause with the window's events handled, right before the poll.
        const auto poll = std::find(r.view.events.begin(), r.view.events.end(), "send 3 A00F");
        ASSERT_NE(poll, r.view.events.begin());
        EXPECT_EQ(*(poll - 1), "wait 80");
        EXPECT_EQ(r.view.count("wait 80"), 1);
        // wait.pauses counts the fixture's pauses; a single one means the failure ended the loop
        // before any second pause.
        EXPECT_EQ(r.wait.pauses, 1);
        // The failed poll clears cardsRunning but leaves readerFound set, so a later click can
        // start the loop without a new scan.
        EXPECT_EQ(r.state.cardsRunning, false);
        EXPECT_TRUE(r.state.readerFound);
        EXPECT_EQ(r.results.back().outcome, ops::Outcome::ReaderFailed);
        EXPECT_EQ(r.results.back().message, "Reader Not Find");
    }
}

TEST(CardLoop, StopClickEndsTheLoopAfterThePassInProgress)
{
    struct Case {
        const char *name;
        int clickAtPause; // 0: no click during a pause between polls
        int clickAtPoll;  // 0: no click during a poll's wait
        bool pollsAnswer; // every poll gets a card, or none does after the first
        int expectedPolls;
    };
    // Pause n comes right before poll n, so a stop at the first pause still lets the first poll
    // run, and a stop during poll n ends the loop after that poll. In the last case the second
    // poll fails, yet the loop ends as a stop, with the good beep and yellow lamp, not as a reader
    // failure.
    const Case cases[] = {
        {"click during the first pause", 1, 0, true, 1},
        {"click during the pause before the second poll", 2, 0, true, 2},
        {"click during the first poll's wait", 0, 1, true, 1},
        {"click during the third poll's wait", 0, 3, true, 3},
        {"poll after the click fails", 2, 0, false, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CardRig r;
        r.polls = {Answer::reply(cardBody("00BC614E"))};
        r.then = c.pollsAnswer ? Answer::reply(cardBody("00BC614E")) : Answer::silence();
        if (c.clickAtPause)
            r.wait.atPause(c.clickAtPause, [&] { r.click(); });
        r.onPoll = [&](int n) {
            if (n == c.clickAtPoll)
                r.click();
        };
        r.click();

        EXPECT_EQ(r.pollCount, c.expectedPolls);
        // Whatever the case, a stopped loop ends by restoring the caption, and the Msg panel
        // returns to the scan's message.
        EXPECT_EQ(r.view.withoutWaiting().back(), std::string("caption ") + kCaption);
        EXPECT_TRUE(r.view.inOrder({"busy off", "lamp Comm Yellow", "beep 1000 300",
                                    "lamp Card White", "close 3", "text CardID Card ID"}))
            << r.view.dump();
        EXPECT_EQ(r.view.panels[Panel::Msg], "Get Reader Info Ok. (COM : #3)");
        EXPECT_EQ(r.state.cardsRunning, false);
        // The stop click, then the loop's own end.
        ASSERT_EQ(r.results.size(), 2u);
        // results[0] is the nested stop click and results[1] the loop's own end, whose message is
        // empty.
        EXPECT_TRUE(r.results[0].ok());
        EXPECT_TRUE(r.results[1].ok());
        EXPECT_EQ(r.results[1].message, "");
    }
}

TEST(CardLoop, ClickWhileAStopIsPendingLeavesTheLoopItsPort)
{
    CardRig r;
    r.then = Answer::reply(cardBody("00000001"));
    // Two hooks on the same pause: the first click stops the loop, and the second arrives while
    // that stop is pending and is refused. The click from the poll that the pass still makes is
    // refused as well.
    r.wait.atPause(1, [&] { r.click(); }); // stop
    r.wait.atPause(1, [&] { r.click(); }); // pending stop: ignored
    r.onPoll = [&](int) { r.click(); };    // still pending at the poll
    r.click();

    // Only one poll, one open and one good beep: the refused clicks neither start a second loop
    // nor count as failures.
    EXPECT_EQ(r.pollCount, 1);
    EXPECT_EQ(r.view.starting("open "), std::vector<std::string>{"open 3 19200,e,8,1"});
    EXPECT_EQ(
        r.view.starting("caption "),
        (std::vector<std::string>{"caption Cancel Read Card", std::string("caption ") + kCaption}));
    EXPECT_EQ(r.view.count("beep 1000 300"), 1);
    EXPECT_EQ(r.view.count("beep 300 300"), 0);
    std::vector<ops::Outcome> outcomes;
    for (const ops::Result &result : r.results)
        outcomes.push_back(result.outcome);
    EXPECT_EQ(outcomes, (std::vector<ops::Outcome>{ops::Outcome::Ok, ops::Outcome::Refused,
                                                   ops::Outcome::Refused, ops::Outcome::Ok}));

    // Once the loop has ended, a click starts a new one.
    r.onPoll = {};
    // A stop is booked for the next pause the new loop reaches, so that loop makes exactly one
    // more poll.
    r.wait.atPause(r.wait.pauses + 1, [&] { r.click(); });
    r.click();
    EXPECT_EQ(r.view.starting("open ").size(), 2u);
    EXPECT_EQ(r.pollCount, 2);
}

TEST(CardLoop, PortThatDoesNotOpen)
{
    CardRig r;
    // setBusy makes the open fail, so the loop never sends, waits or marks busy. The window is set
    // up and undone around the failed open alone.
    r.bank.setBusy(3);
    r.click();

    std::vector<std::string> expected = {"caption Cancel Read Card"};
    for (const std::string &e : controlEvents(false))
        expected.push_back(e);
    for (const char *e : {"open 3 19200,e,8,1 failed", "lamp Comm Red",
                          "text Msg Open COM : 3 Error", "beep 300 300", "text CardID Card ID"})
        expected.push_back(e);
    for (const std::string &e : controlEvents(true))
        expected.push_back(e);
    expected.push_back(std::string("caption ") + kCaption);
    EXPECT_EQ(r.view.events, expected);
    EXPECT_EQ(r.state.cardsRunning, false);
    EXPECT_EQ(r.results.back().outcome, ops::Outcome::PortNotOpened);
    EXPECT_EQ(r.results.back().textId, text::ids::kTextOpenCom);

    // The next click tries again.
    r.bank.setBusy(3, false);
    // With the port freed and a stop booked at the first pause, the next click opens the port and
    // polls once.
    r.wait.atPause(1, [&] { r.click(); });
    r.click();
    EXPECT_EQ(r.pollCount, 1);
}

} // namespace
} // namespace kt::test
