#pragma once

// How a program without an event loop is asked from outside to end: on POSIX Ctrl-C
// (SIGINT), SIGTERM and a hang-up of its terminal (SIGHUP). They are noted instead of ending
// the process at once, so that a run ends through its own path and releases its port.

namespace kt::base
{

// Notes the requests from now on; a reader of standard output that goes away then makes a
// write fail instead of ending the process.
void catchInterrupts();

// true once for each request that arrived since the last call.
bool takeInterrupt();

} // namespace kt::base
