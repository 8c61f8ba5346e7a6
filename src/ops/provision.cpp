#include "provision.h"

#include "line/line_table.h"
#include "link/commands.h"
#include "link/reader_link.h"
#include "report/report.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace kt::ops
{

namespace
{

// A missed identity query has already waited out the reply deadline; an answered one has not.
constexpr std::uint32_t kPauseAfterMissMs = kProbePeriodMs - link::kReplyDeadlineMs;
// Identity queries that ask a reader for its ID after a set-ID it did not acknowledge.
constexpr int kAsksAfterSetId = 2;

} // namespace

std::string ReaderRead::modeText() const
{
    std::string digits;
    for (int digit : mode)
        digits += static_cast<char>('0' + digit);
    return digits;
}

std::string ReaderResult::outcomeText() const
{
    std::string text(report::kOutcomeWords[outcome]);
    if (outcome == Outcome::Failed)
        text += ": " + failedStep;
    return text;
}

std::vector<int> lineIndicesToTry(std::optional<int> inUse, bool every)
{
    const int first = inUse.value_or(line::kFactoryLineSettingsIndex);
    std::vector<int> indices{first};
    for (int i = 0; every && i < static_cast<int>(line::kLineSettingsTexts.size()); ++i) {
        if (i != first)
            indices.push_back(i);
    }
    return indices;
}

report::ReportRow reportRow(const ReaderResult &result, int port, std::string time)
{
    report::ReportRow row;
    row.time = std::move(time);
    row.port = port;
    row.serial = report::reportSerial(result.serial);
    row.version = result.before ? result.before->version : "";
    row.idBefore = result.before ? result.before->id : "";
    row.idAfter = result.after ? result.after->id : row.idBefore;
    row.modeBefore = result.before ? result.before->modeText() : "";
    row.modeAfter = result.after ? result.after->modeText() : row.modeBefore;
    if (line::isLineSettingsIndex(result.lineIndexAfter))
        row.lineSettings =
            line::kLineSettingsTexts[static_cast<std::size_t>(result.lineIndexAfter)];
    row.outcome = result.outcomeText();
    return row;
}

Provisioner::Provisioner(Station &station, ProvisionPlan plan, Events events)
    : m_station(station)
    , m_plan(std::move(plan))
    , m_events(std::move(events))
{
}

// The lowest ID of the range that no reader holds, finished or reserved: computed afresh after
// each reader, so that an ID let go (a reader that took another in the end) is given still.
std::optional<int> Provisioner::nextFreeId() const
{
    std::set<int> taken;
    for (const auto &[serial, id] : m_finished)
        taken.insert(id);
    for (const auto &[serial, id] : m_reserved)
        taken.insert(id);
    for (int id = m_plan.ids.first; id <= m_plan.ids.last; ++id) {
        if (taken.count(id) == 0)
            return id;
    }
    return std::nullopt;
}

std::optional<int> Provisioner::idFor(const std::string &serial) const
{
    // The ID it took before, unless another reader holds that one too (a report written
    // before IDs were reserved): then it is given a free one, which ends the clash.
    const auto own = m_reserved.find(serial);
    if (own != m_reserved.end()) {
        const auto heldByAnother = [&](const std::map<std::string, int> &readers) {
            return std::any_of(readers.begin(), readers.end(), [&](const auto &reader) {
                return reader.first != serial && reader.second == own->second;
            });
        };
        if (!heldByAnother(m_finished) && !heldByAnother(m_reserved))
            return own->second;
    }
    return m_nextId;
}

std::optional<int> Provisioner::nextToGive() const
{
    if (m_nextId)
        return m_nextId;
    // No free ID left, but a reader that failed holds one of the range: the run is not done
    // until it is back and set up. An ID held by a row that names no reader is none such: no
    // reader comes back for it.
    std::optional<int> lowest;
    for (const auto &[serial, id] : m_reserved) {
        if (serial.rfind(report::kNoSerial, 0) != 0 && id >= m_plan.ids.first
            && id <= m_plan.ids.last && m_finished.count(serial) == 0 && idFor(serial) == id
            && (!lowest || id < *lowest))
            lowest = id;
    }
    return lowest;
}

Provisioner::End Provisioner::run(const std::map<std::string, int> &finished,
                                  const std::map<std::string, int> &reserved)
{
    m_finished = finished;
    m_reserved = reserved;
    m_nextId = nextFreeId();
    if (!nextToGive())
        return End::NothingToGive;
    while (const std::optional<int> next = nextToGive()) {
        if (m_events.recordable && !m_events.recordable())
            return End::NotRecorded;
        const std::optional<Found> found = waitForReader(*next);
        if (!found)
            return End::Interrupted;
        ReaderResult result = setUp(*found);
        remember(result);
        m_nextId = nextFreeId();
        m_anyFailed = m_anyFailed || result.outcome == ReaderResult::Outcome::Failed;
        // Where the pending row could not be written, the last one is not tried.
        const bool recorded = !m_notRecorded && record(result);
        if (m_events.readerDone)
            m_events.readerDone(result);
        if (!recorded)
            return End::NotRecorded;
        if (result.outcome == ReaderResult::Outcome::Interrupted || m_station.interrupted())
            return End::Interrupted;
        if (nextToGive())
            waitUntilGone(result.lineIndexAfter, result.serial);
    }
    return End::AllGiven;
}

bool Provisioner::record(const ReaderResult &result)
{
    if (!m_events.record || m_events.record(result))
        return true;
    m_notRecorded = true;
    return false;
}

void Provisioner::remember(const ReaderResult &result)
{
    // As the report reads the reader's row.
    const report::ReportRow row = reportRow(result, m_plan.port, {});
    report::takeRowIds(m_finished, m_reserved, row.serial, row.outcome, row.idBefore, row.idAfter);
}

std::optional<Provisioner::Found> Provisioner::waitForReader(int nextId)
{
    if (m_events.waiting)
        m_events.waiting(nextId);
    while (!m_station.interrupted()) {
        for (int lineIndex : m_plan.lineIndices) {
            if (std::optional<Identity> identity = m_station.probe(lineIndex))
                return Found{lineIndex, std::move(identity->serialNumber)};
            if (m_station.interrupted())
                return std::nullopt;
            m_station.pause(kPauseAfterMissMs);
        }
    }
    return std::nullopt;
}

ReaderResult Provisioner::setUp(const Found &found)
{
    ReaderResult result;
    result.serial = found.serial;
    result.lineIndexBefore = found.lineIndex;
    result.lineIndexAfter = found.lineIndex;
    result.before = m_station.read(found.lineIndex);
    if (!result.before) {
        result.failedStep = "read";
    } else {
        // The scan's own identity reply is the one that counts (another reader may have been
        // plugged in since the query that found one).
        result.serial = result.before->serial;
        const auto already = m_finished.find(report::reportSerial(result.serial));
        if (already != m_finished.end()) {
            // Set up before, and changed by hand since: the report no longer says what the
            // reader is, and nothing here knows which of the two is right.
            result.alreadyId = already->second;
            result.after = result.before;
            if (result.before->id == link::readerIdDigits(already->second))
                result.outcome = ReaderResult::Outcome::Already;
            else
                result.failedStep = "id changed since report";
        } else if (const std::optional<int> id = idFor(report::reportSerial(result.serial))) {
            change(result, *id);
        } else {
            // Every other ID of the range is held by a reader that is still to come back.
            result.failedStep = "no ID left";
            result.after = result.before;
        }
    }
    if (result.outcome == ReaderResult::Outcome::Failed && m_station.interrupted())
        result.outcome = ReaderResult::Outcome::Interrupted;
    return result;
}

void Provisioner::change(ReaderResult &result, int id)
{
    const int lineIndex = result.lineIndexBefore;
    ReaderRead wanted = *result.before;
    wanted.id = link::readerIdDigits(id);
    wanted.mode = wantedMode(result.before->mode);
    // What was done so far, for a reader interrupted half-way.
    ReaderRead done = *result.before;
    const auto fail = [&](std::string step) {
        result.failedStep = std::move(step);
        result.after = done;
    };

    // Written ahead: whatever befalls the run from here on, the report holds the ID for it.
    ReaderResult pending = result;
    pending.outcome = ReaderResult::Outcome::Pending;
    pending.after = done;
    pending.after->id = wanted.id;
    remember(pending);
    if (!record(pending))
        return fail("report not written");

    if (!m_station.setId(lineIndex, result.serial, id) && !askAfterSetId(result, done, wanted))
        return;
    done.id = wanted.id;
    if (changesMode()) {
        if (m_station.interrupted() || !m_station.setMode(lineIndex, result.serial, wanted.mode))
            return fail("set mode");
        done.mode = wanted.mode;
    }
    if (m_plan.newLineIndex && *m_plan.newLineIndex != lineIndex) {
        if (m_station.interrupted()
            || !m_station.setLineSettings(lineIndex, result.serial, *m_plan.newLineIndex))
            return fail("set line settings");
        result.lineIndexAfter = *m_plan.newLineIndex;
    }
    if (m_station.interrupted())
        return fail("read back");
    result.after = m_station.read(result.lineIndexAfter);
    if (!result.after) {
        result.failedStep = "read back";
        result.after = done;
    } else if (result.after->serial != result.serial) {
        // Another reader answers there now: what it holds says nothing of the one set up.
        result.failedStep = "reader changed";
        result.after = done;
    } else if (result.after->id != wanted.id) {
        result.failedStep = "read back ID";
    } else if (result.after->mode != wanted.mode) {
        result.failedStep = "read back mode";
    } else {
        result.outcome = ReaderResult::Outcome::Ok;
    }
}

bool Provisioner::askAfterSetId(ReaderResult &result, ReaderRead &done, const ReaderRead &wanted)
{
    // The set-ID may have been taken though its acknowledgement was lost, came late or was
    // cut short: only the reader can say. Until it does, it holds the ID.
    result.after = done;
    result.after->id = wanted.id;
    result.failedStep = "set ID";
    std::optional<Identity> identity;
    for (int i = 0; i < kAsksAfterSetId && !identity && !m_station.interrupted(); ++i) {
        if (i > 0)
            m_station.pause(kPauseAfterMissMs); // a late reply still on the way passes meanwhile
        identity = m_station.probe(result.lineIndexBefore);
    }
    if (!identity)
        return false;
    if (identity->serialNumber != result.serial) {
        // Another reader answers: the one set up is gone, with the ID or without it.
        result.failedStep = "reader changed";
        return false;
    }
    if (report::idNumber(identity->readerId) == 0 || identity->readerId.size() != 2)
        return false;
    if (identity->readerId == wanted.id) {
        result.failedStep.clear();
        return true;
    }
    result.after->id = identity->readerId; // it kept its own
    return false;
}

void Provisioner::waitUntilGone(int lineIndex, const std::string &serial)
{
    int missed = 0;
    while (missed < kMissesForGone && !m_station.interrupted()) {
        const std::optional<Identity> answered = m_station.probe(lineIndex);
        if (answered && answered->serialNumber != serial)
            return; // swapped without a pause: the next one is already there
        missed = answered ? 0 : missed + 1;
        m_station.pause(answered ? kProbePeriodMs : kPauseAfterMissMs);
    }
}

std::array<int, 3> Provisioner::wantedMode(const std::array<int, 3> &own) const
{
    return {m_plan.output.value_or(own[0]), m_plan.wiegand.value_or(own[1]),
            m_plan.rs485.value_or(own[2])};
}

bool Provisioner::changesMode() const
{
    return m_plan.output || m_plan.wiegand || m_plan.rs485;
}

} // namespace kt::ops
