// kt4500ctl provision's logic over a fake station of readers, and its CSV report.
#include "fake_station.h"
#include "ops/provision.h"
#include "report/report.h"
#include "temp_dir.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using namespace kt::ops;
using namespace kt::report;
using Outcome = ReaderResult::Outcome;
using kt::test::FakeReader;
using kt::test::FakeStation;
using kt::test::Killed;

// Gathers what one provisioning run produced: each ReaderResult in the order readerDone reported
// it, how the run ended, and whether any reader failed.
struct ProvisionRun {
    std::vector<ReaderResult> results;
    // Stays Interrupted only if run() is never reached; provision() always overwrites it with
    // run()'s return value.
    Provisioner::End end = Provisioner::End::Interrupted;
    bool anyFailed = false;
};

// Each reader is taken away once it is done, unless keep says otherwise.
ProvisionRun provision(FakeStation &station, ProvisionPlan plan,
                       const std::map<std::string, int> &finished = {},
                       std::function<void(FakeStation &, const ReaderResult &)> done = {},
                       const std::map<std::string, int> &reserved = {})
{
    // A plan with no line indices gets the single index 5, so the many plans below that leave the
    // field empty still give the provisioner one index; the stopping run further down passes {5}
    // itself and its calls show "read 5".
    if (plan.lineIndices.empty())
        plan.lineIndices = {5};
    ProvisionRun run;
    Provisioner::Events events;
    // Every finished reader is recorded first. A given done callback then replaces the default
    // removal entirely, so a callback that does not reset station.present leaves the reader
    // plugged in and must end the run another way, for example through interruptedNow.
    events.readerDone = [&](const ReaderResult &result) {
        run.results.push_back(result);
        if (done)
            done(station, result);
        else
            station.present.reset();
    };
    // finished and reserved are the maps a Report yields (serial to ID); they are passed straight
    // to run(). anyFailed is read only after run() returns, so it covers every reader of the run.
    Provisioner provisioner(station, plan, events);
    run.end = provisioner.run(finished, reserved);
    run.anyFailed = provisioner.anyFailed();
    return run;
}

// Plan IDs 7 to 9. AAAAAAAA takes 07. BBBBBBBB's flags make its ID read-back fail, and 08 stays
// free. AAAAAAAA comes back already holding 07 and is reported "already". CCCCCCCC and DDDDDDDD
// then get 08 and 09, which uses up the range, so the run ends AllGiven.
TEST(Provisioner, AFailedReaderLeavesItsIdToTheNextAndAKnownOneIsNotChanged)
{
    FakeStation station;
    station.box = {{"AAAAAAAA"},
                   {"BBBBBBBB", "01", {0, 0, 1}, 5, true},
                   {"AAAAAAAA", "07"},
                   {"CCCCCCCC"},
                   {"DDDDDDDD"}};
    const ProvisionRun run = provision(station, {{7, 9}, 3, {}, {}, {}, {}, {}});
    ASSERT_EQ(run.results.size(), 5u);
    EXPECT_EQ(run.results[0].outcomeText(), "ok");
    EXPECT_EQ(run.results[0].after->id, "07");
    EXPECT_EQ(run.results[1].outcomeText(), "failed: read back ID");
    EXPECT_EQ(run.results[2].outcomeText(), "already");
    EXPECT_EQ(run.results[2].alreadyId, 7);
    EXPECT_EQ(run.results[3].after->id, "08") << "the failure did not use up 08";
    EXPECT_EQ(run.results[4].after->id, "09");
    EXPECT_EQ(run.end, Provisioner::End::AllGiven);
    EXPECT_TRUE(run.anyFailed);
    // Exactly one "id 7" call: the set-ID sent to AAAAAAAA the first time. Its second visit,
    // recognised by serial and ID, sends nothing.
    EXPECT_EQ(std::count(station.calls.begin(), station.calls.end(), "id 7"), 1)
        << "nothing was sent to the known reader";

    // One that took its ID and then failed holds that ID: the next reader is given the one
    // after, and the first, back, is given its own again and set up.
    FakeStation quiet;
    // AAAAAAAA's last flag makes it fail its read-back after taking 01. BBBBBBBB therefore gets
    // 02. AAAAAAAA returns with 01 and is set up again under that ID, which ends the range.
    quiet.box = {
        {"AAAAAAAA", "04", {0, 0, 1}, 5, false, false, true}, {"BBBBBBBB"}, {"AAAAAAAA", "01"}};
    const ProvisionRun held = provision(quiet, {{1, 2}, 3, {}, {}, {}, {}, {}});
    ASSERT_EQ(held.results.size(), 3u);
    EXPECT_EQ(held.results[0].outcomeText(), "failed: read back");
    EXPECT_EQ(held.results[1].after->id, "02") << "01 is held by the reader that failed";
    EXPECT_EQ(held.results[2].outcomeText(), "ok");
    EXPECT_EQ(held.results[2].after->id, "01");
    EXPECT_EQ(held.end, Provisioner::End::AllGiven);
}

