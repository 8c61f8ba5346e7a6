#include "base/interrupts.h"
#include "base/posix/end_signals.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kt::base
{

namespace
{

volatile std::sig_atomic_t g_interrupt = 0;
// A pipe the handler writes a byte into, never read: once readable it stays so, and a poll on
// it ends as soon as a request has come, also one that came just before the poll began.
int g_arrived[2] = {-1, -1};

extern "C" void onInterrupt(int)
{
    const int saved = errno;
    g_interrupt = 1;
    // Full after many requests: it is readable all the same.
    if (g_arrived[1] >= 0 && ::write(g_arrived[1], "!", 1) < 0) {
    }
    errno = saved;
}

} // namespace

void catchInterrupts()
{
    if (g_arrived[0] < 0 && ::pipe2(g_arrived, O_CLOEXEC | O_NONBLOCK) != 0)
        g_arrived[0] = g_arrived[1] = -1;
    // A wait in progress still ends early: the system wait returns on EINTR. A write to the
    // output is never started where it would block (writeOutput).
    handleEndSignals(onInterrupt, InterruptedCalls::Resume);
}

bool takeInterrupt()
{
    if (g_interrupt == 0)
        return false;
    g_interrupt = 0;
    return true;
}

int interruptDescriptor()
{
    return g_arrived[0];
}

bool writeOutput(std::FILE *stream, std::string_view bytes)
{
    const int fd = ::fileno(stream);
    if (fd < 0 || std::fflush(stream) != 0)
        return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size()
               && std::fflush(stream) == 0;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The write waits here, where a request to end is seen, and not in write(): a pipe
        // that takes bytes takes PIPE_BUF of them without blocking.
        pollfd fds[2] = {{fd, POLLOUT, 0}, {g_arrived[0], POLLIN, 0}};
        const int ready = ::poll(fds, g_arrived[0] >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        if (fds[0].revents == 0) {
            errno = EINTR;
            return false;
        }
        const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, PIPE_BUF);
        const ssize_t n = ::write(fd, bytes.data() + done, chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace kt::base
