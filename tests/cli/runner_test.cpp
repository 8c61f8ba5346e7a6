// Commands run over a bank of fake ports on a fake clock: what reaches the line, what is
// printed, what is saved, and the exit status.
#include "cli/runner.h"
#include "fake_clock.h"
#include "fake_device.h"
#include "fake_store.h"
#include "link/reader_link.h"
#include "report/report.h"
#include "temp_dir.h"
#include "text/text_table.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/resource.h>

namespace kt::test
{
namespace
{

using link::PortError;

// What a reskinned view was shown last on pnMsg.
struct Reskin {
    // Set by ReskinnedRunner on each text for the Msg panel, so it always starts with "~"; the
    // reskin test reads its first character to prove the reskinned view really ran.
    std::string message;
};

// The runner with other tones and other words on every display-only panel, as another tone
// table or a fourth language would give them.
class ReskinnedRunner final : public cli::Runner
{
public:
    // Hands link, store, stored settings and io on to Runner unchanged and keeps only a reference
    // to reskin, which must outlive this runner; CliRig::run passes the Reskin that its reskinned
    // pointer names.
    ReskinnedRunner(link::ReaderLink &link, settings::SettingsStore &store,
                    const settings::AppSettings &stored, Io io, Reskin &reskin)
        : Runner(link, store, stored, std::move(io))
        , m_reskin(reskin)
    {
    }

protected:
    // Every tone still plays for the same duration, but the success tone becomes 440 Hz and any
    // other tone 880 Hz, so the sounds differ from the plain runner's while the run itself must
    // not change.
    void beep(int frequencyHz, int durationMs) override
    {
        Runner::beep(frequencyHz == ops::kSuccessBeepHz ? 440 : 880, durationMs);
    }
    // Every panel but ID gets a "~" before its text, and the Msg text is also recorded; for
    // example "Card" on Msg is shown and stored as "~Card", while an ID such as "07" passes
    // through as it is.
    void setPanelText(ops::Panel panel, std::string_view utf8) override
    {
        // ID is the one panel left as given; all the others count as shown only and take the
        // prefix.
        const bool shownOnly = panel != ops::Panel::ID;
        const std::string text = shownOnly ? "~" + std::string(utf8) : std::string(utf8);
        if (panel == ops::Panel::Msg)
            m_reskin.message = text;
        Runner::setPanelText(panel, text);
    }

private:
    // Not owned; points at the Reskin that CliRig::run was given, which lives on the test's stack
    // for the whole run.
    Reskin &m_reskin;
};

// One run over fake ports, port 3 stored. Polls answer with `card`, or with no card.
struct CliRig {
    // The language is set for each rig, so the expected English texts, such as "Reader Not Find",
    // hold whatever language an earlier test left set.
    CliRig() { text::setLanguage(text::Language::English); }
    // Each rig checks on the way out that the run left no port open, then ends the memory stream;
    // fclose comes first because open_memstream keeps updating buffer and size until the stream is
    // closed, and the caller must free the buffer afterwards.
    ~CliRig()
    {
        EXPECT_EQ(bank.openPort(), 0) << "the port is closed at the end";
        std::fclose(memory);
        std::free(buffer);
    }

    // The port's handler sends every command except the "A00F" poll on to model; each poll is
    // counted, reported to onPoll with its 1-based number, and then answered with silence or with
    // a card body built from card.
    void addReader(int port, ReaderModel model = {})
    {
        bank.addPort(port, [this, model](int, const std::string &line, const std::string &cmd) {
            if (cmd != "A00F")
                return model.answer(line, cmd);
            ++polls;
            // The hook runs before the answer is chosen, so it can change card or pollsAnswered
            // for this very poll; the "polls unanswered" cases clear pollsAnswered on poll 1, so
            // even the first poll goes silent.
            if (onPoll)
                onPoll(polls);
            if (!pollsAnswered)
                return Answer::silence();
            return Answer::reply(cardBody(card.value_or("")));
        });
    }
    // The port exists but is marked busy with the given error, so opening it fails in that way and
    // nothing is ever exchanged on it.
    void addBusy(int port, PortError error)
    {
        bank.addPort(port);
        bank.setBusy(port, true, error);
    }

    // Parses args the way the real command line would, prints to output when it is set and to the
    // memory stream otherwise, and builds a fresh runner for this call; notes gathers each
    // standard-error line with a newline, and the interrupt check is false while interruptWhen is
    // empty.
    int run(const std::vector<std::string> &args)
    {
        // The views point into args, which stays alive until this call returns.
        std::vector<std::string_view> views(args.begin(), args.end());
        const cli::ParseResult parsed = cli::parseArguments(views);
        EXPECT_EQ(parsed.kind, cli::ParseResult::Kind::Run) << parsed.text;
        // JSON printing follows the parsed --json flag, wherever it stands among the arguments.
        cli::Printer printer(output ? output : memory, parsed.invocation.json);
        cli::Runner::Io io{printer,
                           [this](const std::string &line) { notes += line + "\n"; },
                           [this] { return interruptWhen && interruptWhen(); },
                           {},
                           {},
                           {}};
        // Both runners share the same link, store and stored settings, so a plain and a reskinned
        // run differ only in what the view sounds and shows.
        if (reskinned)
            return ReskinnedRunner(link, store, stored, io, *reskinned).run(parsed.invocation);
        return cli::Runner(link, store, stored, io).run(parsed.invocation);
    }

    // Flushing first makes buffer and size cover everything printed so far; every call splits the
    // whole output again from the start, which is why interrupt hooks can call it while a run is
    // still going on.
    std::vector<std::string> lines()
    {
        std::fflush(memory);
        std::istringstream in(std::string(buffer, size));
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        return all;
    }
    // Counts exact matches only, so "A00C1234567807" is not counted when the command sent was
    // "A00C1234567802".
    int sent(std::string_view command) const
    {
        return static_cast<int>(std::count(bank.commands.begin(), bank.commands.end(), command));
    }

