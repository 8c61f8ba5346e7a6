// kt4500-sim over a real pseudo-terminal, talked to with plain termios as a serial program
// would.

#include "link/commands.h"
#include "link/frame.h"
#include "link/hex.h"
#include "sim/sim_process.h"
#include "temp_dir.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;
using kt::sim::SimProcess;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Maps the four rates the tests use to termios constants; any other rate falls back to B38400.
speed_t speedOf(int baud)
{
    switch (baud) {
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 115200:
        return B115200;
    default:
        return B38400;
    }
}

// The client end: the link opened as a serial port, raw, at a given baud rate.
class PtyClient
{
public:
    explicit PtyClient(const std::string &path, int baud = 19200)
    {
        // Non-blocking so that readWaiting can return at once, and O_NOCTTY so the pty does not
        // become the test's controlling terminal. On failure m_fd stays -1, which isOpen reports.
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd >= 0)
            setBaud(baud);
    }
    ~PtyClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The client owns the descriptor; a copy would close it a second time.
    PtyClient(const PtyClient &) = delete;
    PtyClient &operator=(const PtyClient &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // cfmakeraw turns off echo, line editing and CR/LF translation, so frames pass byte for byte,
    // and both directions get the same speed. A failed ASSERT ends only this function, not the
    // test.
    void setBaud(int baud)
    {
        termios settings{};
        ASSERT_EQ(::tcgetattr(m_fd, &settings), 0);
        ::cfmakeraw(&settings);
        ::cfsetispeed(&settings, speedOf(baud));
        ::cfsetospeed(&settings, speedOf(baud));
        ASSERT_EQ(::tcsetattr(m_fd, TCSANOW, &settings), 0);
    }

    void send(std::string_view bytes)
    {
        // The port is non-blocking, so a write that cannot take everything at once shows up as
        // this check failing.
        ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // From the first LF to the CR after it; empty when none came in time.
    std::string readReply(std::chrono::milliseconds timeout = 10s)
    {
        // Bytes before the first LF are dropped, and the result keeps both the LF and the CR,
        // which is why reply sizes such as 16 include them.
        const auto deadline = Clock::now() + timeout;
        std::string received;
        for (;;) {
            const auto lf = received.find('\n');
            if (lf != std::string::npos) {
                const auto cr = received.find('\r', lf);
                if (cr != std::string::npos)
                    return received.substr(lf, cr - lf + 1);
            }
            // Rounded up, so a remainder under a millisecond still polls for 1 ms instead of
            // spinning at 0.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return {};
            pollfd p{m_fd, POLLIN, 0};
            // A timeout or an interrupted poll loops back to the deadline check.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            // End of file, a hang-up or a read error ends the wait with nothing, even before the
            // deadline.
            if (n <= 0)
                return {};
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // What is waiting now, without waiting for more.
    std::string readWaiting()
    {
        // A single read: with O_NONBLOCK and nothing waiting it gives -1, hence an empty string,
        // and it returns at most 256 bytes.
        char buffer[256];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

    // Frames the command, sends it and waits for one reply, up to the default 10 s.
    std::string transact(std::string_view command)
    {
        send(kt::link::commandFrame(command));
        return readReply();
    }

private:
    int m_fd = -1;
};

// The simulator with its default options, running, and a client on its link at 19200 baud.
class SimPtyLinked : public ::testing::Test
{
protected:
    // Members are built in declaration order, so sim exists and has made its link before client
    // opens it. SetUp then fails the test if the simulator did not start.
    void SetUp() override { ASSERT_TRUE(sim.isRunning()); }

    SimProcess sim;
    PtyClient client{sim.linkPath()};
};

TEST(SimPty, AnswersTheIdentityQueryOnItsLink)
{
    SimProcess sim({"--serial", "KT000042", "--id", "7"});
    ASSERT_TRUE(sim.isRunning());
    PtyClient client(sim.linkPath());
    ASSERT_TRUE(client.isOpen());

    const std::string reply = client.transact("A00B");
    ASSERT_EQ(reply.size(), 16u);
    EXPECT_TRUE(kt::link::checkFrame(reply));
    // With --id 7, the id field reads as the two digits "07".
    EXPECT_EQ(kt::link::readerIdField(reply), "07");
    EXPECT_EQ(kt::link::serialNumberField(reply), "KT000042");
}

TEST(SimPty, WrongBaudRateGetsNoAnswer)
{
    // Every rate here differs from the default 19200, so no frame is understood.
    for (int baud : {4800, 9600, 115200}) {
        SCOPED_TRACE(baud);
        SimProcess sim;
        ASSERT_TRUE(sim.isRunning());
        PtyClient client(sim.linkPath(), baud);
        ASSERT_TRUE(client.isOpen());

        client.send(kt::link::commandFrame("A00B"));
        // Once the simulator has logged that it ignored the frame, no reply can follow.
        ASSERT_TRUE(sim.waitForLog("ignored: line at " + std::to_string(baud) + " baud"));
        EXPECT_EQ(client.readWaiting(), "");

        // The same simulator answers once the client matches its rate, so the silence came from
        // the rate alone.
        client.setBaud(19200);
        EXPECT_EQ(client.transact("A00B").size(), 16u);
    }
}

TEST_F(SimPtyLinked, CardPresentedOnStandardInputShowsInTheCardQuery)
{

    // Without a card, the reply has some other length than the 17 bytes of a card reply.
    EXPECT_NE(client.transact("A00F").size(), 17u);
    ASSERT_EQ(sim.command("card 00bc614e"), "ok card 00BC614E");
    const std::string reply = client.transact("A00F");
    ASSERT_EQ(reply.size(), 17u);
    // The card reply carries the number as hex, and 00BC614E is 12345678.
    EXPECT_EQ(kt::link::hexToInt(kt::link::cardNumberField(reply)), 12345678);

    ASSERT_EQ(sim.command("nocard"), "ok nocard");
    EXPECT_NE(client.transact("A00F").size(), 17u);
    // After nocard the state shows no card again; the mode and line are the process's defaults.
    EXPECT_EQ(sim.command("state"), "id 01 mode 101 line 5 (19200 baud) card none");
}

TEST_F(SimPtyLinked, LogFileHoldsTheFramesBothWays)
{
    ASSERT_EQ(client.transact("A00B").size(), 16u);

    // Waiting for the logged reply makes sure both directions are in the log before it is read.
    ASSERT_TRUE(sim.waitForLog(" tx 0A 42 30 31 2C"));
    const std::string log = sim.log();
    // Each frame is logged as its bytes in hex and again as text between bars.
    EXPECT_NE(log.find(" rx 09 41 30 30 42 30 41 0D |.A00B0A.|\n"), std::string::npos) << log;
    // The received frame is logged before its reply.
    EXPECT_LT(log.find(" rx 09 41 30 30 42"), log.find(" tx 0A 42")) << log;
}

TEST_F(SimPtyLinked, NewLineSettingsAnswerAfterTheAcknowledgement)
{

    // The line-settings command is acknowledged at the old rate, 19200.
    EXPECT_TRUE(kt::link::checkFrame(client.transact("A00E3"))) << "acknowledged at 19200";
    client.send(kt::link::commandFrame("A00B"));
    // The next frame at 19200 is ignored, because the reader has moved to 9600.
    ASSERT_TRUE(sim.waitForLog("ignored: line at 19200 baud, reader at 9600"));
    EXPECT_EQ(client.readWaiting(), "");

    client.setBaud(9600);
    EXPECT_EQ(client.transact("A00B").size(), 16u);
    // The log records the change with the new line and rate.
    EXPECT_NE(sim.log().find(" line 3 (9600 baud)\n"), std::string::npos);
}

TEST(SimPty, DelayedReplyIsLostWhenTheClientChangesItsBaudRate)
{
    SimProcess sim;
    ASSERT_TRUE(sim.isRunning());
    // Long enough for the test to change the baud rate before the reply is due.
    ASSERT_EQ(sim.command("delay 1500"), "ok delay 1500");
    PtyClient client(sim.linkPath());

    client.send(kt::link::commandFrame("A00B"));
    ASSERT_TRUE(sim.waitForLog(" rx 09 41 30 30 42 30 41 0D |.A00B0A.|\n"));
    // The rate changes after the frame is logged but before the 1500 ms delay ends, so the reply
    // falls due on a line at another rate and is dropped.
    client.setBaud(9600);
    ASSERT_TRUE(sim.waitForLog(" lost: line now at 9600 baud, reader at 19200"));
    EXPECT_EQ(client.readWaiting(), "");
}

TEST(SimPty, ClientCanCloseAndReopenThePort)
{
    SimProcess sim;
    ASSERT_TRUE(sim.isRunning());
    // Each round's client closes the port when it goes out of scope at the end of the round.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        PtyClient client(sim.linkPath());
        ASSERT_TRUE(client.isOpen());
        EXPECT_EQ(client.transact("A00B").size(), 16u);
    }
}

TEST_F(SimPtyLinked, HangupIsSeenByTheClient)
{
    ASSERT_EQ(client.transact("A00B").size(), 16u);

    ASSERT_EQ(sim.command("hangup"), "ok hangup");
    pollfd p{client.fd(), POLLIN, 0};
    // Waits up to 10 s for the hang-up to show on the client's descriptor.
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    EXPECT_NE(p.revents & (POLLHUP | POLLERR), 0);
    char byte;
    // Reading gives end of file or an error, never data.
    EXPECT_LE(::read(client.fd(), &byte, 1), 0);
    // symlink_status is used so that a link left dangling would still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(sim.linkPath())));

    // Still there for its standard input until told to quit.
    EXPECT_EQ(sim.command("hangup"), "error: already hung up");
    // After a second hangup is refused, stop ends the simulator normally with status 0.
    EXPECT_EQ(sim.stop(), 0);
}

TEST(SimPty, SignalRemovesTheLinkAndEndsCleanly)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        SimProcess sim;
        ASSERT_TRUE(sim.isRunning());
        // The link is a symbolic link while the simulator runs; after each signal the simulator
        // must exit 0 and remove it.
        ASSERT_TRUE(fs::is_symlink(sim.linkPath()));
        EXPECT_EQ(sim.stopBySignal(signal), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(sim.linkPath())));
    }
}

