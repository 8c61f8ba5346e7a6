/*
 * Tests the set operations (reader ID, line settings, output mode and the five presets) against a
 * fake reader on a bank of fake ports. Each test builds a Rig or FoundRig, puts the window's
 * panels and list selections in place, runs the operation through the rig's Context, and compares
 * the commands the fake device logged, the view's event log and the returned Result. FoundRig
 * marks the reader as found and puts a scripted reader on port 3, which is the port every expected
 * open names, with the rig's line settings "19200,e,8,1". Scripts passed as lambdas decide,
 * command by command, whether the reader answers or stays silent; this is how the tests reach the
 * retry and failure paths. The Rig's destructor then checks that every open was closed.
 */
#include "ops/provision_station.h"
#include "ops_fixture.h"

#include <functional>

namespace kt::test
{
namespace
{

using Operation = std::function<ops::Result(ops::Context &)>;

// Pairs a trace name with each of the eight set operations so a test can run all of them the same
// way. The first three read the window's controls; the five lambdas each apply one fixed preset.
const std::pair<const char *, Operation> kAllEight[] = {
    {"set reader ID", btnIDClick},
    {"set line settings", btnBaudRateClick},
    {"set output mode", btnModeClick},
    {"factory W26", [](ops::Context &c) { return ops::applyPreset(c, ops::Preset::FactoryW26); }},
    {"W34", [](ops::Context &c) { return ops::applyPreset(c, ops::Preset::Wiegand34); }},
    {"W42", [](ops::Context &c) { return ops::applyPreset(c, ops::Preset::Wiegand42); }},
    {"RS485 W", [](ops::Context &c) { return ops::applyPreset(c, ops::Preset::RS485Wiegand); }},
    {"RS485 fast", [](ops::Context &c) { return ops::applyPreset(c, ops::Preset::RS485Fast); }},
};

// A rig whose scan has found the reader on port 3.
struct FoundRig : Rig {
    // The default script is ReaderModel's. Tests that need silence, refusals or changing replies
    // pass a lambda instead. It takes the port, the line settings text and the command, and
    // returns an Answer.
    FoundRig(ReaderScript reader = ReaderModel{}.script())
    {
        // Without this flag every operation is refused with "Start Scan Reader!", as
        // RefusesAllEightBeforeAScan shows.
        state.readerFound = true;
        bank.addPort(3, std::move(reader));
    }
};

// A click on a set button with the window's controls as given: the lists' selections and pnID
// (by default the placeholder it shows before an ID is known).
struct Click {
    // Either a button handler or a preset lambda; it is called with the rig's Context.
    Operation operation;
    std::map<List, int> selections;
    const char *pnID = "__";

