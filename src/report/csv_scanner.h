#pragma once

// Reading CSV as a spreadsheet writes it, a few bytes at a time, in memory bounded by the
// cells kept: the one home of the rules by which the report's text becomes records.

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace kt::report
{

struct CsvRecord {
    std::vector<std::string> cells; // the first cells kept, each cut to the longest kept
    std::vector<bool> overlong;     // per cell kept: it was longer, and cut
    std::size_t cellCount = 0;      // all of the record's cells
    long line = 0;                  // the line it starts on, from 1
    bool lineEnd = false;           // ended by a line end, not by the end of the text
    bool crlf = false;              // that line end was CRLF
    bool openQuote = false;         // the text ended inside a quoted field
    bool quotedLineEnd = false;     // a quoted cell holds a line end
    bool blank = true; // an empty line, or a row of empty cells as a spreadsheet saves one
    // The cells that a record cut off at the end of the text holds whole: all but its last.
    std::size_t wholeCells() const { return lineEnd ? cellCount : cellCount - 1; }
};

class CsvScanner
{
public:
    using Take = std::function<bool(const CsvRecord &)>; // false stops the scan

    explicit CsvScanner(std::size_t keptCells = std::numeric_limits<std::size_t>::max(),
                        std::size_t cellBytes = std::numeric_limits<std::size_t>::max())
        : m_keptCells(keptCells)
        , m_cellBytes(cellBytes)
    {
    }

    // Each record that the bytes complete goes to take. false when take said stop.
    bool feed(std::string_view bytes, const Take &take);
    // The end of the text: a record begun and not ended by a line end goes to take.
    bool finish(const Take &take);

private:
    enum class State { CellStart, Plain, Quoted, QuoteInQuoted, AfterCr };

    void put(char c);
    void endCell();
    bool endRecord(bool lineEnd, bool crlf, const Take &take);

    std::size_t m_keptCells;
    std::size_t m_cellBytes;
    State m_state = State::CellStart;
    bool m_begun = false; // bytes of the record are in
    long m_line = 1;
    CsvRecord m_record;
};

} // namespace kt::report
