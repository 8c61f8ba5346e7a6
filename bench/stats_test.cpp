#include "saved_run.h"
#include "stats.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numeric>

namespace
{

using kt::bench::Figure;
using kt::bench::FloorRecipe;
using kt::bench::MachineFloors;

Figure fig(std::string name, std::string unit, std::vector<double> samples,
           std::optional<double> floor, std::string goal, std::optional<bool> met, std::string note)
{
    Figure f;
    f.name = std::move(name);
    f.unit = std::move(unit);
    f.samples = std::move(samples);
    f.floor = floor;
    f.goal = std::move(goal);
    f.met = met;
    f.note = std::move(note);
    return f;
}

// A timing floor made of the program's time and its calls, judged on nothing.
FloorRecipe calls(double programMs, int sleeps, int waits, int wakes)
{
    FloorRecipe recipe;
    recipe.programMs = programMs;
    recipe.sleeps = sleeps;
    recipe.waits = waits;
    recipe.wakes = wakes;
    return recipe;
}

std::vector<double> oneTo(int n)
{
    std::vector<double> values(static_cast<std::size_t>(n));
    std::iota(values.rbegin(), values.rend(), 1.0); // descending: the order must not matter
    return values;
}

TEST(BenchStats, MedianAndNearestRankPercentile)
{
    struct Case {
        int count;
        double median;
        double p95;
    };
    // Nearest rank: p95 of 20 samples is the 19th, of 21 the 20th, of 100 the 95th.
    const Case cases[] = {{1, 1, 1},      {2, 1.5, 2},  {3, 2, 3},
                          {20, 10.5, 19}, {21, 11, 20}, {100, 50.5, 95}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_DOUBLE_EQ(kt::bench::median(oneTo(c.count)), c.median);
        EXPECT_DOUBLE_EQ(kt::bench::percentile(oneTo(c.count), 0.95), c.p95);
    }
    EXPECT_DOUBLE_EQ(kt::bench::percentile(oneTo(10), 1.0), 10);
    EXPECT_DOUBLE_EQ(kt::bench::percentile(oneTo(10), 0.0), 1);
}

TEST(BenchStats, EmptySamplesAreNotMeasuredAnywhere)
{
    EXPECT_TRUE(std::isnan(kt::bench::median({})));
    EXPECT_TRUE(std::isnan(kt::bench::percentile({}, 0.95)));

    const Figure empty = fig("Start", "ms", {}, 9.0, "median <= 300", {}, "no display");
    EXPECT_FALSE(empty.ratioToFloor());
    // Nor are the machine's floors of a pass that could not measure them.
    const std::string json = kt::bench::formatJson({}, {{"idle", {}, {empty}}});
    EXPECT_NE(json.find("\"median\": null, \"p95\": null, \"floor\": 9, \"machine_floor\": null,"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"runs\": 0, \"met\": null, \"met_on_machine\": null"), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"sleep_ms\": null, \"sleep_cpu_ms\": null"), std::string::npos) << json;
    EXPECT_EQ(json.find("nan"), std::string::npos) << json;
    EXPECT_NE(kt::bench::formatTable({empty}).find("not measured"), std::string::npos);
}

TEST(BenchStats, RatioOnlyAgainstAPositiveFloor)
{
    Figure f = fig("Transact", "ms", {9.0, 9.9, 9.45}, 9.0, "median <= 9.6", true, {});
    ASSERT_TRUE(f.ratioToFloor());
    EXPECT_DOUBLE_EQ(*f.ratioToFloor(), 1.05);
    f.floor = 0.0;
    EXPECT_FALSE(f.ratioToFloor());
    f.floor.reset();
    EXPECT_FALSE(f.ratioToFloor());
}

TEST(BenchStats, TableShowsEveryOutcomeInAlignedColumns)
{
    const std::vector<Figure> figures{
        fig("Transact", "ms", {9.3, 9.4}, 9.0, "median <= 9.6", true, {}),
        fig("Card loop", "ms", {99.0}, 89.0, "median <= 97.9", false, {}),
        fig("peer: start", "ms", {250.0}, {}, "-", {}, {}),
        fig("Start", "ms", {}, {}, "median <= 300", {}, "no display"),
    };
    const std::string table = kt::bench::formatTable(figures);
    for (const char *outcome : {"| met", "| MISSED", "| reference", "| not measured"})
        EXPECT_NE(table.find(outcome), std::string::npos) << outcome << "\n" << table;
    // Every line as wide as the header, so the Markdown lines up in a terminal too.
    std::size_t width = table.find('\n');
    for (std::size_t at = 0; at < table.size();) {
        const std::size_t end = table.find('\n', at);
        EXPECT_EQ(end - at, width) << table.substr(at, end - at);
        at = end + 1;
    }
}

