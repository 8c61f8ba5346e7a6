// The Win32 serial device and the reader operations against kt4500-sim, over a real COM port.
// Under Wine, the port is the prefix's dosdevices/com<n> link to the simulator's
// pseudo-terminal; KT4500_TEST_SIM_PORTS lists the port numbers that reach it (for example
// "5,12"), with the simulator at its defaults. Without it the tests are skipped.

#include "fake_view.h"
#include "link/commands.h"
#include "link/port_folder.h"
#include "link/reader_link.h"
#include "link/win32/serial_device_win32.h"
#include "ops/operations.h"
#include "settings/app_settings.h"
#include "text/text_table.h"
#include "wine.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace kt::line;
using namespace kt::link;

namespace
{

// The line settings text given to parseLineSettings wherever a test expects the reader to answer,
// and stored as the line settings in the scan test's AppSettings.
constexpr char kReaderLine[] = "19200,e,8,1"; // the simulator's default line settings

// Splits the variable at its commas into port numbers, keeping only the pieces atoi reads as above
// 0. For example, "5,,x,-2,12" yields {5, 12}: the empty piece, the text and the negative number
// all give 0 or less and are dropped. An unset variable yields an empty list, which makes SetUp
// skip the test.
std::vector<int> simPorts()
{
    std::vector<int> ports;
    const char *list = std::getenv("KT4500_TEST_SIM_PORTS");
    if (list == nullptr)
        return ports;
    std::string rest(list);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const int port = std::atoi(rest.substr(0, comma).c_str());
        if (port > 0)
            ports.push_back(port);
        // With no comma left, rest is emptied and the loop ends; otherwise the text after the
        // comma is read next. A trailing comma leaves an empty rest, which also ends the loop.
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    return ports;
}

// Gives each test its own device and link. device is declared before link, which is built from it,
// so it is constructed first and destroyed last. SetUp skips the test before its body runs when no
// port is listed, so the bodies use ports.front() without checking.
class SimPortTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ports = simPorts();
        if (ports.empty())
            GTEST_SKIP() << "KT4500_TEST_SIM_PORTS names no port with kt4500-sim behind it";
    }

    std::vector<int> ports;
    WinSerialDevice device;
    ReaderLink link{device, systemClock()};
};

// Reads the port's current DCB through a handle of its own, opened with no sharing, so the tests
// call it only while the link has the port closed. If the open fails, the gtest failure is
// recorded and the zero-initialised DCB comes back with a BaudRate of 0.
DCB lineStateOf(int port)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    const HANDLE h = ::CreateFileA(win32PortPath(port).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE) {
        EXPECT_TRUE(::GetCommState(h, &dcb));
        ::CloseHandle(h);
    }
    return dcb;
}

} // namespace

// Every listed port must be reported Present and answer the identity and version queries with the
// simulator's serial number and version. Each port is closed before the next one is opened, so the
// same link serves them in turn.
TEST_F(SimPortTest, ReaderAnswersOverEveryPortNumber)
{
    const std::unique_ptr<PortFolder> folder = makeSystemPortFolder();
    for (const int port : ports) {
        SCOPED_TRACE("COM" + std::to_string(port));
        // The listing finds it, and leaves it free for the reader's exchanges.
        EXPECT_EQ(folder->probe(port).state, PortState::Present) << folder->probe(port).detail;
        ASSERT_TRUE(link.openPort(port, kt::line::parseLineSettings(kReaderLine)));
        ASSERT_TRUE(link.transact(kIdentityQuery));
        EXPECT_EQ(link.replyLength(), kIdentityReplyLength);
        EXPECT_EQ(serialNumberField(link.lastReply()), "12345678");
        ASSERT_TRUE(link.transact(kVersionQuery));
        EXPECT_EQ(versionField(link.lastReply()), "03.20-01");
        link.closePort();
    }
}

