#pragma once

// The provisioning report: one CSV row a reader, appended to a file that outlives the run, so
// that the site's documentation and a later run both know what was done. The report is the
// memory of the site: no ID of an ok row in it is given to another reader.

#include "base/enum_words.h"

#include <cstddef>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kt::report
{

struct ReportRow {
    std::string time; // ISO 8601 with the offset
    int port = 0;
    std::string serial;  // as reportSerial() gives it
    std::string version; // the reader's bytes; the line escapes them as reportSerial() does
    std::string idBefore;
    std::string idAfter;
    std::string modeBefore; // the three digits
    std::string modeAfter;
    std::string lineSettings; // the text the reader works at afterwards
    std::string outcome;      // ok, already, failed: <step>, interrupted, pending
};

// How a reader's provisioning ended, and the word its row says it with: a failed row says the
// step after the word ("failed: set ID").
enum class RowOutcome { Ok, Already, Failed, Interrupted, Pending };
inline constexpr base::EnumWords kOutcomeWords(RowOutcome::Pending, {"ok", "already", "failed",
                                                                     "interrupted", "pending"});

inline constexpr std::string_view kReportHeader =
    "time,port,serial,version,id_before,id_after,mode_before,mode_after,line_settings,outcome";

// The reader's bytes as text: printable ASCII as it is, a backslash as "\\", every other byte
// as "\xNN". Two serial numbers are the same exactly when these texts are.
std::string reportSerial(std::string_view bytes);

// An ID as a number, also as a spreadsheet may have rewritten it ("1" for "01"); 0 where the
// text is no ID of 1 to 99.
int idNumber(std::string_view text);

// One field quoted where it must be (a comma, a quote, CR or LF in it) with its quotes doubled.
// A field that a spreadsheet would take for a formula (one that starts with = + - @, a tab or
// CR) gets a leading "'", and so does one that starts with "'", so that reading takes exactly
// one away again.
std::string csvField(std::string_view text);
std::string csvLine(const ReportRow &row); // no line end

// The fields of each record of a CSV text as a spreadsheet means them: a quote opens a quoted
// field only at the field's start, quoted fields may hold line ends, and each field is
// without the "'" that csvField() put before it.
std::vector<std::vector<std::string>> parseCsv(std::string_view text);

// How the keys of reserved() begin under which IDs are held that no reader may be given:
// those of rows that name no serial number, or one that no reader can have. The ID follows.
inline constexpr std::string_view kNoSerial = "\n(no serial number)";

// What one row says of the IDs held, as the report reads its rows and a run remembers the
// readers it does: an ok row gives its ID after to its serial number for good (finished); a
// pending row, or one other than ok whose ID after differs from the one before, holds that ID
// for it (reserved); another row with an unchanged ID says the reader kept its own and lets
// go of an ID held for it. A row that names no serial number, or one longer than any
// reader's, holds its ID for good under kNoSerial and the ID.
void takeRowIds(std::map<std::string, int> &finished, std::map<std::string, int> &reserved,
                const std::string &serial, std::string_view outcome, std::string_view idBefore,
                std::string_view idAfter);

// The outcome of the row that a run writes after a row cut off by a crash, which it leaves
// as it is: it holds what could be read of that row.
inline constexpr std::string_view kCutOffOutcome = "failed: row above cut off";

// "2026-12-08T23:04:05+01:00": the local time with its offset from UTC (where the report has
// a file body).
std::string isoTime(std::time_t when);

struct CsvRecord;

// What an open(), append() or stillNamesOpenedFile() came to; a caller decides on it.
struct [[nodiscard]] ReportResult {
    bool done = false;
    std::string problem; // when not done: one line saying why, naming the file

    explicit operator bool() const { return done; }
    static ReportResult ok() { return {true, {}}; }
    static ReportResult failed(std::string why) { return {false, std::move(why)}; }
};

// The report's file, on the platforms with a body for it (POSIX).
class Report
{
public:
    Report() = default;
    ~Report();
    Report(const Report &) = delete;
    Report &operator=(const Report &) = delete;

    // Opens the report for this run: a regular file or a new one, never anything that could
    // block or stream without end, nor a link or file that another user put in a shared folder
    // such as /tmp. Other runs are kept out until this object goes, by a lock that stays with
    // the path (on POSIX the file "<path>.lock" beside it), whatever is done to the report's
    // name meanwhile. The rows are read record by record in bounded memory, and the header is
    // written first when the file is new or empty. Failed, with the reason, when the file is
    // not a report, has a row that cannot be understood (named by its line), is locked by
    // another run, cannot be read or written, or stop said yes while it was read.
    ReportResult open(const std::string &path, const std::function<bool()> &stop = {});

    // What open() left out and why, to be shown before the run: a last row cut off by a crash
    // (what could be read of it is held, and a row that says so is written after it).
    const std::vector<std::string> &warnings() const { return m_warnings; }

    // The serial numbers with an ok row, with the ID (1 to 99) they were given: in the file
    // as opened, and in every ok row appended since.
    const std::map<std::string, int> &finished() const { return m_finished; }
    // The IDs held for a serial number without an ok row: that of a pending row (an ID about
    // to be given), and that of a row other than ok whose ID after differs from the one
    // before (the reader took that ID, then failed or was interrupted). A later row of that
    // serial number settles it: an ok row, or another row with an ID after of its own (which a
    // row whose ID did not change releases, the reader having said it has another). A row
    // that names no serial number, or one longer than any reader's, holds its ID for good
    // under kNoSerial and the ID.
    const std::map<std::string, int> &reserved() const { return m_reserved; }

    // Writes the row and flushes it to the disk before returning. Failed when that failed, or
    // when the path no longer names the file this run opened: the row then goes with the
    // rows before it into a copy beside the path, and the problem says where.
    ReportResult append(const ReportRow &row);
    // Whether the path still names the file this run opened (and its lock file): failed once
    // the file was replaced, renamed or removed, with the problem saying where the rows this
    // run wrote are. To be asked before each reader.
    ReportResult stillNamesOpenedFile();

private:
    ReportResult readRows(const std::string &path, const std::function<bool()> &stop, bool &empty);
    // Once the file is open and locked: its rows read, and the header or the line end that the
    // next row needs written; when not, the file let go.
    ReportResult readAndPrepare(const std::string &path, const std::function<bool()> &stop);
    // One record of the file: failed, saying why, when it cannot be understood.
    ReportResult takeRecord(const CsvRecord &record);
    void remember(const std::string &serial, std::string_view outcome, std::string_view idBefore,
                  std::string_view idAfter);
    // The next bytes of the file: how many (0 at its end), or -1 with errno set.
    long readChunk(char *buffer, std::size_t size);
    bool write(const std::string &line);
    // Lets the file go and returns the failure, for open() to return.
    ReportResult failOpen(std::string why);
    // Closes the file and its lock, when open (the platform's own calls).
    void closeFile();
    // Whether the path names the file open, the platform's own check; when not, the file as
    // this run knew it is copied beside the path and the run's later rows go there.
    bool pathStillNamesFile();

    int m_fd = -1;
    int m_lockFd = -1;
    std::string m_path;
    std::string m_lockPath;
    std::string m_lineEnd = "\n"; // as the header's: a report saved by a spreadsheet keeps CRLF
    std::string m_pendingEnd;     // what the file's last row lacks before the next one can follow
    std::string m_replaced;       // why the path no longer names the file, once it does not
    std::vector<std::string> m_warnings;
    std::map<std::string, int> m_finished;
    std::map<std::string, int> m_reserved;
};

} // namespace kt::report