// The reader answers at line index 11, and the plan's last field 3 is the line setting sent after
// the ID and mode. The expected call list fixes this order: read, id, mode, line, then the
// read-back at index 3, the index the reader now uses.
TEST(Provisioner, ModeAndLineSettingsComeAfterTheIdAndAreReadBackWhereTheReaderNowIs)
{
    FakeStation station;
    station.box = {{"AAAAAAAA", "04", {0, 2, 1}, 11}};
    ProvisionPlan plan{{1, 1}, 3, {5, 11}, 1, {}, 0, 3};
    const ProvisionRun run = provision(station, plan);
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_EQ(run.results[0].outcomeText(), "ok");
    EXPECT_EQ(station.calls,
              (std::vector<std::string>{"read 11", "id 1", "mode", "line 3", "read 3"}));
    EXPECT_EQ(run.results[0].before->modeText(), "021");
    EXPECT_EQ(run.results[0].after->modeText(), "120") << "the Wiegand digit is the reader's own";
    EXPECT_EQ(run.results[0].lineIndexAfter, 3);

    FakeStation refusing;
    // The sixth flag makes this reader refuse the mode. The result still reports the 01 it took,
    // and the line setting is never sent because the mode step comes before it.
    refusing.box = {{"AAAAAAAA", "04", {0, 2, 1}, 5, false, true}};
    const ProvisionRun failed =
        provision(refusing, {{1, 1}, 3, {}, 1, {}, {}, 3}, {},
                  [](FakeStation &b, const ReaderResult &) { b.interruptedNow = true; });
    ASSERT_EQ(failed.results.size(), 1u);
    EXPECT_EQ(failed.results[0].outcomeText(), "failed: set mode");
    EXPECT_EQ(failed.results[0].after->id, "01") << "the ID it was given is reported";
    EXPECT_EQ(std::count(refusing.calls.begin(), refusing.calls.end(), "line 3"), 0);

    // Another reader, which happens to hold what was set, answers the read-back.
    FakeStation swapped;
    // swapAfterId puts a different reader, already holding 01, in place right after the set-ID.
    // The read-back matches the ID but not the serial, so the result is "reader changed" and is
    // filed under the serial that was read first.
    swapped.box = {{"AAAAAAAA", "04"}};
    swapped.swapAfterId = FakeReader{"BBBBBBBB", "01"};
    const ProvisionRun changed =
        provision(swapped, {{1, 1}, 3, {}, {}, {}, {}, {}}, {},
                  [](FakeStation &b, const ReaderResult &) { b.interruptedNow = true; });
    ASSERT_EQ(changed.results.size(), 1u);
    EXPECT_EQ(changed.results[0].outcomeText(), "failed: reader changed");
    EXPECT_EQ(changed.results[0].serial, "AAAAAAAA");
}

// The callback notes the probe count, stops further plugging, empties the box and sets pauses. The
// reader stays present, so the provisioner keeps probing it: over 500 more probes and still one
// result. The run ends only as Interrupted, never by setting the same reader up twice.
TEST(Provisioner, WaitsUntilTheReaderIsGoneOrSwapped)
{
    // Left plugged in, a finished reader is asked again and again, never set up twice.
    FakeStation station;
    station.box = {{"AAAAAAAA"}, {"BBBBBBBB"}};
    int asked = 0;
    const ProvisionRun stays = provision(station, {{1, 2}, 3, {}, {}, {}, {}, {}}, {},
                                         [&](FakeStation &b, const ReaderResult &) {
                                             asked = b.probes;
                                             b.plugNext = false;
                                             b.box.clear();
                                             b.pauses = 9'000;
                                         });
    EXPECT_EQ(stays.results.size(), 1u);
    EXPECT_GT(station.probes - asked, 500);
    EXPECT_EQ(stays.end, Provisioner::End::Interrupted);

    // Swapped without a pause: the other serial number is the next reader at once.
    FakeStation swapped;
    // AAAAAAAA is present from the start. The callback puts the next boxed reader in its place
    // with no empty probe between them. The new serial alone is enough for the second result, and
    // the two IDs 01 and 02 end the run AllGiven.
    swapped.box = {{"BBBBBBBB"}};
    swapped.present = FakeReader{"AAAAAAAA"};
    const ProvisionRun swap = provision(
        swapped, {{1, 2}, 3, {}, {}, {}, {}, {}}, {}, [](FakeStation &b, const ReaderResult &) {
            b.present = b.box.empty() ? std::nullopt : std::optional(b.box.front());
            if (!b.box.empty())
                b.box.pop_front();
        });
    ASSERT_EQ(swap.results.size(), 2u);
    EXPECT_EQ(swap.results[1].serial, "BBBBBBBB");
    EXPECT_EQ(swap.end, Provisioner::End::AllGiven);
}