    // Members start in declaration order, and that order is needed here: bank takes clock, link
    // takes bank and clock, and memory is opened on buffer and size, which are declared above it.
    FakeClock clock;
    FakeDevice bank{clock};
    link::ReaderLink link{bank, clock};
    FakeStore store;
    // The stored port is 3 and the stored line setting is 19200,e,8,1, which the expected notes in
    // the tests name.
    settings::AppSettings stored{3, "19200,e,8,1", 5, "English"};
    char *buffer = nullptr;
    std::size_t size = 0;
    // The run prints here unless output is set; lines() reads it back.
    std::FILE *memory = ::open_memstream(&buffer, &size);
    // When set, the printer writes here instead of memory; the read-cards test points it at
    // /dev/full.
    std::FILE *output = nullptr;
    std::string notes;
    // Asked by the runner through Io whenever it checks for an interrupt; left empty, it never
    // interrupts.
    std::function<bool()> interruptWhen;
    Reskin *reskinned = nullptr; // the runner's own view in other tones and words
    // Unset means each poll is answered with a body built from an empty card value.
    std::optional<std::string> card;
    // Called with the poll number, 1 for the first, before that poll is answered.
    std::function<void(int)> onPoll;
    // Cleared by a hook to make every later poll, and the current one, go silent.
    bool pollsAnswered = true;
    int polls = 0;
};

// Status 0 is expected when a reader is found, 1 when none answers, and 3 when a port was busy or
// refused; an empty note means notes must stay empty, so a busy port passed on the way to a reader
// is not reported at all.
TEST(Runner, ExitStatusFollowsTheOutcomeAndThePort)
{
    // Nothing stored, and COM2 held by another program.
    const auto busyInTheSearch = [](CliRig &r) {
        // With no stored port the scan searches every port, and it meets COM2 busy.
        r.stored.portNumber = 0;
        r.addBusy(2, PortError::Busy);
    };
    // Every case that leaves firstLine out expects the operation's failure text "Reader Not Find"
    // as the first printed line.
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::function<void(CliRig &)> setUp;
        int status;
        const char *note;                          // "": none
        const char *firstLine = "Reader Not Find"; // the operation's text
    } cases[] = {
        {"silent reader",
         {"set-id", "7"},
         [](CliRig &r) { r.bank.addPort(3); },
         1,
         "no reader answered on COM3 at 19200,e,8,1"},
        {"busy",
         {"set-id", "7"},
         [](CliRig &r) { r.addBusy(3, PortError::Busy); },
         3,
         "COM3 (/dev/ttyUSB3) is held by another program"},
        {"not permitted",
         {"read-cards"},
         [](CliRig &r) { r.addBusy(3, PortError::PermissionDenied); },
         3,
         "COM3 (/dev/ttyUSB3): permission denied"},
        {"nothing stored",
         {"scan"},
         [](CliRig &r) { r.stored.portNumber = 0; },
         1,
         "COM16: no answer at 19200,e,8,1"},
        {"a busy port in the search",
         {"scan"},
         busyInTheSearch,
         3,
         "COM2 (/dev/ttyUSB2) is held by another program"},
        {"a busy port before the reader",
         {"scan"},
         [=](CliRig &r) {
             // The search passes busy COM2 and finds the reader on COM5, so the status is 0 and
             // the notes stay empty.
             busyInTheSearch(r);
             r.addReader(5);
         },
         0,
         "",
         "Get Reader Info Ok. (COM : #5)"},
        {"no port stored",
         {"set-id", "7"},
         [](CliRig &r) { r.stored.portNumber = 0; },
         1,
         "run 'kt4500ctl scan' first"},
        {"polls unanswered",
         {"read-cards"},
         [](CliRig &r) {
             // The reader answers its setup, but the hook turns every poll silent from poll 1 on;
             // the run ends with status 1 and no note.
             r.addReader(3);
             r.onPoll = [&r](int) { r.pollsAnswered = false; };
         },
         1,
         ""},
    };
    // Each case gets a fresh rig, so no port, stored setting or hook carries over into the next
    // case.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CliRig rig;
        c.setUp(rig);
        EXPECT_EQ(rig.run(c.args), c.status) << rig.notes;
        // at(0) throws when nothing was printed, and gtest reports that as a failure of this case.
        EXPECT_EQ(rig.lines().at(0), c.firstLine);
        // An empty note means no standard-error output at all; any other note only has to appear
        // somewhere in the notes.
        if (*c.note == '\0') {
            EXPECT_EQ(rig.notes, "");
        } else {
            EXPECT_NE(rig.notes.find(c.note), std::string::npos) << rig.notes;
        }
    }
}

// A scan that finds no reader says port by port why, each port once, and points at the lock
// where an answer came that the stored line setting could not read.
TEST(Runner, AFailedScanSaysPortByPortWhy)
{
    // A valid frame with the character before its last flipped between '0' and '1' (any other
    // character becomes '0'), so the frame has the right shape but does not check, which the scan
    // must report as a bad checksum.
    std::string badChecksum = link::replyFrame(identityBody("01", "12345678"));
    char &check = badChecksum[badChecksum.size() - 2];
    check = check == '0' ? '1' : '0';
    // The same ports are scanned once at the stored line setting only and once across all 12 line
    // settings.
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "every line setting" : "the stored one");
        CliRig rig;
        // COM3 is silent, COM2 busy, COM5 sends the bad frame, COM7 replies "B01", and every other
        // port is absent.
        rig.bank.addPort(3); // the stored port, silent
        rig.addBusy(2, PortError::Busy);
        rig.bank.addPort(5, [&](int, const std::string &, const std::string &) {
            return Answer::raw(badChecksum);
        });
        rig.bank.addPort(
            7, [](int, const std::string &, const std::string &) { return Answer::reply("B01"); });
        std::vector<std::string> args{"scan"};
        if (all)
            args.push_back("--all-line-settings");
        // The status is 3 although COM5 and COM7 did answer, because a port was found busy on the
        // way.
        EXPECT_EQ(rig.run(args), 3) << rig.notes;
        // The hint about the lock is added only when one line setting was tried; with all settings
        // each line ends at the setting the expected text names, 4800,n,8,1.
        const std::string hint = "; the reader may use other line settings: untick the lock";
        const std::string at = all ? "4800,n,8,1" : "19200,e,8,1";
        // The absent list is the 12 ports of 1 to 16 that have no fake port: all but 2, 3, 5 and
        // 7.
        for (const std::string &line :
             {std::string(all ? "COM3: no answer at any of the 12 line settings tried\n"
                              : "COM3: no answer at 19200,e,8,1\n"),
              "COM5: an answer with a bad checksum at " + at + (all ? "\n" : hint),
              "COM7: an answer of the wrong length at " + at + (all ? "\n" : hint),
              std::string("COM1, COM4, COM6, COM8, COM9, COM10, COM11, COM12, COM13, COM14, "
                          "COM15, COM16: absent\n")})
            EXPECT_NE(rig.notes.find(line), std::string::npos) << line << "\n" << rig.notes;
        // find equal to rfind proves the busy text appears at most once; the next check proves it
        // appears at all.
        const std::string busy = "COM2 (/dev/ttyUSB2) is held by another program";
        EXPECT_EQ(rig.notes.find(busy), rig.notes.rfind(busy)) << "said twice\n" << rig.notes;
        EXPECT_NE(rig.notes.find(busy), std::string::npos) << rig.notes;
    }
}

