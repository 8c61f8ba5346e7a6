#include "report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kt::report
{

namespace
{

// The first characters that make a spreadsheet take a cell for a formula, and the quote that
// keeps it text (a field starting with the quote itself gets one too).
constexpr std::string_view kFormulaStarts = "=+-@\t\r'";
// Far more than any row of ours; a longer line is not one, and is not kept whole.
constexpr std::size_t kMaxRowBytes = 4096;
constexpr std::size_t kReadBytes = 64 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kColumns = 10;
constexpr std::size_t kSerialColumn = 2;
constexpr std::size_t kIdBeforeColumn = 4;
constexpr std::size_t kIdAfterColumn = 5;
constexpr std::size_t kOutcomeColumn = 9;

std::string unguarded(std::string field)
{
    if (field.size() >= 2 && field[0] == '\''
        && kFormulaStarts.find(field[1]) != std::string_view::npos)
        field.erase(0, 1);
    return field;
}

// One record of text from at: its fields, and where the next record begins. whole is false
// when the text ended inside a quoted field.
std::size_t parseRecord(std::string_view text, std::size_t at, std::vector<std::string> &fields,
                        bool &whole)
{
    fields.clear();
    std::string field;
    bool quoted = false;
    std::size_t i = at;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"') {
                field += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.push_back(unguarded(std::move(field)));
            field.clear();
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            ++i;
            break;
        } else {
            field += c;
        }
    }
    whole = !quoted;
    fields.push_back(unguarded(std::move(field)));
    return i;
}

} // namespace

int idNumber(std::string_view text)
{
    if (text.empty() || text.size() > 3)
        return 0;
    int id = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        id = id * 10 + (c - '0');
    }
    return id <= 99 ? id : 0;
}

std::string reportSerial(std::string_view bytes)
{
    std::string text;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            text += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text;
}

std::string csvField(std::string_view text)
{
    std::string field;
    if (!text.empty() && kFormulaStarts.find(text.front()) != std::string_view::npos)
        field = "'";
    field += text;
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string csvLine(const ReportRow &row)
{
    const std::string fields[] = {
        row.time,         row.port > 0 ? "COM" + std::to_string(row.port) : "",
        row.serial,       reportSerial(row.version),
        row.idBefore,     row.idAfter,
        row.modeBefore,   row.modeAfter,
        row.lineSettings, row.outcome};
    std::string line;
    for (const std::string &field : fields)
        line += (&field == fields ? "" : ",") + csvField(field);
    return line;
}

std::vector<std::vector<std::string>> parseCsv(std::string_view text)
{
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> fields;
    bool whole = true;
    for (std::size_t at = 0; at < text.size();) {
        at = parseRecord(text, at, fields, whole);
        records.push_back(fields);
    }
    return records;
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
    if (outcome == "ok") {
        m_finished[serial] = id;
        m_reserved.erase(serial);
    } else if (id != idNumber(idBefore)) {
        // It took the ID and then failed: it holds the ID still, whatever the row says.
        m_reserved[serial] = id;
    }
}

} // namespace kt::report