// IDs 1 and 2 are finished in the report, so CCCCCCCC is given 03. The interrupt hits during the
// set-ID, yet the result still records 03 as what was done to the reader.
TEST(Provisioner, IdsOfTheReportAreNotGivenAgainAndAnInterruptMidwayIsReported)
{
    FakeStation station;
    station.box = {{"CCCCCCCC"}};
    station.interruptAt = "id";
    const ProvisionRun run =
        provision(station, {{1, 3}, 3, {}, {}, {}, {}, {}}, {{"AAAAAAAA", 1}, {"BBBBBBBB", 2}});
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_EQ(run.results[0].outcomeText(), "interrupted");
    EXPECT_EQ(run.results[0].after->id, "03") << "what was done to it";
    EXPECT_EQ(run.end, Provisioner::End::Interrupted);

    // The range holds only ID 1 and the report has already given it, so the run returns
    // NothingToGive before probing any reader.
    FakeStation full;
    full.box = {{"CCCCCCCC"}};
    EXPECT_EQ(provision(full, {{1, 1}, 3, {}, {}, {}, {}, {}}, {{"AAAAAAAA", 1}}).end,
              Provisioner::End::NothingToGive);
    EXPECT_EQ(full.probes, 0) << "no ID left to give";

    // An ID held by a row that names no reader is given to none, and no reader comes back for
    // it: the run does not wait for one.
    const std::map<std::string, int> heldForNone{{std::string(kNoSerial) + "2", 2}};
    FakeStation noneBack;
    noneBack.box = {{"CCCCCCCC"}};
    EXPECT_EQ(provision(noneBack, {{2, 2}, 3, {}, {}, {}, {}, {}}, {}, {}, heldForNone).end,
              Provisioner::End::NothingToGive);
    EXPECT_EQ(noneBack.probes, 0);
    FakeStation lastFree;
    lastFree.box = {{"CCCCCCCC"}, {"DDDDDDDD"}};
    const ProvisionRun rest =
        provision(lastFree, {{1, 2}, 3, {}, {}, {}, {}, {}}, {}, {}, heldForNone);
    EXPECT_EQ(rest.end, Provisioner::End::AllGiven);
    ASSERT_EQ(rest.results.size(), 1u);
    EXPECT_EQ(rest.results[0].after->id, "01");

    // A report that can take no rows any more (replaced under the run) ends the run before the
    // next reader: nothing is sent to it.
    FakeStation replaced;
    replaced.box = {{"AAAAAAAA"}, {"BBBBBBBB"}};
    int asked = 0;
    Provisioner::Events events;
    events.recordable = [&asked] { return ++asked == 1; };
    events.readerDone = [&replaced](const ReaderResult &) { replaced.present.reset(); };
    Provisioner stopping(replaced, {{1, 3}, 3, {5}, {}, {}, {}, {}}, events);
    EXPECT_EQ(stopping.run({}), Provisioner::End::NotRecorded);
    EXPECT_EQ(replaced.calls, (std::vector<std::string>{"read 5", "id 1", "read 5"}));

    // Set up as 01 and set to 07 by hand since: neither the report nor the reader is right.
    FakeStation byHand;
    byHand.box = {{"AAAAAAAA", "07"}};
    const ProvisionRun changed =
        provision(byHand, {{1, 3}, 3, {}, 1, {}, {}, {}}, {{"AAAAAAAA", 1}},
                  [](FakeStation &b, const ReaderResult &) { b.interruptedNow = true; });
    ASSERT_EQ(changed.results.size(), 1u);
    EXPECT_EQ(changed.results[0].outcomeText(), "failed: id changed since report");
    EXPECT_EQ(changed.results[0].alreadyId, 1);
    EXPECT_EQ(byHand.calls, std::vector<std::string>{"read 5"}) << "nothing was changed";

    // The report's reader that took 01 before its read-back failed holds 01: a new reader is
    // given 02, and the run waits for that one to come back, given 01 again and set up.
    const kt::test::TempDir folder("kt-report");
    const std::string path = folder.file("report.csv");
    kt::test::writeFile(path, std::string(kReportHeader)
                                  + "\nt,COM3,AAAAAAAA,v,04,01,001,001,\"19200,e,8,1\",failed: "
                                    "read back\n");
    Report report;
    const ReportResult opened = report.open(path);
    ASSERT_TRUE(opened) << opened.problem;
    FakeStation back;
    back.box = {{"CCCCCCCC"}, {"AAAAAAAA", "01"}};
    const ProvisionRun redone =
        provision(back, {{1, 2}, 3, {}, {}, {}, {}, {}}, report.finished(), {}, report.reserved());
    ASSERT_EQ(redone.results.size(), 2u);
    EXPECT_EQ(redone.results[0].after->id, "02");
    EXPECT_EQ(redone.results[1].outcomeText(), "ok");
    EXPECT_EQ(redone.results[1].after->id, "01");
    EXPECT_EQ(std::count(back.calls.begin(), back.calls.end(), "id 1"), 1);
    EXPECT_EQ(redone.end, Provisioner::End::AllGiven);
}

