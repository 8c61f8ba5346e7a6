/*
 * End signals reach onEnd through a pipe: the handler writes one byte, and a read notifier on the
 * event loop drains the pipe and calls onEnd. If no pipe can be made, nothing is watched.
 */
#include "base/posix/end_signals.h"
#include "end_requests.h"

#include <QObject>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kt::app
{

namespace
{

// The handler may only write to a pipe; the event loop reads the other end.
std::array<int, 2> g_pipe{-1, -1};

extern "C" void onEndSignal(int)
{
    // The write may change errno under the code the signal interrupted.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void watchEndRequests(QObject &owner, std::function<void()> onEnd)
{
    if (g_pipe[0] < 0 && ::pipe2(g_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe = {-1, -1};
        return;
    }
    auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, &owner);
    QObject::connect(notifier, &QSocketNotifier::activated, &owner, [onEnd = std::move(onEnd)] {
        char bytes[16];
        // The read end is non-blocking, so this loop ends once the pipe is empty.
        while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
        }
        onEnd();
    });
    base::handleEndSignals(onEndSignal, base::InterruptedCalls::Resume);
}

} // namespace kt::app
