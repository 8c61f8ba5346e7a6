/*
 * Collects, per port, what a scan's opens and queries met, and turns it into one line a port. The
 * link reports open failures through openFailed and the scan reports failed queries through
 * candidateFailed, and both file the event under the port's entry, which is created when the port
 * is first met. lines() then ranks what each port heard, names the most telling answer or counts
 * the line settings that got none, and gathers the ports with no device into one last line.
 */
#include "search_account.h"

#include "base/enum_words.h"
#include "line/line_table.h"

#include <algorithm>

namespace kt::ops
{

namespace
{

// The more telling of two things heard: a wrong checksum points at the line settings most.
int weight(Heard heard)
{
    // Nothing falls to 0, so any other kind outweighs it.
    switch (heard) {
    case Heard::BadChecksum:
        return 3;
    case Heard::WrongLength:
        return 2;
    case Heard::Garbled:
        return 1;
    case Heard::Nothing:
        break;
    }
    return 0;
}

std::string_view heardText(Heard heard)
{
    // The texts follow the declared order of Heard, Nothing first.
    static constexpr base::EnumWords kTexts(Heard::WrongLength,
                                            {"no answer", "an answer with a bad checksum",
                                             "bytes that formed no answer",
                                             "an answer of the wrong length"},
                                            "no answer");
    return kTexts[heard];
}

std::string lineText(int index)
{
    // An index outside the line-settings table, such as the one the port was already set to, gets
    // a general wording.
    return line::isLineSettingsIndex(index)
               ? std::string(line::kLineSettingsTexts[static_cast<std::size_t>(index)])
               : std::string("the port's line settings");
}

} // namespace

SearchAccount::Port &SearchAccount::portOf(int port)
{
    // A linear search keeps the ports in the order the scan first met them, and lines() reports
    // them in that order.
    const auto found = std::find_if(m_ports.begin(), m_ports.end(),
                                    [port](const Port &known) { return known.port == port; });
    if (found != m_ports.end())
        return *found;
    return m_ports.emplace_back(Port{port, std::nullopt, {}});
}

void SearchAccount::openFailed(const link::OpenError &error)
{
    // An error that carries no port number above zero is not filed under any port.
    if (error.port > 0)
        portOf(error.port).openError = error;
}

void SearchAccount::candidateFailed(int port, int lineSettingsIndex, Heard heard)
{
    // Repeats are kept; lines() drops them when it counts the line settings tried.
    portOf(port).heard.emplace_back(lineSettingsIndex, heard);
}

std::vector<std::string>
SearchAccount::lines(bool lineSettingsLocked,
                     const std::function<bool(const link::OpenError &)> &alreadySaid) const
{
    std::vector<std::string> lines;
    std::string absent; // the ports with nothing behind them, in one line
    for (const Port &port : m_ports) {
        const std::string com = "COM" + std::to_string(port.port);
        if (!port.heard.empty()) {
            // max_element keeps the first of equal weights. With {(0, Nothing), (2, BadChecksum),
            // (3, BadChecksum)} the line names index 2.
            const auto telling = std::max_element(
                port.heard.begin(), port.heard.end(),
                [](const auto &a, const auto &b) { return weight(a.second) < weight(b.second); });
            // The distinct indices in first-seen order; only their count or sole member is said.
            std::vector<int> tried;
            for (const auto &[index, heard] : port.heard) {
                if (std::find(tried.begin(), tried.end(), index) == tried.end())
                    tried.push_back(index);
            }
            // With every query silent, tried {0, 1, 2} on port 3 reads "COM3: no answer at any of
            // the 3 line settings tried".
            if (telling->second == Heard::Nothing) {
                lines.push_back(com + ": no answer at "
                                + (tried.size() == 1 ? lineText(tried.front())
                                                     : "any of the " + std::to_string(tried.size())
                                                           + " line settings tried"));
            } else {
                std::string line = com + ": " + std::string(heardText(telling->second)) + " at "
                                   + lineText(telling->first);
                if (lineSettingsLocked)
                    line += "; the reader may use other line settings: untick the lock beside "
                            "them (kt4500ctl scan --all-line-settings)";
                lines.push_back(line);
            }
        }
        // A port can get both a line for what it heard and one for its open error.
        if (!port.openError || (alreadySaid && alreadySaid(*port.openError)))
            continue;
        // With COM5 and COM7 missing, the last line is "COM5, COM7: absent".
        if (port.openError->kind == link::PortError::NoSuchDevice)
            absent += (absent.empty() ? "" : ", ") + com;
        else
            lines.push_back(port.openError->advice());
    }
    if (!absent.empty())
        lines.push_back(absent + ": absent");
    return lines;
}

} // namespace kt::ops
