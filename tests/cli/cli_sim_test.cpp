// kt4500ctl as a technician runs it, against kt4500-sim on a pseudo-terminal: what it prints,
// what the reader then holds, what is stored, and the exit status.
#include "base/posix/port_holders.h"
#include "ctl_process.h"
#include "link/posix/serial_device_posix.h"
#include "report/report.h"
#include "sim/sim_process.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

using kt::sim::SimProcess;
using kt::test::CtlOptions;
using kt::test::CtlProcess;
using kt::test::CtlRun;
using namespace std::chrono_literals;

// A key that exists but holds nothing: the defaults apply, 19200,e,8,1 among them.
constexpr const char *kEmptyKey =
    "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\TALVO\\ReaderConfig]\n";
// The line that read-cards prints for the card that the tests present with the sim's "card
// 00BC614E" command.
constexpr const char *kCard = "Card ID : 0012345678  00BC614E(H)";
// How the sim's log shows one received poll. Counting this string in the log counts the polls.
constexpr const char *kPollFrame = "rx 09 41 30 30 46 30 45 0D";

// The search starts again one character after each match, so overlapping matches count as well.
int occurrences(const std::string &text, const std::string &part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// This program's name, as another process sees it.
std::string selfName()
{
    // /proc/self/comm holds this process's command name on its first line. It is the name that the
    // program under test reports for a holder.
    std::string name;
    std::getline(std::ifstream("/proc/self/comm"), name);
    return name;
}

// A parse error fails the test but still returns the (empty) object, so the checks that follow
// fail instead of crashing.
QJsonObject json(const std::string &line)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
    return doc.object();
}

// Each test gets its own simulator and its own settings file in the simulator's folder.
class CtlSim : public ::testing::Test
{
protected:
    // The empty key is written before every test, so each test starts from the defaults and never
    // from what an earlier test stored.
    void SetUp() override
    {
        ASSERT_TRUE(sim.isRunning());
        std::ofstream(settingsPath) << kEmptyKey;
    }

