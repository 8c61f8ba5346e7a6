/*
 * Turns measured samples into summaries and text. median, mean and percentile reduce a sample
 * list, giving NaN when it is empty, and Figure's ratio methods compare the median with a floor.
 * The recipe functions record how a figure's floor on this machine is built: the program's own
 * time plus the machine's measured sleep, wait and wake costs. judgeOnMachine turns a recipe into
 * a machine floor, goal and verdict, and resultOf folds met and metOnMachine into one word.
 * formatTable and formatReport lay the figures out as a text table with notes, while formatJson
 * writes them as JSON that the saved-run reader parses back.
 */
#include "stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kt::bench
{

namespace
{
// NaN is the not-measured value: every printer here tests isfinite and prints "-" or null for it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string number(double value, int decimals)
{
    if (!std::isfinite(value))
        return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Enough decimals to tell the figures apart at their own scale.
int decimalsFor(const Figure &figure)
{
    // An ms figure whose median is below 50 gets two decimals, so 12.345 prints as "12.35 ms" and
    // 120.345 as "120.3 ms".
    if (figure.unit == "ms")
        return figure.median() < 50.0 ? 2 : 1;
    return 1;
}

// A JSON number printed with format, or null when not measured.
std::string jsonNumber(double value, const char *format)
{
    if (!std::isfinite(value))
        return "null";
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A summary figure, rounded for people to read.
std::string jsonNumber(double value)
{
    return jsonNumber(value, "%.3f");
}

// As many digits as give the same double back, so that a saved run's table is the run's own.
std::string exactNumber(double value)
{
    // %.17g is enough digits for any double to read back unchanged. The reader recomputes medians
    // from the samples, so a saved run's table matches the printed one.
    return jsonNumber(value, "%.17g");
}

// Display width of UTF-8 text: one column per code point.
std::size_t width(const std::string &text)
{
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte character
    // counts as one column.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}
} // namespace

double median(std::vector<double> samples)
{
    if (samples.empty())
        return kNaN;
    // The samples are a copy taken by value, so sorting leaves the caller's order alone.
    std::sort(samples.begin(), samples.end());
    const std::size_t mid = samples.size() / 2;
    if (samples.size() % 2 == 1)
        return samples[mid];
    // With an even count this averages the two middle values: {1, 2, 3, 10} gives (2 + 3) / 2 =
    // 2.5.
    return (samples[mid - 1] + samples[mid]) / 2.0;
}

double mean(const std::vector<double> &samples)
{
    if (samples.empty())
        return kNaN;
    double sum = 0.0;
    for (double value : samples)
        sum += value;
    return sum / static_cast<double>(samples.size());
}

double percentile(std::vector<double> samples, double share)
{
    if (samples.empty())
        return kNaN;
    std::sort(samples.begin(), samples.end());
    // Nearest rank: with 10 samples and share 0.95, the rank is ceil(9.5) = 10, so index 9, the
    // largest. A rank below 1 maps to the first sample, and one past the end to the last.
    const double rank = std::ceil(share * static_cast<double>(samples.size()));
    const std::size_t index = rank < 1.0 ? 0 : static_cast<std::size_t>(rank) - 1;
    return samples[std::min(index, samples.size() - 1)];
}

Figure figureOf(std::string name, std::string unit, double floor, std::string goal)
{
    Figure figure;
    figure.name = std::move(name);
    figure.unit = std::move(unit);
    figure.floor = floor;
    figure.goal = std::move(goal);
    return figure;
}

std::optional<double> Figure::ratioToFloor() const
{
    // A missing, zero or negative floor, or no samples, gives no ratio; the table shows it as "-".
    if (!floor || *floor <= 0.0 || samples.empty())
        return std::nullopt;
    return median() / *floor;
}

std::optional<double> Figure::ratioToMachineFloor() const
{
    if (!machineFloor || *machineFloor <= 0.0 || samples.empty())
        return std::nullopt;
    return median() / *machineFloor;
}

FloorRecipe timingRecipe(double programMs, int sleeps, int waits, int wakes, double goalMs)
{
    FloorRecipe recipe;
    recipe.programMs = programMs;
    recipe.sleeps = sleeps;
    recipe.waits = waits;
    recipe.wakes = wakes;
    // factor is how far beyond the program's own time the goal allows, capped at
    // kMostOverMachineFloor: programMs 100 with goalMs 120 gives 1.2. A programMs of 0 makes the
    // ratio infinite, so the cap is used.
    recipe.factor = std::min(goalMs / programMs, kMostOverMachineFloor);
    return recipe;
}

FloorRecipe timerRecipe(double periodMs, double allowanceMs)
{
    FloorRecipe recipe;
    recipe.programMs = periodMs;
    recipe.waits = 1;
    // A nonzero spreadAllowanceMs makes judgeOnMachine judge the spread of the samples around the
    // period instead of their median.
    recipe.spreadAllowanceMs = allowanceMs;
    return recipe;
}

FloorRecipe processorRecipe(double wakeupsPerSecond)
{
    FloorRecipe recipe;
    // Only wakeupsPerSecond is set, and machineFloorOf checks it first, so this recipe yields a
    // percentage of one core.
    recipe.wakeupsPerSecond = wakeupsPerSecond;
    return recipe;
}

double machineFloorOf(const FloorRecipe &recipe, const MachineFloors &floors)
{
    // A call is never cheaper here than the program asks of it; an unmeasured cost stays NaN.
    const auto lateness = [](double ms) { return std::isnan(ms) ? ms : std::max(0.0, ms); };
    if (recipe.wakeupsPerSecond > 0.0)
        return recipe.wakeupsPerSecond * lateness(floors.sleepCpuMs) / 1000.0 * 100.0;
    double ms = recipe.programMs;
    if (recipe.sleeps > 0)
        ms += recipe.sleeps * lateness(floors.sleepMs - 1.0);
    if (recipe.waits > 0)
        ms += recipe.waits * lateness(floors.waitLateMs);
    if (recipe.wakes > 0)
        ms += recipe.wakes * lateness(floors.pollWakeMs);
    return ms;
}

double spreadAround(const std::vector<double> &samples, double target)
{
    std::vector<double> deviation;
    for (double value : samples)
        deviation.push_back(std::fabs(value - target));
    // This is the 95th percentile of absolute deviations from the target, so 95 % of the samples
    // lie within ± this value.
    return percentile(std::move(deviation), 0.95);
}

void judgeOnMachine(Figure &figure, const MachineFloors &floors)
{
    // Earlier results are cleared, so judging again with other floors leaves nothing stale. A
    // figure with no recipe or an unmeasured floor ends up with none of the three.
    figure.machineFloor.reset();
    figure.machineGoal.clear();
    figure.metOnMachine.reset();
    if (!figure.recipe)
        return;
    const FloorRecipe &recipe = *figure.recipe;
    const double floor = machineFloorOf(recipe, floors);
    if (!std::isfinite(floor))
        return;
    figure.machineFloor = floor;
    const bool measured = !figure.samples.empty();
    if (recipe.spreadAllowanceMs > 0.0) {
        // The machine's own timer spread widens the allowance. If that spread is unmeasured, the
        // figure keeps its machine floor but gets no machine goal.
        const double allowed = recipe.spreadAllowanceMs + floors.timerSpreadMs;
        if (!std::isfinite(allowed))
            return;
        figure.machineGoal = "95 % within +/- " + number(allowed, 1) + " ms here";
        if (measured)
            figure.metOnMachine = spreadAround(figure.samples, recipe.programMs) <= allowed;
    } else if (recipe.factor > 0.0) {
        char factor[32];
        std::snprintf(factor, sizeof factor, "%.4g", recipe.factor);
        figure.machineGoal = std::string("median <= ") + factor + " x machine floor";
        if (measured)
            figure.metOnMachine = figure.median() <= recipe.factor * floor;
    }
}

std::string resultOf(const Figure &figure)
{
    // A figure without a verdict is a reference when it was measured.
    if (!figure.met)
        return figure.samples.empty() ? "not measured" : "reference";
    // Beyond what this machine allows: the program's, whatever the goal says.
    if (figure.metOnMachine == false)
        return "MISSED: program";
    if (*figure.met)
        return "met";
    // metOnMachine is empty or true here, since a false one returned above, so testing it for a
    // value is testing it for true.
    return figure.metOnMachine ? "missed: machine" : "MISSED";
}

std::string describeFloors(const MachineFloors &floors)
{
    const auto ms = [](double value, int decimals) {
        return std::isfinite(value) ? number(value, decimals) + " ms" : std::string("-");
    };
    return "Machine floors (means): a 1 ms sleep takes " + ms(floors.sleepMs, 3) + " ("
           + (std::isfinite(floors.sleepCpuMs) ? number(floors.sleepCpuMs * 1000.0, 1) + " us"
                                               : std::string("-"))
           + " of processor), a 5 ms wait in the event loop ends " + ms(floors.waitLateMs, 3)
           + " late, a byte wakes another process and its answer this one in "
           + ms(floors.pollWakeMs, 3) + " each; a 200 ms timer fires every " + ms(floors.timerMs, 2)
           + " (median, 95 % within +/- " + ms(floors.timerSpreadMs, 2) + ")";
}

std::string formatTable(const std::vector<Figure> &figures)
{
    const std::vector<std::string> header{"figure", "runs",    "median",        "p95",
                                          "floor",  "x floor", "machine floor", "x machine",
                                          "goal",   "result"};
    std::vector<std::vector<std::string>> rows;
    for (const Figure &f : figures) {
        const int decimals = decimalsFor(f);
        const auto withUnit = [&](double v) {
            return std::isfinite(v) ? number(v, decimals) + " " + f.unit : std::string("-");
        };
        const auto ratioText = [](std::optional<double> ratio) {
            return ratio ? number(*ratio, 3) : std::string("-");
        };
        const auto floorText = [&](std::optional<double> floor) {
            return floor ? withUnit(*floor) : std::string("-");
        };
        // Each row has as many cells as the header (ten), which the width loop below relies on.
        rows.push_back({f.name, std::to_string(f.samples.size()), withUnit(f.median()),
                        withUnit(f.p95()), floorText(f.floor), ratioText(f.ratioToFloor()),
                        floorText(f.machineFloor), ratioText(f.ratioToMachineFloor()),
                        f.machineGoal.empty() ? f.goal : f.goal + "; " + f.machineGoal,
                        resultOf(f)});
    }
    // Widths start from the header, so a table with no figures still lines up.
    std::vector<std::size_t> widths;
    for (const auto &cell : header)
        widths.push_back(width(cell));
    for (const auto &row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], width(row[i]));
    }
    const auto line = [&](const std::vector<std::string> &cells) {
        std::string text = "|";
        for (std::size_t i = 0; i < cells.size(); ++i)
            text += " " + cells[i] + std::string(widths[i] - width(cells[i]), ' ') + " |";
        return text + "\n";
    };
    std::string table = line(header);
    std::vector<std::string> rule;
    for (std::size_t w : widths)
        rule.push_back(std::string(w, '-'));
    table += line(rule);
    for (const auto &row : rows)
        table += line(row);
    return table;
}

std::string jsonEscaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", byte);
                out += escape;
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string formatReport(const RunInfo &run, const std::vector<Pass> &passes)
{
    std::string report = "Measured " + run.date + ", commit " + run.commit + ", " + run.compiler
                         + ", Qt " + run.qt + ", " + std::to_string(run.cores) + " cores ("
                         + run.cpu + ")\n";
    for (std::size_t p = 0; p < passes.size(); ++p) {
        const Pass &pass = passes[p];
        report += "\n";
        // The pass heading appears only for a named pass, so a single unnamed pass from an old
        // file prints just its table.
        if (!pass.name.empty())
            report += "Pass " + std::to_string(p + 1) + " of " + std::to_string(passes.size())
                      + ": " + pass.name + ".\n";
        const MachineFloors &f = pass.floors;
        // The floors line is printed only when at least one floor was measured.
        const bool anyFloor = std::isfinite(f.sleepMs) || std::isfinite(f.sleepCpuMs)
                              || std::isfinite(f.waitLateMs) || std::isfinite(f.timerMs)
                              || std::isfinite(f.timerSpreadMs) || std::isfinite(f.pollWakeMs);
        if (anyFloor)
            report += describeFloors(f) + ".\n";
        if (!pass.name.empty() || anyFloor)
            report += "\n";
        report += formatTable(pass.figures);
        bool first = true;
        for (const Figure &figure : pass.figures) {
            if (figure.note.empty())
                continue;
            // Notes follow the table, one line per figure that has one, with a blank line before
            // the first.
            report += (first ? "\n- " : "- ") + figure.name + ": " + figure.note + "\n";
            first = false;
        }
    }
    return report;
}

std::string formatJson(const RunInfo &run, const std::vector<Pass> &passes)
{
    const auto text = [](const std::string &value) { return "\"" + jsonEscaped(value) + "\""; };
    const auto optionalNumber = [](std::optional<double> value) {
        return value ? exactNumber(*value) : std::string("null");
    };
    const auto optionalBool = [](std::optional<bool> value) {
        return value ? (*value ? "true" : "false") : "null";
    };
    std::string json = "{\n  \"run\": {\"date\": " + text(run.date) + ", \"commit\": "
                       + text(run.commit) + ", \"compiler\": " + text(run.compiler)
                       + ", \"qt\": " + text(run.qt) + ", \"cpu\": " + text(run.cpu)
                       + ", \"cores\": " + std::to_string(run.cores) + "},\n  \"passes\": [\n";
    for (std::size_t p = 0; p < passes.size(); ++p) {
        const Pass &pass = passes[p];
        const MachineFloors &m = pass.floors;
        // Floors go through exactNumber, so an unmeasured NaN is written as null and read back as
        // unmeasured.
        json += "   {\"name\": " + text(pass.name) + ",\n    \"floors\": {\"sleep_ms\": "
                + exactNumber(m.sleepMs) + ", \"sleep_cpu_ms\": " + exactNumber(m.sleepCpuMs)
                + ", \"wait_late_ms\": " + exactNumber(m.waitLateMs) + ", \"timer_ms\": "
                + exactNumber(m.timerMs) + ", \"timer_spread_ms\": " + exactNumber(m.timerSpreadMs)
                + ", \"poll_wake_ms\": " + exactNumber(m.pollWakeMs) + "},\n    \"figures\": [\n";
        for (std::size_t i = 0; i < pass.figures.size(); ++i) {
            const Figure &f = pass.figures[i];
            std::string samples;
            for (double v : f.samples)
                samples += (samples.empty() ? "" : ", ") + exactNumber(v);
            // median and p95 are rounded to three decimals for people to read. parseSavedRun
            // ignores them and recomputes both from the exact samples.
            json += "    {\"name\": " + text(f.name) + ", \"unit\": " + text(f.unit)
                    + ", \"median\": " + jsonNumber(f.median()) + ", \"p95\": "
                    + jsonNumber(f.p95()) + ", \"floor\": " + optionalNumber(f.floor)
                    + ", \"machine_floor\": " + optionalNumber(f.machineFloor)
                    + ", \"goal\": " + text(f.goal) + ", \"machine_goal\": " + text(f.machineGoal)
                    + ", \"runs\": " + std::to_string(f.samples.size()) + ", \"met\": "
                    + optionalBool(f.met) + ", \"met_on_machine\": " + optionalBool(f.metOnMachine)
                    + ", \"note\": " + text(f.note) + ", \"samples\": [" + samples + "]}"
                    + (i + 1 < pass.figures.size() ? "," : "") + "\n";
        }
        // Commas separate items but never follow the last one, as JSON forbids trailing commas.
        json += std::string("    ]}") + (p + 1 < passes.size() ? "," : "") + "\n";
    }
    return json + "  ]\n}\n";
}

} // namespace kt::bench
