#pragma once

// Provisioning: a box of readers set up one after the other on one port. The logic here
// talks to the readers through a Station, so that it is tested with a fake one.

#include "identity.h"
#include "report/report.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kt::ops
{

// The reader IDs a provisioning run gives, in order.
struct IdRange {
    int first = 1;
    int last = 1;
};

// What a scan reads from a reader. The texts are the reader's fields as it sent them.
struct ReaderRead {
    std::string serial;
    std::string version;
    std::string id;               // two digits
    std::array<int, 3> mode{};    // output mode, Wiegand and RS485 format digits
    std::string modeText() const; // "001"
};

// The reader side of provisioning on one port. Each call blocks until its exchange has ended.
class Station
{
public:
    virtual ~Station() = default;
    // One identity query at the line settings of this index: the serial number and the ID of
    // the reader that answered, nullopt when none did.
    virtual std::optional<Identity> probe(int lineIndex) = 0;
    // The reader read as a scan reads it; nullopt when that failed.
    virtual std::optional<ReaderRead> read(int lineIndex) = 0;
    // The set commands, each with its tries, for the reader of this serial number only (a try
    // where another answers sends it nothing); true when that reader acknowledged it.
    virtual bool setId(int lineIndex, const std::string &serial, int id) = 0;
    virtual bool setMode(int lineIndex, const std::string &serial,
                         const std::array<int, 3> &mode) = 0;
    virtual bool setLineSettings(int lineIndex, const std::string &serial, int newLineIndex) = 0;
    // Waits ms milliseconds; returns early once interrupted.
    virtual void pause(std::uint32_t ms) = 0;
    // true from the first interrupt (Ctrl-C, SIGTERM, SIGHUP) on.
    virtual bool interrupted() = 0;
};

struct ProvisionPlan {
    IdRange ids;
    int port = 0;
    std::vector<int> lineIndices; // where a reader is looked for, in this order
    std::optional<int> output;    // the mode digits to give; unset ones keep the reader's own
    std::optional<int> wiegand;
    std::optional<int> rs485;
    std::optional<int> newLineIndex;
};

// One reader done: what it was, what it is now, how it ended.
struct ReaderResult {
    // Pending: the row written before the set-ID is sent, with the ID about to be given.
    using Outcome = report::RowOutcome;
    Outcome outcome = Outcome::Failed;
    std::string failedStep; // with Failed: "read", "id changed since report", "no ID left",
                            // "set ID", "set mode", "set line settings", "read back",
                            // "reader changed", "read back ID", "read back mode",
                            // "report not written" (nothing was sent)
    std::string serial;     // the reader's bytes
    std::optional<ReaderRead> before;
    // As read back, or with the ID the reader gave when asked after a set-ID it did not
    // acknowledge; where it could not be asked, the ID it may have taken, which it holds from
    // then on. With Pending, the ID about to be given.
    std::optional<ReaderRead> after;
    int lineIndexBefore = 0;
    int lineIndexAfter = 0;
    int alreadyId = 0; // with Already, and where its ID changed since: the ID it was given

    std::string outcomeText() const; // "ok", "already", "failed: set ID", "interrupted"
};

// Where a run looks for readers: the line settings in use (those of a reader fresh from its
// box where none are), then with every the others, in the order of the list.
std::vector<int> lineIndicesToTry(std::optional<int> inUse, bool every);

// The report's row for a reader done on the port at the time (report::isoTime()).
report::ReportRow reportRow(const ReaderResult &result, int port, std::string time);

// About three identity queries a second while waiting.
constexpr std::uint32_t kProbePeriodMs = 333;
// Answers missed in a row that mean the reader has been taken away.
constexpr int kMissesForGone = 2;

class Provisioner
{
public:
    struct Events {
        std::function<void(int nextId)> waiting; // once a wait for a reader begins
        // Writes the reader's row and flushes it to the disk: the pending one before its
        // set-ID, and the one of how it ended. false when that failed: nothing more is sent,
        // and the run ends with NotRecorded. Unset: nothing is written.
        std::function<bool(const ReaderResult &)> record;
        // Asked before each reader: false when rows can no longer go where the run read them
        // (the report replaced), which ends the run with NotRecorded. Unset: they can.
        std::function<bool()> recordable;
        std::function<void(const ReaderResult &)> readerDone; // after each reader's record
    };

    Provisioner(Station &station, ProvisionPlan plan, Events events);

    // NothingToGive: every ID of the range was given before the run, which sent nothing.
    // NotRecorded: a row could not be written, and the run stopped with that reader; or the
    // report could take no more rows, and the run stopped before the next reader.
    enum class End { AllGiven, Interrupted, NothingToGive, NotRecorded };
    // Runs until every ID of the range has been given, until interrupted, or until a row
    // cannot be written.
    // finished: the serial numbers (as reportSerial() gives them) already set up, with their
    // IDs. IDs given to one of them are not given again, and such a reader is left as it is.
    // reserved: the serial numbers of readers that took an ID and then failed, with that ID.
    // No other reader is given it; that reader is given it again, and set up as any other.
    // The same holds for the readers of this run.
    End run(const std::map<std::string, int> &finished,
            const std::map<std::string, int> &reserved = {});

    bool anyFailed() const { return m_anyFailed; }

private:
    struct Found {
        int lineIndex = 0;
        std::string serial;
    };
    std::optional<Found> waitForReader(int nextId);
    ReaderResult setUp(const Found &found);
    void change(ReaderResult &result, int id);
    // After a set-ID not acknowledged: what the reader says its ID is now.
    bool askAfterSetId(ReaderResult &result, ReaderRead &done, const ReaderRead &wanted);
    bool record(const ReaderResult &result);
    void remember(const ReaderResult &result);
    void waitUntilGone(int lineIndex, const std::string &serial);
    std::optional<int> nextFreeId() const;
    std::optional<int> idFor(const std::string &serial) const;
    std::optional<int> nextToGive() const;
    std::array<int, 3> wantedMode(const std::array<int, 3> &own) const;
    bool changesMode() const;

    Station &m_station;
    ProvisionPlan m_plan;
    Events m_events;
    std::map<std::string, int> m_finished;
    std::map<std::string, int> m_reserved;
    std::optional<int> m_nextId;
    bool m_anyFailed = false;
    bool m_notRecorded = false;
};

} // namespace kt::ops