    // Points the program at the simulator's port folder and this test's settings file. Every other
    // option keeps its default.
    CtlOptions options() const
    {
        return {{{"KT4500_PORT_DIR", sim.portDir()}, {"KT4500_SETTINGS", settingsPath}}, {}};
    }
    CtlRun ctl(const std::vector<std::string> &args) const
    {
        return kt::test::runCtl(args, options());
    }
    // The whole settings file as text, used for substring checks and before/after comparisons.
    std::string stored() const
    {
        std::ifstream in(settingsPath);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // A port opener in this test process, using the same folders as the program, to hold a port or
    // to check that a run released it.
    kt::link::PosixSerialDevice device() const
    {
        return kt::link::PosixSerialDevice({sim.portDir(), sim.dir() + "/etc", "/run/lock"});
    }

    SimProcess sim;
    // Declared after sim because its initializer calls sim.dir(). Members are initialized in
    // declaration order.
    std::string settingsPath = sim.dir() + "/ReaderConfig.reg";
};

TEST_F(CtlSim, ScanSetIdAndReadCardsWorkAsInTheWindow)
{
    // The scan prints six lines and stores the COM number it found (3).
    const CtlRun scan = ctl({"scan"});
    EXPECT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(scan.lines,
              (std::vector<std::string>{"Get Reader Info Ok. (COM : #3)", "S/N : 12345678",
                                        "VER : 03.20-01", "ID : 01", "BaudRate : 19200,e,8,1",
                                        "Wiegand, Wiegand 26, RS485 32"}));
    EXPECT_NE(stored().find("\"ScanCommNo\"=dword:00000003"), std::string::npos) << stored();

    const std::string saved = stored();
    // set-id changes the reader's state but must leave the stored settings unchanged.
    const CtlRun setId = ctl({"set-id", "7"});
    EXPECT_EQ(setId.status, 0) << setId.err;
    EXPECT_EQ(setId.lines, std::vector<std::string>{"Set Reader ID Ok"});
    EXPECT_NE(sim.command("state").find("id 07"), std::string::npos);
    EXPECT_EQ(stored(), saved) << "only the scan saves";

    ASSERT_EQ(sim.command("card 00BC614E"), "ok card 00BC614E");
    // With --count 1 the run ends after the first card.
    const CtlRun cards = ctl({"read-cards", "--count", "1"});
    EXPECT_EQ(cards.status, 0) << cards.err;
    EXPECT_EQ(cards.lines, std::vector<std::string>{kCard});
    // A second poll here would mean the loop polled again after it had enough cards.
    EXPECT_EQ(occurrences(sim.log(), kPollFrame), 1) << "no poll after the counted card";
    EXPECT_EQ(scan.err + setId.err + cards.err, "");
}

TEST_F(CtlSim, CommandsChangeTheReaderAndTheLineSettingsFollowItOnlyWhenAsked)
{
    const struct {
        std::vector<std::string> args;
        int status;
        const char *line;
        const char *state;
    } steps[] = {
        {{"scan"}, 0, "Get Reader Info Ok. (COM : #3)", "id 01 mode 001 line 5"},
        {{"set-mode", "--output", "rs485", "--wiegand", "42", "--rs485", "24"},
         0,
         "Set Reader Mode Ok",
         "mode 120"},
        {{"set-id", "42"}, 0, "Set Reader ID Ok", "id 42 mode 120"},
        {{"preset", "wiegand34"}, 0, "Set Default Wiegand 34 Ok", "id 01 mode 011 line 5"},
        {{"set-line-settings", "115200,e,8,1"}, 0, "Set Reader BaudRate Ok", "line 11"},
        // The stored settings still say 19200: the reader is out of reach ...
        {{"set-id", "3"}, 1, "Reader Not Find", "id 01"},
        // ... unless the run says where it is, or a scan on every line setting finds it.
        {{"--line-settings", "11", "set-id", "4"}, 0, "Set Reader ID Ok", "id 04"},
        {{"scan", "--all-line-settings"}, 0, "Get Reader Info Ok. (COM : #3)", "line 11"},
        {{"preset", "rs485-24"}, 0, "Set Default RS485 24 Ok", "id 01 mode 100 line 5"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.line);
        // A step with a nonzero status must still print its outcome line.
        const CtlRun run = ctl(step.args);
        EXPECT_EQ(run.status, step.status) << run.err;
        ASSERT_FALSE(run.lines.empty()) << run.err;
        EXPECT_EQ(run.lines[0], step.line);
        EXPECT_NE(sim.command("state").find(step.state), std::string::npos);
    }
    // A pseudo-terminal carries no parity, so the search took 115200,n,8,1, the first.
    EXPECT_NE(stored().find("\"ScanBaudRateNo\"=dword:0000000a"), std::string::npos) << stored();
}

TEST_F(CtlSim, JsonGivesTheReaderAndTheTextsInTheAskedLanguage)
{
    // With --json the scan prints a single JSON object, with the reader's fields as values.
    const CtlRun scan = ctl({"--json", "scan"});
    ASSERT_EQ(scan.lines.size(), 1u) << scan.out;
    const QJsonObject reader = json(scan.lines[0]);
    EXPECT_TRUE(reader.value("ok").toBool());
    EXPECT_EQ(reader.value("serialNumber").toString(), "12345678");
    EXPECT_EQ(reader.value("version").toString(), "03.20-01");
    EXPECT_EQ(reader.value("rs485").toInt(), 32);

    // --lang picks the language of the message text. The JSON keys stay the same.
    const CtlRun chinese = ctl({"--json", "--lang", "zh-TW", "set-id", "5"});
    ASSERT_EQ(chinese.lines.size(), 1u);
    EXPECT_EQ(json(chinese.lines[0]).value("message").toString(),
              QString::fromUtf8("設定讀卡機編號完成"));
}

// The exit status encodes the kind of failure: 2 for usage, 1 for a failed run, 3 for a port
// problem.
TEST_F(CtlSim, TheExitStatusAndStandardErrorSayWhatWentWrong)
{
    // The scan stores COM3, so the runs below know where the reader is.
    ASSERT_EQ(ctl({"scan"}).status, 0);
    // 100 is outside 1–99. It is a usage error, reported only on standard error.
    const CtlRun usage = ctl({"set-id", "100"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.out, "");
    EXPECT_NE(usage.err.find("from 1 to 99"), std::string::npos);

    // Every outcome is one JSON object with --json, a usage error too.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--json", "set-id", "100"}, {"help", "bogus", "--json"}}) {
        const CtlRun asJson = ctl(args);
        // A usage error with --json still exits with 2, even when --json comes after the command
        // words.
        EXPECT_EQ(asJson.status, 2);
        ASSERT_EQ(asJson.lines.size(), 1u) << asJson.out;
        EXPECT_FALSE(json(asJson.lines[0]).value("ok").toBool(true));
        EXPECT_FALSE(json(asJson.lines[0]).value("message").toString().isEmpty());
    }

    // Output that could not be written is a failed run, after everything else was done.
    for (kt::test::Stdout to : {kt::test::Stdout::DevFull, kt::test::Stdout::ClosedPipe}) {
        // /dev/full rejects every write and a closed pipe breaks the write. Either way, the run
        // must fail with 1.
        CtlOptions lost = options();
        lost.stdoutTo = to;
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"ports"}, {"--json", "scan"}, {"--help"}}) {
            SCOPED_TRACE(args[0]);
            const CtlRun run = kt::test::runCtl(args, lost);
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find("writing standard output failed"), std::string::npos) << run.err;
        }
    }

    // COM9 does not exist in the simulator's port folder, which is a port problem (3).
    const CtlRun noPort = ctl({"--port", "9", "set-id", "4"});
    EXPECT_EQ(noPort.status, 3);
    EXPECT_NE(noPort.err.find("COM9: no such port"), std::string::npos) << noPort.err;

    // A reader that does not answer fails the run with 1. Silence is switched off again so the
    // later steps get answers.
    sim.command("silent on");
    const CtlRun silent = ctl({"set-id", "4"});
    EXPECT_EQ(silent.status, 1);
    EXPECT_NE(silent.err.find("no reader answered on COM3"), std::string::npos) << silent.err;
    sim.command("silent off");

    // A report that is no file, or that another run holds, ends the run before anything is
    // sent; the holder is named as a port's is.
    const std::string fifo = sim.dir() + "/fifo.csv";
    // A FIFO, a device, a folder and a file that this process holds with flock: four report paths
    // that provision must refuse with status 2.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string held = sim.dir() + "/held.csv";
    // An exclusive flock held by this test process, so the message must name this process.
    const int heldReport = ::open(held.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(heldReport, LOCK_EX), 0);
    const int received = occurrences(sim.log(), "rx ");
    const std::pair<std::string, std::string> reports[] = {
        {fifo, fifo + " is a FIFO"},
        {"/dev/zero", "/dev/zero is a device"},
        {sim.dir(), sim.dir() + " is a folder"},
        {held,
         held + " is in use by " + selfName() + " (process " + std::to_string(::getpid()) + ")"},
    };
    for (const auto &[report, message] : reports) {
        SCOPED_TRACE(report);
        const CtlRun run = ctl({"provision", "--port", "3", "--ids", "1-2", "--report", report});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("; nothing was sent\n"), std::string::npos) << run.err;
    }
    ::close(heldReport);
    EXPECT_EQ(occurrences(sim.log(), "rx "), received);

    // While this process has COM3 open, the program must see the port as held (status 3).
    kt::link::PosixSerialDevice holder = device();
    ASSERT_TRUE(holder.open(3, kt::line::parseLineSettings("19200,e,8,1")));
    const CtlRun busy = ctl({"read-cards"});
    EXPECT_EQ(busy.status, 3);
    // The holder is found by its flock and named.
    EXPECT_NE(busy.err.find("COM3 (" + sim.linkPath() + ") is held by cli_sim_test (process "
                            + std::to_string(::getpid()) + ")"),
              std::string::npos)
        << busy.err;
    // One line per port, COM1 to COM16. COM3 shows its link, where the link leads and that it is
    // busy.
    const CtlRun ports = ctl({"ports"});
    ASSERT_EQ(ports.lines.size(), 16u) << ports.out;
    EXPECT_EQ(ports.lines[0], "COM1    -  absent");
    // rfind(..., 0) == 0 checks that the line starts with the text.
    EXPECT_EQ(ports.lines[2].rfind("COM3    " + sim.linkPath() + " -> /dev/pts/", 0), 0u);
    EXPECT_NE(ports.lines[2].find("  busy (held by another program)"), std::string::npos);
    // Once the holder has closed the port, the same port is listed as present again.
    holder.close();
    const CtlRun free = ctl({"--json", "ports", "--port", "3"});
    ASSERT_EQ(free.lines.size(), 1u);
    EXPECT_EQ(json(free.lines[0]).value("status").toString(), "present");
}

