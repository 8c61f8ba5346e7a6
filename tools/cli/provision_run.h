#pragma once

// kt4500ctl provision: a box of readers set up one after the other on the run's port, each
// recorded in the report, with a line (or JSON object) and a tone for the installer after
// each, and a note and an outcome at the end.

#include "ops/operations.h"
#include "ops/provision.h"
#include "options.h"
#include "port_notes.h"
#include "report/report.h"
#include "run_io.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kt::cli
{

class ProvisionRun
{
public:
    // ctx: the run's, with its port; nothing is stored through it.
    ProvisionRun(const ops::Context &ctx, const Invocation &invocation, const RunIo &io,
                 PortNotes &portNotes);

    // Returns the exit status.
    int run();

private:
    // Each step before the readers: nullopt when the run goes on, else its exit status.
    std::optional<int> openReport();
    std::optional<int> tryPort();
    ops::ProvisionPlan plan() const;

    // What the provisioner tells as it goes.
    void waiting(int nextId);
    bool record(const ops::ReaderResult &result);
    bool recordable();
    void readerDone(const ops::ReaderResult &result);

    int ended(const ops::Provisioner &provisioner, ops::Provisioner::End end);
    int notRecorded();
    // Ends the run: the note, with --json the outcome object too, and the status. end names
    // how it ended in JSON; check, where set, the reader (serial number and ID) that the
    // installer is to look at.
    int endRun(int status, std::string_view end, const std::string &note,
               const std::optional<std::pair<std::string, std::string>> &check = {});

    ops::Context m_ctx;
    const Invocation &m_inv;
    const RunIo &m_io;
    PortNotes &m_portNotes;
    ops::ProvisionPlan m_plan;
    report::Report m_report;
    // The row that could not be written; why the report took it, or the next reader's, not.
    std::optional<ops::ReaderResult> m_unwritten;
    std::string m_writeError;
    bool m_replaced = false;
};

} // namespace kt::cli
