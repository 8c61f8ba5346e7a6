#pragma once

// One run of a reader command: the request for the operation of kt::ops, and what it reports
// on the way and at its end turned into text or JSON, notes on standard error and the exit
// status.

#include "link/event_wait.h"
#include "link/link_observer.h"
#include "link/stop_token.h"
#include "ops/operations.h"
#include "ops/search_account.h"
#include "options.h"
#include "printer.h"
#include "settings/app_settings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kt::link
{
class PortFolder;
class ReaderLink;
} // namespace kt::link

namespace kt::cli
{

constexpr int kExitSuccess = 0;
constexpr int kExitFailed = 1; // the reader failed or was not found
constexpr int kExitUsage = 2;
constexpr int kExitPort = 3;          // the port could not be opened
constexpr int kExitNotSaved = 4;      // the scan found the reader, its settings could not be saved
constexpr int kExitNothingToGive = 5; // provision: every ID of the range was given before
constexpr int kExitInterrupted = 130;

// The operations report to the runner as their view; nothing of it is shown but what it
// prints. It is told by the link of what befell the ports.
class Runner : protected ops::HeadlessView, private link::LinkObserver
{
public:
    struct Io {
        Printer &out;
        std::function<void(const std::string &line)> note; // one line on standard error
        // true once for each interrupt (Ctrl-C, SIGTERM) that arrived since the last call.
        std::function<bool()> takeInterrupt;
        std::function<void()> bell; // where the window beeps; may be empty
        // How the thread sleeps while the link waits; none: on the link's clock.
        link::EventWait *wait = nullptr;
        // provision's one tone a reader, success or failure; may be empty.
        std::function<void(bool succeeded)> tone;
        // Whether a shared line and another program on the port are noted; off where the
        // link's own log says them (--verbose).
        bool portWarnings = true;
        // What each port's device is: a scan follows the stored converter to its present
        // number and stores the converter it finds; nullptr: ports are numbers only.
        const link::PortFolder *ports = nullptr;
    };

    // stored: the settings as loaded; the run works on a copy.
    Runner(link::ReaderLink &link, settings::SettingsStore &store,
           const settings::AppSettings &stored, Io io);

    // Runs every command but ports; returns the exit status. Blocks until the operation ends.
    int run(const Invocation &invocation);

protected:
    // The view: a terminal shows none of the controls. What is printed comes from the
    // results and the events below, never from what a view is given to show.
    void beep(int frequencyHz, int durationMs) override;
    void pumpEvents() override { pump(); }
    void cardShown(const ops::Card &card) override;
    void cardGone() override { m_cardAway = true; }
    void converterSought(int storedPort, const link::Whereabouts &where) override;
    void candidateFailed(int port, int lineSettingsIndex, ops::Heard heard) override
    {
        m_searched.candidateFailed(port, lineSettingsIndex, heard);
    }

private:
    // The link's wait during a run: Io's, then what the window would handle as its events
    // (an interrupt, the end of --seconds).
    class PumpingWait final : public link::EventWait
    {
    public:
        explicit PumpingWait(Runner &runner)
            : m_runner(runner)
        {
        }
        void waitFor(std::uint32_t ms, std::optional<int> readable) override;
        void waitForMicros(std::uint64_t us, std::optional<int> readable) override;

    private:
        Runner &m_runner;
    };

    // LinkObserver: what befell the ports, for standard error.
    void openFailed(const link::OpenError &error) override;
    void opened(int port, const std::vector<link::OtherOpener> &alsoOpenIn) override;
    void hungUp(int port) override;
    // Notes a warning once for each port and process (0: a port passed by).
    void warnOnce(int port, int pid, const std::string &line);

    // saving: whether a scan may save where it found the reader.
    ops::Context context(bool saving = false);
    int runScan();
    int runProvision();
    // Ends a provision run: the note, with --json the outcome object too, and the status.
    // end names how it ended in JSON; check, where set, the reader (serial number and ID)
    // that the installer is to look at.
    int endProvision(int status, std::string_view end, const std::string &note,
                     const std::optional<std::pair<std::string, std::string>> &check = {});
    int runWithReader();
    ops::Result runOperation(const ops::ReaderInfo &reader);
    ops::Result readCards();

    void pump();
    void interrupted();

    // Prints the outcome of the operation just ended as the given command, and returns the
    // exit status that goes with it.
    int finish(Command command, const ops::Result &result);
    int failureStatus(const ops::Result &result, bool anyPortMatters);
    void printOutcome(Command command, const ops::Result &result);
    // Says on standard error which ports hung up while held, beside the outcome.
    void noteHangUps();
    std::vector<link::OpenError> portFailures(bool anyPortMatters) const;
    // The line settings of the run; with none stored and none given, those the port had.
    std::string lineSettingsInUse() const;
    void noteLineSettings();

    link::ReaderLink &m_link;
    settings::SettingsStore &m_store;
    const settings::AppSettings m_stored;
    settings::AppSettings m_settings;
    Io m_io;
    ops::ReaderState m_state;
    link::StopToken m_stop;
    PumpingWait m_wait{*this};
    Invocation m_invocation;

    std::vector<link::OpenError> m_failures;
    ops::SearchAccount m_searched;             // why a scan found no reader
    std::vector<int> m_hangUps;                // each port once, in the order it happened
    std::vector<std::pair<int, int>> m_warned; // port and process already named
    // While provision waits for readers: a program that holds the port is named, once.
    bool m_namingHolders = false;
    std::optional<int> m_namedHolder;

    bool m_readingCards = false;
    int m_cardsShown = 0;
    std::optional<std::string> m_shownCard; // the number of the last card reply
    bool m_cardAway = true;                 // a poll without a card came after it
    std::uint32_t m_cardsStartMs = 0;
};

} // namespace kt::cli