TEST(Runner, OnlyTheScanSearchesAndSaves)
{
    // A non-scan command uses only the stored port: with COM3 silent it fails with 1 and never
    // touches the reader on COM5.
    CliRig check;
    check.bank.addPort(3); // silent
    check.addReader(5);
    EXPECT_EQ(check.run({"set-id", "7"}), 1);
    // The spaces around 5 keep events for port 15 from matching.
    for (const std::string &event : check.bank.log)
        EXPECT_EQ(event.find(" 5 "), std::string::npos) << "port 5 is left alone: " << event;
    EXPECT_EQ(check.store.saves, 0);

    CliRig scan;
    scan.bank.addPort(3);
    scan.addReader(5);
    EXPECT_EQ(scan.run({"scan"}), 0);
    // Only the scan that found the reader on COM5 stores it, under ScanCommNo.
    EXPECT_EQ(scan.store.key->at("ScanCommNo").dword, 5u);

    // Found where the run said, without a search: nothing is stored, and a note says so.
    CliRig given;
    given.addReader(7);
    EXPECT_EQ(given.run({"scan", "--port", "7"}), 0);
    EXPECT_EQ(given.store.saves, 0);
    EXPECT_NE(given.notes.find("the stored settings are unchanged"), std::string::npos);

    // With --port, the scan tries that port only, at each line setting when asked, and never
    // finds or stores the reader on another.
    for (const char *each : {"--port", "--all-line-settings"}) {
        SCOPED_TRACE(each);
        CliRig pinned;
        pinned.bank.addPort(3);
        pinned.addReader(4);
        std::vector<std::string> args = {"scan", "--port", "3"};
        if (std::string_view(each) != "--port")
            args.push_back(each);
        EXPECT_EQ(pinned.run(args), 1);
        for (const std::string &event : pinned.bank.log)
            EXPECT_EQ(event.find(" 4 "), std::string::npos) << "port 4 is left alone: " << event;
        EXPECT_EQ(pinned.store.saves, 0);
        // Counts of A00B on the pinned port: 3 + 12 * 2 = 27 across all 12 line settings, and 3 +
        // 2 = 5 at the stored one.
        EXPECT_EQ(pinned.sent("A00B"), args.size() == 4 ? 3 + 12 * 2 : 3 + 2);
    }

    // A port whose line is shared is passed by: said at once on standard error, and the
    // search goes on to the reader.
    CliRig shared;
    // With no stored port the scan searches, passes COM2 whose line is shared, and stores the
    // reader found on COM5.
    shared.stored.portNumber = 0;
    shared.addBusy(2, PortError::Shared);
    shared.addReader(5);
    EXPECT_EQ(shared.run({"scan"}), 0) << shared.notes;
    EXPECT_EQ(shared.store.key->at("ScanCommNo").dword, 5u);
    EXPECT_NE(shared.notes.find("COM2"), std::string::npos) << shared.notes;
    EXPECT_NE(shared.notes.find("the search sent nothing there"), std::string::npos);

    // A search that found the reader but could not store where says so in its exit status.
    CliRig unsaved;
    unsaved.stored.portNumber = 0;
    unsaved.addReader(5);
    unsaved.store.refusal = "the folder takes no file";
    EXPECT_EQ(unsaved.run({"scan"}), cli::kExitNotSaved);
    EXPECT_EQ(unsaved.lines().at(0), "Get Reader Info Ok. (COM : #5)");
    EXPECT_NE(unsaved.notes.find("could not be stored"), std::string::npos) << unsaved.notes;
}

// Each command must reach the reader exactly once and store nothing; set-id commands are "A00C",
// then the 8-digit serial, then the two-digit ID, so asking for 1 on a reader with ID 00 gives
// "A00C1234567801".
TEST(Runner, SetCommandsStartFromWhatTheReaderReported)
{
    const struct {
        const char *readerId;
        const char *mode;
        std::vector<std::string> args;
        const char *command;
    } cases[] = {
        {"05", "001", {"set-id", "7"}, "A00C1234567807"},
        {"07", "001", {"set-id", "7"}, "A00C1234567807"},
        // ID 00 leaves the bar at 1 and pnID at "00": asked for 1, the reader must get 01.
        {"00", "001", {"set-id", "1"}, "A00C1234567801"},
        {"05", "120", {"set-mode", "--wiegand", "34"}, "A00A110"},
        {"05", "120", {"set-mode", "--output", "wiegand"}, "A00A020"},
        {"05", "001", {"set-line-settings", "115200,e,8,1"}, "A00EB"},
        {"05", "001", {"preset", "wiegand42"}, "A00A021"},
    };
    // A fresh rig and model for each case, with the reported ID and mode set before the run reads
    // them.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        CliRig rig;
        ReaderModel model;
        model.id = c.readerId;
        model.mode = c.mode;
        rig.addReader(3, model);
        EXPECT_EQ(rig.run(c.args), 0) << rig.notes;
        EXPECT_EQ(rig.sent(c.command), 1);
        EXPECT_EQ(rig.store.saves, 0);
    }
}

