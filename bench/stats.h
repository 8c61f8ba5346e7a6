#pragma once

// Figures of the benchmark run: their samples, the summary the table quotes, and the two
// outputs (a Markdown table for people and docs/BENCHMARKS.md, a JSON file for tools).

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kt::bench
{

// The middle value; the mean of the two middle values for an even count. NaN when empty.
double median(std::vector<double> samples);
// The arithmetic mean. NaN when empty.
double mean(const std::vector<double> &samples);
// Nearest rank: the smallest sample with at least share (0..1] of the samples at or below it.
// NaN when empty.
double percentile(std::vector<double> samples, double share);

// What this machine's own calls cost, measured in the same run with the calls the program
// makes. NaN where not measured.
struct MachineFloors {
    static constexpr double kUnmeasured = std::numeric_limits<double>::quiet_NaN();
    // The costs that add up in a figure are means: the mean of a sum of calls is the sum of
    // their means, where a sum of medians would leave out the tail every call has under load.
    double sleepMs = kUnmeasured;       // the link's 1 ms sleep
    double sleepCpuMs = kUnmeasured;    // processor time one such sleep costs
    double waitLateMs = kUnmeasured;    // how late a 5 ms wait in the event loop ends
    double timerMs = kUnmeasured;       // a repeating precise 200 ms timer's interval, median
    double timerSpreadMs = kUnmeasured; // 95 % of those intervals within +/- this of 200 ms
    // A wake-up on a byte from another process: half a byte's round trip to an echo process
    // on a pseudo-terminal, ended by the window's wait on the port.
    double pollWakeMs = kUnmeasured;
};

// What a figure's floor is made of: the time the program's own constants set and the calls
// that spend it. On the machine, each call costs what it was measured to cost here.
struct FloorRecipe {
    double programMs = 0.0; // the floor by the program's constants
    int sleeps = 0;         // 1 ms sleeps of the link
    int waits = 0;          // waits in the event loop (pauses, replies, timers, beep)
    int wakes = 0;          // wake-ups on a byte that arrived (a frame at the reader, a reply)
    // A processor figure: the wake-ups a second it needs, each costing a sleep's processor
    // time here; the floor is then in percent of one core.
    double wakeupsPerSecond = 0.0;
    // How the figure is judged against the machine's floor: 0, not at all; otherwise its
    // median within factor x that floor.
    double factor = 0.0;
    // A timer's figure: judged instead on its spread, 95 % of the samples within programMs
    // +/- (this allowance + the machine's own timer spread).
    double spreadAllowanceMs = 0.0;
};

// Timing figures are judged against the machine's floor by their goal's own factor over the
// program's floor, and never by more than this.
inline constexpr double kMostOverMachineFloor = 1.1;
// A timing figure's recipe: its floor by the program's constants, the calls that spend it,
// and goalMs, the median its goal allows.
FloorRecipe timingRecipe(double programMs, int sleeps, int waits, int wakes, double goalMs);
// A timer's figure: its period is one wait; judged on its spread, allowanceMs on top of the
// machine timer's own.
FloorRecipe timerRecipe(double periodMs, double allowanceMs);
// A processor figure: the wake-ups a second it needs; shown against the machine, not judged.
FloorRecipe processorRecipe(double wakeupsPerSecond);

// The floor by the recipe with this machine's costs; NaN where a cost it needs is unmeasured.
double machineFloorOf(const FloorRecipe &recipe, const MachineFloors &floors);

// Half the width of the band around target that holds 95 % of the samples.
double spreadAround(const std::vector<double> &samples, double target);

struct Figure {
    std::string name;
    std::string unit; // "ms", "%", "MiB"
    std::vector<double> samples;
    std::optional<double> floor; // what the system's own constants allow; none for a goal only
    std::string goal;            // as the table shows it, e.g. "median <= 9.6, p95 <= 11"
    std::optional<bool> met;     // none: not measured
    std::string note;            // why it was not measured, or what explains the result
    std::optional<FloorRecipe> recipe;  // none: no floor on the machine
    std::optional<double> machineFloor; // the recipe's floor with this machine's costs
    std::string machineGoal;            // the goal against that floor, as the table shows it
    std::optional<bool> metOnMachine;   // none: not judged against the machine

    double median() const { return bench::median(samples); }
    double p95() const { return percentile(samples, 0.95); }
    // median / floor; none where the floor is 0 or missing.
    std::optional<double> ratioToFloor() const;
    // median / machine floor; none where it is 0 or missing.
    std::optional<double> ratioToMachineFloor() const;
};

// Sets the figure's machine floor, its goal against it and whether it met that goal, from
// its recipe and the machine's costs. A figure missing its goal but not the one on the
// machine missed only because the machine is slow; one missing that too is the program's.
void judgeOnMachine(Figure &figure, const MachineFloors &floors);

// The table's word for the figure's outcome.
std::string resultOf(const Figure &figure);

// One pass over the figures, under one load of the machine.
struct Pass {
    std::string name; // e.g. "idle", as the report heads it
    MachineFloors floors;
    std::vector<Figure> figures;
};

// The machine's floors as one line of the report.
std::string describeFloors(const MachineFloors &floors);

// A figure not yet measured, with its floor and its goal as the table shows it.
Figure figureOf(std::string name, std::string unit, double floor, std::string goal);

// What a run was measured with, so that figures from two runs can be told apart.
struct RunInfo {
    std::string date;     // UTC, ISO 8601, e.g. "2026-12-09T02:10:00Z"
    std::string commit;   // git describe --always --dirty of the tree built, or "unknown"
    std::string compiler; // e.g. "GCC 12.2.0"
    std::string qt;       // the Qt version the programs ran with, e.g. "6.4.2"
    std::string cpu;      // the processor's model name
    unsigned cores = 0;
};

// One Markdown table: figure, runs, median, p95, floor and the ratio to it, the machine's floor
// and the ratio to it, goal, result.
std::string formatTable(const std::vector<Figure> &figures);

// The run's one-line header, then for each pass its name, the machine's floors, the table
// and a list of the figures' notes: what the benchmark prints, and what docs/BENCHMARKS.md quotes.
std::string formatReport(const RunInfo &run, const std::vector<Pass> &passes);

// A JSON object: "run" with the RunInfo's fields, and "passes", one object per pass with its
// "name", its "floors" (MachineFloors, in ms) and "figures", an array with one object per
// figure: name, unit, median, p95, floor, machine_floor, goal, machine_goal, runs, met,
// met_on_machine, note and its samples. Numbers that were not measured are null.
std::string formatJson(const RunInfo &run, const std::vector<Pass> &passes);

// Text with JSON's escapes, without the quotes around it.
std::string jsonEscaped(const std::string &text);

} // namespace kt::bench