// Started with a standard descriptor closed (cron, a service unit, ">&-"), the program must
// not open the port on it: its output and log lines would go out on the serial line.
TEST_F(CtlSim, AClosedStandardDescriptorNeverBecomesThePort)
{
    // The scan stores COM3 and a card is put on the reader. Then descriptors 0, 1 and 2 are closed
    // in turn.
    ASSERT_EQ(ctl({"scan"}).status, 0);
    ASSERT_EQ(sim.command("card 00BC614E"), "ok card 00BC614E");
    for (int closed = 0; closed <= 2; ++closed) {
        SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
        CtlOptions withClosed = options();
        withClosed.closedDescriptor = closed;
        // Each card line is written while the port is open; the next poll follows it.
        const CtlRun run = kt::test::runCtl(
            {"--verbose", "read-cards", "--every-poll", "--count", "2"}, withClosed);
        // With descriptor 1 closed, the cards cannot be printed, so the run counts as failed.
        if (closed != 1) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.lines, (std::vector<std::string>{kCard, kCard}));
        } else {
            // Its cards shown nowhere, the run did not do its job.
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(run.err.find("writing standard output failed"), std::string::npos);
        }
        // "ignored" in the sim's log marks bytes the sim could not take as a frame. None may
        // appear, whichever descriptor was closed.
        EXPECT_EQ(sim.log().find("ignored"), std::string::npos)
            << "the reader got bytes that are no frame:\n"
            << sim.log();
    }
    // Even a successful scan fails when its outcome has nowhere to go.
    CtlOptions noOutput = options();
    noOutput.closedDescriptor = 1;
    EXPECT_EQ(kt::test::runCtl({"scan"}, noOutput).status, 1)
        << "a scan whose outcome went nowhere passed as done";
}

