#pragma once

// What befell the ports, for a front end that says it: the window has none, kt4500ctl notes
// it on standard error.

#include "serial_device.h"

#include <vector>

namespace kt::link
{

class LinkObserver
{
public:
    virtual ~LinkObserver() = default;
    // Each open that failed, for a search or not, with why.
    virtual void openFailed(const OpenError & /*error*/) {}
    // Each open that succeeded, with the other programs found with the port open.
    virtual void opened(int /*port*/, const std::vector<OtherOpener> & /*alsoOpenIn*/) {}
    // The open port hung up (a converter unplugged, a bridge gone); once per open.
    virtual void hungUp(int /*port*/) {}
};

} // namespace kt::link
