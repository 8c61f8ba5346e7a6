#pragma once

namespace kt::base
{

// Whether a system call a signal interrupts goes on where it was (a wait on several
// descriptors returns early all the same) or fails with EINTR.
enum class InterruptedCalls { Resume, Fail };

// Installs one handler for the signals that ask a process to end: SIGINT (Ctrl-C), SIGTERM
// and SIGHUP (its terminal hung up). The handler runs with no other signal blocked and must
// only do what is safe in a signal handler (set a flag, write to a pipe).
void handleEndSignals(void (*handler)(int), InterruptedCalls calls);

} // namespace kt::base