// Runs the program as another user, which needs root. Otherwise the test is skipped.
TEST_F(CtlSim, APortThatIsNotPermittedNamesTheDeviceAndTheDialoutGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the pseudo-terminal is this user's; only root can run the program as "
                        "another user";
    // Makes the simulator's folders readable and searchable for everyone, so the other user
    // reaches the port link and gets its refusal from the device itself.
    std::filesystem::permissions(sim.dir(), std::filesystem::perms(0755));
    std::filesystem::permissions(sim.portDir(), std::filesystem::perms(0755));
    CtlOptions asNobody = options();
    asNobody.user = 65534;
    // If that user cannot even run --version, the refusal below could not be told apart, so the
    // test is skipped.
    if (kt::test::runCtl({"--version"}, asNobody).status != 0)
        GTEST_SKIP() << "the build folder is closed to other users";

    // The run must fail with status 3, name the device and point to the dialout group.
    const CtlRun run = kt::test::runCtl({"--port", "3", "set-id", "4"}, asNobody);
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("COM3 (" + sim.linkPath() + "): permission denied"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("dialout group"), std::string::npos);
    const CtlRun ports = kt::test::runCtl({"ports", "--port", "3"}, asNobody);
    ASSERT_EQ(ports.lines.size(), 1u) << ports.err;
    EXPECT_NE(ports.lines[0].find("not permitted"), std::string::npos);
}

