#pragma once

// How a program without an event loop is asked from outside to end: on POSIX Ctrl-C
// (SIGINT), SIGTERM and a hang-up of its terminal (SIGHUP); on Windows Ctrl-C, Ctrl-Break,
// its console window closed, a log-off and a shutdown. They are noted instead of ending the
// process at once, so that a run ends through its own path and releases its port; the system
// wait (link's makeSystemWait) returns early on each.

#include <cstdio>
#include <string_view>

namespace kt::base
{

// Notes the requests from now on.
void catchInterrupts();

// true once for each request that arrived since the last call.
bool takeInterrupt();

// A descriptor that poll() finds readable from the first request on, also one that came
// just before the poll began; -1 where there is none (Windows, or before catchInterrupts()).
int interruptDescriptor();

// Writes bytes to a standard stream (output or error) and flushes them; false when not all
// went out, with errno. Where a request to end has come and the stream takes no more bytes now
// (a pipe nobody reads, a terminal held by Ctrl-S), it gives up at once with errno EINTR
// instead of waiting, so that the run ends and releases its port whatever its output does.
bool writeOutput(std::FILE *stream, std::string_view bytes);

} // namespace kt::base
