// The report's rows as a run reads and appends them; the file itself is the platform's.
#include "base/trimmed.h"
#include "csv_scanner.h"
#include "report.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

namespace kt::report
{

using base::trimmed;

namespace
{

// Far more than any cell of ours: a longer serial number, ID or outcome is none.
constexpr std::size_t kCellBytes = 4096;
constexpr std::size_t kReadBytes = 64 * 1024;
// A reader's serial number is 8 bytes, each written as at most 4 characters ("\\xNN").
constexpr std::size_t kSerialTextBytes = 8 * 4;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kColumns = 10;
constexpr std::size_t kSerialColumn = 2;
constexpr std::size_t kIdBeforeColumn = 4;
constexpr std::size_t kIdAfterColumn = 5;
constexpr std::size_t kOutcomeColumn = 9;

std::string lowered(std::string_view text)
{
    std::string low(trimmed(text));
    for (char &c : low)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return low;
}

// An outcome in the words this program writes, whatever their case (a failed one with or
// without its step); none when it is none.
std::optional<RowOutcome> outcomeOf(std::string_view cell)
{
    const std::string outcome = lowered(cell);
    if (outcome.rfind(kOutcomeWords[RowOutcome::Failed], 0) == 0)
        return RowOutcome::Failed;
    return kOutcomeWords.valueOf(outcome);
}

// Why a row cannot be understood, or nothing when it can.
std::string notUnderstood(const CsvRecord &record)
{
    if (record.cellCount < kColumns)
        return "it has " + std::to_string(record.cellCount) + " cells where a row has "
               + std::to_string(kColumns);
    for (std::size_t column : {kSerialColumn, kIdBeforeColumn, kIdAfterColumn, kOutcomeColumn})
        if (record.overlong[column])
            return "its cell " + std::to_string(column + 1) + " is longer than any of ours";
    for (std::size_t column : {kIdBeforeColumn, kIdAfterColumn}) {
        const std::string_view id = trimmed(record.cells[column]);
        if (!id.empty() && idNumber(id) == 0)
            return std::string(column == kIdBeforeColumn ? "id_before" : "id_after")
                   + " is no ID from 1 to 99";
    }
    if (!outcomeOf(record.cells[kOutcomeColumn]))
        return "its outcome is none of ok, already, pending, interrupted, failed";
    return {};
}

std::string cell(const CsvRecord &record, std::size_t column)
{
    return column < record.cells.size() && column < record.wholeCells() ? record.cells[column]
                                                                        : std::string();
}

} // namespace

Report::~Report()
{
    closeFile();
}

ReportResult Report::failOpen(std::string why)
{
    closeFile();
    return ReportResult::failed(std::move(why));
}

ReportResult Report::takeRecord(const CsvRecord &record)
{
    if (const std::string why = notUnderstood(record); !why.empty()) {
        return ReportResult::failed(
            "line " + std::to_string(record.line) + ": " + why
            + (record.quotedLineEnd ? "; a quoted cell of it runs over a line end: is a quote "
                                      "missing?"
                                    : ""));
    }
    remember(record.cells[kSerialColumn], record.cells[kOutcomeColumn],
             record.cells[kIdBeforeColumn], record.cells[kIdAfterColumn]);
    return ReportResult::ok();
}

ReportResult Report::readRows(const std::string &path, const std::function<bool()> &stop,
                              bool &empty)
{
    // Record by record, each cell kept only up to a cell's length: a report of any size takes
    // only the memory of its serial numbers.
    std::vector<char> buffer(kReadBytes);
    CsvScanner scanner(kColumns, kCellBytes);
    bool first = true;
    empty = false;
    std::string why;
    // A row that cannot be understood may be one cut off by a crash, which the next run
    // followed with a row that says so; any other stops the run.
    std::optional<std::string> cutOff;
    std::optional<CsvRecord> last; // the record that ended the text without a line end
    const CsvScanner::Take take = [&](const CsvRecord &record) {
        if (!record.lineEnd)
            m_pendingEnd = m_lineEnd; // the next row starts on its own line
        if (first) {
            first = false;
            // A file that holds nothing, or only the mark a spreadsheet puts first, is new.
            if (!record.lineEnd && record.cellCount == 1
                && (record.cells[0].empty() || record.cells[0] == kByteOrderMark)) {
                empty = true;
                return true;
            }
            const std::vector<std::string> wanted = parseCsv(kReportHeader).front();
            bool header = record.cellCount >= kColumns;
            for (std::size_t i = 0; header && i < kColumns; ++i) {
                std::string_view name = record.cells[i];
                if (i == 0 && name.substr(0, kByteOrderMark.size()) == kByteOrderMark)
                    name.remove_prefix(kByteOrderMark.size());
                header = lowered(name) == wanted[i];
            }
            if (!header) {
                why = path + " is not a provisioning report (its first line is not the header \""
                      + std::string(kReportHeader) + "\")";
                return false;
            }
            if (record.crlf)
                m_lineEnd = "\r\n";
            return true;
        }
        if (record.blank)
            return true;
        if (!record.lineEnd) {
            last = record;
            return true;
        }
        if (cutOff) {
            if (lowered(cell(record, kOutcomeColumn)) != kCutOffOutcome) {
                why = *cutOff;
                return false;
            }
            cutOff.reset();
        }
        if (const ReportResult row = takeRecord(record); !row)
            cutOff = path + ", " + row.problem + ": correct or remove that row";
        return true;
    };
    for (;;) {
        if (stop && stop())
            return ReportResult::failed("interrupted while " + path + " was read");
        const long n = readChunk(buffer.data(), buffer.size());
        if (n < 0)
            return ReportResult::failed(path + ": " + std::strerror(errno));
        if (n == 0)
            break;
        if (!scanner.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), take))
            return ReportResult::failed(why);
    }
    if (!scanner.finish(take) || cutOff)
        return ReportResult::failed(cutOff ? *cutOff : why);
    empty = empty || first;
    if (empty || !last)
        return ReportResult::ok();
    // The last row has no line end: one saved so by an editor is a row as any other; one that
    // cannot be understood was cut off while it was written (a crash, a full disk).
    if (takeRecord(*last)) {
        if (last->openQuote)
            m_pendingEnd = "\"" + m_lineEnd; // a note cut off: its quote is closed first
        return ReportResult::ok();
    }
    if (last->openQuote && last->quotedLineEnd) {
        return ReportResult::failed(
            path + ", line " + std::to_string(last->line)
            + ": a quote opened there is never closed: correct or remove that row");
    }
    // What can be read of it is held, and a row after it says so: the next run reads the two
    // as one, and this one holds what the cut row may have given.
    ReportRow held;
    held.time = isoTime(std::time(nullptr));
    held.serial = cell(*last, kSerialColumn);
    // Only IDs, so that the row written is one that the next run understands.
    const auto idIn = [&](std::size_t column) {
        const std::string text = cell(*last, column);
        const std::string_view id = trimmed(text);
        return std::string(idNumber(id) > 0 ? id : std::string_view());
    };
    held.idBefore = idIn(kIdBeforeColumn);
    held.idAfter = idIn(kIdAfterColumn);
    held.outcome = kCutOffOutcome;
    remember(held.serial, held.outcome, held.idBefore, held.idAfter);
    m_pendingEnd = (last->openQuote ? "\"" : "") + m_lineEnd + csvLine(held) + m_lineEnd;
    const int id = idNumber(held.idAfter);
    m_warnings.push_back(path + ", line " + std::to_string(last->line)
                         + ": the last row was cut off while it was written (a crash or a full "
                           "disk), and is left out"
                         + (id > 0 ? "; the ID " + std::to_string(id)
                                         + " in it is held for the reader it names: check that "
                                           "reader by hand"
                                   : ": check by hand the reader it was written for"));
    return ReportResult::ok();
}

