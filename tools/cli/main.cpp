// kt4500ctl: the window's reader operations from the command line, for scripted set-up.

#include "base/console.h"
#include "base/interrupts.h"
#include "base/shown_text.h"
#include "base/standard_descriptors.h"
#include "beeper/beeper.h"
#include "exit_status.h"
#include "link/clock.h"
#include "link/event_wait.h"
#include "link/port_folder.h"
#include "link/reader_link.h"
#include "log/log.h"
#include "options.h"
#include "ports.h"
#include "printer.h"
#include "runner.h"
#include "settings/app_settings.h"
#include "settings/settings_store.h"
#include "text/text_table.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace
{

using namespace kt::cli;

using kt::base::takeInterrupt;

bool g_verbose = false;

void note(const std::string &line)
{
    kt::base::writeOutput(stderr, "kt4500ctl: " + kt::base::shownText(line) + "\n");
}

// The program reports the port failures that matter itself, so the serial layer's warnings,
// which a sweep gives for every missing port, and every info line wait for --verbose.
void logLine(const kt::log::Category &category, kt::log::Level level, std::string_view message)
{
    const std::string_view name = category.name;
    const bool quiet = level == kt::log::Level::Info
                       || (level == kt::log::Level::Warning && name == "kt4500.link");
    if (quiet && !g_verbose)
        return;
    std::string line(message);
    if (g_verbose)
        line = std::string(name) + ": " + line;
    note(line);
}

// The message of a usage error without its "kt4500ctl: " and the hint to the help below it.
std::string firstLine(const std::string &text)
{
    std::string line = text.substr(0, text.find('\n'));
    constexpr std::string_view kPrefix = "kt4500ctl: ";
    return line.rfind(kPrefix, 0) == 0 ? line.substr(kPrefix.size()) : line;
}

int runReaderCommand(const Invocation &invocation, Printer &out)
{
    std::unique_ptr<kt::settings::SettingsStore> store = kt::settings::makeSystemStore();
    const kt::settings::LoadedSettings loaded = kt::settings::loadSettings(*store);
    kt::text::setLanguage(invocation.language.value_or(loaded.language));

    const std::unique_ptr<kt::link::SerialDevice> device = kt::link::makeSystemSerialDevice();
    kt::link::ReaderLink link(*device, kt::link::systemClock());
    // The system wait ends early on the signals that are noted above, so an interrupt is seen
    // at once.
    const std::unique_ptr<kt::link::EventWait> wait = kt::link::makeSystemWait();
    Runner::Io io{out, note, takeInterrupt, {}, wait.get(), {}};
    // A line shared with a program that took no lock is a warning the user must see; with
    // --verbose the link's own warning says it already.
    io.portWarnings = !g_verbose;
    const std::unique_ptr<kt::link::PortFolder> ports = kt::link::makeSystemPortFolder();
    io.ports = ports.get();
    if (invocation.bell)
        io.bell = [] { kt::base::writeOutput(stderr, "\a"); };
    else if (invocation.command == Command::Provision)
        io.tone = [beeper = std::shared_ptr(kt::beeper::makeSystemBeeper())](bool succeeded) {
            beeper->beep(succeeded ? kt::ops::kSuccessBeepHz : kt::ops::kFailureBeepHz,
                         kt::ops::kBeepMs);
        };
    Runner runner(link, *store, loaded.settings, io);
    const int status = runner.run(invocation);
    link.closePort();
    return status;
}

// Whether --json was asked for, also where the rest of the command line does not parse.
bool asksForJson(const std::vector<std::string_view> &args)
{
    for (std::string_view arg : args) {
        if (arg == "--")
            return false;
        if (arg == "--json")
            return true;
    }
    return false;
}

// A run whose output could not be written (a full disk, a reader of the pipe gone) did not
// do its job for the caller, whatever happened on the line.
int checkOutput(Printer &out, int status)
{
    if (out.finish())
        return status;
    // Given up at a request to end, with a reader of the output that took nothing more.
    if (out.failedErrno() == EINTR) {
        note("interrupted while standard output took nothing");
        return kExitInterrupted;
    }
    note(std::string("writing standard output failed: ") + std::strerror(out.failedErrno()));
    return status == kExitSuccess ? kExitFailed : status;
}

int run(const std::vector<std::string_view> &args)
{
    const ParseResult parsed = parseArguments(args);
    Printer out(stdout,
                parsed.kind == ParseResult::Kind::Run ? parsed.invocation.json : asksForJson(args));
    switch (parsed.kind) {
    case ParseResult::Kind::Help:
        out.raw(parsed.text);
        return checkOutput(out, kExitSuccess);
    case ParseResult::Kind::Version:
        out.raw("kt4500ctl " KT_VERSION "\n");
        return checkOutput(out, kExitSuccess);
    case ParseResult::Kind::Usage:
        std::fprintf(stderr, "%s\n", parsed.text.c_str());
        if (out.isJson())
            out.object(JsonObject()
                           .text("event", "outcome")
                           .null("command")
                           .boolean("ok", false)
                           .text("message", firstLine(parsed.text))
                           .boolean("usage", true));
        return checkOutput(out, kExitUsage);
    case ParseResult::Kind::Run:
        break;
    }

    const Invocation &invocation = parsed.invocation;
    g_verbose = invocation.verbose;
    kt::log::setSink(logLine);
    // Ctrl-C, a terminal that hangs up and SIGTERM end a run through the operation's own path,
    // so that the port is closed properly.
    kt::base::catchInterrupts();
    if (invocation.command == Command::Ports) {
        const std::unique_ptr<kt::link::PortFolder> ports = kt::link::makeSystemPortFolder();
        // Listened to before the listing, so that nothing plugged in meanwhile is missed.
        std::unique_ptr<kt::link::DeviceEvents> events;
        if (invocation.watch && !(events = kt::link::makeSystemDeviceEvents())) {
            note("the system's device events cannot be had here; nothing to watch");
            return checkOutput(out, kExitFailed);
        }
        if (!listPorts(out, *ports, invocation.port, takeInterrupt)) {
            note("interrupted; the ports after it are not listed");
            return checkOutput(out, kExitInterrupted);
        }
        if (events
            && !watchPorts(out, *ports, *events, takeInterrupt, kt::base::interruptDescriptor()))
            return checkOutput(out, kExitInterrupted);
        return checkOutput(out, kExitSuccess);
    }
    return checkOutput(out, runReaderCommand(invocation, out));
}

} // namespace

int main(int argc, char **argv)
{
    kt::base::reserveStandardDescriptors();
    const kt::base::Console console;
    try {
        const std::vector<std::string> args = kt::base::programArguments(argc, argv);
        return run(std::vector<std::string_view>(args.begin(), args.end()));
    } catch (const std::exception &e) {
        note(std::string("stopped: ") + e.what());
    } catch (...) {
        note("stopped by an unknown exception");
    }
    return kExitFailed;
}