TEST(Provisioner, AnIdWhoseFateIsUnknownStaysHeldUntilTheReaderSaysWhatItHas)
{
    // Builds an AAAAAAAA reader with one fault applied, so each case below differs only in that
    // fault.
    const auto reader = [](std::function<void(FakeReader &)> fault) {
        FakeReader a{"AAAAAAAA"};
        fault(a);
        return a;
    };
    const struct {
        const char *what;
        FakeReader first;
        const char *outcome;
        const char *idAfter; // of the first reader's row
        const char *nextId;  // given to the reader after it
    } cases[] = {
        {"acknowledgement lost, asked, it has 02", reader([](FakeReader &r) { r.losesAck = true; }),
         "ok", "02", "03"},
        {"acknowledgement lost, then it answers nothing",
         reader([](FakeReader &r) { r.losesAck = r.quietAfterId = true; }), "failed: set ID", "02",
         "03"},
        {"not taken, asked, it has its own 01", reader([](FakeReader &r) { r.refusesId = true; }),
         "failed: set ID", "01", "02"},
    };
    // Range 2..3. The first reader's set-ID outcome is left unsure: a lost acknowledgement,
    // silence, or a refusal. Its row records the ID it is believed to hold, and the next reader
    // gets the next free ID. The run is interrupted once BBBBBBBB is done.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeStation station;
        station.box = {c.first, {"BBBBBBBB"}};
        const ProvisionRun run = provision(station, {{2, 3}, 3, {}, {}, {}, {}, {}}, {},
                                           [](FakeStation &b, const ReaderResult &result) {
                                               b.present.reset();
                                               b.interruptedNow = result.serial == "BBBBBBBB";
                                           });
        ASSERT_EQ(run.results.size(), 2u);
        EXPECT_EQ(run.results[0].outcomeText(), c.outcome);
        EXPECT_EQ(run.results[0].after->id, c.idAfter);
        EXPECT_EQ(run.results[1].after->id, c.nextId);
    }

    // Interrupted while the acknowledgement was on the way: the reader cannot be asked, so it
    // holds the ID.
    FakeStation cut;
    cut.box = {reader([](FakeReader &r) { r.losesAck = true; })};
    cut.interruptAt = "id";
    const ProvisionRun interrupted = provision(cut, {{2, 3}, 3, {}, {}, {}, {}, {}});
    ASSERT_EQ(interrupted.results.size(), 1u);
    EXPECT_EQ(interrupted.results[0].outcomeText(), "interrupted");
    EXPECT_EQ(interrupted.results[0].after->id, "02");

    // Another reader plugged in between the read and the set-ID is sent nothing meant for the
    // one read: the ID stays held for that one, and the new reader is set up as the next.
    FakeStation swapped;
    swapped.box = {{"AAAAAAAA"}};
    swapped.swapBeforeId = FakeReader{"BBBBBBBB"};
    const ProvisionRun swap = provision(swapped, {{2, 3}, 3, {}, 1, {}, {}, {}}, {},
                                        [](FakeStation &b, const ReaderResult &result) {
                                            b.interruptedNow = result.serial == "BBBBBBBB";
                                        });
    ASSERT_EQ(swap.results.size(), 2u);
    EXPECT_EQ(swap.results[0].serial, "AAAAAAAA");
    EXPECT_EQ(swap.results[0].outcomeText(), "failed: reader changed");
    EXPECT_EQ(swap.results[0].after->id, "02");
    EXPECT_EQ(swap.results[1].serial, "BBBBBBBB");
    EXPECT_EQ(swap.results[1].before->id, "01") << "the set-ID for AAAAAAAA was not taken";
    EXPECT_EQ(swap.results[1].outcomeText(), "ok");
    EXPECT_EQ(swap.results[1].after->id, "03");
}

// Kills the run at each step in turn. Each value of killAt gets its own report file. After every
// kill, a second run on the same report sets up the remaining readers, and no ID in the plan's
// range may end up on two readers.
TEST(Provisioner, KilledAtAnyStepOfAReaderNoIdIsGivenTwiceAfterTheRestart)
{
    const kt::test::TempDir folder("kt-report");
    const ProvisionPlan plan{{2, 4}, 3, {5, 3}, 1, {}, {}, 3};
    // One run on the report; each reader it had is kept as it was left, by serial number.
    using Readers = std::map<std::string, FakeReader>;
    // One run on the report at path. Every reader's final state is kept in left by serial number,
    // whether the run finishes or is killed. It returns true only if run() came back without a
    // Killed exception.
    const auto runOn = [&plan](const std::string &path, FakeStation &station, Readers &left) {
        Report report;
        const ReportResult opened = report.open(path);
        EXPECT_TRUE(opened) << opened.problem;
        Provisioner::Events events;
        // A step before and a step after the append let a kill land just before or just after the
        // row is written, so both crash windows are tried.
        events.record = [&](const ReaderResult &result) {
            station.step();
            const bool written = static_cast<bool>(report.append(reportRow(result, 3, "t")));
            station.step();
            return written;
        };
        // Saves the reader as the run left it, removes it, and interrupts once the box is empty,
        // so the run ends rather than waiting for another reader.
        events.readerDone = [&](const ReaderResult &) {
            left[station.present->serial] = *station.present;
            station.present.reset();
            station.interruptedNow = station.box.empty();
        };
        Provisioner provisioner(station, plan, events);
        try {
            provisioner.run(report.finished(), report.reserved());
            return true;
        } catch (const Killed &) {
            // As a crash leaves it: the reader as far as it got, the report as far as written.
            if (station.present)
                left[station.present->serial] = *station.present;
            return false;
        }
    };
    bool completed = false;
    // The loop ends when killAt is large enough that the first run completes. The ASSERT_LT at the
    // end stops the test if that never happens.
    for (int killAt = 0; !completed; ++killAt) {
        SCOPED_TRACE("killed at step " + std::to_string(killAt));
        const std::string path = folder.file("site" + std::to_string(killAt) + ".csv");
        Readers left;
        FakeStation first;
        first.box = {{"AAAAAAAA"}};
        first.killAt = killAt;
        completed = runOn(path, first, left);
        // The first reader went to the site as it was; the restart has the rest of the box.
        FakeStation second;
        second.box = {{"BBBBBBBB"}, {"CCCCCCCC"}};
        ASSERT_TRUE(runOn(path, second, left));
        std::map<int, std::string> holders;
        for (const auto &[serial, reader] : left) {
            // IDs outside the plan's range, such as the 01 readers start with, were not given by
            // any run and are skipped. Any in-range ID seen twice is reported with both serial
            // numbers.
            const int id = idNumber(reader.id);
            if (id < plan.ids.first || id > plan.ids.last)
                continue;
            EXPECT_EQ(holders.count(id), 0u)
                << "ID " << id << " of " << holders[id] << " and " << serial;
            holders[id] = serial;
        }
        for (const char *serial : {"BBBBBBBB", "CCCCCCCC"})
            EXPECT_GE(idNumber(left[serial].id), plan.ids.first) << serial << " was given an ID";
        ASSERT_LT(killAt, 100) << "the run never ends";
    }
}