// An interrupt that is always pending ends the run with kExitInterrupted before the set-ID command
// is ever sent.
TEST(Runner, AnInterruptOutsideTheCardLoopEndsTheRunWithoutTheReader)
{
    CliRig rig;
    rig.addReader(3);
    rig.interruptWhen = [] { return true; };
    EXPECT_EQ(rig.run({"set-id", "7"}), cli::kExitInterrupted);
    EXPECT_EQ(rig.sent("A00C1234567807"), 0);

    // The exchange in hand ends at the interrupt: the candidate's second try is not sent and
    // no further port is opened.
    CliRig sweep;
    sweep.stored.portNumber = 0;
    for (int port = 1; port <= 16; ++port)
        sweep.bank.addPort(port);
    // The first check comes before any port is opened, so returning true on the second check lands
    // in the first exchange: one A00B sent and one port opened out of the 16.
    int pumps = 0; // the first pump comes before any port is opened
    sweep.interruptWhen = [&pumps] { return ++pumps == 2; };
    EXPECT_EQ(sweep.run({"scan", "--all-line-settings"}), cli::kExitInterrupted);
    EXPECT_EQ(sweep.sent("A00B"), 1);
    EXPECT_EQ(std::count_if(sweep.bank.log.begin(), sweep.bank.log.end(),
                            [](const std::string &e) { return e.rfind("open ", 0) == 0; }),
              1);
}

// Poll counts and statuses: an interrupt after poll 2 leaves 2 polls and 130, one after poll 1
// with --count 5 leaves 1, and --count 3 with no interrupt ends after exactly 3 polls with 0.
TEST(Runner, ReadCardsStopsAtItsCountOrAtOnceOnAnInterrupt)
{
    const struct {
        std::vector<std::string> args;
        // Poll numbers start at 1, so 0 never arms the interrupt.
        int interruptAfterPoll; // 0: none
        int polls;
        int status;
    } cases[] = {
        // An interrupt ends the loop where it is, with no poll after it and status 130.
        {{"read-cards", "--every-poll"}, 2, 2, cli::kExitInterrupted},
        {{"read-cards", "--every-poll", "--count", "5"}, 1, 1, cli::kExitInterrupted},
        {{"read-cards", "--every-poll", "--count", "3"}, 0, 3, 0}, // no poll after the last card
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.polls);
        CliRig rig;
        rig.addReader(3);
        rig.card = "00BC614E";
        bool armed = false;
        // The hook arms the interrupt on the chosen poll, and std::exchange hands it to the
        // runner's next check only once, so the loop stops right after that poll.
        rig.onPoll = [&](int poll) { armed = poll == c.interruptAfterPoll; };
        rig.interruptWhen = [&] { return std::exchange(armed, false); };
        EXPECT_EQ(rig.run(c.args), c.status) << rig.notes;
        EXPECT_EQ(rig.polls, c.polls);
        const std::vector<std::string> lines = rig.lines();
        // Allows at most one poll more than printed lines, the poll the interrupt cut short.
        EXPECT_GE(lines.size() + 1, static_cast<std::size_t>(c.polls));
        // 0x00BC614E is 12345678 in decimal, which is why every line shows 0012345678.
        EXPECT_EQ(lines,
                  std::vector<std::string>(lines.size(), "Card ID : 0012345678  00BC614E(H)"));
    }

    // Without --every-poll, a card is shown when it is presented: after a poll without it, or
    // when another one takes its place; --count counts presentations.
    const std::optional<std::string> kA = "00BC614E", kB = "0000ABCD";
    // Traced per poll: without --every-poll, A shows at poll 1, comes back after the empty poll 3
    // at poll 4, and B replaces it at poll 6, giving 6 polls and a, a, b; with --every-poll, polls
    // 1, 2 and 4 show A, so the run stops after 4 polls.
    const std::vector<std::optional<std::string>> held = {kA, kA, {}, kA, kA, kB, kB, kB, kB};
    for (bool everyPoll : {false, true}) {
        SCOPED_TRACE(everyPoll);
        CliRig rig;
        rig.addReader(3);
        // held.at throws after 9 polls, so a loop that ignored --count would fail loudly here.
        rig.onPoll = [&](int poll) { rig.card = held.at(static_cast<std::size_t>(poll - 1)); };
        std::vector<std::string> args = {"read-cards", "--count", "3"};
        if (everyPoll)
            args.push_back("--every-poll");
        EXPECT_EQ(rig.run(args), 0) << rig.notes;
        EXPECT_EQ(rig.polls, everyPoll ? 4 : 6);
        const std::string a = "Card ID : 0012345678  00BC614E(H)";
        // 0x0000ABCD is 43981 in decimal.
        const std::string b = "Card ID : 0000043981  0000ABCD(H)";
        const std::vector<std::string> expected =
            everyPoll ? std::vector<std::string>{a, a, a} : std::vector<std::string>{a, a, b};
        EXPECT_EQ(rig.lines(), expected);
    }

    // Writes to /dev/full fail, so the first card cannot be printed; the run must stop after one
    // poll and still exit 0.
    CliRig piped;
    piped.addReader(3);
    piped.card = "00BC614E";
    piped.output = std::fopen("/dev/full", "w");
    ASSERT_NE(piped.output, nullptr);
    EXPECT_EQ(piped.run({"read-cards"}), 0);
    EXPECT_EQ(piped.polls, 1) << "a card that cannot be written stops the loop";
    std::fclose(piped.output);
}

