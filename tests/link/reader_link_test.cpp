#include "fake_clock.h"
#include "fake_device.h"
#include "fake_wait.h"
#include "line/line_settings.h"
#include "link/commands.h"
#include "link/frame.h"
#include "link/log.h"
#include "link/reader_link.h"
#include "log_sink.h"

#include <gtest/gtest.h>
#include <string>

using namespace kt::line;
using namespace kt::link;
using kt::test::FakeClock;
using kt::test::FakeDevice;
using kt::test::FakeWait;

namespace
{
// Sending a frame sleeps 1 + 5 + 1 + 1 + 1 ms; the reply deadline counts from its end.
constexpr std::uint32_t kFramePacingMs = 9;

// How the link waits for a reply: asleep on the port's descriptor; by 1 ms reads with the
// window's events handled after each (a port without a descriptor, as on Windows); or by
// 1 ms reads alone (no wait given). Every rule of the reply deadline holds for all three.
enum class Waiting { Asleep, ByReads, NoWait };

std::string nameOf(const testing::TestParamInfo<Waiting> &info)
{
    constexpr const char *names[] = {"Asleep", "ByReads", "NoWait"};
    return names[static_cast<int>(info.param)];
}

// One link on a fake port and clock, waiting as asked.
struct Line {
    Line(Waiting waiting, std::uint32_t startMs = 1000)
        : clock(startMs)
    {
        device.setHasDescriptor(waiting == Waiting::Asleep);
        wait.watchPort([this] { return device.readyAt(); });
        link.setEventWait(waiting == Waiting::NoWait ? nullptr : &wait);
    }

    FakeClock clock;
    FakeDevice device{clock};
    FakeWait wait{clock};
    ReaderLink link{device, clock};
};

class TransactTest : public testing::TestWithParam<Waiting>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(link.openPort(3, kt::line::parseLineSettings("19200,e,8,1")));
    }

    // The fake time at which the next transaction's frame is sent, from which its reply
    // deadline counts.
    std::uint32_t sentAt() { return clock.nowMs() + kFramePacingMs; }
    std::uint32_t sinceStart(std::uint32_t start) { return clock.nowMs() - start; }

    Line line{GetParam()};
    FakeClock &clock = line.clock;
    FakeDevice &device = line.device;
    FakeWait &wait = line.wait;
    ReaderLink &link = line.link;
};

INSTANTIATE_TEST_SUITE_P(Waits, TransactTest,
                         testing::Values(Waiting::Asleep, Waiting::ByReads, Waiting::NoWait),
                         nameOf);

const std::string kPrevious = replyFrame("previous");
// None of the reader's commands: whatever reply frame comes is its reply.
constexpr std::string_view kPlain = "A00Z";
} // namespace

TEST_P(TransactTest, SendsTheFrameInFiveWritesWithTheirPauses)
{
    const std::uint32_t t0 = clock.nowMs();
    EXPECT_FALSE(link.transact("A00B"));

    EXPECT_EQ(device.written(), std::string("\x09\x41\x30\x30\x42\x30\x41\x0D"));
    const std::vector<FakeDevice::Write> expected = {
        {t0, "\t"}, {t0 + 1, "A00B"}, {t0 + 6, "0"}, {t0 + 7, "A"}, {t0 + 8, "\r"}};
    ASSERT_EQ(device.writes().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(device.writes()[i].atMs, expected[i].atMs);
        EXPECT_EQ(device.writes()[i].bytes, expected[i].bytes);
    }
    if (GetParam() == Waiting::NoWait)
        return;

    // The window's exit can close the port from the events of the block's pause, 2 ms into
    // it: the rest of the frame still goes out with its pauses before the port closes.
    Line ending(GetParam());
    ASSERT_TRUE(ending.link.openPort(3, kt::line::parseLineSettings("19200,e,8,1")));
    ending.wait.pauseStepMs = 2;
    ending.wait.onPacing = [&ending] {
        if (ending.link.isOpen())
            ending.link.closePort();
    };
    const std::uint32_t t1 = ending.clock.nowMs();
    EXPECT_FALSE(ending.link.transact("A00F"));
    EXPECT_EQ(ending.device.written(), "\tA00F0E\r");
    EXPECT_EQ(ending.device.closeCalls(), 1);
    const std::vector<FakeDevice::Write> &writes = ending.device.writes();
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_GE(writes[2].atMs - t1, 6u);
    EXPECT_EQ(writes[3].atMs - writes[2].atMs, 1u);
    EXPECT_EQ(writes[4].atMs - writes[3].atMs, 1u);
}