TEST(Report, QuotesAndEscapesWhatNeedsIt)
{
    // reportSerial turns a backslash into a doubled backslash and bytes that are control or not
    // UTF-8 into \xHH. It keeps the quote and the comma; quoting those is csvField's job when the
    // row is written.
    EXPECT_EQ(reportSerial(std::string("A\"B,\\\x01\xC3", 7)), "A\"B,\\\\\\x01\\xC3");
    const struct {
        const char *field;
        const char *csv;
    } cases[] = {
        {"12345678", "12345678"},
        {"19200,e,8,1", "\"19200,e,8,1\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"a\nb", "\"a\nb\""},
        {"", ""},
        // What a spreadsheet would run as a formula stays text.
        {"=1+1+1+1", "'=1+1+1+1"},
        {"+1,2", "\"'+1,2\""},
        {"-2", "'-2"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"'=1", "''=1"},
        {"'a", "''a"},
    };
    // Each field must be written as shown and parse back unchanged. The trailing ",x\r\n" checks
    // that the quoted or prefixed cell ends where it should and that CRLF ends a record. For
    // example "'=1" is written as "''=1" and parses back as "'=1", so only the added quote is
    // removed.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(csvField(c.field), c.csv);
        const auto parsed = parseCsv(std::string(c.csv) + ",x\r\n");
        ASSERT_EQ(parsed.size(), 1u);
        EXPECT_EQ(parsed[0], (std::vector<std::string>{c.field, "x"}));
    }
    // csvLine escapes the version cell the same way as a serial: the ESC and BEL bytes come back
    // as \x1B and \x07 text.
    ReportRow row;
    row.version = "\x1B]0;x\x07";
    EXPECT_EQ(parseCsv(csvLine(row))[0][3], "\\x1B]0;x\\x07") << "the version is escaped";
    // isoTime gives 25 characters: a date, 'T', a time, and an offset ending in +HH:MM, so the
    // colon of the offset falls at index 22.
    const std::string time = isoTime(0);
    EXPECT_EQ(time.size(), 25u) << time;
    EXPECT_EQ(time[10], 'T');
    EXPECT_EQ(time[22], ':') << "the offset as +HH:MM";
}