ReportResult Report::readAndPrepare(const std::string &path, const std::function<bool()> &stop)
{
    bool empty = false;
    if (ReportResult read = readRows(path, stop, empty); !read)
        return failOpen(std::move(read.problem));
    bool written = true;
    if (empty)
        written = write(std::string(kReportHeader) + m_lineEnd);
    else if (!m_pendingEnd.empty())
        written = write(m_pendingEnd); // the next row starts on its own line, whatever came before
    m_pendingEnd.clear();
    if (!written)
        return failOpen(path + ": " + std::strerror(errno));
    return ReportResult::ok();
}

ReportResult Report::append(const ReportRow &row)
{
    remember(row.serial, row.outcome, row.idBefore, row.idAfter);
    if (m_fd < 0)
        return ReportResult::ok();
    // The row goes to the file this run opened, wherever it is now: when the path names
    // another, that file is copied beside the path first, and the run stops.
    const bool same = pathStillNamesFile();
    if (!write(csvLine(row) + m_lineEnd))
        return ReportResult::failed(m_path + " could not be written (" + std::strerror(errno)
                                    + ")");
    return same ? ReportResult::ok() : ReportResult::failed(m_replaced);
}

ReportResult Report::stillNamesOpenedFile()
{
    if (m_fd < 0 || pathStillNamesFile())
        return ReportResult::ok();
    return ReportResult::failed(m_replaced);
}

void Report::remember(const std::string &serial, std::string_view outcome,
                      std::string_view idBefore, std::string_view idAfter)
{
    takeRowIds(m_finished, m_reserved, serial, outcome, idBefore, idAfter);
}

void takeRowIds(std::map<std::string, int> &finished, std::map<std::string, int> &reserved,
                const std::string &serial, std::string_view outcome, std::string_view idBefore,
                std::string_view idAfter)
{
    const int id = idNumber(trimmed(idAfter));
    if (id == 0)
        return;
    const std::optional<RowOutcome> said = outcomeOf(outcome);
    if (serial.empty() || serial.size() > kSerialTextBytes) {
        // No reader can be the one meant: the ID stays held for none, one key an ID.
        reserved[std::string(kNoSerial) + std::to_string(id)] = id;
        return;
    }
    if (said == RowOutcome::Ok) {
        finished[serial] = id;
        reserved.erase(serial);
    } else if (said == RowOutcome::Pending || id != idNumber(trimmed(idBefore))) {
        // About to take the ID, or took it and then failed: it holds the ID still, whatever
        // the row says.
        reserved[serial] = id;
    } else if (const auto held = reserved.find(serial);
               held != reserved.end() && held->second != id) {
        // The reader said it is still at its ID of before: it never took the one held.
        reserved.erase(held);
    }
}

} // namespace kt::report
