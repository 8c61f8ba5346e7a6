/*
 * Drives runConsoleCommand against a SimReader and checks the answer text, the ConsoleAction
 * handed back, and the reader afterwards. Most cases use a fresh reader, so one command's effect
 * cannot leak into the next. Two tests also feed command frames through receive and replySent, to
 * see the console and the link act on the same reader.
 */
#include "link/frame.h"
#include "sim/console.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace
{

using namespace kt::sim;

TEST(Console, CommandsChangeTheReaderOrAreRefusedWithoutEffect)
{
    // holds is a check run on the reader after the command.
    struct Case {
        const char *line;
        const char *answer;
        std::function<bool(const SimReader &)> holds;
    };
    // True only when every fault listed is at its off value; keepId is not among those checked.
    auto noFault = [](const SimReader &r) {
        const Faults &f = r.faults();
        return !f.silent && f.delayMs == 0 && !f.badChecksum && !f.lowerChecksum && !f.strayByte
               && f.identityLength == 0 && !f.badFields && f.corruptPercent == 0;
    };
    auto noCard = [](const SimReader &r) { return !r.state().card; };
    // The answers show the card number in upper case, with leading and trailing blanks and a CR
    // trimmed. plug echoes only the serial, even one holding a quote, comma and semicolon. "idlen
    // 0" must leave no fault, "state" on a new reader gives its start values, and a blank line
    // gets an empty answer.
    const Case cases[] = {
        {"card 00bc614e", "ok card 00BC614E",
         [](const SimReader &r) { return r.state().card == "00BC614E"; }},
        {"nocard", "ok nocard", noCard},
        {"silent on", "ok silent on", [](const SimReader &r) { return r.faults().silent; }},
        {"  badsum   on \r", "ok badsum on",
         [](const SimReader &r) { return r.faults().badChecksum; }},
        {"lowersum on", "ok lowersum on",
         [](const SimReader &r) { return r.faults().lowerChecksum; }},
        {"stray on", "ok stray on", [](const SimReader &r) { return r.faults().strayByte; }},
        {"badfields on", "ok badfields on",
         [](const SimReader &r) { return r.faults().badFields; }},
        {"delay 250", "ok delay 250", [](const SimReader &r) { return r.faults().delayMs == 250; }},
        {"idlen 15", "ok idlen 15",
         [](const SimReader &r) { return r.faults().identityLength == 15; }},
        {"idlen 0", "ok idlen 0", noFault},
        {"corrupt 50", "ok corrupt 50",
         [](const SimReader &r) { return r.faults().corruptPercent == 50; }},
        {"keepid on", "ok keepid on", [](const SimReader &r) { return r.faults().keepId; }},
        {"unplug", "ok unplug", [](const SimReader &r) { return !r.isPlugged(); }},
        {"plug A\"B,C;1D 42 11", "ok plug A\"B,C;1D",
         [](const SimReader &r) {
             return r.state().serialNumber == "A\"B,C;1D" && r.state().readerId == 42;
         }},
        {"state", "id 01 mode 001 line 5 (19200 baud) card none", noFault},
        {"", "", noFault},
        {" \t ", "", noFault},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        SimReader reader;
        const auto result = runConsoleCommand(reader, c.line);
        EXPECT_EQ(result.answer, c.answer);
        EXPECT_EQ(result.action, ConsoleAction::None);
        EXPECT_TRUE(c.holds(reader));
    }
    // Refused: an error, and the reader as it was.
    const char *const refused[] = {
        "card 12345",     "card 0000ABCG",   "card 00BC614E extra",
        "card",           "silent maybe",    "delay -1",
        "delay 12ms",     "delay 60001",     "delay 99999999999999999999",
        "idlen 3",        "idlen 65",        "corrupt 101",
        "plug 8765432 7", "plug 87654321 0", "plug 87654321 7 12",
        "bogus",          "nocard now",
    };
    // Each refused line is tried on a fresh reader. Cards need eight hex digits and nothing more,
    // and delay takes only a plain whole number up to 60000. idlen 3 and 65 and corrupt 101 are
    // out of range. plug refuses a seven-character serial, id 0 and a third number of 12, and
    // unknown or extra words are refused too.
    for (const char *line : refused) {
        SCOPED_TRACE(line);
        SimReader reader;
        const auto result = runConsoleCommand(reader, line);
        EXPECT_TRUE(result.answer.starts_with("error:")) << result.answer;
        EXPECT_EQ(result.action, ConsoleAction::None);
        // noFault and noCard together show that the refused command changed nothing.
        EXPECT_TRUE(noFault(reader));
        EXPECT_TRUE(noCard(reader));
    }
}

TEST(Console, HangupAndQuitAreLeftToTheMainLoop)
{
    const struct {
        const char *line;
        ConsoleAction action;
    } cases[] = {
        {"hangup", ConsoleAction::Hangup},
        {"quit", ConsoleAction::Quit},
        {"quit now", ConsoleAction::None},
        {"help", ConsoleAction::None},
    };
    // "quit now" is not a quit, and every line, help included, gets some answer.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        SimReader reader;
        const auto result = runConsoleCommand(reader, c.line);
        EXPECT_EQ(result.action, c.action);
        EXPECT_FALSE(result.answer.empty());
    }
}