// Its answers and log unread (a demo's pipe, a test that stopped reading), the simulator still
// answers on the line and ends at a signal.
TEST(SimPty, UnreadOutputHoldsNeitherTheReaderNorItsEndUp)
{
    SimProcess sim;
    ASSERT_TRUE(sim.isRunning());
    std::string flood;
    // 2000 help commands produce far more answer text than an unread pipe takes.
    for (int i = 0; i < 2000; ++i)
        flood += "help\n";
    ASSERT_TRUE(sim.input(flood));
    // The simulator reports the answers it could not write instead of blocking on them.
    ASSERT_TRUE(sim.waitForLog("answer not written, standard output is not read"));
    PtyClient client(sim.linkPath());
    EXPECT_EQ(client.transact("A00B").size(), 16u) << "the reader still answers";
    ::kill(sim.pid(), SIGTERM);
    EXPECT_TRUE(sim.waitForLog("signal received"));
    EXPECT_EQ(sim.stopBySignal(SIGTERM), 0);
}

// A flood of frames while the reader is slow to answer is lost as on a real reader, never
// kept; a line of input too long to be a command is dropped whole, its tail included.
TEST(SimPty, WhatNoReaderCouldTakeIsDroppedAndSaidSo)
{
    SimProcess sim;
    ASSERT_TRUE(sim.isRunning());
    // A 60 s delay holds every reply back past the end of the test.
    ASSERT_EQ(sim.command("delay 60000"), "ok delay 60000");
    PtyClient client(sim.linkPath());
    std::string frames;
    for (int i = 0; i < 64; ++i)
        frames += kt::link::commandFrame("A00B");
    client.send(frames);
    // The first batch is taken in once the first frame appears in the log.
    ASSERT_TRUE(sim.waitForLog(" rx 09 41 30 30 42 30 41 0D"));
    client.send(frames);
    // The second batch overruns the reader, and the log names the 16 replies still to send.
    EXPECT_TRUE(sim.waitForLog("rx overrun from now: 16 replies still to send"));

    // 2000 blanks before a card command make the line too long to take.
    ASSERT_TRUE(sim.input(std::string(2000, ' ') + "card 00BC614E\n"));
    // Answers are read one call behind here. The first answer read is the long line's error and
    // the second is nocard's own; no card answer comes between them, so the tail was dropped with
    // the rest of the line.
    EXPECT_EQ(sim.command("nocard"), "error: input line too long, dropped");
    EXPECT_EQ(sim.command("state"), "ok nocard") << "the tail of the long line ran";
}