TEST(Report, StartsWithItsHeaderAndKnowsTheReadersOfEarlierRuns)
{
    const kt::test::TempDir folder("kt-report");
    const std::string path = folder.file("report.csv");
    // Fields in order: time, port number (written as COM3), serial, version, ID before, ID after,
    // mode before, mode after, line settings, outcome. The serial holds a quote, a comma and a
    // semicolon so that quoting is tested on reopening.
    ReportRow row{"t", 3, "A\"B,C;1D", "03.20-01", "01", "05", "001", "101", "19200,e,8,1", "ok"};
    {
        Report report;
        const ReportResult opened = report.open(path);
        ASSERT_TRUE(opened) << opened.problem;
        ASSERT_TRUE(report.append(row));
        row.serial = "BBBBBBBB";
        row.outcome = "failed: set ID";
        ASSERT_TRUE(report.append(row));
    }
    Report again;
    ReportResult opened = again.open(path);
    ASSERT_TRUE(opened) << opened.problem;
    // Only the "ok" row counts as finished, and its serial comes back exactly with ID 5. The row
    // with "failed: set ID" is not in finished.
    EXPECT_EQ(again.finished(), (std::map<std::string, int>{{"A\"B,C;1D", 5}}));
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    // The second open appends to the existing file and writes no second header: the file starts
    // with one header followed by the first row, and it parses as three records.
    EXPECT_EQ(text.str().rfind(std::string(kReportHeader) + "\nt,COM3,", 0), 0u) << "one header";
    EXPECT_EQ(parseCsv(text.str()).size(), 3u);

    const std::string other = folder.file("notes.txt");
    std::ofstream(other) << "my notes\n";
    Report notes;
    opened = notes.open(other);
    EXPECT_FALSE(opened);
    EXPECT_NE(opened.problem.find("not a provisioning report"), std::string::npos);

    const std::string header(kReportHeader);
    const std::string rowA = "t,COM3,AAAAAAAA,v,04,01,001,001,\"19200,e,8,1\",ok";
    // One saved file: what it says, the finished and reserved maps it must give when opened, and
    // the line end that an appended row must use to match the file.
    struct File {
        const char *what;
        std::string text;
        std::map<std::string, int> finished; // as opened
        std::map<std::string, int> reserved;
        const char *lineEnd;
    };
    // Cases cover a cut-off row without a serial (held under kNoSerial), hand edits (an extra
    // column, spaces around IDs, outcomes in any case, multi-line and very long cells, blank
    // rows), pending rows, a spreadsheet's BOM and unpadded numbers, and failed readers. Per the
    // expectations, a pending or failed row holds its ID unless a later row of that reader settles
    // it, or it shows the reader kept its own.
    std::vector<File> files = {
        {"a row cut off that names no serial number",
         header + "\r\n" + rowA + "\r\nt,COM3,,v,01,07,0",
         {{"AAAAAAAA", 1}},
         {{std::string(kNoSerial) + "7", 7}},
         "\r\n"},
        {"rows written and edited by hand",
         header + ",note\n" + "t,COM3,AAAAAAAA,v, 4 , 1 ,001,001,x,OK,checked by Ann\n"
             + "t,COM3,BBBBBBBB,v,01,02,001,001,x,Ok\n"
             + "t,COM3,GGGGGGGG,v,01,08,001,001,\"19200,e,8,1\",ok,\"first "
               "line\r\nsecond\nthird\"\n"
             + "t,COM3,HHHHHHHH," + std::string(5000, 'v') + ",01,09,001,001,x,ok,"
             + std::string(9000, 'n') + "\n"
             + "t,COM3,IIIIIIII,v,01,10,001,001,x,\"Failed: Set ID\"\n,,,,,,,,,,\n\n"
             // No reader has a serial number this long, nor none: their IDs are held for none.
             + "t,COM3," + std::string(40, 'L') + ",v,01,11,001,001,x,ok\n"
             + "t,COM3,,v,01,12,001,001,x,pending\n",
         {{"AAAAAAAA", 1}, {"BBBBBBBB", 2}, {"GGGGGGGG", 8}, {"HHHHHHHH", 9}},
         {{"IIIIIIII", 10},
          {std::string(kNoSerial) + "11", 11},
          {std::string(kNoSerial) + "12", 12}},
         "\n"},
        // A pending row holds its ID until a later row of its reader settles it.
        {"pending rows",
         header + "\n" + "t,COM3,BBBBBBBB,v,01,02,001,001,x,pending\n"
             + "t,COM3,DDDDDDDD,v,01,04,001,001,x,pending\n"
             + "t,COM3,DDDDDDDD,v,01,04,001,001,x,ok\n"
             + "t,COM3,EEEEEEEE,v,01,05,001,001,x,pending\n"
             + "t,COM3,EEEEEEEE,v,01,01,001,001,x,failed: set ID\n"
             + "t,COM3,FFFFFFFF,v,01,06,001,001,x,pending\n"
             + "t,COM3,FFFFFFFF,v,06,06,001,001,x,failed: set mode\n"
             + "t,COM3,GGGGGGGG,v,03,03,001,001,x,pending\n",
         {{"DDDDDDDD", 4}},
         {{"BBBBBBBB", 2}, {"FFFFFFFF", 6}, {"GGGGGGGG", 3}},
         "\n"},
        {"re-saved by a spreadsheet",
         "\xEF\xBB\xBF" + header + "\r\nt,COM3,AAAAAAAA,v,4,1,1,1,\"19200,e,8,1\",ok\r\n"
             + "t,COM3,'=1+1,v,7,2,1,1,\"19200,e,8,1\",ok\r\n",
         {{"AAAAAAAA", 1}, {"=1+1", 2}},
         {},
         "\r\n"},
        // An ID taken by a reader that then failed stays its own until an ok row of it.
        {"readers that took an ID and failed",
         header + "\n" + rowA + "\nt,COM3,BBBBBBBB,v,01,02,001,001,x,failed: set mode\n"
             + "t,COM3,DDDDDDDD,v,01,04,001,001,x,interrupted\n"
             + "t,COM3,DDDDDDDD,v,04,04,001,001,x,failed: read back\n"
             + "t,COM3,EEEEEEEE,v,01,05,001,001,x,failed: reader changed\n"
             + "t,COM3,EEEEEEEE,v,05,06,001,001,x,ok\n"
             + "t,COM3,FFFFFFFF,v,01,01,001,001,x,failed: set mode\n"
             // About to be given, the ID is held, unless the reader said it kept its own.
             + "t,COM3,GGGGGGGG,v,01,07,001,001,x,pending\n"
             + "t,COM3,HHHHHHHH,v,08,08,001,001,x,pending\n"
             + "t,COM3,IIIIIIII,v,01,09,001,001,x,pending\n"
             + "t,COM3,IIIIIIII,v,01,01,001,001,x,failed: set ID\n",
         {{"AAAAAAAA", 1}, {"EEEEEEEE", 6}},
         {{"BBBBBBBB", 2}, {"DDDDDDDD", 4}, {"GGGGGGGG", 7}, {"HHHHHHHH", 8}},
         "\n"},
    };
    // Files whose end comes early after one finished row.
    const struct {
        const char *what;
        const char *rest; // after the row
        std::map<std::string, int> reserved;
    } endings[] = {
        // A crash while a row was written: what can be read of it is held.
        {"a row cut off by a full disk",
         "\nt,COM3,BBBBBBBB,v,01,02,001,001,\"1920",
         {{"BBBBBBBB", 2}}},
        {"a row cut off in its ID after", "\nt,COM3,BBBBBBBB,v,01,1", {}},
        {"a row cut off at its first quote", "\n\"", {}},
        {"a note left open at the end", ",\"note", {}},
        {"a last row that an editor saved without its line end", "", {}},
    };
    // Each ending follows one finished AAAAAAAA row. A row cut inside a quoted cell still holds
    // B's 02, but a row cut inside its ID-after holds nothing.
    for (const auto &ending : endings)
        files.push_back({ending.what,
                         header + "\n" + rowA + ending.rest,
                         {{"AAAAAAAA", 1}},
                         ending.reserved,
                         "\n"});
    for (const File &file : files) {
        SCOPED_TRACE(file.what);
        const std::string saved = folder.file("saved.csv");
        kt::test::writeFile(saved, file.text);
        // Each file gets a finished CCCCCCCC row with ID 03, which is then looked for when the
        // file is reopened.
        row = {"t", 3, "CCCCCCCC", "v", "01", "03", "001", "001", "19200,e,8,1", "ok"};
        // A warning is expected only when the text lacks a final newline and the case is named as
        // cut, for example the row ending in "0". The note left open and the row saved without a
        // line end give none.
        const bool cutOff =
            file.text.back() != '\n' && std::string(file.what).find("cut") != std::string::npos;
        {
            Report report;
            opened = report.open(saved);
            ASSERT_TRUE(opened) << opened.problem;
            EXPECT_EQ(report.finished(), file.finished);
            EXPECT_EQ(report.reserved(), file.reserved);
            ASSERT_EQ(report.warnings().size(), cutOff ? 1u : 0u);
            if (cutOff) {
                EXPECT_NE(report.warnings()[0].find(", line 3: the last row was cut off"),
                          std::string::npos)
                    << report.warnings()[0];
            }
            ASSERT_TRUE(report.append(row));
        }
        // On reopening, C's row must be read as finished and the reserved set must be unchanged.
        // There must be no warning either, so the append has first closed off any unfinished last
        // line.
        std::map<std::string, int> withC = file.finished;
        withC["CCCCCCCC"] = 3;
        Report reopened;
        opened = reopened.open(saved);
        ASSERT_TRUE(opened) << opened.problem;
        EXPECT_EQ(reopened.finished(), withC) << "the row appended is read back";
        EXPECT_EQ(reopened.reserved(), file.reserved) << "the row cut off holds its ID for good";
        EXPECT_TRUE(reopened.warnings().empty());
        const std::string all = kt::test::readFile(saved);
        // The file must end with a line end, C's row, and the file's own line end (CRLF or LF), so
        // the appended row sits on a line of its own.
        const std::string ending = "\n" + csvLine(row) + file.lineEnd;
        ASSERT_GT(all.size(), ending.size());
        EXPECT_EQ(all.substr(all.size() - ending.size()), ending) << "on its own line";
    }

    // Whatever is not a report of ours is refused at once, and so is one that another run
    // (again, above) holds.
    const std::string fifo = folder.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string reordered = folder.file("reordered.csv");
    std::ofstream(reordered) << "serial,time,port,version,id_before,id_after,mode_before,"
                                "mode_after,line_settings,outcome\n";
    // A row that cannot be understood is never left out in silence: the run stops on it.
    const auto damaged = [&](const std::string &name, const std::string &rows) {
        const std::string file = folder.file(name);
        kt::test::writeFile(file, header + "\n" + rowA + "\n" + rows);
        return file;
    };
    const struct {
        std::string path;
        std::string error;
    } refused[] = {
        {fifo, fifo + " is a FIFO: the report must be a regular file"},
        {"/dev/zero", "/dev/zero is a device"},
        {folder.str(), folder.str() + " is a folder"},
        {reordered, "is not a provisioning report"},
        {damaged("quote.csv", "t,COM3,BBBBBBBB,v,01,02,001,001,\"1920\n" + rowA + "\nt,COM3,'=1\n"),
         "quote.csv, line 3: its outcome is none of ok, already, pending, interrupted, failed; "
         "a quoted cell of it runs over a line end"},
        {damaged("open.csv", "t,COM3,B,v,01,02,001,001,x,\"ok\nmore\n"),
         "open.csv, line 3: a quote opened there is never closed"},
        {damaged("cells.csv", "t,COM3,'=1,v,01,02\n" + rowA + "\n"),
         "cells.csv, line 3: it has 6 cells"},
        {damaged("id.csv", rowA + "\n\nt,COM3,B,v,01,1O,001,001,x,ok\n"),
         "id.csv, line 5: id_after is no ID"},
        {damaged("outcome.csv", "t,COM3,B,v,01,02,001,001,x,done\n" + rowA + "\n"),
         "outcome.csv, line 3: its outcome is none"},
        {damaged("serial.csv", "t,COM3," + std::string(5000, 'B') + ",v,01,02,001,001,x,ok\n"),
         "serial.csv, line 3: its cell 3 is longer"},
        {damaged("twice.csv",
                 "t,COM3,B,v,01,02\n" + rowA + ",x\n,,,,,,,,,failed: row above cut off\n"),
         "twice.csv, line 3: it has 6 cells"},
        // The holder search never names this process itself, so the holder is "another program"
        // here; the command-line tests name a holder in another process.
        {path, path + " is in use by another program"},
    };
    // Every path must be refused with its message. path is still held by the Report named again,
    // opened above, which gives the "in use" case.
    for (const auto &r : refused) {
        SCOPED_TRACE(r.path);
        Report report;
        opened = report.open(r.path);
        EXPECT_FALSE(opened);
        EXPECT_NE(opened.problem.find(r.error), std::string::npos) << opened.problem;
    }
}

