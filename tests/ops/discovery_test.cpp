/*
 * Tests the reader scan, ops::scanReader and btnScanClick, through the Rig fixture. A scan first
 * tries the stored port, or the port its stored converter moved to, then sweeps ports 1 to 16 over
 * the line settings, sending the A00B identity query to each candidate. A reader that answers is
 * then read for version (A00V) and mode (A00A), and the lists, ID bar and panels are set from its
 * answers. Tests check the recorded window events, the candidates the view heard, the commands
 * sent, the Result, and what the settings and the store kept.
 */
#include "ops_fixture.h"

#include <set>

namespace kt::test
{
namespace
{

// Spelled out here so that a change of the list's order shows up as a changed sweep.
const std::vector<std::string> kLines = {
    "4800,n,8,1",  "4800,e,8,1",  "9600,n,8,1",  "9600,e,8,1",  "19200,n,8,1",  "19200,e,8,1",
    "38400,n,8,1", "38400,e,8,1", "57600,n,8,1", "57600,e,8,1", "115200,n,8,1", "115200,e,8,1"};

// What a scan of the default reader model leaves selected; baud entry 5 is 19200,e,8,1 in kLines.
const std::map<List, int> kStartSelections = {
    {List::BaudRate, 5}, {List::Mode, 0}, {List::Wiegand, 0}, {List::RS485, 1}};

// The last n events, or all of them when fewer were recorded; the min keeps the iterator inside
// the vector.
std::vector<std::string> tail(const std::vector<std::string> &events, std::size_t n)
{
    return {events.end() - static_cast<std::ptrdiff_t>(std::min(n, events.size())), events.end()};
}

TEST(Discovery, SweepsPortsAndLineSettingsInOrder)
{
    struct Case {
        const char *name;
        bool lock;
        int storedIndex;
        std::set<int> ports;  // ports that exist; none has a reader
        const char *lockLine; // the one line setting tried per port with chkLock ticked
        std::optional<int> onlyPort = std::nullopt;
    };
    // Stored index 7 is 38400,e,8,1. Indexes 12 and -1 lie outside the twelve entries, so the lock
    // falls back to entry 5, 19200,e,8,1. A port of 0 lies outside 1 to 16, so that sweep opens
    // nothing.
    const Case cases[] = {
        {"lock ticked", true, 7, {2, 5}, "38400,e,8,1"},
        {"lock cleared", false, 7, {2}, nullptr},
        {"lock ticked, stored index above the list", true, 12, {4}, "19200,e,8,1"},
        {"lock ticked, negative stored index", true, -1, {16}, "19200,e,8,1"},
        {"one port asked for", false, 7, {2, 5}, nullptr, 5},
        {"one port asked for, outside the sweep", true, 7, {2, 5}, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.view.lockChecked = c.lock;
        r.settings = {0, "", c.storedIndex, "English"};
        for (int port : c.ports)
            r.bank.addPort(port);
        r.bank.addPort(9);
        r.bank.setBusy(9); // held by another program: left like a missing port

        // The request's second field is the negation of the lock box here, choosing one line
        // setting or all twelve. The stored port is 0, so only the sweep opens ports.
        ops::scanReader(r.ctx, {c.onlyPort, !c.lock, true});

        std::vector<std::string> expected;
        std::vector<std::pair<int, int>> tried;
        // The expected sweep. A missing or busy port shows one failed open with the first setting
        // it would try. A present port is opened once per setting tried, each recorded as a
        // candidate with its list index, and the lock's index falls back to 5 when the stored one
        // is unusable.
        for (int port = 1; port <= 16; ++port) {
            if (c.onlyPort && port != *c.onlyPort)
                continue;
            const std::string open = "open " + std::to_string(port) + " ";
            if (!c.ports.count(port)) {
                expected.push_back(open + (c.lock ? c.lockLine : kLines[0]) + " failed");
                continue;
            }
            for (std::size_t i = 0; i < (c.lock ? 1 : kLines.size()); ++i) {
                expected.push_back(open + (c.lock ? std::string(c.lockLine) : kLines[i]));
                const bool storedUsable = c.storedIndex >= 0 && c.storedIndex < 12;
                const int lockIndex = storedUsable ? c.storedIndex : 5;
                tried.emplace_back(port, c.lock ? lockIndex : static_cast<int>(i));
            }
        }
        EXPECT_EQ(r.view.starting("open "), expected);
        EXPECT_EQ(r.view.candidates, tried);
        const std::size_t candidates = tried.size();
        // No reader answers, so each candidate gets two identity queries and one scan message.
        EXPECT_EQ(r.bank.commands.size(), 2 * candidates); // two identity queries each
        EXPECT_EQ(r.view.starting("text Msg Scan COM").size(), candidates);
        // An unusable stored index is never put into the baud list.
        for (const std::string &e : r.view.starting("select BaudRate"))
            EXPECT_TRUE(e != "select BaudRate 12" && e != "select BaudRate -1") << e;
        // Nothing is found, so the stored port stays 0 and no link is saved.
        EXPECT_EQ(r.settings.portNumber, 0);
        EXPECT_EQ(r.view.count("save link"), 0);
    }
}

TEST(Discovery, EndsWithTheOutcomeOfWhatAnswered)
{
    // How a scan ends: its last events, and what it reports.
    struct Ending {
        std::vector<std::string> tail;
        ops::Outcome outcome;
        int textId;
    };
    // On success the message comes before the port closes. infoError closes first and shows its
    // message after the red lamp. notFound resets the baud list to entry 5 with no port left to
    // close.
    const Ending infoOk = {{"text Msg Get Reader Info Ok. (COM : #3)", "close 3", "busy off",
                            "lamp Comm Yellow", "beep 1000 300", "cursor Default"},
                           ops::Outcome::Ok,
                           text::ids::kTextInfoOk};
    const Ending infoError = {{"close 3", "busy off", "lamp Comm Red",
                               "text Msg Get Reader Info Error. (COM : #3)", "beep 300 300",
                               "cursor Default"},
                              ops::Outcome::ReaderFailed,
                              text::ids::kTextInfoError};
    const Ending notFound = {{"busy off", "lamp Comm Red", "select BaudRate 5",
                              "text Msg Reader Not Find", "beep 300 300", "cursor Default"},
                             ops::Outcome::ReaderNotFound,
                             text::ids::kTextReaderNotFind};
    // Shown as any other miss, but reported as the port it is.
    Ending portMissing = notFound;
    portMissing.outcome = ops::Outcome::PortNotOpened;
    struct Case {
        const char *name;
        int storedPort;
        ReaderScript reader; // behind port 3
        bool lock;
        Ending ending;
        bool saved;
        bool readerFound;
        bool save = true; // what the request asks
    };
    // A reader that answers only the identity query, at 9600,e,8,1, which is entry 3 of kLines.
    // Its silent version query makes the info read fail after the sweep found it.
    ReaderModel at9600;
    at9600.lineSettings = "9600,e,8,1";
    const ReaderScript identityOnly = [&](int, const std::string &line, const std::string &cmd) {
        return cmd == "A00B" ? at9600.answer(line, cmd) : Answer::silence();
    };
    // Found on stored port 3, the reader is not saved, since that port is already stored. Found by
    // the sweep, it is saved even though its info read failed. With the empty script port 3 opens
    // but nothing answers. Stored port 4 does not exist, so that miss is reported as
    // PortNotOpened.
    const Case cases[] = {
        {"found on the stored port", 3, ReaderModel{}.script(), true, infoOk, false, true},
        {"found by the sweep, info read fails", 0, identityOnly, false, infoError, true, false},
        // Found where it was searched for, kept for the run, not saved.
        {"found by the sweep, no save asked for", 0, identityOnly, false, infoError, false, false,
         false},
        {"not found", 3, {}, true, notFound, false, false},
        {"stored port missing, none found", 4, {}, true, portMissing, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.view.lockChecked = c.lock;
        r.state.readerFound = true; // every scan clears it first
        r.settings = {c.storedPort, "19200,e,8,1", 5, "English"};
        r.bank.addPort(3, c.reader);

        const ops::Result result = ops::scanReader(r.ctx, {std::nullopt, !c.lock, c.save});

        EXPECT_EQ(tail(r.view.events, c.ending.tail.size()), c.ending.tail) << r.view.dump();
        EXPECT_EQ(r.view.count("save link"), c.saved ? 1 : 0);
        EXPECT_EQ(r.state.readerFound, c.readerFound);
        EXPECT_EQ(result.outcome, c.ending.outcome);
        EXPECT_EQ(result.textId, c.ending.textId);
        EXPECT_EQ(result.message, r.view.panels[Panel::Msg]);
        EXPECT_EQ(result.saved, c.saved);
        EXPECT_EQ(result.reader.has_value(), c.readerFound);
        // A sweep's find replaces port, line text and index in the settings whether or not it is
        // saved. In every other case the stored ones stay.
        const settings::AppSettings expected =
            c.saved || !c.save ? settings::AppSettings{3, "9600,e,8,1", 3, "English"}
                               : settings::AppSettings{c.storedPort, "19200,e,8,1", 5, "English"};
        EXPECT_EQ(r.settings.portNumber, expected.portNumber);
        EXPECT_EQ(r.settings.lineSettingsText.text(), expected.lineSettingsText.text());
        EXPECT_EQ(r.settings.lineSettingsIndex, expected.lineSettingsIndex);
    }
}

TEST(Discovery, PreparesThenReadsTheInfoInItsOrder)
{
    Rig r;
    r.bank.addPort(3, ReaderModel{}.script());
    btnScanClick(r.ctx);

    // The preparation before any reply is used: hourglass, busy, placeholder panels, a pump of the
    // window's events and the baud list at entry 5. Then come one identity query on port 3 and its
    // close.
    const std::vector<std::string> start = {"cursor Hourglass",
                                            "busy on",
                                            "text Msg Scan Reader ....",
                                            "text Serial S/N : ________",
                                            "text Version VER : __.__-__",
                                            "text ID __",
                                            "pump",
                                            "select BaudRate 5",
                                            "open 3 19200,e,8,1",
                                            "text Msg Scan COM : #3",
                                            "send 3 A00B",
                                            "close 3"};
    EXPECT_EQ(std::vector<std::string>(r.view.events.begin(), r.view.events.begin() + 12), start);
    // After the identity the ID is shown and the bar moved. The port is then reopened for the
    // version and mode queries, with 100 ms waits around the version query, before the lists are
    // set and the port closes.
    EXPECT_TRUE(r.view.inOrder(
        {"close 3", "select BaudRate 5", "text Serial S/N : 12345678", "text ID 05", "id 5",
         "open 3 19200,e,8,1", "wait 100", "send 3 A00V", "wait 100", "text Version VER : 03.20-01",
         "send 3 A00A", "select Mode 0", "select Wiegand 0", "select RS485 1",
         "text Msg Get Reader Info Ok. (COM : #3)", "close 3", "busy off"}))
        << r.view.dump();
    EXPECT_EQ(r.view.idPosition, 5);
    EXPECT_EQ(r.view.panels[Panel::ID], "05");
}

TEST(Discovery, ReportsWhatTheReaderSaid)
{
    Rig r;
    ReaderModel model;
    model.id = "42";
    model.serial = "87654321";
    model.version = "01.02-03";
    model.mode = "127"; // 7: a format the list does not have
    r.bank.addPort(3, model.script());

    const ops::Result result = btnScanClick(r.ctx);

    ASSERT_TRUE(result.reader) << r.view.dump();
    const ops::ReaderInfo &info = *result.reader;
    EXPECT_EQ(info.port, 3);
    // Entry 5, 19200,e,8,1, is the first line setting tried, and the reader answers there.
    EXPECT_EQ(info.lineSettingsIndex, 5);
    EXPECT_EQ(info.serialNumber, "87654321");
    EXPECT_EQ(info.version, "01.02-03");
    EXPECT_EQ(info.readerId, "42");
    // Each digit of the mode field is one format: 1, 2 and 7 here, with 7 reported even though the
    // list has no item for it.
    EXPECT_EQ(info.outputMode, 1);
    EXPECT_EQ(info.wiegandFormat, 2);
    EXPECT_EQ(info.rs485Format, 7);
    EXPECT_EQ(result.message, "Get Reader Info Ok. (COM : #3)");
}

TEST(Discovery, AcceptsOnlySixteenByteIdentityReplies)
{
    for (const char *serial : {"1234567", "12345678", "123456789"}) { // 15, 16, 17 bytes
        SCOPED_TRACE(serial);
        Rig r;
        ReaderModel model;
        model.serial = serial;
        r.bank.addPort(3, model.script());
        btnScanClick(r.ctx);

        // The model's serial fills the identity reply, so only the eight-digit one makes it
        // sixteen bytes.
        const bool sixteen = std::string_view(serial).size() == 8;
        EXPECT_EQ(r.state.readerFound, sixteen);
        // Three tries on the stored port, then two when the sweep comes to port 3.
        EXPECT_EQ(r.sent("A00B"), sixteen ? 1 : 5);
    }
}

TEST(Discovery, VersionAndModeQueries)
{
    struct Case {
        const char *name;
        int versionSilences; // the first n version queries get no answer
        bool modeAnswers;
        int versionQueries;
        int modeQueries;
        const char *version;
        bool readerFound;
    };
    // The version query is tried at most twice and the mode query once. A silent version skips the
    // mode query, and either failure leaves the lists as they were and the reader not found.
    const Case cases[] = {
        {"both answer", 0, true, 1, 1, "VER : 03.20-01", true},
        {"version answers at the second try", 1, true, 2, 1, "VER : 03.20-01", true},
        {"version never answers", 2, true, 2, 0, "VER : __.__-__", false},
        {"version answers, mode does not", 0, false, 1, 1, "VER : 03.20-01", false},
    };
    const std::map<List, int> before = {
        {List::BaudRate, 5}, {List::Mode, 1}, {List::Wiegand, 2}, {List::RS485, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.view.selections = before;
        int versions = 0;
        // versions counts A00V queries across the whole scan, so the first versionSilences of them
        // go unanswered; every other command gets the default model's answer.
        r.bank.addPort(3, [&](int, const std::string &line, const std::string &cmd) {
            if ((cmd == "A00V" && ++versions <= c.versionSilences)
                || (cmd == "A00A" && !c.modeAnswers))
                return Answer::silence();
            return ReaderModel{}.answer(line, cmd);
        });
        btnScanClick(r.ctx);

        EXPECT_EQ(r.sent("A00V"), c.versionQueries);
        EXPECT_EQ(r.sent("A00A"), c.modeQueries);
        EXPECT_EQ(r.view.panels[Panel::Version], c.version);
        EXPECT_EQ(r.state.readerFound, c.readerFound);
        EXPECT_EQ(r.view.selections, c.readerFound ? kStartSelections : before);
    }
}

TEST(Discovery, FieldsTheListsCannotTakeEndAsInfoError)
{
    struct Case {
        const char *id;
        const char *mode;
        bool readerFound;
        std::map<List, int> selections;
        int idPosition;
    };
    // An ID that is not two decimal digits stops the scan before the port is reopened, leaving the
    // bar where it was, 1 here, and the raw ID shown. A mode with a non-digit fails after the ID
    // was used, so the bar is at 5. Mode 139 is accepted, though Wiegand 3 and RS485 9 have no
    // list item.
    const Case cases[] = {
        {"0A", "001", false, kStartSelections, 1},
        {" 7", "001", false, kStartSelections, 1},
        {"05", "x01", false, kStartSelections, 5},
        {"05", "0x1", false, kStartSelections, 5},
        {"05", "00-", false, kStartSelections, 5},
        // Digits without a list item leave those lists without a selection.
        {"05",
         "139",
         true,
         {{List::BaudRate, 5}, {List::Mode, 1}, {List::Wiegand, -1}, {List::RS485, -1}},
         5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.id) + " / " + c.mode);
        Rig r;
        ReaderModel model;
        model.id = c.id;
        model.mode = c.mode;
        r.bank.addPort(3, model.script());
        btnScanClick(r.ctx);

        EXPECT_EQ(r.state.readerFound, c.readerFound);
        EXPECT_EQ(r.view.selections, c.selections);
        EXPECT_EQ(r.view.idPosition, c.idPosition);
        EXPECT_EQ(r.view.panels[Panel::ID], c.idPosition == 1 ? c.id : "05");
        const std::string msg =
            c.readerFound ? "Get Reader Info Ok. (COM : #3)" : "Get Reader Info Error. (COM : #3)";
        EXPECT_EQ(r.view.panels[Panel::Msg], msg);
        // The last three events differ by outcome: success ends with the yellow lamp and good
        // beep, failure with the error message and its beep.
        EXPECT_EQ(tail(r.view.events, 3),
                  (std::vector<std::string>{c.readerFound ? "lamp Comm Yellow" : "text Msg " + msg,
                                            c.readerFound ? "beep 1000 300" : "beep 300 300",
                                            "cursor Default"}));
        EXPECT_FALSE(r.view.busy);
        // A reader ID that cannot be read as a number is not worth opening the port again.
        EXPECT_EQ(r.sent("A00V"), c.idPosition == 1 ? 0 : 1);
    }
}

TEST(Discovery, ReaderIdZeroMovesTheBarToOne)
{
    // With the bar already at 1 the panel keeps the reader's 00; from 7 the bar moves to 1 and the
    // panel shows 01.
    for (const auto &[position, shown] : {std::pair{1, "00"}, std::pair{7, "01"}}) {
        SCOPED_TRACE(position);
        Rig r;
        r.view.idPosition = position;
        ReaderModel model;
        model.id = "00";
        r.bank.addPort(3, model.script());
        btnScanClick(r.ctx);
        EXPECT_EQ(r.view.idPosition, 1);
        EXPECT_EQ(r.view.panels[Panel::ID], shown);
    }
}

TEST(Discovery, StoredPortAboveSixteenIsTriedOnlyFirst)
{
    {
        Rig r;
        r.settings.portNumber = 20;
        r.bank.addPort(20);
        btnScanClick(r.ctx);
        EXPECT_EQ(r.view.starting("open 20 ").size(), 1u);
        EXPECT_EQ(r.view.starting("open ").size(), 17u); // port 20, then 1 to 16
        EXPECT_EQ(r.sent("A00B"), 3);
    }
    // With the reader on 20 the scan succeeds there, and nothing is saved since that port is
    // already stored.
    Rig r;
    r.settings.portNumber = 20;
    r.bank.addPort(20, ReaderModel{}.script());
    btnScanClick(r.ctx);
    EXPECT_EQ(r.view.panels[Panel::Msg], "Get Reader Info Ok. (COM : #20)");
    EXPECT_EQ(r.view.count("save link"), 0);
}

TEST(Discovery, StoredIndexOutOfRangeSelectsTheDefaultEntry)
{
    Rig r;
    // Index 12 is past the twelve entries, so the baud list is set to entry 5 both before the
    // identity query and after the info read.
    r.settings.lineSettingsIndex = 12;
    r.bank.addPort(3, ReaderModel{}.script());
    btnScanClick(r.ctx);
    EXPECT_TRUE(r.state.readerFound);
    EXPECT_EQ(r.view.starting("select BaudRate"),
              (std::vector<std::string>{"select BaudRate 5", "select BaudRate 5"}));
}

// The converter the reader was found on is kept with the port; when the system gives it
// another number, the stored-port try follows it there, and only where it is one converter.
TEST(Discovery, FollowsTheStoredConverterToItsNewNumber)
{
    // The stored converter's identity text: serial A1 at location 1-1.2. The cases move it to
    // 1-1.3 or give its serial to devices at other locations.
    const std::string converter = link::identityText(ftdiConverter("A1", "1-1.2"));
    struct Case {
        const char *name;
        std::map<int, link::PortDevice> devices; // the reader is behind port 6
        int firstOpen;                           // where the stored-port try went
        const char *told;                        // what the view heard; nullptr: nothing
        int storedAfter;
    };
    // In the first two cases A1 sits at 6 under another location, so the stored-port try goes to 6
    // and the view hears of it. When A1 is absent the try stays on 5, where nothing answers, and
    // the sweep finds 6. With clones two devices share A1, so the view hears both ports and
    // neither is followed.
    const Case cases[] = {
        {"moved: the stored number is another converter now",
         {{5, ftdiConverter("B2", "1-1.2")}, {6, ftdiConverter("A1", "1-1.3")}},
         6,
         "converter of 5 at 6",
         6},
        {"moved: the stored number leads nowhere",
         {{6, ftdiConverter("A1", "1-1.3")}},
         6,
         "converter of 5 at 6",
         6},
        {"not present: the stored port as before",
         {{5, ftdiConverter("B2", "1-1.2")}, {6, ftdiConverter("C3", "1-1.3")}},
         5,
         nullptr,
         6},
        {"clones sharing its serial number: neither is followed",
         {{6, ftdiConverter("A1", "2-1")}, {7, ftdiConverter("A1", "2-2")}},
         5,
         "converter of 5 at 6 7",
         6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.settings.portNumber = 5;
        r.settings.portDevice = converter;
        r.ports.devices = c.devices;
        r.bank.addPort(5);
        r.bank.addPort(6, ReaderModel{}.script());

        const ops::Result result = btnScanClick(r.ctx);

        ASSERT_FALSE(r.view.starting("open ").empty());
        EXPECT_EQ(
            r.view.starting("open ").front().rfind("open " + std::to_string(c.firstOpen) + " ", 0),
            0u)
            << r.view.dump();
        EXPECT_EQ(r.view.starting("converter ").size(), c.told ? 1u : 0u);
        if (c.told) {
            EXPECT_EQ(r.view.starting("converter ").front(), c.told);
        }
        EXPECT_TRUE(result.ok()) << r.view.dump();
        EXPECT_EQ(r.settings.portNumber, c.storedAfter);
        // Found where the converter went or by the sweep: saved, with the converter on that
        // port; a sweep that finds it on a port of no known device forgets the converter.
        EXPECT_EQ(r.store.saves, 1);
        ASSERT_TRUE(r.store.key);
        EXPECT_EQ(r.store.key->at("ScanCommNo").dword, 6u);
        EXPECT_EQ(r.store.text("ScanCommDevice"), link::identityText(r.ports.deviceOf(6)));
        ASSERT_TRUE(result.reader);
        EXPECT_EQ(result.reader->device, r.ports.deviceOf(6));
    }

    // A converter that moved with no reader behind it: the sweep goes on as without one.
    Rig r;
    r.settings.portNumber = 5;
    r.settings.portDevice = converter;
    r.ports.devices = {{7, ftdiConverter("A1", "1-1.3")}};
    r.bank.addPort(5);
    r.bank.addPort(7);
    r.bank.addPort(9, ReaderModel{}.script());
    EXPECT_TRUE(btnScanClick(r.ctx).ok());
    EXPECT_EQ(r.view.starting("open 7 ").size(), 2u) << "the follow, then the sweep";
    EXPECT_EQ(r.settings.portNumber, 9);
    EXPECT_EQ(r.store.text("ScanCommDevice"), "") << "the converter of another port was kept";
}

// Settings that never held a converter are written as before when the reader is on a port
// of no known device, and gain the converter when it is on one.
TEST(Discovery, KeepsTheConverterOnlyWhereThereIsOne)
{
    // The stored port is 0, so only the sweep finds the reader on 3. The FTDI converter at 1-4 has
    // an empty serial.
    for (const bool usb : {false, true}) {
        Rig r;
        r.settings.portNumber = 0;
        if (usb)
            r.ports.devices = {{3, ftdiConverter("", "1-4")}};
        r.bank.addPort(3, ReaderModel{}.script());
        EXPECT_TRUE(btnScanClick(r.ctx).ok());
        // With no device on 3 the check expects the fixture's "<missing>" text for ScanCommDevice
        // rather than an identity; with the converter it expects the identity text built from the
        // converter's fields.
        EXPECT_EQ(r.store.text("ScanCommDevice"),
                  usb ? "usb;vid=0403;pid=6001;interface=00;manufacturer=FTDI;product=FT232R USB "
                        "UART;location=1-4"
                      : "<missing>");
    }
}

} // namespace
} // namespace kt::test
