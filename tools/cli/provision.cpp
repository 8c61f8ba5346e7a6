#include "provision.h"

#include "link/commands.h"
#include "link/reader_link.h"
#include "terminal_view.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace kt::cli
{

namespace
{

// A missed identity query has already waited out the reply window; an answered one has not.
constexpr std::uint32_t kPauseAfterMissMs = kProbePeriodMs - link::kReplyWindowMs;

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
    switch (outcome) {
    case Outcome::Ok:
        return "ok";
    case Outcome::Already:
        return "already";
    case Outcome::Failed:
        return "failed: " + failedStep;
    case Outcome::Interrupted:
        return "interrupted";
    }
    return {};
}

Provisioner::Provisioner(Bench &bench, ProvisionPlan plan, Events events)
    : m_bench(bench)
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
    // until it is back and set up.
    std::optional<int> lowest;
    for (const auto &[serial, id] : m_reserved) {
        if (id >= m_plan.ids.first && id <= m_plan.ids.last && m_finished.count(serial) == 0
            && idFor(serial) == id && (!lowest || id < *lowest))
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
    while (const std::optional<int> next = nextToGive()) {
        const std::optional<Found> found = waitForReader(*next);
        if (!found)
            return End::Interrupted;
        ReaderResult result = setUp(*found);
        remember(result);
        m_nextId = nextFreeId();
        m_anyFailed = m_anyFailed || result.outcome == ReaderResult::Outcome::Failed;
        if (m_events.readerDone)
            m_events.readerDone(result);
        if (result.outcome == ReaderResult::Outcome::Interrupted || m_bench.interrupted())
            return End::Interrupted;
        if (nextToGive())
            waitUntilGone(result.lineIndexAfter, result.serial);
    }
    return End::AllGiven;
}

void Provisioner::remember(const ReaderResult &result)
{
    // As the report reads its rows: an ID read back ok is the reader's for good; one it took
    // before it failed or was interrupted is kept for it until it is back.
    if (!result.before || !result.after || result.outcome == ReaderResult::Outcome::Already)
        return;
    const int id = idNumber(result.after->id);
    const std::string serial = reportSerial(result.serial);
    if (id == 0)
        return;
    if (result.outcome == ReaderResult::Outcome::Ok) {
        m_finished[serial] = id;
        m_reserved.erase(serial);
    } else if (result.after->id != result.before->id) {
        m_reserved[serial] = id;
    }
}

std::optional<Provisioner::Found> Provisioner::waitForReader(int nextId)
{
    if (m_events.waiting)
        m_events.waiting(nextId);
    while (!m_bench.interrupted()) {
        for (int lineIndex : m_plan.lineIndices) {
            if (std::optional<std::string> serial = m_bench.probe(lineIndex))
                return Found{lineIndex, std::move(*serial)};
            if (m_bench.interrupted())
                return std::nullopt;
            m_bench.pause(kPauseAfterMissMs);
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
    result.before = m_bench.read(found.lineIndex);
    if (!result.before) {
        result.failedStep = "read";
    } else {
        // The scan's own identity reply is the one that counts (another reader may have been
        // plugged in since the query that found one).
        result.serial = result.before->serial;
        const auto already = m_finished.find(reportSerial(result.serial));
        if (already != m_finished.end()) {
            // Set up before, and changed by hand since: the report no longer says what the
            // reader is, and nothing here knows which of the two is right.
            result.alreadyId = already->second;
            result.after = result.before;
            if (result.before->id == link::readerIdDigits(already->second))
                result.outcome = ReaderResult::Outcome::Already;
            else
                result.failedStep = "id changed since report";
        } else if (const std::optional<int> id = idFor(reportSerial(result.serial))) {
            change(result, *id);
        } else {
            // Every other ID of the range is held by a reader that is still to come back.
            result.failedStep = "no ID left";
            result.after = result.before;
        }
    }
    if (result.outcome == ReaderResult::Outcome::Failed && m_bench.interrupted())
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

    if (!m_bench.setId(lineIndex, id))
        return fail("set ID");
    done.id = wanted.id;
    if (changesMode()) {
        if (m_bench.interrupted() || !m_bench.setMode(lineIndex, wanted.mode))
            return fail("set mode");
        done.mode = wanted.mode;
    }
    if (m_plan.newLineIndex && *m_plan.newLineIndex != lineIndex) {
        if (m_bench.interrupted() || !m_bench.setLineSettings(lineIndex, *m_plan.newLineIndex))
            return fail("set line settings");
        result.lineIndexAfter = *m_plan.newLineIndex;
    }
    if (m_bench.interrupted())
        return fail("read back");
    result.after = m_bench.read(result.lineIndexAfter);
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

void Provisioner::waitUntilGone(int lineIndex, const std::string &serial)
{
    int missed = 0;
    while (missed < kMissesForGone && !m_bench.interrupted()) {
        const std::optional<std::string> answered = m_bench.probe(lineIndex);
        if (answered && *answered != serial)
            return; // swapped without a pause: the next one is already there
        missed = answered ? 0 : missed + 1;
        m_bench.pause(answered ? kProbePeriodMs : kPauseAfterMissMs);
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

} // namespace kt::cli
