#include "runner.h"

#include "base/shown_text.h"
#include "line/line_settings.h"
#include "line/line_table.h"
#include "link/commands.h"
#include "link/hex.h"
#include "link/reader_link.h"
#include "ops/provision_station.h"
#include "report/report.h"
#include "text/list_items.h"
#include "text/text_ids.h"
#include "text/text_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace kt::cli
{

using namespace text::ids;
using ops::Provisioner;
using ops::ProvisionPlan;
using ops::ReaderResult;
using report::reportSerial;

namespace
{

using text::localText;

template <std::size_t N> std::string itemOf(const std::array<std::string_view, N> &items, int index)
{
    return index >= 0 && index < static_cast<int>(N) ? std::string(items[index]) : std::string();
}

template <std::size_t N>
void addItem(JsonObject &json, std::string_view key, const std::array<std::string_view, N> &words,
             int index, bool asNumber)
{
    if (index < 0 || index >= static_cast<int>(N)) {
        json.null(key);
    } else if (asNumber) {
        json.number(key, std::stoi(std::string(words[index])));
    } else {
        json.text(key, words[index]);
    }
}

} // namespace

Runner::Runner(link::ReaderLink &link, settings::SettingsStore &store,
               const settings::AppSettings &stored, Io io)
    : m_link(link)
    , m_store(store)
    , m_stored(stored)
    , m_settings(stored)
    , m_io(std::move(io))
{
}

ops::Context Runner::context(bool saving)
{
    return {m_link, *this, m_settings, m_state, m_stop, saving ? &m_store : nullptr, m_io.ports};
}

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

void Runner::beep(int, int)
{
    // provision sounds once a reader, not at each of its operations.
    if (m_io.bell && m_invocation.command != Command::Provision)
        m_io.bell();
}

int Runner::run(const Invocation &invocation)
{
    m_invocation = invocation;
    if (invocation.port)
        m_settings.portNumber = *invocation.port;
    if (invocation.lineSettingsIndex)
        m_settings.setLineSettings(*invocation.lineSettingsIndex);
    // The window handles its events while the link waits: that is where an interrupt or the
    // end of --seconds is noticed.
    m_link.setEventWait(&m_wait);
    m_link.setObserver(this);
    m_link.setStopToken(&m_stop);
    int status = kExitSuccess;
    if (invocation.command == Command::Scan)
        status = runScan();
    else if (invocation.command == Command::Provision)
        status = runProvision();
    else
        status = runWithReader();
    m_link.setEventWait(nullptr);
    m_link.setObserver(nullptr);
    m_link.setStopToken(nullptr);
    return status;
}

void Runner::openFailed(const link::OpenError &error)
{
    m_failures.push_back(error);
    m_searched.openFailed(error);
    // A port passed by is said at once, once a port: the run goes on and may end well.
    if (error.kind == link::PortError::Shared)
        warnOnce(error.port, 0, error.advice());
    // A program that takes the port while provision waits is named once, as at the start.
    if (!m_namingHolders || error.kind != link::PortError::Busy || m_namedHolder == error.holderPid)
        return;
    m_namedHolder = error.holderPid;
    m_io.note(error.exclusiveLeftBehind
                  ? error.advice()
                  : error.holderText() + "; waiting until that program lets it go");
}

void Runner::opened(int port, const std::vector<link::OtherOpener> &alsoOpenIn)
{
    for (const link::OtherOpener &other : alsoOpenIn)
        warnOnce(port, other.pid, other.text(port));
}

void Runner::hungUp(int port)
{
    if (std::find(m_hangUps.begin(), m_hangUps.end(), port) == m_hangUps.end())
        m_hangUps.push_back(port);
}

void Runner::warnOnce(int port, int pid, const std::string &line)
{
    const std::pair<int, int> named{port, pid};
    if (!m_io.portWarnings || std::find(m_warned.begin(), m_warned.end(), named) != m_warned.end())
        return;
    m_warned.push_back(named);
    m_io.note(line);
}

void Runner::PumpingWait::waitFor(std::uint32_t ms, std::optional<int> readable)
{
    if (m_runner.m_io.wait != nullptr)
        m_runner.m_io.wait->waitFor(ms, readable);
    else
        m_runner.m_link.clock().sleepMs(ms);
    m_runner.pump();
}

void Runner::PumpingWait::waitForMicros(std::uint64_t us, std::optional<int> readable)
{
    if (m_runner.m_io.wait == nullptr) {
        EventWait::waitForMicros(us, readable);
        return;
    }
    m_runner.m_io.wait->waitForMicros(us, readable);
    m_runner.pump();
}

int Runner::runScan()
{
    // A port named on the command line is the only one tried: a search of the others could
    // find and store another reader than the one meant.
    ops::Context ctx = context(true);
    const ops::Result result =
        ops::scanReader(ctx, {m_invocation.port, m_invocation.allLineSettings, true});
    const int status = finish(Command::Scan, result);
    if (result.outcome == ops::Outcome::ReaderNotFound
        || result.outcome == ops::Outcome::PortNotOpened) {
        // Port by port, why none answered; what has been said already is not said again.
        const std::vector<link::OpenError> said = portFailures(true);
        for (const std::string &line :
             m_searched.lines(!m_invocation.allLineSettings, [&](const link::OpenError &error) {
                 return (error.kind == link::PortError::Shared && m_io.portWarnings)
                        || std::any_of(said.begin(), said.end(), [&](const link::OpenError &s) {
                               return s.port == error.port;
                           });
             }))
            m_io.note(line);
    }
    if (result.saveFailed) {
        m_io.note("the reader's port and line settings could not be stored; later runs do not "
                  "find it there");
        return status == kExitSuccess ? kExitNotSaved : status;
    }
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
    if (m_stop.nowRequested()) {
        m_io.note("interrupted; nothing was sent");
        return kExitInterrupted;
    }
    if (!scan.ok()) {
        printOutcome(Command::Scan, scan);
        noteHangUps();
        const int status = failureStatus(scan, false);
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

    const ops::Result result = runOperation(*scan.reader);
    const int status = finish(m_invocation.command, result);
    if (status == kExitSuccess)
        noteLineSettings();
    return status;
}

namespace
{

// "12345678: ID 05 (was 01), mode 011 (was 001), 19200,e,8,1: ok"
std::string describeReader(const ReaderResult &result, const std::string &serial)
{
    if (result.outcome == ReaderResult::Outcome::Already)
        return serial + ": already set up as ID " + std::to_string(result.alreadyId);
    std::string line = serial + ":";
    if (result.before && result.after) {
        const auto change = [](const std::string &now, const std::string &was) {
            return now == was ? now : now + " (was " + was + ")";
        };
        line += " ID " + change(result.after->id, result.before->id) + ", mode "
                + change(result.after->modeText(), result.before->modeText()) + ",";
    }
    line += ' ';
    line += itemOf(line::kLineSettingsTexts, result.lineIndexAfter) + ": " + result.outcomeText();
    if (result.alreadyId != 0)
        line += " (the report gave it ID " + std::to_string(result.alreadyId) + ")";
    return line;
}

} // namespace

int Runner::endProvision(int status, std::string_view end, const std::string &note,
                         const std::optional<std::pair<std::string, std::string>> &check)
{
    for (std::size_t at = 0; at < note.size();) {
        const std::size_t lineEnd = std::min(note.find('\n', at), note.size());
        m_io.note(note.substr(at, lineEnd - at));
        at = lineEnd + 1;
    }
    if (!m_io.out.isJson())
        return status;
    JsonObject json;
    json.text("event", "outcome")
        .text("command", "provision")
        .boolean("ok", status == kExitSuccess)
        .text("end", end)
        .number("status", status);
    if (note.empty())
        json.null("message");
    else
        json.text("message", note);
    if (check)
        json.text("checkSerialNumber", check->first).text("checkId", check->second);
    m_io.out.object(json);
    return status;
}

int Runner::runProvision()
{
    const Invocation &inv = m_invocation;
    if (m_settings.portNumber <= 0)
        return endProvision(kExitUsage, "usage", "no reader port is stored yet: give --port N");
    report::Report report;
    const std::string reportPath = inv.reportPath.value_or("");
    if (inv.reportPath) {
        const auto stop = [this] {
            if (m_io.takeInterrupt && m_io.takeInterrupt())
                m_stop.requestNow();
            return m_stop.nowRequested();
        };
        if (const report::ReportResult opened = report.open(reportPath, stop); !opened) {
            if (m_stop.nowRequested())
                return endProvision(kExitInterrupted, "interrupted",
                                    "interrupted; nothing was sent");
            return endProvision(kExitUsage, "report refused",
                                opened.problem + "; nothing was sent");
        }
        // What the report left out (a last row cut off by a crash): the file's text is shown
        // as foreign text.
        for (const std::string &warning : report.warnings()) {
            m_io.note(base::shownText(warning));
            if (m_io.out.isJson())
                m_io.out.object(JsonObject()
                                    .text("event", "warning")
                                    .text("command", "provision")
                                    .text("message", base::shownText(warning)));
        }
    } else {
        m_io.note("no --report: this run remembers nothing after it ends, and a later run may "
                  "give the same IDs again");
    }
    ProvisionPlan plan;
    plan.ids = inv.ids.value_or(IdRange{});
    plan.port = m_settings.portNumber;
    plan.lineIndices = ops::lineIndicesToTry(m_settings.lineSettingsRow(), inv.allLineSettings);
    plan.output = inv.outputMode;
    plan.wiegand = inv.wiegandFormat;
    plan.rs485 = inv.rs485Format;
    plan.newLineIndex = inv.provisionLineSettingsIndex;

    // The one port of the run, and nothing stored: the bench is not where the readers go.
    const auto firstLine = static_cast<std::size_t>(plan.lineIndices.front());
    if (!m_link.openPort(plan.port, line::lineSettingsOf(line::kLineSettings[firstLine]))) {
        std::string why;
        for (const link::OpenError &failure : portFailures(false)) {
            if (!why.empty())
                why += '\n';
            why += failure.advice();
        }
        if (m_stop.nowRequested())
            return endProvision(kExitInterrupted, "interrupted", why);
        return endProvision(kExitPort, "port", why);
    }
    m_link.closePort();

    ops::ReaderStation station(context());
    m_namingHolders = true;
    // The row that could not be written; why the report took it, or the next reader's, not.
    std::optional<ReaderResult> unwritten;
    std::string writeError;
    bool replaced = false;
    Provisioner::Events events;
    events.waiting = [&](int nextId) {
        m_io.note("waiting for a reader on COM" + std::to_string(plan.port) + " (next ID "
                  + std::to_string(nextId) + ")");
    };
    events.record = [&](const ReaderResult &result) {
        if (!inv.reportPath)
            return true;
        const report::ReportResult written =
            report.append(ops::reportRow(result, plan.port, report::isoTime(std::time(nullptr))));
        if (written)
            return true;
        writeError = written.problem;
        replaced = !report.stillNamesOpenedFile(); // the row went into the saved copy
        unwritten = result;
        return false;
    };
    events.recordable = [&] {
        if (!inv.reportPath)
            return true;
        const report::ReportResult same = report.stillNamesOpenedFile();
        if (same)
            return true;
        writeError = same.problem;
        replaced = true;
        return false;
    };
    events.readerDone = [&](const ReaderResult &result) {
        const report::ReportRow row = ops::reportRow(result, plan.port, "");
        const std::string &serial = row.serial;
        if (m_io.out.isJson()) {
            m_io.out.object(
                JsonObject()
                    .text("event", "reader")
                    .number("port", plan.port)
                    .text("lineSettingsBefore",
                          itemOf(line::kLineSettingsTexts, result.lineIndexBefore))
                    .text("lineSettings", row.lineSettings)
                    .text("serialNumber", serial)
                    .text("version", reportSerial(result.before ? result.before->version : ""))
                    .text("idBefore", row.idBefore)
                    .text("idAfter", row.idAfter)
                    .text("modeBefore", row.modeBefore)
                    .text("modeAfter", row.modeAfter)
                    .text("outcome", row.outcome));
        } else {
            m_io.out.line(describeReader(result, serial));
        }
        const bool good = result.outcome == ReaderResult::Outcome::Ok
                          || result.outcome == ReaderResult::Outcome::Already;
        if (m_io.bell)
            m_io.bell();
        else if (m_io.tone)
            m_io.tone(good);
    };
    Provisioner provisioner(station, plan, events);
    const Provisioner::End end = provisioner.run(report.finished(), report.reserved());
    switch (end) {
    case Provisioner::End::NothingToGive:
        return endProvision(kExitNothingToGive, "nothing to give",
                            (plan.ids.first == plan.ids.last
                                 ? "ID " + std::to_string(plan.ids.first) + " is"
                                 : "every ID of " + std::to_string(plan.ids.first) + "-"
                                       + std::to_string(plan.ids.last) + " is")
                                + " already given in " + reportPath + "; nothing was sent");
    case Provisioner::End::NotRecorded: {
        // Nobody interrupted: the installer is told why, where the rows are (as the report
        // says), and which reader to look at.
        std::string note = writeError + "; no more readers are set up in this run";
        if (!unwritten)
            return endProvision(kExitFailed, replaced ? "report replaced" : "report not written",
                                note);
        const ReaderResult &last = *unwritten;
        const std::string serial = reportSerial(last.serial);
        std::string id;
        if (last.outcome == ReaderResult::Outcome::Pending) {
            id = last.before ? base::shownText(last.before->id) : "";
            note += ": nothing was sent to reader " + serial + ", which keeps ID " + id;
        } else {
            id = last.after ? base::shownText(last.after->id) : "";
            note += ": reader " + serial + " ended " + last.outcomeText() + " with ID " + id
                    + ", which its row in " + reportPath + " may lack: check that reader's ID";
        }
        return endProvision(kExitFailed, replaced ? "report replaced" : "report not written", note,
                            std::pair{serial, id});
    }
    case Provisioner::End::Interrupted:
        return endProvision(kExitInterrupted, "interrupted", "");
    case Provisioner::End::AllGiven:
        break;
    }
    return provisioner.anyFailed() ? endProvision(kExitFailed, "a reader failed", "")
                                   : endProvision(kExitSuccess, "all given", "");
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
    return {};
}

ops::Result Runner::readCards()
{
    m_readingCards = true;
    m_cardsShown = 0;
    m_shownCard.reset();
    m_cardAway = true;
    m_cardsStartMs = m_link.clock().nowMs();
    ops::Context ctx = context();
    const ops::Result result = ops::readCards(ctx, {text::localText(kTextReadCard)});
    m_readingCards = false;
    return result;
}

void Runner::pump()
{
    if (m_io.takeInterrupt && m_io.takeInterrupt())
        interrupted();
    // Unsigned subtraction keeps the length right across the clock's wrap: the window's
    // Cancel click, the loop ends after the poll in progress.
    if (m_readingCards && m_invocation.durationMs
        && m_link.clock().nowMs() - m_cardsStartMs >= *m_invocation.durationMs)
        m_stop.requestFinish();
}

void Runner::interrupted()
{
    if (m_stop.nowRequested())
        return;
    // The operation runs on to its end with nothing sent and no port to open, so that a port
    // already open is closed as usual: killed in the middle, the process would leave its
    // exclusive flag on a pseudo-terminal behind. Card reading ends there too, with no poll
    // after the one in progress, which ends at once.
    m_stop.requestNow();
    m_io.note("interrupted; the exchange in progress ends first");
}

void Runner::cardShown(const ops::Card &card)
{
    const bool presented = m_cardAway || m_shownCard != card.number;
    m_cardAway = false;
    m_shownCard = card.number;
    if (!presented && !m_invocation.everyPoll)
        return;
    ++m_cardsShown;
    bool written = false;
    if (m_io.out.isJson()) {
        written = m_io.out.object(JsonObject()
                                      .text("event", "card")
                                      .text("card", card.number)
                                      .number("decimal", link::hexToInt(card.number))
                                      .text("message", card.shown));
    } else {
        written = m_io.out.line(card.shown);
    }
    // With the output gone (a closed pipe) nobody sees the cards any more.
    if (!written || (m_invocation.count && m_cardsShown >= *m_invocation.count))
        m_stop.requestFinish();
}

int Runner::finish(Command command, const ops::Result &result)
{
    printOutcome(command, result);
    noteHangUps();
    // Card reading ends as the Cancel click ends it, with success only when it was not
    // interrupted (--count, --seconds).
    if (result.ok() && !(command == Command::ReadCards && m_stop.nowRequested()))
        return kExitSuccess;
    if (m_stop.nowRequested())
        return kExitInterrupted;
    return failureStatus(result, command == Command::Scan);
}

// Notes every port failure that matters on standard error.
int Runner::failureStatus(const ops::Result &result, bool anyPortMatters)
{
    const std::vector<link::OpenError> failures = portFailures(anyPortMatters);
    for (const link::OpenError &failure : failures)
        m_io.note(failure.advice());
    const bool port = result.outcome == ops::Outcome::PortNotOpened || !failures.empty();
    return port ? kExitPort : kExitFailed;
}

void Runner::printOutcome(Command command, const ops::Result &result)
{
    const ops::ReaderInfo *reader =
        command == Command::Scan && result.ok() && result.reader ? &*result.reader : nullptr;
    if (m_io.out.isJson()) {
        JsonObject json;
        json.text("event", "outcome")
            .text("command", commandName(command))
            .boolean("ok", result.ok());
        if (!result.message.empty())
            json.text("message", result.message);
        else
            json.null("message");
        if (reader) {
            json.number("port", reader->port)
                .text("lineSettings", lineSettingsInUse())
                .text("serialNumber", reportSerial(reader->serialNumber))
                .text("version", reportSerial(reader->version))
                .text("readerId", reader->readerId);
            addItem(json, "output", kOutputWords, reader->outputMode, false);
            addItem(json, "wiegand", kWiegandWords, reader->wiegandFormat, true);
            addItem(json, "rs485", kRS485Words, reader->rs485Format, true);
        }
        if (command == Command::ReadCards)
            json.number("cards", m_cardsShown);
        m_io.out.object(json);
        return;
    }
    if (!result.message.empty())
        m_io.out.line(result.message);
    if (!reader)
        return;
    m_io.out.line(localText(kTextSerial) + " : " + reader->serialNumber);
    m_io.out.line(localText(kTextVersion) + " : " + reader->version);
    m_io.out.line(localText(kTextId) + " : " + reader->readerId);
    m_io.out.line(localText(kTextBaudRate) + " : "
                  + (m_settings.lineSettingsText.text().empty()
                         ? lineSettingsInUse()
                         : itemOf(line::kLineSettingsTexts, reader->lineSettingsIndex)));
    m_io.out.line(itemOf(text::kModeItems, reader->outputMode) + ", "
                  + itemOf(text::kWiegandItems, reader->wiegandFormat) + ", "
                  + itemOf(text::kRS485Items, reader->rs485Format));
}

void Runner::noteHangUps()
{
    for (const int port : m_hangUps)
        m_io.note("COM" + std::to_string(port) + ": the port hung up (converter unplugged?)");
}

std::vector<link::OpenError> Runner::portFailures(bool anyPortMatters) const
{
    std::vector<link::OpenError> found;
    for (const link::OpenError &failure : m_failures) {
        const bool meant = failure.port == m_settings.portNumber;
        // A port of the sweep that is not there is the usual case; one that is there but
        // cannot be had may be where the reader is.
        const bool inTheWay = failure.kind == link::PortError::Busy
                              || failure.kind == link::PortError::PermissionDenied;
        const bool known = std::any_of(found.begin(), found.end(), [&](const link::OpenError &f) {
            return f.port == failure.port;
        });
        if (!known && (meant || (anyPortMatters && inTheWay)))
            found.push_back(failure);
    }
    return found;
}

std::string Runner::lineSettingsInUse() const
{
    // An empty text opens the port without touching its line, so what it runs at is what it
    // had; the list's first entry would name settings nobody asked for.
    if (!m_settings.lineSettingsText.text().empty())
        return m_settings.lineSettingsText.text();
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
    if (!line::isLineSettingsIndex(index))
        return;
    const std::string now(line::kLineSettingsTexts[static_cast<std::size_t>(index)]);
    if (now == m_stored.lineSettingsText.text())
        return;
    m_io.note("the reader now works at " + now + " while the stored settings keep "
              + (m_stored.lineSettingsText.text().empty() ? std::string("none")
                                                          : m_stored.lineSettingsText.text())
              + ": reach it with --line-settings " + now
              + ", or store it with 'kt4500ctl scan --all-line-settings'");
}

} // namespace kt::cli
