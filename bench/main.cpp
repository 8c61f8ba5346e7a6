// kt4500-bench: the timing and footprint figures of kt4500-config against the floors its own
// constants set, and against a peer program. Prints one table; --json writes the figures.

#include "app/application.h"
#include "figures.h"
#include "probes.h"
#include "saved_run.h"
#include "stats.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using kt::bench::Figure;

// Printed to stdout for --help or -h, with exit status 0, and to stderr after any parse failure,
// with exit status 2. The option names and group names here must match textOptions() and the
// --only branches in main.
constexpr std::string_view kUsage =
    R"(Usage: kt4500-bench [--json FILE] [--log FILE] [--display :N] [--peer LABEL=PATH]...
                    [--peer-missing LABEL=WHY]... [--commit TEXT] [--quick] [--only GROUP]
                    [--pass idle|busy]
       kt4500-bench --table FILE

Measures kt4500-config against kt4500-sim on a pseudo-terminal (both found beside this
program) in two passes, on the machine as it is and with one core kept busy by a process of
the bench, each with the machine's own floors measured all through it by a process beside
the figures, and prints a table for each. Runs only as a benchmark: the exit status is 0
whatever the figures are, 1 when it cannot run at all, 2 for a usage error.
  --json FILE           write the figures to FILE as JSON
  --log FILE            write the program's log lines to FILE (otherwise they are dropped)
  --display :N          an X display (Xvfb) on which the start of the window is measured
  --peer LABEL=PATH     a program whose start is measured the same way, for comparison
  --peer-missing LABEL=WHY  a peer that is not there, and why (shown in the table)
  --commit TEXT         the tree measured (git describe), for the header and the JSON;
                        "unknown" without it
  --table FILE          print the header and the table of a run saved with --json, then exit
  --quick               fewer runs of each figure
  --only GROUP          only one group of figures: transact, absent, found, card, wake, blink,
                        start, provision
  --pass idle|busy      only the pass on the machine as it is, or only the one with a core
                        kept busy
  --floor-probe FILE    only measure the machine's floors until ended, then write them to
                        FILE (what each pass runs beside its figures)
)";

// Null until --log opens a file, and also null when that open fails, so log lines are then dropped
// without a message. It is closed after the last pass, before the report is printed.
FILE *g_log = nullptr;

// Installed as the Qt message handler, so every message of every level goes to the same file as
// "category: text". Messages without a category are written as "default".
void logMessage(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    if (g_log == nullptr)
        return;
    std::fprintf(g_log, "%s: %s\n", context.category != nullptr ? context.category : "default",
                 message.toLocal8Bit().constData());
}

// Resolves /proc/self/exe so that kt4500-config, kt4500-sim, kt4500ctl and the probe's
// kt4500-bench are looked up beside this binary, whatever the working directory. When the link
// cannot be read it falls back to ".", which resolves against the working directory.
std::string executableDir()
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().string();
}

