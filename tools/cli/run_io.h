#pragma once

// What one run of a reader command talks through: standard output and error, the interrupts,
// the sounds, the wait and the ports.

#include "link/event_wait.h"
#include "link/port_folder.h"
#include "printer.h"

#include <functional>
#include <string>

namespace kt::cli
{

struct RunIo {
    Printer &out;
    std::function<void(const std::string &line)> note; // one line on standard error
    // true once for each interrupt (Ctrl-C, SIGTERM) that arrived since the last call.
    std::function<bool()> takeInterrupt;
    std::function<void()> bell; // where the window beeps; may be empty
    // How the thread sleeps while the link waits; none: on the link's clock.
    link::EventWait *wait = nullptr;
    // provision's one tone a reader, success or failure; may be empty.
    std::function<void(bool succeeded)> tone;
    // Whether a shared line and another program on the port are noted; off where the
    // link's own log says them (--verbose).
    bool portWarnings = true;
    // What each port's device is: a scan follows the stored converter to its present
    // number and stores the converter it finds; nullptr: ports are numbers only.
    const link::PortFolder *ports = nullptr;
};

} // namespace kt::cli
