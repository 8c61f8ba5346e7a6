#pragma once

// How a program without an event loop is asked from outside to end: on POSIX Ctrl-C
// (SIGINT), SIGTERM and a hang-up of its terminal (SIGHUP); on Windows Ctrl-C, Ctrl-Break,
// its console window closed, a log-off and a shutdown. They are noted instead of ending the
// process at once, so that a run ends through its own path and releases its port; the system
// wait (link's makeSystemWait) returns early on each.

namespace kt::base
{

// Notes the requests from now on.
void catchInterrupts();

// true once for each request that arrived since the last call.
bool takeInterrupt();

} // namespace kt::base
