// kt4500-sim driven by the tool's own serial link: the POSIX serial device and ReaderLink.

#include "link/commands.h"
#include "link/posix/serial_device_posix.h"
#include "link/reader_link.h"
#include "sim/sim_process.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace
{

using kt::link::PosixSerialDevice;
using kt::link::ReaderLink;
using kt::sim::SimProcess;

constexpr int kPort = 3; // SimProcess links COM3

// A simulator and the tool's link to it, the port not yet open.
struct SimLink {
    explicit SimLink(std::vector<std::string> simArgs = {})
        : sim(std::move(simArgs))
    {
    }

    SimProcess sim;
    PosixSerialDevice device{{sim.portDir(), sim.dir() + "/no-etc-ports", sim.dir()}};
    ReaderLink link{device, kt::link::systemClock()};
};

TEST(SimReaderLink, AnswersOnlyAtItsOwnBaudRate)
{
    SimLink rig({"--serial", "KT000042"});
    auto &[sim, device, link] = rig;
    ASSERT_TRUE(sim.isRunning());

    const struct {
        const char *lineSettings;
        bool answered;
    } cases[] = {
        {"19200,e,8,1", true}, {"19200,n,8,1", true}, // a pty shows no parity
        {"9600,e,8,1", false}, {"115200,e,8,1", false}, {"4800,n,8,1", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lineSettings);
        ASSERT_TRUE(link.openPort(kPort, kt::line::parseLineSettings(c.lineSettings)));
        const bool answered = link.transact("A00B");
        link.closePort();
        EXPECT_EQ(answered, c.answered);
        if (answered) {
            EXPECT_EQ(link.replyLength(), 16);
            EXPECT_EQ(kt::link::serialNumberField(link.lastReply()), "KT000042");
        }
    }
    // The eight bytes of the frame, as the tool put them on the line.
    EXPECT_NE(sim.log().find(" rx 09 41 30 30 42 30 41 0D |.A00B0A.|\n"), std::string::npos);
}

// The simulator is a process of its own: on a busy machine its reply can come after the
// 120 ms reply deadline, a rule of the link proven on the fake clock and not what is tested
// here. A command that may be heard twice is sent again then.
bool answered(ReaderLink &link, std::string_view command)
{
    constexpr int kAttempts = 10;
    for (int attempt = 1; attempt < kAttempts; ++attempt) {
        if (link.transact(command))
            return true;
    }
    return link.transact(command);
}

TEST(SimReaderLink, SetCommandsTakeEffect)
{
    SimLink rig;
    auto &[sim, device, link] = rig;
    ASSERT_TRUE(sim.isRunning());

    ASSERT_TRUE(link.openPort(kPort, kt::line::parseLineSettings("19200,e,8,1")));
    ASSERT_TRUE(answered(link, "A00B"));
    const std::string serial(kt::link::serialNumberField(link.lastReply()));
    EXPECT_TRUE(answered(link, kt::link::setIdCommand(serial, "42")));
    EXPECT_TRUE(answered(link, kt::link::setModeCommand(1, 2, 0)));
    // The reader goes to the new speed once its "OK" is out, so a late one cannot be asked for
    // again: the simulator's log shows it was sent, at the old speed, before the change.
    const bool acknowledged = link.transact(kt::link::setLineSettingsCommand(11));
    ASSERT_TRUE(sim.waitForLog("line 11 (115200 baud)"));
    if (!acknowledged) {
        const std::string log = sim.log();
        const std::string reply = log.substr(log.rfind(" tx ", log.rfind("line 11 (")));
        EXPECT_EQ(reply.rfind(" tx 0A 4F 4B ", 0), 0u) << log;
        EXPECT_EQ(reply.find(" lost:"), std::string::npos) << log;
    }
    EXPECT_FALSE(link.transact("A00B")) << "the reader has gone to 115200";
    link.closePort();

    ASSERT_TRUE(link.openPort(kPort, kt::line::parseLineSettings("115200,e,8,1")));
    ASSERT_TRUE(answered(link, "A00B"));
    EXPECT_EQ(kt::link::readerIdField(link.lastReply()), "42");
    ASSERT_TRUE(answered(link, "A00A"));
    EXPECT_EQ(kt::link::replyField(link.lastReply(), 6, 3), "120");
    link.closePort();
}

TEST(SimReaderLink, HangupEndsTheTransactionAsFailed)
{
    SimLink rig;
    auto &[sim, device, link] = rig;
    ASSERT_TRUE(sim.isRunning());

    ASSERT_TRUE(link.openPort(kPort, kt::line::parseLineSettings("19200,e,8,1")));
    ASSERT_TRUE(link.transact("A00B"));
    ASSERT_EQ(sim.command("hangup"), "ok hangup");
    EXPECT_FALSE(link.transact("A00B"));
    link.closePort();
    EXPECT_FALSE(link.openPort(kPort, kt::line::parseLineSettings("19200,e,8,1")))
        << "the port is gone";
}

} // namespace