// An editor's save (a new file renamed over the report), a rename or a removal while a run
// holds the report: the run is told, its rows are kept in a copy beside the path, and no second
// run gets in meanwhile.
TEST(Report, KeepsHoldOfTheReportItOpenedWhateverIsDoneToItsName)
{
    const kt::test::TempDir folder("kt-report");
    const std::string path = folder.file("site.csv");
    // Lists the copies the report leaves beside site.csv, named with the prefix site.csv.saved-.
    const auto savedCopies = [&] {
        std::vector<std::string> copies;
        for (const auto &entry : std::filesystem::directory_iterator(folder.path()))
            if (entry.path().filename().string().rfind("site.csv.saved-", 0) == 0)
                copies.push_back(entry.path().string());
        return copies;
    };
    ReportRow row{"t", 3, "AAAAAAAA", "v", "01", "02", "001", "001", "x", "pending"};
    // Three things done to the name while a run holds the report: a new file renamed over it, a
    // rename away, and an unlink.
    const std::function<void()> changes[] = {
        [&] {
            const std::string edited = folder.file("site.csv.tmp");
            kt::test::writeFile(edited, std::string(kReportHeader) + "\n");
            ASSERT_EQ(std::rename(edited.c_str(), path.c_str()), 0);
        },
        [&] { ASSERT_EQ(std::rename(path.c_str(), folder.file("old.csv").c_str()), 0); },
        [&] { ASSERT_EQ(::unlink(path.c_str()), 0); },
    };
    // Each round starts with no report and no saved copy, so exactly one copy can be expected
    // afterwards.
    for (const auto &change : changes) {
        std::filesystem::remove(path);
        for (const std::string &copy : savedCopies())
            std::filesystem::remove(copy);
        Report report;
        ReportResult result = report.open(path);
        ASSERT_TRUE(result) << result.problem;
        ASSERT_TRUE(report.append(row));
        EXPECT_TRUE(report.stillNamesOpenedFile());
        change();
        // The lock stays tied to the path, so a second open is refused even after the file it
        // named is gone or replaced.
        Report second;
        result = second.open(path);
        EXPECT_FALSE(result) << "the lock stays with the path";
        EXPECT_NE(result.problem.find(path + " is in use by"), std::string::npos) << result.problem;

        result = report.stillNamesOpenedFile();
        EXPECT_FALSE(result);
        const std::vector<std::string> copies = savedCopies();
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_NE(result.problem.find("is in " + copies[0]), std::string::npos) << result.problem;
        // After the change, the append must fail and name the copy. The copy then holds the
        // header, the pending row, and this "ok" row, so it contains every row of the run,
        // including the one that failed.
        row.outcome = "ok";
        result = report.append(row);
        EXPECT_FALSE(result) << "the run stops";
        EXPECT_NE(result.problem.find(copies[0]), std::string::npos);
        EXPECT_EQ(kt::test::readFile(copies[0]),
                  std::string(kReportHeader) + "\nt,COM3,AAAAAAAA,v,01,02,001,001,x,pending\n"
                      + "t,COM3,AAAAAAAA,v,01,02,001,001,x,ok\n")
            << "every row, where it says";
        // Reset for the next round, which expects its first row to be pending again.
        row.outcome = "pending";
    }

    // The lock file removed: the rows go on to the report, but the run stops, as another
    // could begin.
    Report report;
    const ReportResult opened = report.open(path);
    ASSERT_TRUE(opened) << opened.problem;
    // Removing path + ".lock" is detected, and stillNamesOpenedFile reports that the lock file was
    // removed.
    ASSERT_EQ(::unlink((path + ".lock").c_str()), 0);
    const ReportResult still = report.stillNamesOpenedFile();
    EXPECT_FALSE(still);
    EXPECT_NE(still.problem.find("the lock file " + path + ".lock was removed"), std::string::npos)
        << still.problem;
}