TEST(BenchStats, JsonEscapesWhatWouldBreakTheFile)
{
    EXPECT_EQ(kt::bench::jsonEscaped("Transact \"A00B\""), "Transact \\\"A00B\\\"");
    EXPECT_EQ(kt::bench::jsonEscaped("a\\b\nc\td\x01"), "a\\\\b\\nc\\td\\u0001");
    EXPECT_EQ(kt::bench::jsonEscaped("\xC2\xB1 10 ms"), "\xC2\xB1 10 ms"); // UTF-8 kept
}

// The machine's floor is the program's floor with each call at what it costs here.
TEST(BenchStats, MachineFloorSpendsEachCallAtItsCostHere)
{
    const MachineFloors here{1.1, 0.017, 0.2, 200.3, 0.6, 0.05};
    // Four sleeps 0.1 ms late, one wait 0.2 ms late, two wake-ups of 0.05 ms.
    EXPECT_NEAR(kt::bench::machineFloorOf(calls(9.0, 4, 1, 2), here), 9.0 + 0.4 + 0.2 + 0.1, 1e-9);
    // A processor figure: 100 wake-ups a second at 17 us each are 0.17 % of a core.
    EXPECT_NEAR(kt::bench::machineFloorOf(kt::bench::processorRecipe(100.0), here), 0.17, 1e-9);

    // A cost the figure does not need may be unmeasured; one it needs may not.
    MachineFloors noWake = here;
    noWake.pollWakeMs = MachineFloors::kUnmeasured;
    EXPECT_NEAR(kt::bench::machineFloorOf(calls(129.0, 4, 2, 0), noWake), 129.0 + 0.4 + 0.4, 1e-9);
    EXPECT_TRUE(std::isnan(kt::bench::machineFloorOf(calls(9.0, 4, 1, 2), noWake)));
    Figure figure = fig("Transact", "ms", {9.5}, 9.0, "median <= 9.6", true, {});
    figure.recipe = kt::bench::timingRecipe(9.0, 4, 1, 2, 9.6);
    kt::bench::judgeOnMachine(figure, noWake);
    EXPECT_FALSE(figure.machineFloor);
    EXPECT_FALSE(figure.metOnMachine);

    // A call that ends early on this machine never makes its floor lower than the program's.
    const MachineFloors early{0.98, 0.009, -0.3, 199.9, 0.2, -0.01};
    EXPECT_DOUBLE_EQ(kt::bench::machineFloorOf(calls(9.0, 4, 1, 2), early), 9.0);
}

// A miss is the machine's when the figure is within its goal's factor of the machine's floor
// (at most 1.1 x), and the program's when it is not, whether it met the goal or not.
TEST(BenchStats, MissesAreToldApartBetweenMachineAndProgram)
{
    const MachineFloors slow{1.1, 0.017, 0.1, 200.0, 0.5, 0.1};
    // Transact: 9 ms by the program's constants, 9.9 ms here; goal 9.6 = 1.067 x floor.
    const auto transact = [&](double ms, bool met) {
        Figure f = fig("Transact", "ms", {ms}, 9.0, "median <= 9.6", met, {});
        f.recipe = kt::bench::timingRecipe(9.0, 4, 1, 2, 9.6);
        kt::bench::judgeOnMachine(f, slow);
        return f;
    };
    const Figure machines = transact(9.78, false);
    ASSERT_TRUE(machines.machineFloor);
    EXPECT_NEAR(*machines.machineFloor, 9.0 + 0.4 + 0.1 + 0.2, 1e-9);
    EXPECT_EQ(kt::bench::resultOf(machines), "missed: machine");
    EXPECT_NE(machines.machineGoal.find("1.067 x machine floor"), std::string::npos)
        << machines.machineGoal;
    EXPECT_EQ(kt::bench::resultOf(transact(10.5, false)), "MISSED: program");
    EXPECT_EQ(kt::bench::resultOf(transact(9.5, true)), "met");

    // A goal looser than 1.1 x its floor is held to 1.1 x the machine's floor.
    Figure provision = fig("provision", "ms", {800.0}, 700.0, "median <= 840", true, {});
    provision.recipe = kt::bench::timingRecipe(700.0, 0, 1, 0, 840.0);
    kt::bench::judgeOnMachine(provision, slow);
    EXPECT_EQ(kt::bench::resultOf(provision), "MISSED: program");
    EXPECT_NE(provision.machineGoal.find("1.1 x"), std::string::npos) << provision.machineGoal;

    // A timer's spread is allowed the machine's own timer spread on top of its 10 ms.
    const auto blink = [&](double spread) {
        Figure f = fig("Blink", "ms", {200.0, 200.0 - spread, 200.0 + spread}, 200.0, "", {}, {});
        f.met = kt::bench::spreadAround(f.samples, 200.0) <= 10.0;
        f.recipe = kt::bench::timerRecipe(200.0, 10.0);
        MachineFloors jittery = slow;
        jittery.timerSpreadMs = 14.0;
        kt::bench::judgeOnMachine(f, jittery);
        return f;
    };
    EXPECT_EQ(kt::bench::resultOf(blink(23.9)), "missed: machine");
    EXPECT_EQ(kt::bench::resultOf(blink(25.0)), "MISSED: program");
    EXPECT_EQ(kt::bench::resultOf(blink(1.1)), "met");

    // Processor figures show the machine's floor but are judged by their goal alone.
    Figure cpu = fig("Processor", "%", {1.1}, 0.0, "median <= 0.5", false, {});
    cpu.recipe = kt::bench::processorRecipe(83.7);
    kt::bench::judgeOnMachine(cpu, slow);
    EXPECT_TRUE(cpu.machineFloor);
    EXPECT_FALSE(cpu.metOnMachine);
    EXPECT_EQ(kt::bench::resultOf(cpu), "MISSED");
}