// Each case runs twice on fresh rigs, plain and reskinned, and status, printed lines and notes
// must be identical; the "~" on the recorded message proves the reskinned panels were really in
// use.
TEST(Runner, ReportsTheSameWhateverTheViewSoundsOrShows)
{
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::function<void(CliRig &)> setUp;
    } cases[] = {
        {"scan", {"scan", "--json"}, [](CliRig &r) { r.addReader(3); }},
        {"scan, plain", {"scan"}, [](CliRig &r) { r.addReader(3); }},
        {"set-id", {"set-id", "7", "--json"}, [](CliRig &r) { r.addReader(3); }},
        {"cards",
         {"read-cards", "--count", "2", "--every-poll", "--json"},
         [](CliRig &r) {
             r.addReader(3);
             r.card = "00BC614E";
         }},
        {"cards, plain",
         {"read-cards", "--count", "1"},
         [](CliRig &r) {
             r.addReader(3);
             r.card = "0000ABCD";
         }},
        {"silent reader", {"set-id", "7", "--json"}, [](CliRig &r) { r.bank.addPort(3); }},
        {"busy port",
         {"scan", "--json"},
         [](CliRig &r) {
             r.stored.portNumber = 0;
             r.addBusy(2, PortError::Busy);
         }},
        {"polls unanswered",
         {"read-cards", "--json"},
         [](CliRig &r) {
             r.addReader(3);
             r.onPoll = [&r](int) { r.pollsAnswered = false; };
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CliRig plain;
        c.setUp(plain);
        const int plainStatus = plain.run(c.args);

        CliRig reskinned;
        c.setUp(reskinned);
        Reskin view;
        reskinned.reskinned = &view;
        EXPECT_EQ(reskinned.run(c.args), plainStatus);
        EXPECT_EQ(reskinned.lines(), plain.lines());
        EXPECT_EQ(reskinned.notes, plain.notes);
        EXPECT_EQ(view.message.substr(0, 1), "~") << "the view was in use";
    }
}

// On a parse error the failure is recorded and the object returned is empty, so later value checks
// on it fail as well.
QJsonObject parsed(const std::string &line)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
    return doc.object();
}

