// The requests to end on Windows come from the console: Ctrl-C, Ctrl-Break, the console
// window closed, the user logging off and the system shutting down.
#include "base/interrupts.h"
#include "base/win32/interrupt_event.h"

#include <atomic>
#include <cstdio>
#include <windows.h>

namespace kt::base
{

namespace
{

std::atomic<bool> g_interrupt{false};
HANDLE g_event = nullptr;

// Windows ends the process once the handler of a close, log-off or shutdown returns, and
// gives it a few seconds at most: the handler waits that long for the run to end through its
// own path (releasing the port, the report's finished rows written); the end of the run ends
// the process, and this thread with it.
constexpr DWORD kCloseGraceMs = 3000;

BOOL WINAPI onConsoleControl(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        g_interrupt = true;
        ::SetEvent(g_event);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        g_interrupt = true;
        ::SetEvent(g_event);
        ::Sleep(kCloseGraceMs);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void catchInterrupts()
{
    if (g_event != nullptr)
        return;
    // Auto-reset: one request ends the one wait in progress (or the next), as a signal does.
    g_event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

bool takeInterrupt()
{
    return g_interrupt.exchange(false);
}

int interruptDescriptor()
{
    return -1;
}

bool writeOutput(std::FILE *stream, std::string_view bytes)
{
    return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size()
           && std::fflush(stream) == 0;
}

void *interruptEvent()
{
    return g_event;
}

} // namespace kt::base
