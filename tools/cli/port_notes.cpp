#include "port_notes.h"

#include <algorithm>

namespace kt::cli
{

void PortNotes::openFailed(const link::OpenError &error)
{
    m_failures.push_back(error);
    m_searched.openFailed(error);
    // A port passed by is said at once, once a port: the run goes on and may end well.
    if (error.kind == link::PortError::Shared)
        warnOnce(error.port, 0, error.advice());
    // A program that takes the port while provision waits is named once, as at the start.
    if (!m_namingHolders || error.kind != link::PortError::Busy || m_namedHolder == error.holderPid)
        return;
    m_namedHolder = error.holderPid;
    m_io.note(error.exclusiveLeftBehind
                  ? error.advice()
                  : error.holderText() + "; waiting until that program lets it go");
}

void PortNotes::opened(int port, const std::vector<link::OtherOpener> &alsoOpenIn)
{
    for (const link::OtherOpener &other : alsoOpenIn)
        warnOnce(port, other.pid, other.text(port));
}

void PortNotes::hungUp(int port)
{
    if (std::find(m_hangUps.begin(), m_hangUps.end(), port) == m_hangUps.end())
        m_hangUps.push_back(port);
}

void PortNotes::warnOnce(int port, int pid, const std::string &line)
{
    const std::pair<int, int> named{port, pid};
    if (!m_io.portWarnings || std::find(m_warned.begin(), m_warned.end(), named) != m_warned.end())
        return;
    m_warned.push_back(named);
    m_io.note(line);
}

std::vector<link::OpenError> PortNotes::failures(int meantPort, bool anyPortMatters) const
{
    std::vector<link::OpenError> found;
    for (const link::OpenError &failure : m_failures) {
        const bool meant = failure.port == meantPort;
        // A port of the sweep that is not there is the usual case; one that is there but
        // cannot be had may be where the reader is.
        const bool inTheWay = failure.kind == link::PortError::Busy
                              || failure.kind == link::PortError::PermissionDenied;
        const bool known = std::any_of(found.begin(), found.end(), [&](const link::OpenError &f) {
            return f.port == failure.port;
        });
        if (!known && (meant || (anyPortMatters && inTheWay)))
            found.push_back(failure);
    }
    return found;
}

void PortNotes::noteHangUps() const
{
    for (const int port : m_hangUps)
        m_io.note("COM" + std::to_string(port) + ": the port hung up (converter unplugged?)");
}

void PortNotes::noteWhyNoneAnswered(int meantPort, bool lineSettingsLocked) const
{
    const std::vector<link::OpenError> said = failures(meantPort, true);
    for (const std::string &line :
         m_searched.lines(lineSettingsLocked, [&](const link::OpenError &error) {
             return (error.kind == link::PortError::Shared && m_io.portWarnings)
                    || std::any_of(said.begin(), said.end(),
                                   [&](const link::OpenError &s) { return s.port == error.port; });
         }))
        m_io.note(line);
}

} // namespace kt::cli