// The first assertion makes sure that 9600 differs from the line's current rate, so the failed
// query shows that the link really used the rate it was given. After each close, the port's rate
// must read back as it was before the test opened it.
TEST_F(SimPortTest, ReaderAnswersOnlyAtItsOwnBaudRate)
{
    const int port = ports.front();
    const DWORD found = lineStateOf(port).BaudRate;
    ASSERT_NE(found, 9600u);
    ASSERT_TRUE(link.openPort(port, kt::line::parseLineSettings("9600,n,8,1")));
    EXPECT_FALSE(link.transact(kIdentityQuery));
    link.closePort();
    EXPECT_EQ(lineStateOf(port).BaudRate, found) << "the line is left as it was found";

    ASSERT_TRUE(link.openPort(port, kt::line::parseLineSettings(kReaderLine)));
    EXPECT_TRUE(link.transact(kIdentityQuery));
    link.closePort();
    EXPECT_EQ(lineStateOf(port).BaudRate, found);
}

// An open and close at the reader's settings comes first. Then a text that does not parse must
// still open the port, and the reader must still answer on the line as that earlier open left it.
TEST_F(SimPortTest, ARejectedTextStillOpensOnTheLineAsItWas)
{
    const int port = ports.front();
    ASSERT_TRUE(link.openPort(port, kt::line::parseLineSettings(kReaderLine)));
    link.closePort();
    ASSERT_TRUE(link.openPort(port, kt::line::parseLineSettings("not a line setting")));
    EXPECT_TRUE(link.transact(kIdentityQuery));
    link.closePort();
}

// 250 is a number with no port behind it; 0 and -3 are not valid port numbers. Each open must fail
// and leave the link closed. The link must then still open the real port and get an answer.
TEST_F(SimPortTest, MissingPortsFailAndLeaveTheDeviceClosed)
{
    for (const int port : {250, 0, -3}) {
        SCOPED_TRACE(port);
        EXPECT_FALSE(link.openPort(port, kt::line::parseLineSettings(kReaderLine)));
        EXPECT_FALSE(link.isOpen());
    }
    ASSERT_TRUE(link.openPort(ports.front(), kt::line::parseLineSettings(kReaderLine)));
    EXPECT_TRUE(link.transact(kIdentityQuery));
    link.closePort();
}

// Both devices are closed before anything is checked, so a failing expectation never leaves the
// port held. Under Wine, a second open that succeeds skips the test instead of failing it.
TEST_F(SimPortTest, APortThatIsOpenCannotBeOpenedAgain)
{
    ASSERT_TRUE(link.openPort(ports.front(), kt::line::parseLineSettings(kReaderLine)));
    WinSerialDevice other;
    const bool secondOpened = other.open(ports.front(), kt::line::parseLineSettings(kReaderLine));
    other.close();
    link.closePort();
    if (secondOpened && kt::test::runningUnderWine())
        GTEST_SKIP() << "Wine does not enforce the exclusive open of a serial port";
    EXPECT_FALSE(secondOpened);
}

// The language is set to English first, because the panel texts compared here are English. After
// the scan through the fake view, the reader must be found, its serial number and version shown,
// the Comm lamp yellow, and the link closed again.
TEST_F(SimPortTest, ScanFindsTheReaderOnTheStoredPort)
{
    kt::text::setLanguage(kt::text::Language::English);
    kt::test::FakeView view;
    kt::settings::AppSettings settings{ports.front(), kReaderLine, 5, "English"};
    kt::ops::ReaderState state;
    kt::link::StopToken stop;
    kt::ops::Context ctx{link, view, settings, state, stop};
    kt::test::btnScanClick(ctx);
    EXPECT_TRUE(state.readerFound) << view.dump();
    EXPECT_EQ(view.panels[kt::ops::Panel::Serial], "S/N : 12345678");
    EXPECT_EQ(view.panels[kt::ops::Panel::Version], "VER : 03.20-01");
    EXPECT_EQ(view.lamps[kt::ops::Lamp::Comm], kt::ops::Colour::Yellow);
    EXPECT_FALSE(link.isOpen());
}
