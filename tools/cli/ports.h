#pragma once

// kt4500ctl ports: which port numbers lead to a device, and whether it can be opened.

#include "link/device_events.h"
#include "link/port_folder.h"
#include "printer.h"

#include <functional>
#include <optional>
#include <string_view>

namespace kt::cli
{

// The word for the state in the listing ("present", "busy", "not permitted", ...).
std::string_view stateWord(link::PortState state);

// Prints one line (or JSON object) per port; only the given port when there is one. Asks
// interrupted before each port; false when it said yes and the listing stopped there.
bool listPorts(Printer &out, const link::PortFolder &folder, std::optional<int> onlyPort,
               const std::function<bool()> &interrupted = {});

// After a listing: one line (or JSON object) for each serial device that comes or goes, with
// its port number where one leads to it, until interrupted says yes (false then) or no more
// changes can come (true). The wait for changes also ends when wakeOn (a descriptor the
// interrupts make readable; -1 for none) is readable, so that no request is slept through.
bool watchPorts(Printer &out, const link::PortFolder &folder, link::DeviceEvents &events,
                const std::function<bool()> &interrupted, int wakeOn = -1);

} // namespace kt::cli