TEST_F(CtlSim, AnInterruptEndsReadCardsAtOnceWithItsOwnStatus)
{
    ASSERT_EQ(ctl({"scan"}).status, 0);
    ASSERT_EQ(sim.command("card 00BC614E"), "ok card 00BC614E");
    // The same checks run for each of the three signals, each with a new process.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const int pollsBefore = occurrences(sim.log(), kPollFrame);
        CtlProcess reading({"read-cards", "--every-poll"}, options());
        // Two printed cards show that the loop is running before the signal is sent.
        ASSERT_TRUE(reading.waitForLines(2)) << reading.err();
        reading.signal(signal);
        // Wherever the signal finds the loop, in a poll or between two: the same status.
        EXPECT_EQ(reading.wait(), 130) << reading.err();
        EXPECT_NE(reading.err().find("interrupted"), std::string::npos) << reading.err();
        const std::vector<std::string> lines = reading.outLines();
        EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), [](auto &l) { return l == kCard; }));
        // Every poll was shown but the one the signal stopped, if it came in one.
        const int polls = occurrences(sim.log(), kPollFrame) - pollsBefore;
        EXPECT_GE(polls, static_cast<int>(lines.size()));
        EXPECT_LE(polls, static_cast<int>(lines.size()) + 1);
    }
    // After every interrupted run, the port can be opened again, so no lock or handle was left
    // behind.
    kt::link::PosixSerialDevice after = device();
    EXPECT_TRUE(after.open(3, kt::line::parseLineSettings("19200,e,8,1")))
        << "the port was left: " << after.openError().text();
}

// A pipe that nobody reads holds the program in its write; a signal still ends the run and
// frees the port.
TEST_F(CtlSim, AnInterruptEndsARunWhoseOutputNobodyReads)
{
    ASSERT_EQ(ctl({"scan"}).status, 0);
    ASSERT_EQ(sim.command("card 00BC614E"), "ok card 00BC614E");
    // Standard output is a pipe that nobody reads, so the program blocks in a write once the pipe
    // is full.
    CtlOptions unread = options();
    unread.stdoutTo = kt::test::Stdout::Unread;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"read-cards", "--every-poll"}, {"ports", "--port", "3"}}) {
        for (int signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(args[0] + ", " + strsignal(signal));
            // Both a card loop and a one-line ports listing are tried, each stuck in its write
            // before the signal arrives.
            CtlProcess blocked(args, unread);
            ASSERT_TRUE(blocked.waitUntilBlockedOnOutput()) << blocked.err();
            blocked.signal(signal);
            EXPECT_EQ(blocked.wait(), 130) << blocked.err();
            // Every signal must leave COM3 free to open.
            kt::link::PosixSerialDevice after = device();
            EXPECT_TRUE(after.open(3, kt::line::parseLineSettings("19200,e,8,1")))
                << "the port was left: " << after.openError().text();
        }
    }
}

TEST_F(CtlSim, ReadCardsEndsByItselfWhenTimeIsUpOrTheReaderGoes)
{
    ASSERT_EQ(ctl({"scan"}).status, 0);
    // With no card present, half a second of polling ends with status 0 and no output.
    const CtlRun timed = ctl({"read-cards", "--seconds", "0.5"});
    EXPECT_EQ(timed.status, 0) << timed.err;
    EXPECT_EQ(timed.out, "") << "no card was presented";

    ASSERT_EQ(sim.command("card 00BC614E"), "ok card 00BC614E");
    // A card held on the reader is one presentation however many polls see it, whenever in
    // a poll the program handles its events.
    const CtlRun held = ctl({"read-cards", "--seconds", "0.5"});
    EXPECT_EQ(held.status, 0) << held.err;
    EXPECT_EQ(held.lines, std::vector<std::string>{kCard});
    CtlProcess reading({"read-cards"}, options());
    ASSERT_TRUE(reading.waitForLines(1)) << reading.err();
    // The sim hangs up while reading is running. The run ends with 1, a last "Reader Not Find"
    // line and a message about the unplugged converter.
    ASSERT_EQ(sim.command("hangup"), "ok hangup");
    EXPECT_EQ(reading.wait(), 1) << reading.err();
    EXPECT_EQ(reading.outLines().back(), "Reader Not Find");
    EXPECT_NE(reading.err().find("kt4500ctl: COM3: the port hung up (converter unplugged?)\n"),
              std::string::npos)
        << reading.err();
}

