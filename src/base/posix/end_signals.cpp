/*
 * Installs one handler for SIGINT, SIGTERM and SIGHUP; calls picks whether a system call they
 * interrupt resumes (SA_RESTART) or fails with EINTR.
 */
#include "base/posix/end_signals.h"

#include <csignal>
#include <initializer_list>

namespace kt::base
{

void handleEndSignals(void (*handler)(int), InterruptedCalls calls)
{
    struct sigaction action {
    };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = calls == InterruptedCalls::Resume ? SA_RESTART : 0;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

} // namespace kt::base
