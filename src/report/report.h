#pragma once

// The provisioning report: one CSV row a reader, appended to a file that outlives the run, so
// that the site's documentation and a later run both know what was done. The report is the
// memory of the site: no ID of an ok row in it is given to another reader.

#include <cstddef>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <string_view>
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
    std::string outcome;      // ok, already, failed: <step>, interrupted
};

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

// One record of text from at: its fields (each without the "'" that csvField() put before
// it), and where the next record begins. whole is false when the text ended inside a quoted
// field.
std::size_t parseRecord(std::string_view text, std::size_t at, std::vector<std::string> &fields,
                        bool &whole);

// The fields of each record of a CSV text (quoted fields may hold line ends), each without the
// "'" that csvField() put before it.
std::vector<std::vector<std::string>> parseCsv(std::string_view text);

// "2026-12-08T23:04:05+01:00": the local time with its offset from UTC (where the report has
// a file body).
std::string isoTime(std::time_t when);

// The report's file, on the platforms with a body for it (POSIX).
class Report
{
public:
    Report() = default;
    ~Report();
    Report(const Report &) = delete;
    Report &operator=(const Report &) = delete;

    // Opens the report for this run: a regular file or a new one, never anything that could
    // block or stream without end. It is locked against every other run until this object
    // goes, read line by line (a row that is not whole is left out, and the next row starts on
    // its own line), and the header is written first when the file is new or empty. false,
    // with the reason in error, when the file is not a report, is locked by another program,
    // cannot be read or written, or stop said yes while it was read.
    bool open(const std::string &path, std::string &error, const std::function<bool()> &stop = {});

    // The serial numbers with an ok row, with the ID (1 to 99) they were given: in the file
    // as opened, and in every ok row appended since.
    const std::map<std::string, int> &finished() const { return m_finished; }
    // The serial numbers whose last row other than ok has an ID after that differs from the
    // one before (the reader took that ID, then failed or was interrupted), with that ID,
    // unless an ok row for them came later: the reader holds the ID, and no other is given it.
    const std::map<std::string, int> &reserved() const { return m_reserved; }

    // Writes the row and flushes it to the disk before returning. false when that failed.
    bool append(const ReportRow &row);

private:
    bool readRows(const std::string &path, std::string &error, const std::function<bool()> &stop,
                  bool &empty);
    // Once the file is open and locked: its rows read, and the header or the line end that the
    // next row needs written. false with the reason in error.
    bool readAndPrepare(const std::string &path, std::string &error,
                        const std::function<bool()> &stop);
    bool takeLine(std::string_view line, bool first);
    void remember(const std::string &serial, std::string_view outcome, std::string_view idBefore,
                  std::string_view idAfter);
    // The next bytes of the file: how many (0 at its end), or -1 with errno set.
    long readChunk(char *buffer, std::size_t size);
    bool write(const std::string &line);

    int m_fd = -1;
    std::string m_lineEnd = "\n"; // as the header's: a report saved by a spreadsheet keeps CRLF
    bool m_endsMidRow = false;    // the file's last row has no line end
    std::map<std::string, int> m_finished;
    std::map<std::string, int> m_reserved;
};

} // namespace kt::report