TEST_F(CtlSim, AProgramThatSharesThePortWithoutALockIsNamedWithoutVerbose)
{
    // As socat or picocom --nolock would: the port open, no lock taken.
    const int other = ::open(sim.linkPath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0) << std::strerror(errno);
    const std::string warning = "kt4500ctl: COM3 is also open in " + selfName() + " (process "
                                + std::to_string(::getpid()) + "); its replies may go there\n";
    // A search of ports nobody named sends nothing there, says so once and goes on.
    const CtlRun search = ctl({"scan"});
    EXPECT_EQ(search.status, 1) << search.err;
    EXPECT_EQ(occurrences(search.err, "kt4500ctl: COM3 (" + sim.linkPath()
                                          + "): passed by, open in " + selfName() + " (process "
                                          + std::to_string(::getpid())
                                          + ") without a lock; the search sent nothing there.\n"),
              1)
        << search.err;
    // "rx " never appears, so not a single byte reached the sim.
    EXPECT_EQ(occurrences(sim.log(), "rx "), 0) << sim.log();
    // The port named for the run is tried: the scan opens it twice; the warning comes once.
    const CtlRun scan = ctl({"--port", "3", "scan"});
    ::close(other);
    EXPECT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(occurrences(scan.err, warning), 1) << scan.err;
    // Once the other handle is closed, a plain scan prints nothing to standard error.
    EXPECT_EQ(ctl({"scan"}).err, "") << "nobody else has the port open";
}

// Reads the whole report and splits it into rows of fields.
std::vector<std::vector<std::string>> reportRows(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return kt::report::parseCsv(text.str());
}

TEST_F(CtlSim, WithNoLineSettingsStoredTheOutcomeNamesThoseOfThePort)
{
    // Without a settings file nothing is stored, so the outcome must come from the port itself.
    std::filesystem::remove(settingsPath);
    {
        // The port is opened at 19200,e,8,1 and closed at the end of the block. The line keeps its
        // speed after that.
        kt::link::PosixSerialDevice earlier = device(); // the line keeps them after close
        ASSERT_TRUE(earlier.open(3, kt::line::parseLineSettings("19200,e,8,1")));
    }
    const CtlRun scan = ctl({"--json", "--port", "3", "scan"});
    EXPECT_EQ(scan.status, 0) << scan.err;
    ASSERT_EQ(scan.lines.size(), 1u) << scan.out;
    // A pseudo-terminal carries no parity.
    EXPECT_EQ(json(scan.lines[0]).value("lineSettings").toString(), "19200,n,8,1");
    // The plain-text scan shows the same settings on its fifth of six lines.
    const CtlRun plain = ctl({"--port", "3", "scan"});
    ASSERT_EQ(plain.lines.size(), 6u) << plain.out;
    EXPECT_EQ(plain.lines[4], "BaudRate : 19200,n,8,1");
}

TEST_F(CtlSim, ProvisionGivesEachReaderOfTheBoxTheNextId)
{
    // Nothing stored: a reader fresh from its box is looked for at its factory settings.
    std::filesystem::remove(settingsPath);
    const std::string report = sim.dir() + "/site.csv";
    // Three readers: the sim's first one, then 22222222 at ID 4 and 33333333 at ID 9, plugged in
    // one by one after each is done.
    CtlProcess provision({"provision", "--port", "3", "--ids", "1-3", "--report", report},
                         options());
    const char *const next[] = {"plug 22222222 4", "plug 33333333 9"};
    const std::string heldNote = "COM3 (" + sim.linkPath() + ") is held by " + selfName()
                                 + " (process " + std::to_string(::getpid())
                                 + "); waiting until that program lets it go";
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(provision.waitForLines(i + 1)) << provision.err();
        if (i < 2) {
            ASSERT_EQ(sim.command("unplug"), "ok unplug");
            if (i == 0) {
                // Another program takes the port while the run waits: it is named, once.
                kt::link::PosixSerialDevice holder = device();
                // Keeps trying to take the port (up to 1000 tries, 10 ms apart) while provision
                // waits for the next reader.
                for (int tries = 0;
                     tries < 1000 && !holder.open(3, kt::line::parseLineSettings("19200,e,8,1"));
                     ++tries)
                    std::this_thread::sleep_for(10ms);
                ASSERT_TRUE(holder.isOpen());
                // The holder is out of scope before the next reader is plugged in.
                ASSERT_TRUE(provision.waitForErr(heldNote)) << provision.err();
                std::this_thread::sleep_for(1s); // a few more tries while it is held
            }
            ASSERT_EQ(sim.command(next[i]).rfind("ok plug", 0), 0u);
        }
    }
    // The holder is named once, although the run retried while it waited.
    EXPECT_EQ(occurrences(provision.err(), "is held by"), 1) << provision.err();
    EXPECT_EQ(provision.wait(), 0) << provision.err();
    EXPECT_EQ(provision.outLines(), (std::vector<std::string>{
                                        "12345678: ID 01, mode 001, 19200,e,8,1: ok",
                                        "22222222: ID 02 (was 04), mode 001, 19200,e,8,1: ok",
                                        "33333333: ID 03 (was 09), mode 001, 19200,e,8,1: ok",
                                    }));
    // Each reader's pending row, on the disk before its set-ID, then the row of how it ended.
    const auto rows = reportRows(report);
    // The header plus a pending row and a final row for each of the three readers. In row i,
    // id_after is 0 followed by (i+1)/2: rows 1 and 2 give 01, rows 5 and 6 give 03. Odd rows are
    // pending and even rows are ok.
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"time", "port", "serial", "version", "id_before",
                                                 "id_after", "mode_before", "mode_after",
                                                 "line_settings", "outcome"}));
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 10u);
        EXPECT_EQ(rows[i][1], "COM3");
        EXPECT_EQ(rows[i][5], "0" + std::to_string((i + 1) / 2));
        EXPECT_EQ(rows[i][9], i % 2 == 1 ? "pending" : "ok");
    }
    // The last reader plugged in now holds 03.
    EXPECT_EQ(sim.command("state").substr(0, 5), "id 03");
}

