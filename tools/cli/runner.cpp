/*
 * Runs one command against the reader link. run lays the command line's port and line settings
 * over a copy of the stored settings, hooks the pump, port notes and stop token onto the link,
 * dispatches, and unhooks them afterwards. Scan runs alone and may store what it finds; provision
 * goes to ProvisionRun; every other command first scans the single port in use, then runs its
 * operation. finish prints the outcome and turns it into an exit status, in which port failures
 * collected by the port notes give kExitPort.
 */
#include "runner.h"

#include "line/line_table.h"
#include "link/commands.h"
#include "link/reader_link.h"
#include "provision_run.h"
#include "text/text_ids.h"
#include "text/text_table.h"

namespace kt::cli
{

// m_settings starts as a copy of stored and takes this run's overrides; m_stored stays as given so
// later notes can compare against it.
Runner::Runner(link::ReaderLink &link, settings::SettingsStore &store,
               const settings::AppSettings &stored, Io io)
    : m_link(link)
    , m_store(store)
    , m_stored(stored)
    , m_settings(stored)
    , m_io(std::move(io))
    , m_pump(m_io, link.clock(), m_stop)
{
}

// The store is passed only when saving, and only runScan asks for it; every other context gets
// nullptr and cannot store settings.
ops::Context Runner::context(bool saving)
{
    return {m_link, *this, m_settings, m_state, m_stop, saving ? &m_store : nullptr, m_io.ports};
}

// Without a move the candidate ports are joined into a list, e.g. candidates 3 and 5 give "COM3,
// COM5".
void Runner::converterSought(int storedPort, const link::Whereabouts &where)
{
    const std::string stored = "COM" + std::to_string(storedPort);
    if (where.found == link::Whereabouts::Found::Moved) {
        m_io.note("the converter stored with " + stored + " is now COM" + std::to_string(where.port)
                  + "; the stored port is tried there");
        return;
    }
    std::string ports;
    for (int port : where.candidates)
        ports += (ports.empty() ? "COM" : ", COM") + std::to_string(port);
    m_io.note("the converter stored with " + stored + " is on " + ports
              + " alike; none is followed (" + stored + " is tried as stored)");
}

// Both arguments are ignored; the bell is optional in RunIo and is skipped when empty.
void Runner::beep(int, int)
{
    // provision sounds once a reader, not at each of its operations.
    if (m_io.bell && m_invocation.command != Command::Provision)
        m_io.bell();
}

// Overrides change m_settings only; the stored settings are written, if at all, through the scan's
// store.
int Runner::run(const Invocation &invocation)
{
    m_invocation = invocation;
    if (invocation.port)
        m_settings.portNumber = *invocation.port;
    if (invocation.lineSettingsIndex)
        m_settings.setLineSettings(*invocation.lineSettingsIndex);
    // The window handles its events while the link waits: that is where an interrupt or the
    // end of --seconds is noticed.
    m_link.setEventWait(&m_pump);
    m_link.setObserver(&m_portNotes);
    m_link.setStopToken(&m_stop);
    const int status = dispatch();
    // Unhooked after dispatch, so the link keeps no pointers to this runner's pump, notes or stop
    // token.
    m_link.setEventWait(nullptr);
    m_link.setObserver(nullptr);
    m_link.setStopToken(nullptr);
    return status;
}

int Runner::dispatch()
{
    switch (m_invocation.command) {
    case Command::Scan:
        return runScan();
    case Command::Provision:
        // Provision gets a context without the store, so it never saves settings.
        return ProvisionRun(context(), m_invocation, m_io, m_portNotes).run();
    case Command::Ports:
    case Command::SetId:
    case Command::SetLineSettings:
    case Command::SetMode:
    case Command::Preset:
    case Command::ReadCards:
        break;
    }
    // Every command not handled above, ports included, goes through the scan of the one port
    // first.
    return runWithReader();
}

int Runner::runScan()
{
    // A port named on the command line is the only one tried: a search of the others could
    // find and store another reader than the one meant.
    ops::Context ctx = context(true);
    // The port is nullopt when not given, and then the scan searches; the last argument lets the
    // scan be stored.
    const ops::Result result =
        ops::scanReader(ctx, {m_invocation.port, m_invocation.allLineSettings, true});
    const int status = finish(Command::Scan, result);
    // The port notes explain the failure after the outcome has been printed.
    if (result.outcome == ops::Outcome::ReaderNotFound
        || result.outcome == ops::Outcome::PortNotOpened)
        m_portNotes.noteWhyNoneAnswered(m_settings.portNumber, !m_invocation.allLineSettings);
    if (result.saveFailed) {
        m_io.note("the reader's port and line settings could not be stored; later runs do not "
                  "find it there");
        // A failed save downgrades success to kExitNotSaved but leaves an existing failure status
        // as it is.
        return status == kExitSuccess ? kExitNotSaved : status;
    }
    // Differs from the stored settings in port or line-settings text, e.g. after --port 4 with
    // port 2 stored.
    const bool elsewhere =
        m_settings.portNumber != m_stored.portNumber
        || m_settings.lineSettingsText.text() != m_stored.lineSettingsText.text();
    if (status == kExitSuccess && !result.saved && elsewhere)
        m_io.note("the reader answered on COM" + std::to_string(m_settings.portNumber) + " at "
                  + lineSettingsInUse()
                  + " as given for this run; the stored settings are unchanged, as only a search "
                    "stores (without --port and --line-settings the scan searches)");
    return status;
}

int Runner::runWithReader()
{
    // The scan that unlocks the other operations, kept to the one port the run is about: a
    // search of the other ports could set up another reader than the one meant, and saving
    // belongs to the scan command.
    ops::Context ctx = context();
    const ops::Result scan = ops::scanReader(ctx, {m_settings.portNumber, false, false});
    // Checked before the scan's result, so an interrupt reports kExitInterrupted rather than
    // whatever failure the cut-off scan returned.
    if (m_stop.nowRequested()) {
        m_io.note("interrupted; nothing was sent");
        return kExitInterrupted;
    }
    if (!scan.ok()) {
        printOutcome(Command::Scan, scan);
        m_portNotes.noteHangUps();
        const int status = failureStatus(scan, false);
        // A port number of zero or less means nothing was stored and none was given.
        if (m_settings.portNumber <= 0) {
            m_io.note("no reader port is stored yet: run 'kt4500ctl scan' first, or give --port N");
        } else if (status == kExitFailed && scan.outcome == ops::Outcome::ReaderNotFound) {
            m_io.note("no reader answered on COM" + std::to_string(m_settings.portNumber) + " at "
                      + lineSettingsInUse()
                      + "; 'kt4500ctl scan' searches ports 1 to 16 (with --all-line-settings at "
                        "every line setting)");
        }
        return status;
    }

    // The reader found by the scan supplies set-mode's defaults for any value not given.
    const ops::Result result = runOperation(*scan.reader);
    const int status = finish(m_invocation.command, result);
    if (status == kExitSuccess)
        noteLineSettings();
    return status;
}

ops::Result Runner::runOperation(const ops::ReaderInfo &reader)
{
    ops::Context ctx = context();
    const Invocation &inv = m_invocation;
    switch (inv.command) {
    case Command::SetId:
        return ops::setReaderId(ctx, {link::readerIdDigits(inv.readerId)});
    case Command::SetLineSettings:
        return ops::setLineSettings(ctx, {inv.newLineSettingsIndex});
    case Command::SetMode:
        // What is not given stays as the reader reported it.
        return ops::setOutputMode(ctx, {inv.outputMode.value_or(reader.outputMode),
                                        inv.wiegandFormat.value_or(reader.wiegandFormat),
                                        inv.rs485Format.value_or(reader.rs485Format)});
    case Command::Preset:
        return ops::applyPreset(ctx, inv.preset);
    case Command::ReadCards:
        return readCards();
    case Command::Ports:
    case Command::Scan:
    case Command::Provision:
        break;
    }
    // Commands with no operation here give a default Result.
    return {};
}

ops::Result Runner::readCards()
{
    m_cards.start(m_invocation.everyPoll, m_invocation.count);
    // The --seconds timer is armed just before the card loop and cleared right after it, so later
    // waits are not ended by it.
    m_pump.startCardLoop(m_invocation.durationMs);
    ops::Context ctx = context();
    const ops::Result result = ops::readCards(ctx, {text::localText(text::ids::kTextReadCard)});
    m_pump.endCardLoop();
    return result;
}

int Runner::finish(Command command, const ops::Result &result)
{
    printOutcome(command, result);
    m_portNotes.noteHangUps();
    // Card reading ends as the Cancel click ends it, with success only when it was not
    // interrupted (--count, --seconds).
    if (result.ok() && !(command == Command::ReadCards && m_stop.nowRequested()))
        return kExitSuccess;
    if (m_stop.nowRequested())
        return kExitInterrupted;
    return failureStatus(result, command == Command::Scan);
}

int Runner::failureStatus(const ops::Result &result, bool anyPortMatters)
{
    const std::vector<link::OpenError> failures =
        m_portNotes.failures(m_settings.portNumber, anyPortMatters);
    for (const link::OpenError &failure : failures)
        m_io.note(failure.advice());
    // kExitPort when the port did not open or the notes recorded any open failure; every other
    // failure is kExitFailed.
    const bool port = result.outcome == ops::Outcome::PortNotOpened || !failures.empty();
    return port ? kExitPort : kExitFailed;
}

void Runner::printOutcome(Command command, const ops::Result &result)
{
    // The last two fields are whether a line-settings text is set, and the cards printed so far.
    cli::printOutcome(m_io.out, {command, result, lineSettingsInUse(),
                                 !m_settings.lineSettingsText.text().empty(), m_cards.printed()});
}

std::string Runner::lineSettingsInUse() const
{
    // An empty text opens the port without touching its line, so what it runs at is what it
    // had; the list's first entry would name settings nobody asked for.
    if (!m_settings.lineSettingsText.text().empty())
        return m_settings.lineSettingsText.text();
    // Falls back to what the link read when it opened the port, or a fixed phrase when it read
    // nothing.
    return m_link.lineSettingsAtOpen().empty() ? std::string("the port's own line settings")
                                               : m_link.lineSettingsAtOpen();
}

void Runner::noteLineSettings()
{
    const Command command = m_invocation.command;
    if (command != Command::SetLineSettings && command != Command::Preset)
        return;
    const int index = command == Command::SetLineSettings
                          ? m_invocation.newLineSettingsIndex
                          : ops::presetLineSettingsIndex(m_invocation.preset);
    // A preset whose index is not a valid line setting gives no note.
    if (!line::isLineSettingsIndex(index))
        return;
    const std::string now(line::kLineSettingsTexts[static_cast<std::size_t>(index)]);
    // Nothing to warn about when the reader's new settings are already the stored ones.
    if (now == m_stored.lineSettingsText.text())
        return;
    m_io.note("the reader now works at " + now + " while the stored settings keep "
              + (m_stored.lineSettingsText.text().empty() ? std::string("none")
                                                          : m_stored.lineSettingsText.text())
              + ": reach it with --line-settings " + now
              + ", or store it with 'kt4500ctl scan --all-line-settings'");
}

} // namespace kt::cli
