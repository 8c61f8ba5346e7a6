#include "report.h"

#include "csv_scanner.h"

#include <cstdio>

namespace kt::report
{

namespace
{

// The first characters that make a spreadsheet take a cell for a formula, and the quote that
// keeps it text (a field starting with the quote itself gets one too).
constexpr std::string_view kFormulaStarts = "=+-@\t\r'";

std::string unguarded(std::string field)
{
    if (field.size() >= 2 && field[0] == '\''
        && kFormulaStarts.find(field[1]) != std::string_view::npos)
        field.erase(0, 1);
    return field;
}

} // namespace

void CsvScanner::put(char c)
{
    m_begun = true;
    m_record.blank = false;
    const std::size_t cell = m_record.cellCount;
    if (cell >= m_keptCells)
        return;
    if (m_record.cells.size() <= cell) {
        m_record.cells.resize(cell + 1);
        m_record.overlong.resize(cell + 1);
    }
    if (m_record.cells[cell].size() < m_cellBytes)
        m_record.cells[cell] += c;
    else
        m_record.overlong[cell] = true;
}

void CsvScanner::endCell()
{
    const std::size_t cell = m_record.cellCount++;
    if (cell >= m_keptCells)
        return;
    if (m_record.cells.size() <= cell) {
        m_record.cells.resize(cell + 1);
        m_record.overlong.resize(cell + 1);
    }
    m_record.cells[cell] = unguarded(std::move(m_record.cells[cell]));
}

bool CsvScanner::endRecord(bool lineEnd, bool crlf, const Take &take)
{
    m_record.openQuote = m_state == State::Quoted;
    endCell();
    m_record.lineEnd = lineEnd;
    m_record.crlf = crlf;
    const bool go = take(m_record);
    m_record = CsvRecord();
    m_record.line = m_line;
    m_state = State::CellStart;
    m_begun = false;
    return go;
}

bool CsvScanner::feed(std::string_view bytes, const Take &take)
{
    if (m_record.line == 0)
        m_record.line = m_line;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        switch (m_state) {
        case State::AfterCr:
            // A CR alone ends the record as CRLF does.
            if (c == '\n') {
                ++m_line;
                if (!endRecord(true, true, take))
                    return false;
                continue;
            }
            ++m_line;
            if (!endRecord(true, false, take))
                return false;
            break;
        case State::QuoteInQuoted:
            if (c == '"') { // a quote doubled inside quotes is one quote
                put(c);
                m_state = State::Quoted;
                continue;
            }
            m_state = State::Plain; // what follows the closing quote is taken as it is
            break;
        case State::Quoted:
            if (c == '"') {
                m_state = State::QuoteInQuoted;
            } else {
                if (c == '\n' || c == '\r')
                    m_record.quotedLineEnd = true;
                if (c == '\n')
                    ++m_line;
                put(c);
            }
            continue;
        case State::CellStart:
        case State::Plain:
            break;
        }
        // Outside quotes. A quote opens a quoted cell only at the cell's start; elsewhere it
        // is a character of the text, as a spreadsheet reads a cell typed by hand.
        if (c == '"' && m_state == State::CellStart) {
            m_begun = true;
            m_record.blank = false; // a quote left open must not pass for an empty row
            m_state = State::Quoted;
        } else if (c == ',') {
            m_begun = true;
            endCell();
            m_state = State::CellStart;
        } else if (c == '\r') {
            m_state = State::AfterCr;
        } else if (c == '\n') {
            ++m_line;
            if (!endRecord(true, false, take))
                return false;
        } else {
            put(c);
            m_state = State::Plain;
        }
    }
    return true;
}

bool CsvScanner::finish(const Take &take)
{
    if (m_state == State::AfterCr) {
        ++m_line;
        return endRecord(true, false, take);
    }
    if (m_state == State::QuoteInQuoted)
        m_state = State::Plain; // the text's end closes no more than a quote would
    return !m_begun || endRecord(false, false, take);
}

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
    for (const std::string &field : fields) {
        if (&field != fields)
            line += ',';
        line += csvField(field);
    }
    return line;
}

std::vector<std::vector<std::string>> parseCsv(std::string_view text)
{
    std::vector<std::vector<std::string>> records;
    CsvScanner scanner;
    const CsvScanner::Take take = [&](const CsvRecord &record) {
        records.push_back(record.cells);
        return true;
    };
    scanner.feed(text, take);
    scanner.finish(take);
    return records;
}

} // namespace kt::report