TEST(SimPty, StaleLinkIsReplaced)
{
    // The third argument runs before start and puts a dangling link where COM5 will be made.
    SimProcess sim({}, "COM5", [](const std::string &dir) {
        fs::create_symlink("/dev/pts/none", dir + "/COM5");
    });
    ASSERT_TRUE(sim.isRunning());
    PtyClient client(sim.linkPath());
    ASSERT_TRUE(client.isOpen());
    // A reply through the replaced link shows the simulator made its own.
    EXPECT_EQ(client.transact("A00V").size(), 16u);
}

TEST(SimPty, RefusesToReplaceAnythingButALink)
{
    const kt::test::TempDir dir("kt4500-sim-file");
    const fs::path file = dir.path() / "COM3";
    std::ofstream(file) << "keep me\n";

    // With a regular file at the link path, the simulator exits 1, names the reason, and leaves
    // the file's content as it was.
    const auto run = kt::sim::runSim({"--link", file.string()});
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_NE(run.output.find("not a symbolic link"), std::string::npos) << run.output;
    std::ifstream kept(file);
    std::string content;
    std::getline(kept, content);
    EXPECT_EQ(content, "keep me");
}

TEST(SimPty, BadOptionsAreRefusedBeforeAnythingIsCreated)
{
    const kt::test::TempDir dir("kt4500-sim-opt");
    const std::string link = dir.file("COM3");
    const std::vector<std::vector<std::string>> cases = {
        {"--link", link, "--id", "0"},
        {"--link", link, "--id", "100"},
        {"--link", link, "--id", "7x"},
        {"--link", link, "--serial", "1234567"},
        {"--link", link, "--version", "03.20-0\t"},
        {"--link", link, "--mode", "301"},
        {"--link", link, "--mode", "0011"},
        {"--link", link, "--line", "12"},
        {"--link", link, "--line", "-1"},
        {"--link", link, "--bogus", "1"},
        {"--link", link, "--id"},
        {"--id", "7"},
        // An option echoed in the message steers no terminal.
        {"--link", link, "--\x1b]2;owned\x07", "1"},
        {"--link", link, "--\x1b[2J"},
    };
    for (const auto &args : cases) {
        // The last argument names each case in the trace.
        SCOPED_TRACE(args.back());
        const auto run = kt::sim::runSim(args);
        // Each case is refused with status 2 and a prefixed message, with no ESC byte in the
        // output and no link made.
        EXPECT_EQ(run.exitStatus, 2) << run.output;
        EXPECT_NE(run.output.find("kt4500-sim: "), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
        EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    }
}

TEST(SimPty, HelpNamesEveryOptionAndCommand)
{
    const auto run = kt::sim::runSim({"--help"});
    EXPECT_EQ(run.exitStatus, 0);
    // Help must name each of these options and console commands, with their argument forms.
    for (const char *word : {"--link PATH",
                             "--serial",
                             "--id",
                             "--version",
                             "--mode",
                             "--line",
                             "--log",
                             "--seed",
                             "card XXXXXXXX",
                             "nocard",
                             "silent on|off",
                             "delay MS",
                             "badsum on|off",
                             "lowersum on|off",
                             "stray on|off",
                             "idlen N",
                             "badfields on|off",
                             "corrupt PERCENT",
                             "hangup",
                             "state",
                             "quit"}) {
        EXPECT_NE(run.output.find(word), std::string::npos) << word;
    }
}

} // namespace