// The table of docs/BENCHMARKS.md is made from the saved file: it must be the table the run
// printed, with the run's header, for every kind of figure.
TEST(BenchStats, SavedRunGivesBackTheRunsOwnReport)
{
    const kt::bench::RunInfo run{
        "2026-12-09T02:10:00Z", "a5a3dcb-dirty", "GCC 12.2.0", "6.4.2", "AMD EPYC \"7B13\"", 2};
    const std::vector<Figure> figures{
        fig("Transact \"A00B\"", "ms", {9.47123456789, 9.3, 10.96}, 9.0, "median <= 9.6", true, {}),
        fig("Wake-ups", "/s", {101.7, 118.1}, 1000.0 * 7 / 89 + 5, "median <= 150", false, "a\\b"),
        fig("peer: start", "ms", {250.0}, {}, "-", {}, "\xC2\xB1 10 ms\nsecond line"),
        fig("Start", "ms", {}, {}, "median <= 300", {}, "no display"),
    };
    // Two passes as the bench makes them, the machine's floors measured in each.
    MachineFloors idle{1.07, 0.009, 0.08, 200.01, 0.4, 0.05};
    MachineFloors busy = idle;
    busy.sleepMs = 1.1;
    busy.pollWakeMs = kt::bench::MachineFloors::kUnmeasured;
    std::vector<kt::bench::Pass> passes{{"the machine as it is", idle, figures},
                                        {"one core kept busy", busy, figures}};
    for (auto &pass : passes) {
        pass.figures[0].recipe = kt::bench::timingRecipe(9.0, 4, 1, 2, 9.6);
        for (Figure &f : pass.figures)
            kt::bench::judgeOnMachine(f, pass.floors);
    }
    std::string error;
    const auto saved = kt::bench::parseSavedRun(kt::bench::formatJson(run, passes), error);
    ASSERT_TRUE(saved) << error;
    const std::string report = kt::bench::formatReport(run, passes);
    EXPECT_EQ(kt::bench::formatReport(saved->run, saved->passes), report);
    for (const char *part :
         {"2026-12-09T02:10:00Z", "a5a3dcb-dirty", "GCC 12.2.0", "Qt 6.4.2",
          "2 cores (AMD EPYC \"7B13\")", "- Start: no display", "Pass 1 of 2: the machine as it is",
          "Pass 2 of 2: one core kept busy", "a 1 ms sleep takes 1.070 ms (9.0 us",
          "a 1 ms sleep takes 1.100 ms", "this one in - each"})
        EXPECT_NE(report.find(part), std::string::npos) << part << "\n" << report;

    // A run saved before the passes reads as one pass, its table as it was.
    const std::string old =
        "{\"run\": {\"date\": \"2026-12-13T11:43:01Z\", \"cores\": 2}, \"figures\": [{\"name\": "
        "\"Transact\", \"unit\": \"ms\", \"floor\": 9, \"goal\": \"median <= 9.6\", "
        "\"met\": false, \"samples\": [9.78]}]}";
    const auto oldRun = kt::bench::parseSavedRun(old, error);
    ASSERT_TRUE(oldRun) << error;
    ASSERT_EQ(oldRun->passes.size(), 1u);
    EXPECT_EQ(oldRun->passes[0].figures.size(), 1u);
    EXPECT_EQ(kt::bench::resultOf(oldRun->passes[0].figures[0]), "MISSED");
    EXPECT_EQ(kt::bench::formatReport(oldRun->run, oldRun->passes).find("Machine floors"),
              std::string::npos);

    // What is not a saved run is refused, not shown as an empty table.
    for (const char *bad :
         {"", "[{\"name\": \"old array\"}]", "{\"run\": {}, \"figures\": [1]}",
          "{\"run\": {}, \"figures\": [{\"name\": \"x\", \"samples\": [\"9\"]}]}",
          "{\"run\": {}, \"passes\": [{\"name\": \"idle\"}]}",
          "{\"run\": {}, \"passes\": [{\"figures\": [{\"name\": \"x\", \"samples\": [], "
          "\"met_on_machine\": \"yes\"}]}]}"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(kt::bench::parseSavedRun(bad, error));
        EXPECT_FALSE(error.empty());
        error.clear();
    }
}

} // namespace