TEST_F(CtlSim, ProvisionTakesReadersAtAnyLineSettingsAndKeepsIdsForTheNextAfterAFailure)
{
    const std::string report = sim.dir() + "/site.csv";
    // The reader starts at ID 9 and at line settings 11, so only --all-line-settings finds it.
    ASSERT_EQ(sim.command("plug 33333333 9 11"), "ok plug 33333333");
    CtlProcess first({"provision", "--port", "3", "--ids", "1-2", "--report", report,
                      "--all-line-settings", "--new-line-settings", "5", "--output", "rs485"},
                     options());
    ASSERT_TRUE(first.waitForLines(1)) << first.err();
    ASSERT_EQ(sim.command("unplug"), "ok unplug");
    ASSERT_EQ(sim.command("plug 44444444 2"), "ok plug 44444444");
    ASSERT_TRUE(first.waitForLines(2)) << first.err();
    EXPECT_EQ(first.wait(), 0) << first.err();
    // The new output and line settings show as mode 101 and 19200,e,8,1.
    EXPECT_EQ(first.outLines()[0], "33333333: ID 01 (was 09), mode 101 (was 001), 19200,e,8,1: ok");
    EXPECT_NE(sim.command("state").find("id 02 mode 101 line 5"), std::string::npos);

    // The same reader again, then one that does not take its ID, then one that does.
    ASSERT_EQ(sim.command("unplug"), "ok unplug");
    ASSERT_EQ(sim.command("plug 33333333 1"), "ok plug 33333333");
    // A second run on the same report: it adds to the rows of the first.
    CtlProcess second({"--json", "provision", "--port", "3", "--ids", "1-3", "--report", report},
                      options());
    ASSERT_TRUE(second.waitForLines(1)) << second.err();
    ASSERT_EQ(sim.command("unplug"), "ok unplug");
    // Together, or the run could set the new reader's ID before it is told to keep its own.
    ASSERT_EQ(sim.commands({"plug 55555555 7", "keepid on"}),
              (std::vector<std::string>{"ok plug 55555555", "ok keepid on"}));
    ASSERT_TRUE(second.waitForLines(2)) << second.err();
    ASSERT_EQ(sim.command("unplug"), "ok unplug");
    ASSERT_EQ(sim.command("plug 66666666 7"), "ok plug 66666666");
    ASSERT_TRUE(second.waitForLines(3)) << second.err();
    // One failed reader makes the run end with 1. The fourth JSON line is the summary.
    EXPECT_EQ(second.wait(), 1) << second.err();
    const std::vector<std::string> lines = second.outLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(json(lines[3]).value("end").toString(), "a reader failed");
    EXPECT_EQ(json(lines[0]).value("outcome").toString(), "already");
    EXPECT_EQ(json(lines[1]).value("outcome").toString(), "failed: read back ID");
    EXPECT_EQ(json(lines[2]).value("idAfter").toString(), "03")
        << "01 and 02 were given in the first run; 03 was not used up by the failure";
    EXPECT_EQ(json(lines[2]).value("idBefore").toString(), "07");

    const auto rows = reportRows(report);
    // The header, 4 rows from the first run, 1 row for the reader that already had its ID, then a
    // pending row and a final row each for the failed reader and the last one.
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[0][0], "time");
    for (std::size_t i = 1; i < rows.size(); ++i)
        ASSERT_EQ(rows[i].size(), 10u);
    EXPECT_EQ(rows[1][9], "pending");
    EXPECT_EQ(rows[2][8], "19200,e,8,1");
    EXPECT_EQ(rows[2][7], "101");
    EXPECT_EQ(rows[5][9], "already");
    EXPECT_EQ(rows[6][9], "pending");
    EXPECT_EQ(rows[7][9], "failed: read back ID");
}