// Serial numbers and versions from the reader are printed with their control bytes replaced in
// text mode, and escaped the same way in JSON by scan and by provision.
TEST(Runner, ReaderBytesNeverReachTheTerminalRawAndJsonStaysValid)
{
    ReaderModel hostile;
    hostile.serial = "12\x1B[2J78"; // a terminal command in the serial number
    hostile.mode = "120";
    CliRig text;
    text.addReader(3, hostile);
    EXPECT_EQ(text.run({"scan"}), 0);
    // The escape byte is shown as U+FFFD, and the harmless characters around it stay as they are.
    EXPECT_EQ(text.lines().at(1), "S/N : 12\uFFFD[2J78");
    // Mode "120" from the reader is printed on the sixth line as shown.
    EXPECT_EQ(text.lines().at(5), "RS485, Wiegand 42, RS485 24");

    // scan and provision give the same reader's serial number and version alike in JSON, as
    // the report writes them, so that a script can match them.
    hostile.version = "\xE2\x80\xAE"
                      "A\\B\x7F"
                      "1";
    // The version's bytes come out in JSON as \xNN escapes with the backslash doubled, as the
    // expected text below spells out.
    CliRig scan;
    scan.addReader(3, hostile);
    EXPECT_EQ(scan.run({"--json", "scan"}), 0);
    CliRig provision;
    provision.addReader(3, hostile);
    // The run is interrupted as soon as anything has been printed, so it ends after its first
    // reader event; its status is not checked.
    provision.interruptWhen = [&provision] { return !provision.lines().empty(); };
    provision.run({"--json", "provision", "--ids", "1-1"});
    ASSERT_FALSE(provision.lines().empty());
    const QJsonObject scanned = parsed(scan.lines().at(0));
    const QJsonObject provisioned = parsed(provision.lines().at(0));
    EXPECT_EQ(provisioned.value("event").toString(), "reader");
    for (const char *key : {"serialNumber", "version"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(provisioned.value(key), scanned.value(key));
    }
    // The scanned serial must equal report::reportSerial of the raw serial, the form the report
    // uses.
    EXPECT_EQ(scanned.value("serialNumber").toString().toStdString(),
              report::reportSerial(hostile.serial));
    EXPECT_EQ(scanned.value("version").toString().toStdString(), "\\xE2\\x80\\xAEA\\\\B\\x7F1");

    CliRig cards;
    cards.addReader(3);
    // 0xFFFFFFFF read as a signed 32-bit value is -1, so both the decimal field and the message
    // show -1.
    cards.card = "FFFFFFFF";
    EXPECT_EQ(cards.run({"--json", "read-cards", "--count", "1"}), 0);
    const QJsonObject card = parsed(cards.lines().at(0));
    EXPECT_EQ(card.value("decimal").toInt(), -1);
    EXPECT_EQ(card.value("message").toString(), "Card ID : -000000001  FFFFFFFF(H)");
    // The line after the card must carry message as an explicit JSON null; a missing key would
    // give an undefined QJsonValue, for which isNull is false.
    EXPECT_TRUE(parsed(cards.lines().at(1)).value("message").isNull());
}

// A reader on the bench at port 3 that takes a set-ID meant for its serial number, and
// acknowledges it at once, late, or never.
struct BenchReader {
    // OnTime answers at once, Late answers 150 ms after the set-ID with silence at first, and Lost
    // never answers.
    enum class Ack { OnTime, Late, Lost };
    ReaderModel model;
    Ack ack = Ack::OnTime;

    // Only set-ID commands at the model's line setting are intercepted; a serial that does not
    // match gets silence, and a matching one makes the reader take the ID from the last two
    // characters; the handler keeps this and rig, so both must outlive the run.
    void plugInto(CliRig &rig)
    {
        rig.bank.addPort(3, [this, &rig](int, const std::string &line, const std::string &cmd) {
            // rfind with position 0 is a prefix test on "A00C".
            if (cmd.rfind("A00C", 0) != 0 || line != model.lineSettings)
                return model.answer(line, cmd);
            if (cmd.substr(4, 8) != model.serial)
                return Answer::silence(); // meant for another reader
            model.id = cmd.substr(12);
            if (ack == Ack::Late)
                rig.bank.inputIn(link::replyFrame("K"), 150);
            return ack == Ack::OnTime ? model.answer(line, cmd) : Answer::silence();
        });
    }
};

// The report's rows (header left out) for a serial number: its ID after and outcome each.
std::vector<std::pair<std::string, std::string>> rowsOf(const std::string &path,
                                                        const std::string &serial)
{
    // Only rows with 10 fields whose third field is the serial count; the sixth field is the ID
    // after and the tenth the outcome, matching the order csvLine is given below, for example "02"
    // and "pending".
    std::vector<std::pair<std::string, std::string>> rows;
    for (const std::vector<std::string> &row : report::parseCsv(readFile(path))) {
        if (row.size() == 10 && row[2] == serial)
            rows.emplace_back(row[5], row[9]);
    }
    return rows;
}

// In every case the reader takes ID 02 and the report must show a pending row and then a final one
// for it; the status is 130 because the hook interrupts once a line is printed.
TEST(Runner, ProvisionHoldsAnIdWhoseAcknowledgementWasLostLateOrInterrupted)
{
    const struct {
        const char *what;
        BenchReader::Ack ack;
        bool interrupt; // Ctrl-C once the set-ID is on the line
        const char *outcome;
        int status;
    } cases[] = {
        {"lost", BenchReader::Ack::Lost, false, "ok", 130},
        {"150 ms late", BenchReader::Ack::Late, false, "ok", 130},
        {"interrupted while awaited", BenchReader::Ack::Lost, true, "interrupted", 130},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir folder("kt-report");
        const std::string path = folder.file("site.csv");
        CliRig rig;
        BenchReader reader{{}, c.ack};
        reader.model.id = "01";
        reader.plugInto(rig);
        const bool interrupt = c.interrupt;
        // The interrupt comes once something is printed, or, for the interrupted case, as soon as
        // any set-ID command is in the sent list.
        rig.interruptWhen = [&rig, interrupt] {
            const bool setSent =
                std::any_of(rig.bank.commands.begin(), rig.bank.commands.end(),
                            [](const std::string &cmd) { return cmd.rfind("A00C", 0) == 0; });
            return !rig.lines().empty() || (interrupt && setSent);
        };
        EXPECT_EQ(rig.run({"provision", "--ids", "2-3", "--report", path}), c.status);
        EXPECT_EQ(reader.model.id, "02");
        const auto rows = rowsOf(path, "12345678");
        ASSERT_EQ(rows.size(), 2u) << readFile(path);
        EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"02", "pending"}));
        EXPECT_EQ(rows[1], (std::pair<std::string, std::string>{"02", c.outcome}));

        // The next run on the report gives the next reader the ID after.
        CliRig next;
        BenchReader other;
        other.model.serial = "87654321";
        other.plugInto(next);
        next.interruptWhen = [&next] { return !next.lines().empty(); };
        next.run({"provision", "--ids", "2-3", "--report", path});
        EXPECT_EQ(other.model.id, "03");
    }

    // Swapped between its read and the set-ID: the new reader is sent no set meant for the
    // one read.
    CliRig swapped;
    BenchReader reader;
    reader.plugInto(swapped);
    bool read = false; // the mode query ends the read
    // The mode query marks the end of the read; the first A00B frame after it swaps the serial, so
    // the set-ID step finds a different reader than the one read.
    swapped.bank.onFrame([&](std::string_view frame) {
        read = read || frame.find("A00A") != std::string_view::npos;
        if (read && frame.find("A00B") != std::string_view::npos)
            reader.model.serial = "87654321";
    });
    swapped.interruptWhen = [&swapped] { return !swapped.lines().empty(); };
    swapped.run({"provision", "--ids", "2-3"});
    // Neither serial gets a set-ID, so the reader keeps ID 05 and the printed line ends with
    // "failed: reader changed".
    EXPECT_EQ(swapped.sent("A00C1234567802"), 0);
    EXPECT_EQ(swapped.sent("A00C8765432102"), 0);
    EXPECT_EQ(reader.model.id, "05");
    ASSERT_FALSE(swapped.lines().empty());
    EXPECT_EQ(swapped.lines()[0],
              "12345678: ID 02 (was 05), mode 001, 19200,e,8,1: failed: reader changed");
}

TEST(Runner, ProvisionTakesNoLateReplyForAnAcknowledgement)
{
    // A reader that acknowledges its set-ID so late, having taken the ID or kept its own:
    // the run says ok only for an ID the reader has, holds an ID the reader took, and lets go
    // of one it did not.
    for (const bool takes : {true, false}) {
        // Each delay is run with the reader taking the ID and with it keeping its own, and the
        // acknowledgement is queued that many milliseconds late.
        for (const std::uint32_t delayMs : {150u, 235u, 250u, 300u, 400u}) {
            SCOPED_TRACE(std::to_string(delayMs) + " ms late, " + (takes ? "taken" : "kept"));
            const TempDir folder("kt-report");
            const std::string path = folder.file("site.csv");
            CliRig rig;
            ReaderModel model;
            model.id = "01";
            rig.bank.addPort(3, [&](int, const std::string &line, const std::string &cmd) {
                // 14 characters is "A00C" plus the 8-digit serial plus the two-digit ID.
                if (cmd.size() != 14 || cmd.rfind("A00C" + model.serial, 0) != 0)
                    return model.answer(line, cmd);
                if (takes)
                    model.id = cmd.substr(12);
                rig.bank.inputIn(model.answer(line, cmd).bytes, delayMs);
                return Answer::silence();
            });
            rig.interruptWhen = [&rig] { return !rig.lines().empty(); };
            rig.run({"provision", "--ids", "2-3", "--report", path});
            EXPECT_EQ(model.id, takes ? "02" : "01");
            const auto rows = rowsOf(path, model.serial);
            ASSERT_FALSE(rows.empty());
            // The last row says ok only when the reader really took the ID, and reopening the
            // report must show the serial held, finished or reserved, in exactly those cases.
            EXPECT_EQ(rows.back().second == "ok", takes) << readFile(path);
            report::Report reopened;
            const report::ReportResult opened = reopened.open(path);
            ASSERT_TRUE(opened) << opened.problem;
            const bool held = reopened.finished().count(model.serial) != 0
                              || reopened.reserved().count(model.serial) != 0;
            EXPECT_EQ(held, takes) << readFile(path);
        }
    }
}