// Takes the first "model name" line and skips the colon and the space after it: "model name\t: X"
// gives "X". A line without a colon is returned whole, and "unknown CPU" is returned when no line
// matches.
std::string cpuModel()
{
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line)) {
        if (line.starts_with("model name")) {
            const auto colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown CPU";
}

// Filled by parse(); an empty string means the option was not given. Peers keep their command-line
// order.
struct Options {
    std::string json;
    std::string log;
    std::string display;
    std::vector<kt::bench::StartSubject> peers;
    std::string commit = "unknown";
    std::string table;
    bool quick = false;
    std::string only;
    std::string pass;       // empty: both
    std::string floorProbe; // this run is the probe of the machine's floors, into this file
};

// Splits at the first '=': "a=b=c" gives label "a" and rest "b=c". It fails on text with no '=' or
// with an empty label such as "=x"; an empty rest is allowed.
bool splitLabel(const std::string &text, std::string &label, std::string &rest)
{
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        return false;
    label = text.substr(0, equals);
    rest = text.substr(equals + 1);
    return true;
}

// An option that takes the next argument as its text; allowed: the texts it takes, empty for
// any.
struct TextOption {
    std::string_view name;
    // A pointer to a member, so that parse() can store the value into whichever string of Options
    // this entry names.
    std::string Options::*field;
    std::vector<std::string_view> allowed;
};

// Built once on first use. parse() looks up entries by exact name, so "--only=card" matches none
// of them and is rejected.
const std::vector<TextOption> &textOptions()
{
    static const std::vector<TextOption> kOptions = {
        {"--only",
         &Options::only,
         {"transact", "absent", "found", "card", "wake", "blink", "start", "provision"}},
        {"--pass", &Options::pass, {"idle", "busy"}},
        {"--floor-probe", &Options::floorProbe, {}},
        {"--commit", &Options::commit, {}},
        {"--table", &Options::table, {}},
        {"--json", &Options::json, {}},
        {"--log", &Options::log, {}},
        {"--display", &Options::display, {}},
    };
    return kOptions;
}

// Reads arguments left to right and fails on the first unknown argument, missing value, value
// outside a fixed list, or malformed peer. A repeated text option keeps its last value, while
// peers accumulate. --help is not known here; main checks for it first.
std::optional<Options> parse(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Taken before any ++i, so a text option given as the last argument falls through to the
        // final branch and is rejected.
        const bool hasValue = i + 1 < argc;
        const auto &texts = textOptions();
        const auto text = std::find_if(texts.begin(), texts.end(),
                                       [&](const TextOption &o) { return o.name == arg; });
        std::string label;
        std::string rest;
        if (arg == "--quick") {
            options.quick = true;
        } else if (text != texts.end() && hasValue) {
            const std::string value = argv[++i];
            if (!text->allowed.empty()
                && std::find(text->allowed.begin(), text->allowed.end(), value)
                       == text->allowed.end())
                return std::nullopt;
            options.*(text->field) = value;
        } else if (arg == "--peer" && hasValue && splitLabel(argv[++i], label, rest)) {
            options.peers.push_back({label, rest, {}});
        } else if (arg == "--peer-missing" && hasValue && splitLabel(argv[++i], label, rest)) {
            // A peer with an empty path, which StartSubject treats as not available. An empty
            // reason becomes "not available".
            options.peers.push_back({label, {}, rest.empty() ? "not available" : rest});
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// Clang is checked first because Clang also defines __GNUC__.
std::string compilerName()
{
#if defined(__clang__)
    return "Clang " __clang_version__;
#elif defined(__GNUC__)
    return "GCC " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "."
           + std::to_string(__GNUC_PATCHLEVEL__);
#else
    return "unknown compiler";
#endif
}

// ISO 8601 in UTC, e.g. "2000-01-02T03:04:05Z". The buffer starts as "unknown" and keeps that
// value when gmtime_r fails.
std::string utcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char text[32] = "unknown";
    if (::gmtime_r(&now, &utc) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The saved run's header and table, as the run printed them.
int printSavedTable(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    // An ifstream whose file could not be opened has its failbit set by the constructor, so an
    // unreadable path is caught here even though the read itself copied nothing.
    if (!file) {
        std::fprintf(stderr, "kt4500-bench: cannot read %s\n", path.c_str());
        return 1;
    }
    std::string error;
    const std::optional<kt::bench::SavedRun> saved = kt::bench::parseSavedRun(text.str(), error);
    if (!saved) {
        std::fprintf(stderr, "kt4500-bench: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    std::fputs(kt::bench::formatReport(saved->run, saved->passes).c_str(), stdout);
    return 0;
}

} // namespace

// The order of steps matters: --help wins over any other argument, then a usage error, then
// --table and --floor-probe, which each exit before any bench state is set up. Only after those
// does a full run start.
int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::fputs(kUsage.data(), stdout);
            return 0;
        }
    }
    const std::optional<Options> options = parse(argc, argv);
    if (!options) {
        std::fputs(kUsage.data(), stderr);
        return 2;
    }
    if (!options->table.empty())
        return printSavedTable(options->table);
    if (!options->floorProbe.empty()) {
        // Only the program name is passed to Qt, so the bench's own options are never seen by it.
        // QCoreApplication keeps a reference to this count, so it must outlive probe. The
        // application is needed because the floor probe runs an event loop.
        int probeArgc = 1;
        QCoreApplication probe(probeArgc, argv);
        return kt::bench::runFloorProbe(options->floorProbe);
    }
    const kt::bench::RunInfo run{utcNow(),   options->commit, compilerName(),
                                 qVersion(), cpuModel(),      std::thread::hardware_concurrency()};
    kt::bench::RunCounts runs;
    // The values go to the fields in order, ending at wakeSeconds = 3. provisionedReaders is not
    // listed and takes its default of 8 again.
    if (options->quick)
        runs = {50, 8, 5, 4, 20, 1, 3, 3};
    if (!options->only.empty()) {
        const std::string &g = options->only;
        // The order must follow the fields of RunCounts. Every group but the chosen one gets 0,
        // which the measuring functions treat as "not run". For example, --quick --only wake
        // leaves wakeSeconds = 3 and everything else at 0.
        runs = {g == "transact" ? runs.transactions : 0,
                g == "transact" ? runs.silentTransactions : 0,
                g == "absent" ? runs.absentScans : 0,
                g == "found" ? runs.foundScans : 0,
                g == "card" ? runs.cardPolls : 0,
                g == "blink" ? runs.blinkSweeps : 0,
                g == "start" ? runs.starts : 0,
                g == "wake" ? runs.wakeSeconds : 0,
                g == "provision" ? runs.provisionedReaders : 0};
    }

    // Uses TMPDIR when it is set and not empty, and /tmp otherwise. mkdtemp rewrites the XXXXXX in
    // place, which is why the string's own buffer is passed to it.
    const char *tmp = std::getenv("TMPDIR");
    std::string workDir =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kt4500-bench.XXXXXX";
    if (::mkdtemp(workDir.data()) == nullptr) {
        std::perror("kt4500-bench: mkdtemp");
        return 1;
    }
    if (!options->log.empty())
        g_log = std::fopen(options->log.c_str(), "w");
    // Installed before the Application is constructed, so messages from its construction are
    // routed here too.
    qInstallMessageHandler(logMessage);

    const std::string binDir = executableDir();
    // The program is always the first subject, because measureStartFigures compares the others
    // against the first. Peers follow in command-line order.
    std::vector<kt::bench::StartSubject> subjects{{"kt4500-config", binDir + "/kt4500-config", {}}};
    subjects.insert(subjects.end(), options->peers.begin(), options->peers.end());
    // Without a display, kt4500-config is also marked unavailable, by clearing its path, and the
    // reason is shown in the table.
    if (options->display.empty()) {
        for (auto &subject : subjects) {
            subject.path.clear();
            subject.missing = "no X display given (--display)";
        }
    }

    struct Plan {
        const char *option;
        const char *name;
        bool busy;
    };
    // The passes run in this order. --pass keeps only the entry whose option matches.
    const Plan plans[] = {{"idle", "the machine as it is", false},
                          {"busy", "one core kept busy by the bench", true}};
    std::vector<kt::bench::Pass> passes;
    // The window of this process draws offscreen; only the started programs use the display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int appArgc = 1;
    kt::app::Application app(appArgc, argv);
    for (const Plan &plan : plans) {
        if (!options->pass.empty() && options->pass != plan.option)
            continue;
        const std::string dir = workDir + "/" + plan.option;
        fs::create_directories(dir);
        // Declared before probe, so it is destroyed after the probe process has been ended. The
        // busy child is killed and reaped at the end of its own pass.
        std::optional<kt::bench::ForkedChild> busy;
        if (plan.busy)
            busy.emplace(kt::bench::keepCoreBusy);
        kt::bench::Pass pass{plan.name, {}, {}};
        if (busy && !busy->isRunning())
            pass.name += " (the busy process did not start: as idle)";
        const auto say = [&](const char *what) {
            std::fprintf(stderr, "kt4500-bench: %s: %s ...\n", plan.name, what);
        };
        // Started before any figure so that its floors cover the same load as the whole pass.
        // finish() below ends it and reads its file; the destructor ends it if finish() was never
        // reached.
        kt::bench::FloorProbeProcess probe(binDir + "/kt4500-bench", dir + "/floors");
        say("the link and the window against kt4500-sim");
        std::vector<Figure> &figures = pass.figures;
        // Assigned first, and the later groups are appended after it. This fixes the order of
        // rows: window, provision, read-cards, start.
        figures = kt::bench::measureWindowFigures(binDir + "/kt4500-sim", dir, runs);
        say("kt4500ctl provision against kt4500-sim");
        figures.push_back(kt::bench::measureProvisionFigure(binDir + "/kt4500-sim", dir, runs));
        say("kt4500ctl read-cards against kt4500-sim");
        for (Figure &f :
             kt::bench::measureCtlFigures(binDir + "/kt4500ctl", binDir + "/kt4500-sim", dir, runs))
            figures.push_back(std::move(f));
        say(options->display.empty() ? "the start of the programs (no display)"
                                     : "the start of the programs");
        for (Figure &f : kt::bench::measureStartFigures(options->display, dir, subjects, runs))
            figures.push_back(std::move(f));
        // Each figure is judged against the floors of its own pass only, so the busy pass is
        // compared with floors measured under the busy core.
        pass.floors = probe.finish();
        for (Figure &f : figures)
            kt::bench::judgeOnMachine(f, pass.floors);
        passes.push_back(std::move(pass));
    }

    // Removed before the report is printed. A failure to remove it is ignored and does not change
    // the exit status.
    std::error_code ignored;
    fs::remove_all(workDir, ignored);
    if (g_log != nullptr)
        std::fclose(g_log);

    // The report is printed even when the JSON cannot be written. Per the usage text, the exit
    // status is 0 whatever the figures are.
    std::fputs(kt::bench::formatReport(run, passes).c_str(), stdout);
    if (!options->json.empty()) {
        std::ofstream json(options->json);
        json << kt::bench::formatJson(run, passes);
        if (!json)
            std::fprintf(stderr, "kt4500-bench: cannot write %s\n", options->json.c_str());
    }
    return 0;
}
