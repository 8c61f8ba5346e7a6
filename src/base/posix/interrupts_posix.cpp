#include "base/interrupts.h"

#include <csignal>
#include <initializer_list>

namespace kt::base
{

namespace
{

volatile std::sig_atomic_t g_interrupt = 0;

extern "C" void onInterrupt(int)
{
    g_interrupt = 1;
}

} // namespace

void catchInterrupts()
{
    struct sigaction action {
    };
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // A wait in progress still ends early: the system wait returns on EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

bool takeInterrupt()
{
    if (g_interrupt == 0)
        return false;
    g_interrupt = 0;
    return true;
}

} // namespace kt::base
