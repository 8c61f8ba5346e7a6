#pragma once

// Why a scan found no reader, port by port: what each open and each query met, as the link
// and the operations report it, in lines a user can act on. Both front ends say these lines.

#include "link/link_observer.h"
#include "link/serial_device.h"
#include "reader_view.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kt::ops
{

// The link's observer during a scan, or told by the one there is.
class SearchAccount final : public link::LinkObserver
{
public:
    // What the link observer and the view are told during the scan.
    void openFailed(const link::OpenError &error) override;
    void candidateFailed(int port, int lineSettingsIndex, Heard heard);
    void clear() { m_ports.clear(); }

    // One line a port, in the order the scan met them, the absent ones together last. A port
    // whose open failed is told by the error's advice, unless alreadySaid says it has been said.
    // lineSettingsLocked: the scan tried the stored line setting only, so an answer it could not
    // read points to the lock.
    std::vector<std::string>
    lines(bool lineSettingsLocked,
          const std::function<bool(const link::OpenError &)> &alreadySaid = {}) const;

private:
    struct Port {
        int port = 0;
        std::optional<link::OpenError> openError;
        std::vector<std::pair<int, Heard>> heard; // line setting and what came back
    };
    Port &portOf(int port);

    std::vector<Port> m_ports;
};

} // namespace kt::ops