// Whatever ends a provision run, its last printed line is a JSON outcome whose status, end and ok
// fields agree with the exit status; for example, a report that already gives 02 and 03 ends with
// 5 and "nothing to give".
TEST(Runner, ProvisionEndsWithAnOutcomeOnEveryPath)
{
    const TempDir folder("kt-report");
    const std::string header = std::string(report::kReportHeader) + "\n";
    const std::string given = header + "t,COM3,AAAAAAAA,v,01,02,001,001,x,ok\n"
                              + "t,COM3,BBBBBBBB,v,01,03,001,001,x,ok\n";
    // The pending row of the reader below, as long as the run writes it.
    const std::size_t pendingRow =
        report::csvLine({std::string(25, '0'), 3, "12345678", "03.20-01", "05", "02", "001", "001",
                         "19200,e,8,1", "pending"})
            .size()
        + 1;
    const struct {
        const char *what;
        // "/" makes the path the folder itself, which the run refuses to use as a report.
        std::string report; // the file's text before; none: no --report
        bool busy;
        bool interrupt;
        // Unset leaves the file size unlimited; 0 makes even the pending row fail.
        std::optional<std::size_t> room; // bytes the report may still grow by
        int status;
        const char *end;
        const char *note;
    } cases[] = {
        {"all given", header, false, false, {}, 0, "all given", ""},
        {"no report", "", false, false, {}, 0, "all given", "remembers nothing after it ends"},
        {"report refused", "/", false, false, {}, 2, "report refused", "is a folder"},
        {"port busy", header, true, false, {}, 3, "port", "held by another program"},
        {"interrupted", header, false, true, {}, 130, "interrupted", "interrupted"},
        {"every ID given before",
         given,
         false,
         false,
         {},
         5,
         "nothing to give",
         "every ID of 2-3 is already given"},
        {"disk full before the set-ID", header, false, false, 0, 1, "report not written",
         "nothing was sent to reader 12345678, which keeps ID 05"},
        {"disk full after the set-ID", header, false, false, pendingRow, 1, "report not written",
         "reader 12345678 ended ok with ID 02, which its row in"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one folder, so the file from the case before is removed first.
        const std::string path = c.report == "/" ? folder.str() : folder.file("site.csv");
        std::filesystem::remove(folder.file("site.csv"));
        if (!c.report.empty() && c.report != "/")
            writeFile(path, c.report);
        CliRig rig;
        BenchReader reader;
        if (c.busy)
            rig.addBusy(3, PortError::Busy);
        else
            reader.plugInto(rig);
        const bool interrupt = c.interrupt;
        // The interrupt comes only after some command has reached the line.
        rig.interruptWhen = [&rig, interrupt] { return interrupt && !rig.bank.commands.empty(); };
        // The case that expects status 5 asks for 2-3, both already given in its report; the
        // others ask for 2 alone.
        std::vector<std::string> args{"--json", "provision", "--ids", c.status == 5 ? "2-3" : "2"};
        if (!c.report.empty()) {
            args.push_back("--report");
            args.push_back(path);
        }
        // A report that may grow by so many bytes more, as a full disk leaves it.
        rlimit before{};
        ::getrlimit(RLIMIT_FSIZE, &before);
        // Past RLIMIT_FSIZE, a write raises SIGXFSZ, which by default ends the process; ignoring
        // it makes the write fail instead, and both the limit and the handler are put back after
        // the run.
        const auto sigxfsz = std::signal(SIGXFSZ, SIG_IGN);
        if (c.room) {
            // The limit is the report's starting size plus the room, and the hard limit is kept as
            // it was.
            const rlimit room{static_cast<rlim_t>(c.report.size() + *c.room), before.rlim_max};
            ::setrlimit(RLIMIT_FSIZE, &room);
        }
        const int status = rig.run(args);
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, sigxfsz);

        EXPECT_EQ(status, c.status);
        ASSERT_FALSE(rig.lines().empty());
        const QJsonObject outcome = parsed(rig.lines().back());
        EXPECT_EQ(outcome.value("event").toString(), "outcome");
        EXPECT_EQ(outcome.value("command").toString(), "provision");
        EXPECT_EQ(outcome.value("end").toString(), c.end);
        EXPECT_EQ(outcome.value("status").toInt(), c.status);
        EXPECT_EQ(outcome.value("ok").toBool(), c.status == 0);
        EXPECT_NE(rig.notes.find(c.note), std::string::npos) << rig.notes;
        // The disk-full cases must not claim an interrupt; with no room the set-ID is never sent
        // and nothing is held, and with room for the pending row it is sent once and 12345678
        // stays reserved with ID 2.
        if (c.room) {
            EXPECT_EQ(rig.notes.find("interrupted"), std::string::npos) << "nobody interrupted";
            EXPECT_EQ(outcome.value("checkSerialNumber").toString(), "12345678");
            EXPECT_EQ(rig.sent("A00C1234567802"), *c.room == 0 ? 0 : 1);
            report::Report reopened;
            const report::ReportResult opened = reopened.open(path);
            ASSERT_TRUE(opened) << opened.problem;
            const std::map<std::string, int> held =
                *c.room == 0 ? std::map<std::string, int>{}
                             : std::map<std::string, int>{{"12345678", 2}};
            EXPECT_EQ(reopened.reserved(), held) << "held by its pending row";
        }
        // Every ID was already given, so the run must end before sending anything to the reader.
        if (c.status == 5) {
            EXPECT_TRUE(rig.bank.commands.empty()) << "nothing was sent";
        }
    }
}