TEST_F(CtlSim, AnInterruptedProvisionLeavesWholeRowsAndTheReaderHalfDoneReported)
{
    const std::string report = sim.dir() + "/site.csv";
    CtlProcess provision({"provision", "--port", "3", "--ids", "1-5", "--report", report},
                         options());
    // After the first reader is done, a second one is plugged in, and delay keeps it busy long
    // enough to be caught partway through.
    ASSERT_TRUE(provision.waitForLines(1)) << provision.err();
    ASSERT_EQ(sim.command("unplug"), "ok unplug");
    ASSERT_EQ(sim.command("plug 22222222 4"), "ok plug 22222222");
    ASSERT_EQ(sim.command("delay 60"), "ok delay 60");
    // The interrupt is sent only once the sim logs that the second reader has taken 02.
    ASSERT_TRUE(sim.waitForLog("id 02")) << "the second reader took its ID";
    provision.signal(SIGINT);
    EXPECT_EQ(provision.wait(), 130) << provision.err();

    const auto rows = reportRows(report);
    // The header, pending and ok rows for the first reader, then the second reader's pending row
    // and its final row.
    ASSERT_EQ(rows.size(), 5u);
    for (const auto &row : rows)
        EXPECT_EQ(row.size(), 10u);
    EXPECT_EQ(rows[2][9], "ok");
    EXPECT_EQ(rows[3][9], "pending");
    EXPECT_EQ(rows[4][2], "22222222");
    // The signal may arrive before or after the reader finished, so both outcomes are accepted.
    EXPECT_TRUE(rows[4][9] == "interrupted" || rows[4][9] == "ok") << rows[4][9];
    EXPECT_EQ(rows[4][5], "02") << "it took 02, whether it was asked or not";
    kt::link::PosixSerialDevice after = device();
    EXPECT_TRUE(after.open(3, kt::line::parseLineSettings("19200,e,8,1")))
        << "the port was left: " << after.openError().text();
    after.close();

    // A report far larger than the memory is read as a stream, and an interrupt ends that too.
    const std::string huge = sim.dir() + "/huge.csv";
    // A valid header, then the file is extended to 2^40 bytes of zeros. It can be read but never
    // loaded whole into memory.
    std::ofstream(huge) << kt::report::kReportHeader << "\n";
    std::filesystem::resize_file(huge, std::uintmax_t{1} << 40);
    const int received = occurrences(sim.log(), "rx ");
    CtlProcess reading({"provision", "--port", "3", "--ids", "1-5", "--report", huge}, options());
    // The report is locked before it is read.
    for (int tries = 0; tries < 2000 && kt::base::flockHolder(huge).pid == 0; ++tries)
        std::this_thread::sleep_for(10ms);
    ASSERT_NE(kt::base::flockHolder(huge).pid, 0) << reading.err();
    reading.signal(SIGTERM);
    EXPECT_EQ(reading.wait(), 130) << reading.err();
    // Interrupted while reading the report, the run says that nothing was sent, and the sim's log
    // confirms it.
    EXPECT_EQ(reading.err(), "kt4500ctl: interrupted; nothing was sent\n");
    EXPECT_EQ(occurrences(sim.log(), "rx "), received);
}

} // namespace
