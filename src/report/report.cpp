#include "report.h"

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
    std::vector<std::string> fields;
    bool whole = true;
    for (std::size_t at = 0; at < text.size();) {
        at = parseRecord(text, at, fields, whole);
        records.push_back(fields);
    }
    return records;
}

} // namespace kt::report
