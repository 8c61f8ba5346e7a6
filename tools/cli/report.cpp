#include "report.h"

#include "link/posix/port_holders.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kt::cli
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

std::string kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

std::string notAFile(const std::string &path, mode_t mode)
{
    return path + " is " + kindOf(mode) + ": the report must be a regular file (or a new one)";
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

std::string isoTime(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char text[40];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0)
        return {};
    // strftime gives the offset as +0100; the extended form beside the time has a colon.
    std::string iso = text;
    if (iso.size() >= 5)
        iso.insert(iso.size() - 2, ":");
    return iso;
}

Report::~Report()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Report::open(const std::string &path, std::string &error, const std::function<bool()> &stop)
{
    const auto fail = [&](std::string why) {
        error = std::move(why);
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return false;
    };
    // Something there that is no file (a FIFO, a device, a folder) is not even opened: an open
    // can wait for a writer, or a read never end.
    struct stat info = {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return fail(notAFile(path, info.st_mode));
    m_fd =
        ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (m_fd < 0)
        return fail(path + ": " + std::strerror(errno));
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode))
        return fail(notAFile(path, info.st_mode)); // put there since the first look
    // Two runs that wrote one report would both give the IDs that neither had seen.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return fail(path + ": " + std::strerror(errno));
        const link::PortHolder holder = link::flockHolder(path);
        return fail(path + " is in use by "
                    + (holder.name.empty() ? std::string("another program") : holder.name)
                    + (holder.pid > 0 ? " (process " + std::to_string(holder.pid) + ")" : "")
                    + ": one run at a time writes a report; let that run end, or give this one "
                      "another report");
    }
    bool empty = true;
    if (!readRows(path, error, stop, empty))
        return fail(error);
    bool written = true;
    if (empty)
        written = write(std::string(kReportHeader) + m_lineEnd);
    else if (m_endsMidRow)
        written = write(m_lineEnd); // the next row starts on its own line, whatever came before
    if (!written)
        return fail(path + ": " + std::strerror(errno));
    return true;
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
        const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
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

bool Report::write(const std::string &line)
{
    // One row a write, on the disk before the next reader: a crash or a pulled cable after
    // it loses no finished row.
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(m_fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return ::fsync(m_fd) == 0;
}

} // namespace kt::cli
