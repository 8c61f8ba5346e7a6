// The report's rows as a run reads and appends them; the file itself is the platform's.
#include "report.h"

#include <cerrno>
#include <cstring>

namespace kt::report
{

namespace
{

// Far more than any row of ours; a longer line is not one, and is not kept whole.
constexpr std::size_t kMaxRowBytes = 4096;
constexpr std::size_t kReadBytes = 64 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kColumns = 10;
constexpr std::size_t kSerialColumn = 2;
constexpr std::size_t kIdBeforeColumn = 4;
constexpr std::size_t kIdAfterColumn = 5;
constexpr std::size_t kOutcomeColumn = 9;

} // namespace

Report::~Report()
{
    closeFile();
}

bool Report::failOpen(std::string &error, std::string why)
{
    error = std::move(why);
    closeFile();
    return false;
}

bool Report::readRows(const std::string &path, std::string &error,
                      const std::function<bool()> &stop, bool &empty)
{
    // Line by line, each line kept only up to a row's length: a report of any size takes
    // only the memory of its serial numbers.
    std::vector<char> buffer(kReadBytes);
    std::string line;
    bool overlong = false;
    bool first = true;
    const auto take = [&] {
        const bool header = first;
        first = false;
        const bool known = !overlong && takeLine(line, header);
        line.clear();
        overlong = false;
        if (header && !known) {
            error = path + " is not a provisioning report (its first line is not the header \""
                    + std::string(kReportHeader) + "\")";
            return false;
        }
        return true;
    };
    for (;;) {
        if (stop && stop()) {
            error = "interrupted while " + path + " was read";
            return false;
        }
        const long n = readChunk(buffer.data(), buffer.size());
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            const std::size_t end = chunk.find('\n');
            const std::string_view part = chunk.substr(0, end);
            if (line.size() + part.size() <= kMaxRowBytes)
                line += part;
            else
                overlong = true;
            if (end == std::string_view::npos)
                break;
            chunk.remove_prefix(end + 1);
            if (!take())
                return false;
        }
    }
    // A file that holds nothing, or only the mark a spreadsheet puts first, is a new report.
    empty = first && (line.empty() || line == kByteOrderMark) && !overlong;
    if (empty)
        return true;
    m_endsMidRow = !line.empty() || overlong;
    return !m_endsMidRow || take();
}

bool Report::readAndPrepare(const std::string &path, std::string &error,
                            const std::function<bool()> &stop)
{
    bool empty = true;
    if (!readRows(path, error, stop, empty))
        return false;
    bool written = true;
    if (empty)
        written = write(std::string(kReportHeader) + m_lineEnd);
    else if (m_endsMidRow)
        written = write(m_lineEnd); // the next row starts on its own line, whatever came before
    if (!written)
        error = path + ": " + std::strerror(errno);
    return written;
}

bool Report::takeLine(std::string_view line, bool header)
{
    if (header && line.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        line.remove_prefix(kByteOrderMark.size());
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
        if (header)
            m_lineEnd = "\r\n";
    }
    std::vector<std::string> fields;
    bool whole = false;
    const std::size_t end = parseRecord(line, 0, fields, whole);
    // A row cut off (a full disk, a crash) or run together with another is left out: its
    // quote left open must not take in the rows after it.
    if (!whole || end != line.size() || fields.size() != kColumns)
        return false;
    if (header) {
        std::vector<std::string> wanted;
        parseRecord(kReportHeader, 0, wanted, whole);
        return fields == wanted;
    }
    remember(fields[kSerialColumn], fields[kOutcomeColumn], fields[kIdBeforeColumn],
             fields[kIdAfterColumn]);
    return true;
}

bool Report::append(const ReportRow &row)
{
    remember(row.serial, row.outcome, row.idBefore, row.idAfter);
    return m_fd < 0 || write(csvLine(row) + m_lineEnd);
}

void Report::remember(const std::string &serial, std::string_view outcome,
                      std::string_view idBefore, std::string_view idAfter)
{
    const int id = idNumber(idAfter);
    if (id == 0)
        return;
    const auto held = m_reserved.find(serial);
    if (outcome == "ok") {
        m_finished[serial] = id;
        m_reserved.erase(serial);
    } else if (outcome == "pending" || id != idNumber(idBefore)) {
        // About to be given, or taken before it failed: it holds the ID still, whatever the
        // row says.
        m_reserved[serial] = id;
    } else if (held != m_reserved.end() && held->second != id) {
        m_reserved.erase(held); // asked, the reader said it kept its own
    }
}

} // namespace kt::report
