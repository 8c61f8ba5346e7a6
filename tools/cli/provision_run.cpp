/*
 * Runs the provision command. It checks that a port is stored, opens the report, builds the plan
 * from the invocation and settings, and checks that the port opens. It then gives a ReaderStation
 * and four callbacks to ops::Provisioner: a waiting note, appending report rows, checking that the
 * report path still names the opened file, and printing each reader's result with a bell or tone.
 * Every early stop and every End passes through endRun, which writes the note one line at a time
 * and, in JSON mode, one outcome object.
 */
#include "provision_run.h"

#include "base/shown_text.h"
#include "exit_status.h"
#include "line/line_settings.h"
#include "line/line_table.h"
#include "link/reader_link.h"
#include "ops/provision_station.h"
#include "run_output.h"
#include "settings/app_settings.h"

#include <algorithm>
#include <ctime>

namespace kt::cli
{

using ops::Provisioner;
using ops::ReaderResult;
using report::reportSerial;

namespace
{

// "12345678: ID 05 (was 01), mode 011 (was 001), 19200,e,8,1: ok"
std::string describeReader(const ReaderResult &result, const std::string &serial)
{
    // An Already reader gets one short line, with no before/after values or line settings.
    if (result.outcome == ReaderResult::Outcome::Already)
        return serial + ": already set up as ID " + std::to_string(result.alreadyId);
    std::string line = serial + ":";
    // Both reads are needed to show a change: "ID 05 (was 01)" when the ID changed, just "ID 05"
    // when it did not.
    if (result.before && result.after) {
        const auto change = [](const std::string &now, const std::string &was) {
            return now == was ? now : now + " (was " + was + ")";
        };
        line += " ID " + change(result.after->id, result.before->id) + ", mode "
                + change(result.after->modeText(), result.before->modeText()) + ",";
    }
    line += ' ';
    line += itemOf(line::kLineSettingsTexts, result.lineIndexAfter) + ": " + result.outcomeText();
    // For any outcome but Already, a nonzero alreadyId adds the report's ID after the outcome.
    if (result.alreadyId != 0)
        line += " (the report gave it ID " + std::to_string(result.alreadyId) + ")";
    return line;
}

} // namespace

ProvisionRun::ProvisionRun(const ops::Context &ctx, const Invocation &invocation, const RunIo &io,
                           PortNotes &portNotes)
    : m_ctx(ctx)
    , m_inv(invocation)
    , m_io(io)
    , m_portNotes(portNotes)
{
}

int ProvisionRun::run()
{
    // The usage error comes before the report is opened, so nothing on disk or on the port is
    // touched.
    if (m_ctx.settings.portNumber <= 0)
        return endRun(kExitUsage, "usage", "no reader port is stored yet: give --port N");
    // A report refusal or an interrupt here ends the run before any port is opened.
    if (const std::optional<int> status = openReport())
        return *status;
    m_plan = plan();
    if (const std::optional<int> status = tryPort())
        return *status;

    ops::ReaderStation station(m_ctx);
    m_portNotes.nameHolders();
    Provisioner::Events events;
    events.waiting = [this](int nextId) { waiting(nextId); };
    events.record = [this](const ReaderResult &result) { return record(result); };
    events.recordable = [this] { return recordable(); };
    events.readerDone = [this](const ReaderResult &result) { readerDone(result); };
    Provisioner provisioner(station, m_plan, events);
    // The finished and reserved maps from the report seed the provisioner, so IDs that earlier
    // runs gave are not given again.
    return ended(provisioner, provisioner.run(m_report.finished(), m_report.reserved()));
}

std::optional<int> ProvisionRun::openReport()
{
    if (!m_inv.reportPath) {
        m_io.note("no --report: this run remembers nothing after it ends, and a later run may "
                  "give the same IDs again");
        return std::nullopt;
    }
    link::StopToken &stop = m_ctx.stop;
    // Moves any pending interrupt into the stop token and then reports the token, so a slow report
    // open can be cut short.
    const auto stopped = [this, &stop] {
        if (m_io.takeInterrupt && m_io.takeInterrupt())
            stop.requestNow();
        return stop.nowRequested();
    };
    if (const report::ReportResult opened = m_report.open(*m_inv.reportPath, stopped); !opened) {
        // A failed open counts as interrupted only when the stop token was set; otherwise the
        // report's own problem is shown.
        if (stop.nowRequested())
            return endRun(kExitInterrupted, "interrupted", "interrupted; nothing was sent");
        return endRun(kExitUsage, "report refused", opened.problem + "; nothing was sent");
    }
    // What the report left out (a last row cut off by a crash): the file's text is shown as
    // foreign text.
    for (const std::string &warning : m_report.warnings()) {
        m_io.note(base::shownText(warning));
        // Warnings are always notes; in JSON mode each one is also sent as a warning event.
        if (m_io.out.isJson())
            m_io.out.object(JsonObject()
                                .text("event", "warning")
                                .text("command", "provision")
                                .text("message", base::shownText(warning)));
    }
    return std::nullopt;
}

ops::ProvisionPlan ProvisionRun::plan() const
{
    ops::ProvisionPlan plan;
    // With no --ids, the plan gets a default-constructed IdRange.
    plan.ids = m_inv.ids.value_or(IdRange{});
    plan.port = m_ctx.settings.portNumber;
    plan.lineIndices =
        ops::lineIndicesToTry(m_ctx.settings.lineSettingsRow(), m_inv.allLineSettings);
    plan.output = m_inv.outputMode;
    plan.wiegand = m_inv.wiegandFormat;
    plan.rs485 = m_inv.rs485Format;
    plan.newLineIndex = m_inv.provisionLineSettingsIndex;
    return plan;
}

// The one port of the run, and nothing stored: the bench is not where the readers go.
std::optional<int> ProvisionRun::tryPort()
{
    // Only the first line setting of the plan is tried. A successful open shows the port can be
    // used, not that a reader answers. lineIndices must not be empty here.
    const auto firstLine = static_cast<std::size_t>(m_plan.lineIndices.front());
    if (m_ctx.link.openPort(m_plan.port, line::lineSettingsOf(line::kLineSettings[firstLine]))) {
        m_ctx.link.closePort();
        return std::nullopt;
    }
    std::string why;
    // Each failure's advice goes on its own line; endRun splits them back into separate notes.
    for (const link::OpenError &failure : m_portNotes.failures(m_ctx.settings.portNumber, false)) {
        if (!why.empty())
            why += '\n';
        why += failure.advice();
    }
    // An open that failed while a stop was requested exits as interrupted, with the same advice.
    if (m_ctx.stop.nowRequested())
        return endRun(kExitInterrupted, "interrupted", why);
    return endRun(kExitPort, "port", why);
}

void ProvisionRun::waiting(int nextId)
{
    m_io.note("waiting for a reader on COM" + std::to_string(m_plan.port) + " (next ID "
              + std::to_string(nextId) + ")");
}

bool ProvisionRun::record(const ReaderResult &result)
{
    // With no report, every row counts as written, so recording never stops the run.
    if (!m_inv.reportPath)
        return true;
    const report::ReportResult written =
        m_report.append(ops::reportRow(result, m_plan.port, report::isoTime(std::time(nullptr))));
    if (written)
        return true;
    m_writeError = written.problem;
    // When the path no longer names the opened file, the row went into the saved copy, and the run
    // ends "report replaced".
    m_replaced = !m_report.stillNamesOpenedFile(); // the row went into the saved copy
    // Kept so that notRecorded can name this reader and its ID.
    m_unwritten = result;
    return false;
}

bool ProvisionRun::recordable()
{
    if (!m_inv.reportPath)
        return true;
    // A path that now names another file stops the run as a replaced report.
    const report::ReportResult same = m_report.stillNamesOpenedFile();
    if (same)
        return true;
    m_writeError = same.problem;
    m_replaced = true;
    return false;
}

void ProvisionRun::readerDone(const ReaderResult &result)
{
    // The row is built with an empty time only to reuse its text for the printed or JSON fields.
    const report::ReportRow row = ops::reportRow(result, m_plan.port, "");
    if (m_io.out.isJson()) {
        m_io.out.object(
            JsonObject()
                .text("event", "reader")
                .number("port", m_plan.port)
                .text("lineSettingsBefore",
                      itemOf(line::kLineSettingsTexts, result.lineIndexBefore))
                .text("lineSettings", row.lineSettings)
                .text("serialNumber", row.serial)
                .text("version", reportSerial(result.before ? result.before->version : ""))
                .text("idBefore", row.idBefore)
                .text("idAfter", row.idAfter)
                .text("modeBefore", row.modeBefore)
                .text("modeAfter", row.modeAfter)
                .text("outcome", row.outcome));
    } else {
        m_io.out.line(describeReader(result, row.serial));
    }
    // good is true for Ok and Already. When a bell is set it wins and the tone is not played; the
    // tone is told whether the reader is good.
    const bool good = result.outcome == ReaderResult::Outcome::Ok
                      || result.outcome == ReaderResult::Outcome::Already;
    if (m_io.bell)
        m_io.bell();
    else if (m_io.tone)
        m_io.tone(good);
}

int ProvisionRun::ended(const Provisioner &provisioner, Provisioner::End end)
{
    const ops::IdRange &ids = m_plan.ids;
    switch (end) {
    case Provisioner::End::NothingToGive:
        // For ids 5-5 this gives "ID 5 is already given in <report>; nothing was sent"; for 1-8 it
        // gives "every ID of 1-8 is ...".
        return endRun(kExitNothingToGive, "nothing to give",
                      (ids.first == ids.last ? "ID " + std::to_string(ids.first) + " is"
                                             : "every ID of " + std::to_string(ids.first) + "-"
                                                   + std::to_string(ids.last) + " is")
                          + " already given in " + m_inv.reportPath.value_or("")
                          + "; nothing was sent");
    case Provisioner::End::NotRecorded:
        return notRecorded();
    case Provisioner::End::Interrupted:
        return endRun(kExitInterrupted, "interrupted", "");
    case Provisioner::End::AllGiven:
        break;
    }
    // AllGiven still exits with kExitFailed when any reader failed along the way.
    return provisioner.anyFailed() ? endRun(kExitFailed, "a reader failed", "")
                                   : endRun(kExitSuccess, "all given", "");
}

// Nobody interrupted: the installer is told why, where the rows are (as the report says), and
// which reader to look at.
int ProvisionRun::notRecorded()
{
    std::string note = m_writeError + "; no more readers are set up in this run";
    const std::string_view end = m_replaced ? "report replaced" : "report not written";
    // No unwritten row (the report was found replaced before a row): only the error is told.
    if (!m_unwritten)
        return endRun(kExitFailed, end, note);
    const ReaderResult &last = *m_unwritten;
    const std::string serial = reportSerial(last.serial);
    std::string id;
    // A Pending row was to be written before anything was sent, so the reader still has its old
    // ID; any other outcome may have changed the reader without a row that says so.
    if (last.outcome == ReaderResult::Outcome::Pending) {
        id = last.before ? base::shownText(last.before->id) : "";
        note += ": nothing was sent to reader " + serial + ", which keeps ID " + id;
    } else {
        id = last.after ? base::shownText(last.after->id) : "";
        note += ": reader " + serial + " ended " + last.outcomeText() + " with ID " + id
                + ", which its row in " + m_inv.reportPath.value_or("")
                + " may lack: check that reader's ID";
    }
    return endRun(kExitFailed, end, note, std::pair{serial, id});
}

int ProvisionRun::endRun(int status, std::string_view end, const std::string &note,
                         const std::optional<std::pair<std::string, std::string>> &check)
{
    // Each line of the note becomes its own note: "a\nb" gives "a" and "b". A trailing newline
    // adds no empty note, and an empty note writes none.
    for (std::size_t at = 0; at < note.size();) {
        const std::size_t lineEnd = std::min(note.find('\n', at), note.size());
        m_io.note(note.substr(at, lineEnd - at));
        at = lineEnd + 1;
    }
    // In text mode the notes are the whole outcome; in JSON mode one outcome object follows them.
    if (!m_io.out.isJson())
        return status;
    JsonObject json;
    json.text("event", "outcome")
        .text("command", "provision")
        .boolean("ok", status == kExitSuccess)
        .text("end", end)
        .number("status", status);
    // An empty note, such as for "all given", gives "message": null.
    if (note.empty())
        json.null("message");
    else
        json.text("message", note);
    // Only notRecorded passes a check pair, naming the reader whose ID should be checked by hand.
    if (check)
        json.text("checkSerialNumber", check->first).text("checkId", check->second);
    m_io.out.object(json);
    return status;
}

} // namespace kt::cli