    // Only the named lists are overwritten; the others keep whatever the fake view started with.
    // pnID is always written, so the placeholder is shown unless a case gives a value.
    ops::Result on(FoundRig &r) const
    {
        for (const auto &[list, index] : selections)
            r.view.selections[list] = index;
        r.view.panels[Panel::ID] = pnID;
        return operation(r.ctx);
    }
};

// With readerFound left false, each operation is refused before any port is opened or any command
// is sent. A preset's preparation, which would set the lists and the ID position, never runs
// either.
TEST(SetExchange, RefusesAllEightBeforeAScan)
{
    for (const auto &[name, operation] : kAllEight) {
        SCOPED_TRACE(name);
        Rig r;
        // idPosition 7 and the copy of the selections taken below let the test see whether a
        // preset's preparation ran despite the refusal.
        r.view.idPosition = 7;
        r.view.panels[Panel::ID] = "07";
        r.bank.addPort(3, ReaderModel{}.script());
        const auto selections = r.view.selections;
        const ops::Result result = operation(r.ctx);
        EXPECT_EQ(result.outcome, ops::Outcome::Refused);
        EXPECT_EQ(result.textId, text::ids::kTextStartScanReader);
        EXPECT_EQ(result.message, "Start Scan Reader!");
        // The busy cursor and the disabled window wrap the refusal. A red lamp and the 300 beep
        // mark the failure, and nothing in this sequence touches the port.
        EXPECT_EQ(r.view.events, (std::vector<std::string>{
                                     "cursor Hourglass", "enable window false", "lamp Comm Red",
                                     "text Msg Start Scan Reader!", "beep 300 300",
                                     "enable window true", "cursor Default"}));
        EXPECT_EQ(r.view.selections, selections); // the preparation has not run
        EXPECT_EQ(r.view.idPosition, 7);
    }
}

// The set ID command is A00C, then the serial, then the pnID text. The line settings command is
// A00E plus the list index as one hex digit: 10 gives A00EA and 11 gives A00EB. The mode command
// is A00A plus the Mode, Wiegand and RS485 indices: 1, 2, 0 gives A00A120.
TEST(SetExchange, ParameterCommandsSendWhatTheControlsShow)
{
    // Each shows "<what> = <shown>" while it works and "<what> Ok" at the end.
    struct Case {
        Click click;
        const char *what;
        const char *shown;
        const char *command;
    };
    const char *const id = "Set Reader ID";
    const char *const line = "Set Reader BaudRate";
    const char *const mode = "Set Reader Mode";
    const Case cases[] = {
        {{btnIDClick, {}, "07"}, id, "07", "A00C1234567807"},
        {{btnBaudRateClick, {{List::BaudRate, 0}}}, line, "4800,n,8,1", "A00E0"},
        {{btnBaudRateClick, {{List::BaudRate, 3}}}, line, "9600,e,8,1", "A00E3"},
        {{btnBaudRateClick, {{List::BaudRate, 10}}}, line, "115200,n,8,1", "A00EA"},
        {{btnBaudRateClick, {{List::BaudRate, 11}}}, line, "115200,e,8,1", "A00EB"},
        // RS485 shows the RS485 format, Wiegand the Wiegand format.
        {{btnModeClick, {{List::Mode, 1}, {List::Wiegand, 2}, {List::RS485, 0}}},
         mode,
         "RS485 24",
         "A00A120"},
        {{btnModeClick, {{List::Mode, 0}, {List::Wiegand, 1}, {List::RS485, 2}}},
         mode,
         "Wiegand 34",
         "A00A012"},
    };
    // Every case runs on a fresh FoundRig, so no selection or settings change carries over from
    // one case to the next.
    for (const Case &c : cases) {
        const std::string opening = std::string(c.what) + " = " + c.shown;
        const std::string ok = std::string(c.what) + " Ok";
        SCOPED_TRACE(opening);
        FoundRig r;
        const ops::Result result = c.click.on(r);

        EXPECT_TRUE(result.ok());
        EXPECT_EQ(result.message, ok);
        // Within one try the port opens with the rig's line settings and the identity query goes
        // out before the set command, each after a 100 ms wait. The port closes before the yellow
        // lamp and the success beep.
        EXPECT_EQ(r.view.withoutWaiting(),
                  (std::vector<std::string>{
                      "cursor Hourglass", "enable window false", "text Msg " + opening,
                      "open 3 19200,e,8,1", "wait 100", "send 3 A00B", "wait 100",
                      std::string("send 3 ") + c.command, "close 3", "lamp Comm Yellow",
                      "text Msg " + ok, "beep 1000 300", "enable window true", "cursor Default"}));
    }
}

// An operation gets two tries. Each try sends its own A00B and builds its set command from that
// try's reply, never from an earlier one. A silent identity query sends no set command in that
// try. Replies of the wrong length, or cut short by a zero byte, are treated the same way as
// silence.
TEST(SetExchange, TriesTwiceAndStartsEachTryWithItsOwnIdentity)
{
    struct Case {
        const char *name;
        std::vector<Answer> identity; // the identity replies, in turn
        bool setAnswers;              // whether the first set command is answered
        // Every command sent across both tries, in order.
        std::vector<std::string> sent;
        // The final Msg panel text; whether it ends in "Ok" also picks the expected outcome, text
        // id and lamp.
        const char *outcome;
    };
    const Answer first = Answer::reply(identityBody("05", "AAAAAAAA"));
    const Answer second = Answer::reply(identityBody("05", "BBBBBBBB"));
    const Case cases[] = {
        {"identity silent, then answered",
         {Answer::silence(), second},
         true,
         {"A00B", "A00B", "A00CBBBBBBBB07"},
         "Set Reader ID Ok"},
        {"set command unanswered in the first try",
         {first, second},
         false,
         {"A00B", "A00CAAAAAAAA07", "A00B", "A00CBBBBBBBB07"},
         "Set Reader ID Ok"},
        {"15-byte identity replies",
         {Answer::reply("B05:1234567"), Answer::reply("B05:1234567")},
         true,
         {"A00B", "A00B"},
         "Set Reader ID Error"},
        {"17-byte identity replies",
         {Answer::reply("B05:123456789"), Answer::reply("B05:123456789")},
         true,
         {"A00B", "A00B"},
         "Set Reader ID Error"},
        // A zero byte in the serial number cuts the kept reply short: nothing is built from it.
        {"serial number cut short",
         {Answer::reply(std::string("B05:1234\0"
                                    "678",
                                    12)),
          second},
         true,
         {"A00B", "A00B", "A00CBBBBBBBB07"},
         "Set Reader ID Ok"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Counts the identity queries answered so far; once the case's list runs out, the reader
        // stays silent.
        std::size_t identities = 0;
        bool setAnswered = c.setAnswers;
        FoundRig r([&](int, const std::string &, const std::string &cmd) {
            if (cmd == "A00B")
                return identities < c.identity.size() ? c.identity[identities++]
                                                      : Answer::silence();
            // The first set command gets the case's answer and every later one gets "K", so only
            // the first try can lose its set command.
            const bool answer = setAnswered;
            setAnswered = true;
            return answer ? Answer::reply("K") : Answer::silence();
        });
        r.view.panels[Panel::ID] = "07";
        const ops::Result result = btnIDClick(r.ctx);

        EXPECT_EQ(r.bank.commands, c.sent);
        const bool ok = std::string_view(c.outcome).ends_with("Ok");
        EXPECT_EQ(result.outcome, ok ? ops::Outcome::Ok : ops::Outcome::ReaderFailed);
        EXPECT_EQ(result.textId,
                  ok ? text::ids::kTextSetReaderIdOk : text::ids::kTextSetReaderIdError);
        // A failed first try shows no lamp of its own: a single lamp reports the final outcome.
        EXPECT_EQ(r.view.starting("lamp"),
                  std::vector<std::string>{ok ? "lamp Comm Yellow" : "lamp Comm Red"});
        EXPECT_EQ(r.view.starting("beep").size(), 1u);
        EXPECT_EQ(r.view.panels[Panel::Msg], c.outcome);
    }
}

// Every operation is run at each delay, against a reader that either takes or refuses set
// commands. The same lines are then run through the ReaderStation steps used for provisioning. The
// checks apply only to what succeeds, since lateness may make any step fail.
TEST(SetExchange, ALateReaderIsNeverAcknowledgedByAnotherCommandsReply)
{
    // A reader answering every frame around and past the reply deadline: what the operations
    // show is the reader's own, every set ID carries its serial number, and a set is done only
    // when the reader took it. A reader that takes no set command is never reported done.
    const ReaderModel reader;
    // These four commands are left out of the taken check; any other command sent during a
    // successful operation must appear in late.taken.
    const auto isQuery = [](const std::string &c) {
        return c == "A00B" || c == "A00V" || c == "A00A" || c == "A00F";
    };
    for (const std::uint32_t delayMs : {150u, 235u, 250u, 300u, 400u}) {
        for (const bool refusesSets : {false, true}) {
            for (const auto &[name, operation] : kAllEight) {
                SCOPED_TRACE(std::string(name) + " at " + std::to_string(delayMs) + " ms"
                             + (refusesSets ? ", sets refused" : ""));
                Rig r;
                r.bank.addPort(3);
                LateReader late{reader, delayMs, refusesSets, {}};
                late.attachTo(r.bank);
                // The scan first, as kt4500ctl runs it, then the operation on the same line.
                const ops::Result scan = ops::scanReader(r.ctx, ops::ScanRequest{3, false, false});
                // The scan may fail when the reader is late, so its fields are compared only when
                // it succeeds. The operation runs either way, because readerFound is forced below.
                if (scan.ok()) {
                    ASSERT_TRUE(scan.reader.has_value());
                    EXPECT_EQ(scan.reader->serialNumber, reader.serial);
                    EXPECT_EQ(scan.reader->readerId, reader.id);
                    EXPECT_EQ(scan.reader->version, reader.version);
                    EXPECT_EQ(scan.reader->outputMode, 0);
                    EXPECT_EQ(scan.reader->rs485Format, 1);
                }
                r.state.readerFound = true;
                r.view.panels[Panel::ID] = "42";
                // Clears the scan's commands so the checks below see only the operation's own
                // commands.
                r.bank.commands.clear();
                const ops::Result result = operation(r.ctx);
                for (const std::string &command : r.bank.commands) {
                    if (command.starts_with("A00C")) {
                        // The 8 characters after "A00C" are the serial, so this checks that no
                        // reply from another command supplied a different serial.
                        EXPECT_EQ(command.substr(4, 8), reader.serial) << command;
                    }
                    if (result.ok() && !isQuery(command)) {
                        EXPECT_TRUE(late.taken.contains(command)) << command << " not taken";
                    }
                }
                // A refusing reader takes no set command, so no operation may report success
                // against it.
                EXPECT_FALSE(result.ok() && refusesSets) << "reported done, nothing taken";
            }
            // Provisioning's steps on the same reader.
            SCOPED_TRACE("provisioning at " + std::to_string(delayMs) + " ms");
            Rig r;
            r.bank.addPort(3);
            LateReader late{reader, delayMs, refusesSets, {}};
            late.attachTo(r.bank);
            ops::ReaderStation station(r.ctx);
            // The station's steps run on the factory line settings index, not on the rig's
            // settings.
            const int line = line::kFactoryLineSettingsIndex;
            if (const std::optional<ops::Identity> identity = station.probe(line)) {
                EXPECT_EQ(identity->serialNumber, reader.serial);
            }
            if (const std::optional<ops::ReaderRead> read = station.read(line)) {
                EXPECT_EQ(read->serial, reader.serial);
                EXPECT_EQ(read->version, reader.version);
                EXPECT_EQ(read->id, reader.id);
            }
            r.state.readerFound = true; // as after a read that failed only for the lateness
            if (station.setId(line, reader.serial, 42)) {
                // A reported success must mean that exactly this ID command, with serial and 42,
                // was taken.
                EXPECT_TRUE(late.taken.contains("A00C" + reader.serial + "42"));
            }
            if (station.setMode(line, reader.serial, {1, 0, 1})) {
                // {1, 0, 1} gives the digits of A00A101, in the same Mode, Wiegand, RS485 order as
                // the button's mode command.
                EXPECT_TRUE(late.taken.contains("A00A101"));
            }
        }
    }
}

// A busy port fails to open, so no command is sent and there is no second try. The error shows
// straight after the failed open, and the Rig's destructor skips opens logged as failed.
TEST(SetExchange, PortThatDoesNotOpenShowsTheErrorAtOnce)
{
    FoundRig r;
    r.bank.setBusy(3);
    const ops::Result result = btnModeClick(r.ctx);
    EXPECT_EQ(result.outcome, ops::Outcome::PortNotOpened);
    EXPECT_EQ(result.textId, text::ids::kTextSetModeError);
    EXPECT_EQ(r.view.events,
              (std::vector<std::string>{"cursor Hourglass", "enable window false",
                                        "text Msg Set Reader Mode = Wiegand 26",
                                        "open 3 19200,e,8,1 failed", "lamp Comm Red",
                                        "text Msg Set Reader Mode Error", "beep 300 300",
                                        "enable window true", "cursor Default"}));
}

// The rig starts at index 5 with "19200,e,8,1". Only an answered A00EB moves the settings to 11
// and "115200,e,8,1", and the next open uses the new line settings. Neither outcome logs "save
// link", so the change stays in memory.
TEST(SetExchange, LineSettingsChangeIsKeptInMemoryOnlyOnSuccess)
{
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered);
        FoundRig r([&](int, const std::string &line, const std::string &cmd) {
            return cmd == "A00EB" && !answered ? Answer::silence()
                                               : ReaderModel{}.answer(line, cmd);
        });
        r.view.selections[List::BaudRate] = 11;
        btnBaudRateClick(r.ctx);
        EXPECT_EQ(r.settings.lineSettingsIndex, answered ? 11 : 5);
        EXPECT_EQ(r.settings.lineSettingsText.text(), answered ? "115200,e,8,1" : "19200,e,8,1");
        EXPECT_EQ(r.view.count("save link"), 0);

        r.view.events.clear();
        r.view.panels[Panel::ID] = "07";
        btnIDClick(r.ctx);
        EXPECT_EQ(
            r.view.starting("open "),
            std::vector<std::string>{answered ? "open 3 115200,e,8,1" : "open 3 19200,e,8,1"});
    }
}

// Controls from which no command can be built are refused before any port opens. pnID must hold
// two characters, and the mode command needs all three list indices, whatever mode is selected. An
// index of -1 means nothing is selected.
TEST(SetExchange, ControlsThatMakeNoCommandAreRefusedWithNothingSent)
{
    const struct {
        const char *name;
        Click click;
        const char *error;
    } cases[] = {
        {"pnID placeholder", {btnIDClick, {}, "__"}, "Set Reader ID Error"},
        {"pnID one digit", {btnIDClick, {}, "7"}, "Set Reader ID Error"},
        {"no line settings",
         {btnBaudRateClick, {{List::BaudRate, -1}}, "07"},
         "Set Reader BaudRate Error"},
        {"no mode", {btnModeClick, {{List::Mode, -1}}, "07"}, "Set Reader Mode Error"},
        {"Wiegand mode, no RS485 format",
         {btnModeClick, {{List::RS485, -1}}, "07"},
         "Set Reader Mode Error"},
        {"RS485 mode, no Wiegand format",
         {btnModeClick, {{List::Mode, 1}, {List::Wiegand, -1}}, "07"},
         "Set Reader Mode Error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FoundRig r;
        const ops::Result result = c.click.on(r);
        EXPECT_EQ(result.outcome, ops::Outcome::Refused);
        EXPECT_EQ(result.message, c.error);
        EXPECT_EQ(r.view.events, (std::vector<std::string>{
                                     "cursor Hourglass", "enable window false", "lamp Comm Red",
                                     std::string("text Msg ") + c.error, "beep 300 300",
                                     "enable window true", "cursor Default"}));
    }
    // Presets set every list before they build their commands.
    FoundRig r;
    // Every list starts unselected, yet the preset succeeds because it selects all four lists
    // before building its commands.
    r.view.selections = {
        {List::BaudRate, -1}, {List::Mode, -1}, {List::Wiegand, -1}, {List::RS485, -1}};
    ops::applyPreset(r.ctx, ops::Preset::Wiegand42);
    EXPECT_EQ(r.view.panels[Panel::Msg], "Set Default Wiegand 42 Ok");
}

// A preset first moves the ID position to 1, shows "01", selects each list and shows its opening
// message. It then sends the identity query, set ID 01, the mode command and the line settings
// command. The rig's stored line settings stay at index 5, even for RS485Fast, whose line command
// is A00EB.
TEST(Presets, SetTheListsAndSendIdModeAndLineSettings)
{
    struct Case {
        ops::Preset preset;
        int baudRate, mode, wiegand, rs485; // the lists as the preset leaves them
        const char *opening;
        const char *modeCommand;
        const char *lineCommand;
    };
    const Case cases[] = {
        {ops::Preset::FactoryW26, 5, 0, 0, 1, "Set Default Wiegand 26", "A00A001", "A00E5"},
        {ops::Preset::Wiegand34, 5, 0, 1, 1, "Set Default Wiegand 34", "A00A011", "A00E5"},
        {ops::Preset::Wiegand42, 5, 0, 2, 1, "Set Default Wiegand 42", "A00A021", "A00E5"},
        {ops::Preset::RS485Wiegand, 5, 1, 0, 0, "Set Default RS485 24", "A00A100", "A00E5"},
        {ops::Preset::RS485Fast, 11, 1, 0, 1, "Set Default RS485 115200", "A00A101", "A00EB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.opening);
        FoundRig r;
        r.view.selections = {
            {List::BaudRate, 2}, {List::Mode, 1}, {List::Wiegand, 2}, {List::RS485, 2}};
        r.view.idPosition = 42;
        r.view.panels[Panel::ID] = "42";
        ops::applyPreset(r.ctx, c.preset);
        const std::map<List, int> lists = {{List::BaudRate, c.baudRate},
                                           {List::Mode, c.mode},
                                           {List::Wiegand, c.wiegand},
                                           {List::RS485, c.rs485}};

        const auto select = [&](List list, const char *name) {
            return std::string("select ") + name + " " + std::to_string(lists.at(list));
        };
        // Starting at begin() + 2 skips the busy cursor and the window disable; the seven events
        // that follow are the preset's preparation.
        EXPECT_EQ(std::vector<std::string>(r.view.events.begin() + 2, r.view.events.begin() + 9),
                  (std::vector<std::string>{
                      "id 1", "text ID 01", select(List::BaudRate, "BaudRate"),
                      select(List::Mode, "Mode"), select(List::Wiegand, "Wiegand"),
                      select(List::RS485, "RS485"), std::string("text Msg ") + c.opening}));
        EXPECT_EQ(r.view.selections, lists);
        // presetLineSettingsIndex must agree with the BaudRate selection the preset left, here 5
        // or 11.
        EXPECT_EQ(ops::presetLineSettingsIndex(c.preset), lists.at(List::BaudRate));
        EXPECT_EQ(r.bank.commands, (std::vector<std::string>{"A00B", "A00C1234567801",
                                                             c.modeCommand, c.lineCommand}));
        EXPECT_EQ(r.view.panels[Panel::Msg], std::string(c.opening) + " Ok");
        EXPECT_EQ(r.settings.lineSettingsText.text(),
                  "19200,e,8,1"); // a preset has no success action
        EXPECT_EQ(r.settings.lineSettingsIndex, 5);
    }
}

// When the line settings command goes unanswered in the first try, the second try repeats the
// whole sequence from the identity query, so ID and mode are each sent twice. A single yellow lamp
// reports the final success.
TEST(Presets, LineSettingsFailingInTheFirstTrySendsIdAndModeTwice)
{
    bool lineAnswered = false;
    FoundRig r([&](int, const std::string &line, const std::string &cmd) {
        if (cmd == "A00E5" && !lineAnswered) {
            lineAnswered = true;
            return Answer::silence();
        }
        return ReaderModel{}.answer(line, cmd);
    });
    ops::applyPreset(r.ctx, ops::Preset::FactoryW26);
    EXPECT_EQ(r.bank.commands,
              (std::vector<std::string>{"A00B", "A00C1234567801", "A00A001", "A00E5", "A00B",
                                        "A00C1234567801", "A00A001", "A00E5"}));
    EXPECT_EQ(r.view.starting("lamp"), std::vector<std::string>{"lamp Comm Yellow"});
    EXPECT_EQ(r.view.panels[Panel::Msg], "Set Default Wiegand 26 Ok");
}

// The panel keeps "__" after the preset, yet the second command still sets ID 01, so the preset's
// ID command is not built from the pnID text.
TEST(Presets, IdAlreadyAtOneKeepsThePanel)
{
    FoundRig r;
    ops::applyPreset(r.ctx, ops::Preset::RS485Fast);
    EXPECT_EQ(r.view.panels[Panel::ID], "__");
    EXPECT_EQ(r.bank.commands[1], "A00C1234567801");
}

} // namespace
} // namespace kt::test