TEST_P(TransactTest, WritesKnownChecksums)
{
    const struct {
        const char *command;
        const char *checksum;
    } cases[] = {{"A00B", "0A"},  {"A00V", "1E"},  {"A00A", "09"},   {"A00F", "0E"},
                 {"A00E5", "38"}, {"A00EB", "4F"}, {"A00A001", "38"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        const std::size_t before = device.written().size();
        // A reply of the kind the command gets: a query's begins as its kind does.
        const std::string_view command = c.command;
        const std::string_view tag = command == kIdentityQuery  ? kIdentityReplyTag
                                     : command == kVersionQuery ? kVersionReplyTag
                                     : command == kModeQuery    ? kModeReplyTag
                                     : command == kCardQuery    ? kCardReplyTag
                                                                : std::string_view{};
        device.inputIn(replyFrame(std::string(tag)), kFramePacingMs);
        EXPECT_TRUE(link.transact(c.command));
        const std::string expected = std::string("\t") + c.command + c.checksum + "\r";
        EXPECT_EQ(device.written().substr(before), expected);
        EXPECT_EQ(commandFrame(c.command), expected);
    }
}

TEST_P(TransactTest, PacesSingleBytesAndBlocks)
{
    const std::uint8_t block[] = {1, 2, 3};
    const std::uint32_t t0 = clock.nowMs();
    link.writeByte(0x41);
    link.writeBlock(block);
    link.writeBlock({});
    EXPECT_EQ(device.written(), std::string("A\x01\x02\x03"));
    EXPECT_EQ(device.writes().size(), 2u); // the empty block writes nothing
    EXPECT_EQ(clock.nowMs() - t0, 11u);
    if (GetParam() == Waiting::NoWait) {
        EXPECT_EQ(clock.sleeps(), (std::vector<std::uint32_t>{1, 5, 5}));
        return;
    }
    // A block's 5 ms pass in the wait, with the events handled; a byte's 1 ms is slept.
    EXPECT_EQ(clock.sleeps(), std::vector<std::uint32_t>{1});

    // A stop asked for during a block's pause does not shorten it: the reader still needs it.
    Line stopLine(GetParam());
    ASSERT_TRUE(stopLine.link.openPort(3, kt::line::parseLineSettings("19200,e,8,1")));
    stopLine.wait.pauseStepMs = 2; // the stop's signal cuts the wait short
    StopToken stop;
    stopLine.link.setStopToken(&stop);
    stopLine.wait.onPacing = [&stop] { stop.requestNow(); };
    const std::uint32_t t1 = stopLine.clock.nowMs();
    stopLine.link.writeBlock(block);
    EXPECT_GE(stopLine.clock.nowMs() - t1, kBlockPauseMs);
    EXPECT_LE(stopLine.clock.nowMs() - t1, kBlockPauseMs + 1);
}

TEST_P(TransactTest, PausesForTheWholeTimeAcrossTheClockWrap)
{
    for (const std::uint32_t t0 : {1000u, 0xFFFFFFFFu - 40}) {
        SCOPED_TRACE(t0);
        Line pauseLine(GetParam(), t0);
        pauseLine.wait.pauseStepMs = 30; // every wait is cut short
        pauseLine.link.pause(100);
        EXPECT_EQ(pauseLine.clock.nowMs() - t0, 100u);
        if (GetParam() == Waiting::NoWait) {
            EXPECT_EQ(pauseLine.clock.sleeps(), std::vector<std::uint32_t>{100});
        } else {
            EXPECT_EQ(pauseLine.wait.pauses, 4); // 100, then the 70, 40 and 10 left
        }
    }
}

TEST_P(TransactTest, JudgesTheReplyFrame)
{
    // A byte readable as the deadline passes is taken: a read that waits 1 ms from the last
    // millisecond before the deadline on takes one that comes during its wait, and the read
    // after the sleep that ran to the deadline one that is there by then.
    const std::uint32_t tooLate = kReplyDeadlineMs + 2;
    std::string zeroInside = replyFrame(std::string("AB\0CD", 5));
    const struct {
        const char *name;
        std::string input;
        std::uint32_t delayMs; // after the frame is sent
        bool ok;
        std::string lastReply;
        int replyLength;
    } cases[] = {
        {"empty body", "\n0A\r", 0, true, "\n0A\r", 4},
        {"identity reply", replyFrame("x05x12345678"), 30, true, replyFrame("x05x12345678"), 16},
        {"checksum with a letter",
         "\n\x05"
         "0F\r",
         0, true,
         "\n\x05"
         "0F\r",
         5},
        {"the same in lower case",
         "\n\x05"
         "0f\r",
         0, false,
         "\n\x05"
         "0f\r",
         5},
        {"empty body in lower case", "\n0a\r", 0, false, "\n0a\r", 4},
        {"wrong checksum", "\n0B\r", 0, false, "\n0B\r", 4},
        {"stray leading byte", "X\n0A\r", 0, false, kPrevious, 5},
        {"too short for a checksum", "\n\r", 0, false, "\n\r", 2},
        {"three bytes", "\nA\r", 0, false, "\nA\r", 3},
        {"zero byte inside", zeroInside, 0, true, "\nAB", 9},
        {"last moment before the deadline", "\n0A\r", 120, true, "\n0A\r", 4},
        {"just too late", "\n0A\r", tooLate, false, kPrevious, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Line caseLine(GetParam());
        FakeDevice &caseDevice = caseLine.device;
        ReaderLink &caseLink = caseLine.link;
        ASSERT_TRUE(caseLink.openPort(1, kt::line::parseLineSettings("9600,n,8,1")));
        caseDevice.inputIn(kPrevious, kFramePacingMs);
        ASSERT_TRUE(caseLink.transact(kPlain));

        caseDevice.inputIn(c.input, kFramePacingMs + c.delayMs);
        EXPECT_EQ(caseLink.transact(kPlain), c.ok);
        EXPECT_EQ(caseLink.lastReply(), c.lastReply);
        EXPECT_EQ(caseLink.replyLength(), c.replyLength);
    }
}

TEST_P(TransactTest, TimesOutKeepingLastReplyAndHandlingEvents)
{
    device.inputIn(kPrevious, kFramePacingMs);
    ASSERT_TRUE(link.transact(kPlain));
    wait.portWaits = 0;
    wait.portWaitMs.clear();

    const std::uint32_t start = sentAt();
    EXPECT_FALSE(link.transact(kPlain));
    EXPECT_EQ(link.lastReply(), kPrevious);
    EXPECT_GT(sinceStart(start), kReplyDeadlineMs);
    EXPECT_LE(sinceStart(start), kReplyDeadlineMs + 2);
    switch (GetParam()) {
    case Waiting::Asleep: // one sleep, from the first empty read to the deadline, and a look
        EXPECT_EQ(wait.portWaitMs, std::vector<std::uint32_t>{kReplyDeadlineMs + 1});
        EXPECT_EQ(device.emptyReads(), 2);
        break;
    case Waiting::ByReads: // one pass over the events per empty read
        EXPECT_EQ(wait.portWaits, static_cast<int>(sinceStart(start)));
        EXPECT_EQ(wait.portWaitMs, std::vector<std::uint32_t>(wait.portWaitMs.size(), 0));
        break;
    case Waiting::NoWait:
        EXPECT_EQ(wait.portWaits, 0);
        break;
    }
}

TEST_P(TransactTest, WakesForEachByteOfASlowReply)
{
    // A frame whose bytes come 10 ms apart: the wait ends at each byte, and the frame is
    // complete at the moment its CR comes.
    const std::string reply = "\n0A\r";
    const std::uint32_t start = sentAt();
    for (std::size_t i = 0; i < reply.size(); ++i)
        device.input(reply.substr(i, 1), start + 10 + 10 * static_cast<std::uint32_t>(i));
    EXPECT_TRUE(link.transact(kPlain));
    EXPECT_EQ(sinceStart(start), 40u);
    if (GetParam() == Waiting::Asleep) {
        EXPECT_LE(wait.portWaits, 8);
    }
}

TEST_P(TransactTest, ReadsAStreamPastTheDeadlineToItsCr)
{
    const std::string reply = replyFrame(std::string(80, 'D'));
    device.setByteTimeMs(2); // a slow line: the frame alone takes 168 ms
    const std::uint32_t start = sentAt();
    device.input(reply, start + 100);
    EXPECT_TRUE(link.transact(kPlain));
    EXPECT_EQ(link.lastReply(), reply);
    EXPECT_GT(sinceStart(start), kReplyDeadlineMs + 100);

    // A reply that starts in the last milliseconds before the deadline comes at the line's
    // pace, each byte readable on its own: it is read to its CR while each next byte comes
    // within a character's time (0.57 ms at 19200,e, rounded up) and 1 ms more; a gap of 3 ms
    // after the deadline has passed ends the exchange.
    const std::string longReply = replyFrame(std::string(40, 'D'));
    const struct {
        const char *name;
        std::uint32_t firstMs; // after the frame is sent
        std::size_t gapAfter;  // the byte after which the next comes late; 0: none
        bool ok;
    } cases[] = {
        {"starts at 119 ms, 1 ms a byte", 119, 0, true},
        {"starts at 120 ms, 1 ms a byte", 120, 0, true},
        {"starts at 100 ms, a 1 ms pause past the deadline", 100, 25, true},
        {"starts at 119 ms, a byte 3 ms late", 119, 3, false},
        {"starts at 100 ms, a byte 3 ms late past the deadline", 100, 25, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Line edge(GetParam());
        ASSERT_TRUE(edge.link.openPort(3, kt::line::parseLineSettings("19200,e,8,1")));
        const std::uint32_t sent = edge.clock.nowMs() + kFramePacingMs;
        const std::string &frame = longReply;
        std::uint32_t at = sent + c.firstMs;
        for (std::size_t i = 0; i < frame.size(); ++i, ++at) {
            // The late byte comes 3 ms after the one before it; the others 1 ms.
            if (c.gapAfter != 0 && i == c.gapAfter)
                at += c.ok ? 0 : 2;
            edge.device.input(frame.substr(i, 1), at);
        }
        EXPECT_EQ(edge.link.transact(kPlain), c.ok);
        if (c.ok) {
            EXPECT_EQ(edge.link.lastReply(), longReply);
        }
    }
}

TEST_P(TransactTest, ReadsAReplyAtTheLinesOwnPaceAtEveryLineSetting)
{
    // A reply that starts before the deadline and comes at the line's own pace, each byte a
    // character's time after the one before, is read to its CR at every line setting; at 4800
    // baud with parity a character takes 2.29 ms. A next byte is awaited for that time rounded
    // up and 1 ms more; one that comes a millisecond later than that ends the exchange.
    const std::string reply = replyFrame(std::string(40, 'D'));
    for (const LineSetting &row : kLineSettings) {
        const std::uint32_t bits = row.parity == Parity::None ? 10 : 11;
        const std::uint64_t characterUs = std::uint64_t{bits} * 1000000 / row.baudRate;
        const auto allowedMs = static_cast<std::uint32_t>((characterUs + 999) / 1000 + 1);
        for (const std::uint32_t firstMs : {100u, 110u, 119u, 120u}) {
            for (const std::uint32_t extraMs : {0u, allowedMs, allowedMs + 1}) {
                SCOPED_TRACE(std::string(row.text) + ", from " + std::to_string(firstMs)
                             + " ms, one gap of " + std::to_string(extraMs) + " ms");
                Line paced(GetParam());
                ASSERT_TRUE(paced.link.openPort(3, parseLineSettings(row.text)));
                const std::uint32_t sent = paced.clock.nowMs() + kFramePacingMs;
                const std::uint32_t opens = sent + firstMs;
                // The gap falls before the CR; before the deadline any gap is waited out.
                const std::size_t gapBefore = reply.size() - 1;
                std::uint32_t at = opens;
                for (std::size_t i = 0; i < reply.size(); ++i) {
                    const auto paceMs = static_cast<std::uint32_t>(i * characterUs / 1000);
                    at = i == gapBefore && extraMs != 0 ? at + extraMs
                                                        : std::max(at, opens + paceMs);
                    paced.device.input(reply.substr(i, 1), at);
                }
                const bool read = extraMs <= allowedMs || at - sent <= kReplyDeadlineMs;
                EXPECT_EQ(paced.link.transact(kPlain), read);
                if (read) {
                    EXPECT_EQ(paced.link.lastReply(), reply);
                }
            }
        }
    }
}

TEST_P(TransactTest, CutsOffAStreamThatNeverEndsOnceTheBufferCouldHaveFilled)
{
    // 1024 characters at the line's speed, rounded up to the millisecond, then the deadline.
    const struct {
        const char *lineSettings;
        std::uint32_t limitMs;
    } cases[] = {
        {"115200,n,8,1", 89 + kReplyDeadlineMs}, // 10 bits a character
        {"19200,e,8,1", 587 + kReplyDeadlineMs}, // 11
        {"4800,o,7,2", 2347 + kReplyDeadlineMs}, // 11
        {"9600", 1280 + kReplyDeadlineMs},       // the fields left out count at their longest: 12
        {"fast", 2560 + kReplyDeadlineMs},       // no known speed: 4800 baud, 12 bits
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lineSettings);
        Line flood(GetParam());
        ASSERT_TRUE(flood.link.openPort(3, kt::line::parseLineSettings(c.lineSettings)));
        flood.device.setByteTimeMs(1);
        const std::uint32_t start = flood.clock.nowMs() + kFramePacingMs;
        flood.device.input(std::string(100000, 'X'), start);
        EXPECT_FALSE(flood.link.transact("A00B"));
        EXPECT_EQ(flood.clock.nowMs() - start, c.limitMs);
        EXPECT_GT(flood.device.pendingInput(), 0u);
        EXPECT_TRUE(flood.link.lastReply().empty());
    }
}

TEST_P(TransactTest, HandlesTheEventsAtLeastEvery10MsWhileAStreamNeverEnds)
{
    if (GetParam() == Waiting::NoWait)
        GTEST_SKIP() << "without a wait there are no events to handle";
    device.setByteTimeMs(1);
    device.inputIn(std::string(100000, 'X'), kFramePacingMs);
    std::vector<std::uint32_t> handled{clock.nowMs()};
    wait.onPortWait = [&] { handled.push_back(clock.nowMs()); };
    wait.onPacing = wait.onPortWait; // the frame's block pause handles them too
    EXPECT_FALSE(link.transact("A00B"));
    handled.push_back(clock.nowMs());
    for (std::size_t i = 1; i < handled.size(); ++i)
        ASSERT_LE(handled[i] - handled[i - 1], 10u) << "after the wait at " << handled[i - 1];
}

TEST_P(TransactTest, AStopAskedForDuringAWaitEndsTheExchangeAndSendsNothingMore)
{
    if (GetParam() == Waiting::NoWait)
        GTEST_SKIP() << "without a wait nothing asks for a stop";
    device.setByteTimeMs(1);
    device.inputIn(std::string(100000, 'X'), kFramePacingMs);
    const std::uint32_t start = sentAt();
    StopToken stop;
    link.setStopToken(&stop);
    wait.onPortWait = [&] {
        if (sinceStart(start) >= 50)
            stop.requestNow();
    };
    EXPECT_FALSE(link.transact("A00B"));
    EXPECT_LE(sinceStart(start), 50u + 10u);

    const std::size_t written = device.writes().size();
    const std::uint32_t stoppedAt = clock.nowMs();
    EXPECT_FALSE(link.transact("A00B"));
    link.pause(1000);
    EXPECT_EQ(device.writes().size(), written);
    EXPECT_EQ(clock.nowMs(), stoppedAt);

    // The port closes as usual; no port opens again, and none is tried.
    link.closePort();
    const int openCalls = device.openCalls();
    EXPECT_FALSE(link.openPort(3, kt::line::parseLineSettings("19200,e,8,1")));
    EXPECT_FALSE(link.openPortToSearch(4, kt::line::parseLineSettings("19200,e,8,1")));
    EXPECT_EQ(device.openCalls(), openCalls);
    EXPECT_FALSE(link.isOpen());
}

TEST_P(TransactTest, WrapsTheBufferAt1024Bytes)
{
    // After 1024 stray bytes an LF lands at position 0 again and starts a frame; the
    // stale bytes behind it must not leak into LastReply.
    device.inputIn(std::string(kReceiveBufferSize, 'X') + "\n0A\r", kFramePacingMs);
    EXPECT_TRUE(link.transact(kPlain));
    EXPECT_EQ(link.lastReply(), "\n0A\r");
    EXPECT_EQ(link.replyLength(), 4);

    // A CR stored as the 1024th byte wraps the count to 0: no room for a checksum.
    device.inputIn("\n" + std::string(kReceiveBufferSize - 2, 'X') + "\r", kFramePacingMs);
    EXPECT_FALSE(link.transact(kPlain));
    EXPECT_EQ(link.lastReply(), "");
    EXPECT_EQ(link.replyLength(), 0);
}

TEST_P(TransactTest, EndsTheWaitAtTheDeadlineAcrossTheClockWrap)
{
    const std::uint32_t starts[] = {0xFFFFFFFFu - 20, 0xFFFFFFFFu - 130, 0xFFFFFFFFu - 8,
                                    0x7FFFFFFFu - 20, 0x7FFFFFFFu - 130, 0xFFFFFFFFu};
    for (auto t0 : starts) {
        SCOPED_TRACE(t0);
        Line wrapLine(GetParam(), t0);
        ASSERT_TRUE(wrapLine.link.openPort(1, kt::line::parseLineSettings("9600,n,8,1")));

        const std::uint32_t start = t0 + kFramePacingMs;
        EXPECT_FALSE(wrapLine.link.transact(kPlain));
        EXPECT_GT(wrapLine.clock.nowMs() - start, kReplyDeadlineMs);
        EXPECT_LE(wrapLine.clock.nowMs() - start, kReplyDeadlineMs + 2);

        wrapLine.device.input("\n0A\r", wrapLine.clock.nowMs() + kFramePacingMs + 110);
        EXPECT_TRUE(wrapLine.link.transact(kPlain));
    }
}

TEST_P(TransactTest, ALateReplyIsDroppedAndOnlyWhatComesOnceTheFrameStartsIsTaken)
{
    const std::string late = replyFrame("x05x12345678");
    device.input(late, sentAt() + 200);
    EXPECT_FALSE(link.transact("A00B"));
    clock.advance(100);
    EXPECT_FALSE(link.transact("A00B")) << "the late reply to the previous command was taken";
    EXPECT_EQ(device.pendingInput(), 0u);

    // Input is dropped once, before the frame: a reply that starts while its last bytes go
    // out is this command's.
    const std::string own = replyFrame("B07,12345678");
    device.input(own, clock.nowMs() + 1);
    EXPECT_TRUE(link.transact("A00B"));
    EXPECT_EQ(link.lastReply(), own);
}

TEST_P(TransactTest, TakesOnlyTheReplyToItsOwnCommand)
{
    const std::string identity = replyFrame("B05,12345678");
    const std::string version = replyFrame("VER:03.20-01"); // 16 bytes, as long as an identity
    const std::string mode = replyFrame("MODE001");
    const std::string ack = replyFrame("OK");
    const std::string setId = "A00C1234567842";
    const std::string setMode = "A00A001";

    // A late reply of another kind before the deadline is passed over, and the command's own
    // reply after it is taken; alone it is no reply at all.
    device.inputIn(version, kFramePacingMs + 20);
    device.inputIn(identity, kFramePacingMs + 60);
    EXPECT_TRUE(link.transact(kIdentityQuery));
    EXPECT_EQ(link.lastReply(), identity);
    device.inputIn(identity, kFramePacingMs + 20);
    EXPECT_FALSE(link.transact(kVersionQuery));
    EXPECT_EQ(link.lastReply(), identity) << "a foreign frame is no reply";
    // A query's reply is no acknowledgement.
    for (const std::string &late : {identity, version, mode, replyFrame("CARD:0000ABCD")}) {
        device.inputIn(late, kFramePacingMs + 20);
        EXPECT_FALSE(link.transact(setId));
    }
    // A passed-over frame that ends after the deadline ends the wait.
    device.inputIn(version, kFramePacingMs + 115);
    device.inputIn(identity, kFramePacingMs + 125);
    EXPECT_FALSE(link.transact(kIdentityQuery));

    // The reader answers in order: an acknowledgement is the oldest unanswered set command's.
    // Each case on a port opened afresh: a set command left unanswered, then the command
    // asked with acknowledgements (or another reply) that many ms after its frame.
    const struct {
        const char *name;
        std::string unanswered;
        std::string command;
        std::vector<std::pair<std::string, std::uint32_t>> replies;
        bool ok;
    } cases[] = {
        {"the set ID's late acknowledgement is not the mode's", setId, setMode, {{ack, 20}}, false},
        {"the mode's own comes after the set ID's", setId, setMode, {{ack, 20}, {ack, 40}}, true},
        {"the same command asked again was taken", setId, setId, {{ack, 20}}, true},
        {"an acknowledgement answers no query",
         setId,
         std::string(kIdentityQuery),
         {{ack, 20}},
         false},
        {"nothing owed an acknowledgement",
         std::string(kVersionQuery),
         std::string(kIdentityQuery),
         {{ack, 20}},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Line order(GetParam());
        ASSERT_TRUE(order.link.openPort(3, parseLineSettings("19200,e,8,1")));
        EXPECT_FALSE(order.link.transact(c.unanswered));
        for (const auto &[bytes, atMs] : c.replies)
            order.device.inputIn(bytes, kFramePacingMs + atMs);
        EXPECT_EQ(order.link.transact(c.command), c.ok);
    }
    // A later command's reply shows that an unanswered one before it has missed its reply for
    // good: its acknowledgement is not waited for.
    Line missed(GetParam());
    ASSERT_TRUE(missed.link.openPort(3, parseLineSettings("19200,e,8,1")));
    EXPECT_FALSE(missed.link.transact(setMode));
    missed.device.inputIn(identity, kFramePacingMs + 20);
    EXPECT_TRUE(missed.link.transact(kIdentityQuery));
    missed.device.inputIn(ack, kFramePacingMs + 20);
    EXPECT_TRUE(missed.link.transact(setId));
    // A new open forgets what the port was owed: its input was dropped.
    EXPECT_FALSE(missed.link.transact(setMode));
    missed.link.closePort();
    ASSERT_TRUE(missed.link.openPort(3, parseLineSettings("19200,e,8,1")));
    missed.device.inputIn(ack, kFramePacingMs + 20);
    EXPECT_TRUE(missed.link.transact(setId));

    // A reader whose replies begin otherwise than the known shapes is still answered: its
    // reply is taken by whichever command awaits it, as the reader may put anything there.
    Line other(GetParam());
    ASSERT_TRUE(other.link.openPort(3, parseLineSettings("19200,e,8,1")));
    for (const auto &[command, body] :
         {std::pair{std::string(kIdentityQuery), std::string("I05,12345678")},
          {std::string(kVersionQuery), std::string("v:  03.20-01")},
          {std::string(kModeQuery), std::string("m:  001")},
          {setMode, std::string("ACK")}}) {
        SCOPED_TRACE(command);
        other.device.inputIn(replyFrame(body), kFramePacingMs + 20);
        EXPECT_TRUE(other.link.transact(command));
        EXPECT_EQ(other.link.lastReply(), replyFrame(body));
    }
}

TEST_P(TransactTest, FailsAtOnceOnHangUp)
{
    const std::uint32_t start = sentAt();
    device.input("\n0", start + 5);
    device.hangUpAt(start + 10);
    EXPECT_FALSE(link.transact("A00B"));
    EXPECT_LE(sinceStart(start), 11u);
    EXPECT_LE(wait.portWaits, GetParam() == Waiting::Asleep ? 3 : 11);
}

TEST_P(TransactTest, RefusesWhatCannotBeFramed)
{
    const struct {
        const char *name;
        std::string command;
    } cases[] = {{"empty", ""}, {"256 bytes", std::string(256, 'A')}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(link.transact(c.command));
        EXPECT_TRUE(device.writes().empty());
    }

    device.inputIn("\n0A\r", kFramePacingMs);
    EXPECT_TRUE(link.transact(std::string(255, 'A')));
    ASSERT_EQ(device.writes().size(), 5u);
    EXPECT_EQ(device.writes()[1].bytes.size(), 255u);

    link.closePort();
    const std::size_t writes = device.writes().size();
    EXPECT_FALSE(link.transact("A00B"));
    EXPECT_EQ(device.writes().size(), writes);
}

TEST_P(TransactTest, RefusesATransactionFromItsOwnEventHandling)
{
    bool nestedResult = false;
    bool nestedTried = false;
    wait.onPortWait = [&] {
        if (!nestedTried) {
            nestedTried = true;
            nestedResult = link.transact(kPlain);
        }
    };
    device.inputIn("\n0A\r", kFramePacingMs + 5);
    EXPECT_TRUE(link.transact(kPlain));
    EXPECT_EQ(nestedTried, GetParam() != Waiting::NoWait); // no events without a wait
    EXPECT_FALSE(nestedResult);
    EXPECT_EQ(device.written(), commandFrame(kPlain)); // the nested one sent nothing
    EXPECT_EQ(link.lastReply(), "\n0A\r");
}

namespace
{
std::string g_messages;
void collect(const kt::log::Category &category, kt::log::Level, std::string_view message)
{
    if (std::string_view(category.name) == "kt4500.link")
        g_messages.append(message).append("\n");
}
} // namespace

TEST_P(TransactTest, TracesFramesInHexWhenDebugIsOn)
{
    kt::log::setDebugEnabled(lcLink, true);
    g_messages.clear();
    {
        const kt::test::ScopedSink sink(collect);
        device.inputIn(replyFrame("B"), kFramePacingMs);
        EXPECT_TRUE(link.transact("A00B"));
    }
    kt::log::setDebugEnabled(lcLink, false);

    EXPECT_NE(g_messages.find("tx 09 41 30 30 42 30 41 0D"), std::string::npos) << g_messages;
    EXPECT_NE(g_messages.find("rx 0A 42 34 38 0D"), std::string::npos) << g_messages;
}
