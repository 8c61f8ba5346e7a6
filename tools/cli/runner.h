#pragma once

// One run of a reader command: the request for the operation of kt::ops, and what it reports
// on the way and at its end turned into text or JSON, notes on standard error and the exit
// status.

#include "exit_status.h"
#include "link/stop_token.h"
#include "ops/operations.h"
#include "options.h"
#include "port_notes.h"
#include "run_io.h"
#include "run_output.h"
#include "run_pump.h"
#include "settings/app_settings.h"

#include <string>

namespace kt::cli
{

// The operations report to the runner as their view; nothing of it is shown but what it
// prints. The link tells its port notes what befell the ports, and waits in its pump.
class Runner : protected ops::HeadlessView
{
public:
    using Io = RunIo;

    // stored: the settings as loaded; the run works on a copy.
    Runner(link::ReaderLink &link, settings::SettingsStore &store,
           const settings::AppSettings &stored, Io io);

    // Runs every command but ports; returns the exit status. Blocks until the operation ends.
    int run(const Invocation &invocation);

protected:
    // The view: a terminal shows none of the controls. What is printed comes from the
    // results and the events below, never from what a view is given to show.
    void beep(int frequencyHz, int durationMs) override;
    void pumpEvents() override { m_pump.pump(); }
    void cardShown(const ops::Card &card) override { m_cards.shown(card); }
    void cardGone() override { m_cards.gone(); }
    void converterSought(int storedPort, const link::Whereabouts &where) override;
    void candidateFailed(int port, int lineSettingsIndex, ops::Heard heard) override
    {
        m_portNotes.candidateFailed(port, lineSettingsIndex, heard);
    }

private:
    // saving: whether a scan may save where it found the reader.
    ops::Context context(bool saving = false);
    int dispatch();
    int runScan();
    int runWithReader();
    ops::Result runOperation(const ops::ReaderInfo &reader);
    ops::Result readCards();

    // Prints the outcome of the operation just ended as the given command, and returns the
    // exit status that goes with it.
    int finish(Command command, const ops::Result &result);
    // Notes every port failure that matters on standard error.
    int failureStatus(const ops::Result &result, bool anyPortMatters);
    void printOutcome(Command command, const ops::Result &result);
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
    Invocation m_invocation;
    PortNotes m_portNotes{m_io};
    RunPump m_pump;
    CardLines m_cards{m_io.out, m_stop};
};

} // namespace kt::cli