TEST(Runner, ProvisionStopsBeforeTheNextReaderOnceTheReportIsReplaced)
{
    // An editor saves the report (a new file renamed over it) between two readers, or while
    // the set-ID of one is on the line.
    for (const bool midReader : {false, true}) {
        SCOPED_TRACE(midReader ? "during a reader" : "between two readers");
        const TempDir folder("kt-report");
        // A name with a terminal's control sequence in it, and a last row cut off by a crash.
        const std::string path = folder.file("site\x1b[2J.csv");
        writeFile(path, std::string(report::kReportHeader) + "\nt,COM3,AAAAAAAA,v,01,04");
        CliRig rig;
        BenchReader reader;
        reader.plugInto(rig);
        const std::string edited = std::string(report::kReportHeader) + "\nedited by hand\n";
        bool saved = false;
        // The save writes a new file and renames it over the report, so the run's open report is
        // no longer the file at path.
        const auto save = [&] {
            writeFile(path + ".new", edited);
            std::filesystem::rename(path + ".new", path);
            saved = true;
        };
        if (midReader) {
            // In the mid-reader pass, the first frame carrying a set-ID makes the save happen
            // while that set-ID is on the line.
            rig.bank.onFrame([&](std::string_view frame) {
                if (!saved && frame.find("A00C") != std::string_view::npos)
                    save();
            });
        }
        // Once the first reader is done, the next is plugged in at once.
        rig.interruptWhen = [&] {
            const std::vector<std::string> lines = rig.lines();
            const bool done = std::any_of(lines.begin(), lines.end(), [](const std::string &line) {
                return parsed(line).value("event").toString() == "reader";
            });
            if (done && reader.model.serial == "12345678") {
                if (!saved)
                    save();
                reader.model.serial = "87654321";
            }
            return false;
        };
        // Status 1: the first reader gets 02 exactly once, and the next reader is never sent a
        // set-ID.
        EXPECT_EQ(rig.run({"--json", "provision", "--ids", "2-3", "--report", path}), 1);
        EXPECT_EQ(rig.sent("A00C1234567802"), 1);
        EXPECT_EQ(rig.sent("A00C8765432103"), 0) << "nothing is sent to the next reader";
        EXPECT_EQ(rig.notes.find("interrupted"), std::string::npos) << rig.notes;

        // What the report left out is shown first, its text as foreign text.
        const std::vector<std::string> lines = rig.lines();
        ASSERT_GE(lines.size(), 3u);
        const QJsonObject warning = parsed(lines.front());
        EXPECT_EQ(warning.value("event").toString(), "warning");
        EXPECT_NE(warning.value("message").toString().indexOf(", line 2: the last row was cut off"),
                  -1);
        const std::size_t cutOff = rig.notes.find("the last row was cut off");
        ASSERT_NE(cutOff, std::string::npos) << rig.notes;
        // With no newline before cutOff, rfind gives npos, and npos + 1 wraps to 0, the start of
        // notes.
        const std::size_t lineStart = rig.notes.rfind('\n', cutOff) + 1; // npos + 1: the first
        // The note naming the report must not carry the escape byte from the file name raw.
        EXPECT_EQ(rig.notes.substr(lineStart, cutOff - lineStart).find('\x1b'), std::string::npos);

        // The editor's file is left as it is; the run's rows are in the copy the message names,
        // and the next reader was not even read.
        EXPECT_EQ(readFile(path), edited);
        const QJsonObject outcome = parsed(lines.back());
        EXPECT_EQ(outcome.value("event").toString(), "outcome");
        EXPECT_EQ(outcome.value("end").toString(), "report replaced");
        EXPECT_EQ(outcome.value("status").toInt(), 1);
        EXPECT_EQ(outcome.value("checkSerialNumber").toString(), midReader ? "12345678" : "");
        const std::string message = outcome.value("message").toString().toStdString();
        std::string copy;
        // The last matching entry in the folder is taken as the copy.
        for (const auto &entry : std::filesystem::directory_iterator(folder.str())) {
            if (entry.path().string().rfind(path + ".saved-", 0) == 0)
                copy = entry.path().string();
        }
        ASSERT_FALSE(copy.empty());
        EXPECT_NE(message.find(copy.substr(copy.rfind(".saved-"))), std::string::npos) << message;
        // The copy holds both rows of the first reader, ending 02 ok, and no row for the second
        // reader.
        const auto rows = rowsOf(copy, "12345678");
        ASSERT_EQ(rows.size(), 2u) << readFile(copy);
        EXPECT_EQ(rows.back(), (std::pair<std::string, std::string>{"02", "ok"}));
        EXPECT_TRUE(rowsOf(copy, "87654321").empty()) << readFile(copy);
        EXPECT_NE(message.find("no more readers"), std::string::npos) << message;
    }
}

// Advice names the port as COM plus its number, adds the device in parentheses when there is one,
// and names the holding process when its id is known; with no device only "COM40: no such port" is
// left.
TEST(DescribeFailure, NamesTheHolderAndAPortWithoutDevice)
{
    EXPECT_EQ(link::OpenError({PortError::Busy, 4, "/dev/ttyS3", 4242, {}, "busy"}).advice(),
              "COM4 (/dev/ttyS3) is held by another program (process 4242); close that program "
              "and try again.");
    EXPECT_EQ(link::OpenError({PortError::NoSuchDevice, 40, "", 0, {}, ""}).advice(),
              "COM40: no such port");
    // For a shared line the given detail text is used, and the advice adds that the search sent
    // nothing there.
    EXPECT_EQ(
        link::OpenError(
            {PortError::Shared, 1, "/dev/ttyS0", 0, {}, "passed by, the kernel's console is on it"})
            .advice(),
        "COM1 (/dev/ttyS0): passed by, the kernel's console is on it; the search sent "
        "nothing there.");
}

} // namespace
} // namespace kt::test