// Root's run follows no link and writes no file that another user put in a folder that all
// may write (a link /tmp/site.csv to a file of root's), whatever the kernel's settings.
TEST(Report, TakesNoLinkOrFileOfAnotherUserInASharedFolder)
{
    // lchown to another user needs root, so the test is skipped otherwise.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make the file of another user";
    const kt::test::TempDir folder("kt-report");
    const std::string shared = folder.file("shared");
    // A folder that anyone may write to, with the sticky bit (01777), inside which files and links
    // are given to uid 65534 or to root.
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string target = folder.file("precious");
    kt::test::writeFile(target, "");
    const uid_t nobody = 65534;
    const struct {
        std::string name;
        bool link;
        uid_t owner;
        bool taken;
    } cases[] = {
        {"theirs-link.csv", true, nobody, false},
        {"theirs.csv", false, nobody, false},
        {"ours-link.csv", true, 0, true},
        {"ours.csv", false, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = shared + "/" + c.name;
        if (c.link)
            ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        else
            kt::test::writeFile(path, "");
        // lchown changes the owner of the link itself, not of its target, so the link cases test
        // who owns the link.
        ASSERT_EQ(::lchown(path.c_str(), c.owner, c.owner), 0);
        Report report;
        const ReportResult opened = report.open(path);
        EXPECT_EQ(static_cast<bool>(opened), c.taken) << opened.problem;
        if (!c.taken) {
            EXPECT_NE(opened.problem.find(path + " is a " + (c.link ? "symbolic link" : "file")
                                          + " of another user (uid 65534) in the shared folder"),
                      std::string::npos)
                << opened.problem;
        }
        // A taken report has had something written, and a refused one stays empty. For links the
        // check reads the target, proving that no write passed through another user's link. The
        // target is then recreated empty for the next case.
        EXPECT_EQ(kt::test::readFile(c.link ? target : path).empty(), !c.taken);
        std::filesystem::remove(target);
        kt::test::writeFile(target, "");
    }
}

} // namespace