TEST(Console, StateShowsWhatSetCommandsChanged)
{
    SimReader reader;
    // The card is set before the link frames, so the final state shows they did not clear it.
    ASSERT_EQ(runConsoleCommand(reader, "card 0000abcd").answer, "ok card 0000ABCD");
    for (const char *command : {"A00C1234567842", "A00A120", "A00EA"}) {
        // Each reply is handed back through replySent, as after writing it to the line. The state
        // answer below then shows the id, mode and line changed by the three frames.
        for (auto &reply : reader.receive(kt::link::commandFrame(command), 19200))
            reader.replySent(reply);
    }
    EXPECT_EQ(runConsoleCommand(reader, "state").answer,
              "id 42 mode 120 line 10 (115200 baud) card 0000ABCD");
}

TEST(Console, AReaderPluggedInAfterAnotherAnswersWithItsOwnIdentity)
{
    SimReader reader;
    // Sends the identity query at 19200 and joins every reply's bytes; an empty string means no
    // answer.
    const auto identity = [&] {
        std::string replies;
        for (auto &reply : reader.receive(kt::link::commandFrame("A00B"), 19200))
            replies += reply.bytes;
        return replies;
    };
    // The old reader is made silent and then unplugged, so the query gets nothing.
    ASSERT_EQ(runConsoleCommand(reader, "silent on").answer, "ok silent on");
    ASSERT_EQ(runConsoleCommand(reader, "unplug").answer, "ok unplug");
    EXPECT_EQ(identity(), "");
    // The new reader's third number sets its line. The query at 19200 gets no answer, while at
    // 115200 the answer carries the new serial, since the silent fault stayed with the old reader.
    ASSERT_EQ(runConsoleCommand(reader, "plug 87654321 9 11").answer, "ok plug 87654321");
    EXPECT_EQ(identity(), "") << "heard at 19200 while it works at 115200";
    std::string replies;
    for (auto &reply : reader.receive(kt::link::commandFrame("A00B"), 115200))
        replies += reply.bytes;
    EXPECT_NE(replies.find("B09,87654321"), std::string::npos) << "the fault went with the old one";

    // With keepid on, the set-id frame is still answered with OK, but the reader's id stays 9.
    ASSERT_EQ(runConsoleCommand(reader, "keepid on").answer, "ok keepid on");
    for (auto &reply : reader.receive(kt::link::commandFrame("A00C8765432142"), 115200))
        EXPECT_NE(reply.bytes.find("OK"), std::string::npos);
    EXPECT_EQ(reader.state().readerId, 9);
}

} // namespace
