#pragma once

// What befell the ports during a run, as the link tells it, for standard error: the ports
// passed by and the programs sharing a line at once, the failures that matter and the
// hang-ups beside the outcome, and why a scan found no reader.

#include "link/link_observer.h"
#include "ops/search_account.h"
#include "run_io.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kt::cli
{

class PortNotes final : public link::LinkObserver
{
public:
    explicit PortNotes(const RunIo &io)
        : m_io(io)
    {
    }

    void openFailed(const link::OpenError &error) override;
    void opened(int port, const std::vector<link::OtherOpener> &alsoOpenIn) override;
    void hungUp(int port) override;
    // What the view is told of a port that the scan tried.
    void candidateFailed(int port, int lineSettingsIndex, ops::Heard heard)
    {
        m_searched.candidateFailed(port, lineSettingsIndex, heard);
    }

    // From now on (while provision waits for readers) a program that holds the port is
    // named, once.
    void nameHolders() { m_namingHolders = true; }

    // The open failures that matter, each port once: those of meantPort, and with
    // anyPortMatters also the ports of a sweep that are there but cannot be had.
    std::vector<link::OpenError> failures(int meantPort, bool anyPortMatters) const;
    // Says which ports hung up while held, beside the outcome.
    void noteHangUps() const;
    // Port by port, why no reader answered a scan; what has been said already is not said
    // again. lineSettingsLocked: the scan tried the stored line setting only.
    void noteWhyNoneAnswered(int meantPort, bool lineSettingsLocked) const;

private:
    // Notes a warning once for each port and process (0: a port passed by).
    void warnOnce(int port, int pid, const std::string &line);

    const RunIo &m_io;
    std::vector<link::OpenError> m_failures;
    ops::SearchAccount m_searched;             // why a scan found no reader
    std::vector<int> m_hangUps;                // each port once, in the order it happened
    std::vector<std::pair<int, int>> m_warned; // port and process already named
    bool m_namingHolders = false;
    std::optional<int> m_namedHolder;
};

} // namespace kt::cli
