/*
 * Runs the control program as a child and gathers what it prints. The constructor sends standard
 * input to /dev/null and standard output and standard error to pipes, or standard output to the
 * dead end the options pick, then starts the child. collect() is the only reader: it polls both
 * pipes and appends to m_out and m_err, and every wait method loops on it against a deadline. Once
 * both streams reach end of file the process counts as ended, and wait() reaps it and clears
 * m_pid, so the destructor kills only a child that nobody waited for.
 */
#include "ctl_process.h"

#include "base/posix/child_process.h"
#include "base/posix/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace kt::test
{

namespace
{

using Clock = std::chrono::steady_clock;

const std::string kCtlBinary = std::string(KT_BIN_DIR) + "/kt4500ctl";

// Gives the time left as a poll() time-out, rounded up so that 0.2 ms left gives 1 rather than a
// zero time-out that would spin. It is clamped to 0 once the deadline has passed.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// Fills the pipe up, page by page, so that the next write of any size waits for a reader.
void fillPipe(int fd)
{
    // O_NONBLOCK lives on the open file description, which the child will share, so the old flags
    // are put back afterwards; otherwise the child's writes would fail with EAGAIN instead of
    // waiting.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string page(4096, '.');
    while (::write(fd, page.data(), page.size()) > 0) {
    }
    ::fcntl(fd, F_SETFL, flags);
}

// Whether the process waits in a write to its standard output, or in a poll with no time-out
// (which the program's waits on the serial line never are).
bool blockedOnOutput(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    unsigned long args[3] = {};
    // When nothing parses, this returns true only if the file could not be opened, so a kernel
    // without it does not hold up the wait. An opened file whose content is no number leaves
    // number at 0 and counts as not blocked.
    if (!(in >> number >> std::hex >> args[0] >> args[1] >> args[2]))
        return number == -1 && !in.is_open();
#ifdef SYS_poll
    // The time-out, an int, -1.
    if (number == SYS_poll && static_cast<std::uint32_t>(args[2]) == 0xFFFFFFFFu)
        return true;
#endif
#ifdef SYS_ppoll
    // Where poll() is ppoll(), no time-out is a null one.
    if (number == SYS_ppoll && args[2] == 0)
        return true;
#endif
    return number == SYS_write && args[0] == STDOUT_FILENO;
}

} // namespace

CtlProcess::CtlProcess(const std::vector<std::string> &args, const CtlOptions &options)
{
    auto out = base::makePipe();
    auto err = base::makePipe();
    if (!out || !err)
        return;
    // A pipe whose reading end is closed before the program starts.
    std::optional<base::Pipe> gone;
    std::vector<base::Redirect> redirects{base::Redirect::open(STDIN_FILENO, "/dev/null", O_RDONLY),
                                          base::Redirect::dup(out->write.get(), STDOUT_FILENO)};
    if (options.stdoutTo == Stdout::DevFull) {
        redirects.push_back(base::Redirect::open(STDOUT_FILENO, "/dev/full", O_WRONLY));
    } else if (options.stdoutTo == Stdout::ClosedPipe && (gone = base::makePipe())) {
        gone->read.reset();
        redirects.push_back(base::Redirect::dup(gone->write.get(), STDOUT_FILENO));
    } else if (options.stdoutTo == Stdout::Unread && (gone = base::makePipe())) {
        // The pipe is filled before the start, so the child's first write waits. Its reading end
        // stays open in m_unreadFd until the destructor, so the writer waits rather than finding
        // the reader gone.
        fillPipe(gone->write.get());
        redirects.push_back(base::Redirect::dup(gone->write.get(), STDOUT_FILENO));
        m_unreadFd = gone->read.release();
    }
    redirects.push_back(base::Redirect::dup(err->write.get(), STDERR_FILENO));
    if (options.closedDescriptor >= 0)
        redirects.push_back(base::Redirect::close(options.closedDescriptor));
    std::vector<std::string> environment;
    for (const auto &[name, value] : options.environment)
        environment.push_back(name + "=" + value);

    const pid_t pid = base::startChild({.program = kCtlBinary,
                                        .args = args,
                                        .environment = base::environmentWith(environment),
                                        .redirects = std::move(redirects),
                                        .user = options.user});
    m_outFd = out->read.release();
    m_errFd = err->read.release();
    // A failed start, returning 0 or less, becomes -1, so isRunning() is false and wait() returns
    // -1.
    m_pid = pid > 0 ? pid : -1;
}

CtlProcess::~CtlProcess()
{
    if (isRunning()) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_outFd >= 0)
        ::close(m_outFd);
    if (m_errFd >= 0)
        ::close(m_errFd);
    if (m_unreadFd >= 0)
        ::close(m_unreadFd);
}

bool CtlProcess::collect(Clock::time_point deadline)
{
    pollfd fds[2] = {{m_outFd, POLLIN, 0}, {m_errFd, POLLIN, 0}};
    std::string *into[2] = {&m_out, &m_err};
    if (m_outFd < 0 && m_errFd < 0)
        return false;
    const int ready = ::poll(fds, 2, remainingMs(deadline));
    // A time-out or a failed poll reads nothing but still reports the streams as open, and leaves
    // the deadline check to the caller.
    if (ready <= 0)
        return true;
    int *fdOf[2] = {&m_outFd, &m_errFd};
    for (int i = 0; i < 2; ++i) {
        // Each call reads at most 4096 bytes per ready stream, so callers loop.
        if (fds[i].fd < 0 || fds[i].revents == 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            into[i]->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            ::close(*fdOf[i]);
            *fdOf[i] = -1;
        }
    }
    return m_outFd >= 0 || m_errFd >= 0;
}

bool CtlProcess::waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The condition is tested before any read, so one that is already met returns true at
        // once.
        if (done())
            return true;
        if (Clock::now() >= deadline || !collect(deadline))
            return false;
    }
}

bool CtlProcess::waitForLines(std::size_t n, std::chrono::milliseconds timeout)
{
    // Counts newline characters, so a last line without one does not count: "a\nb" is 1 line.
    return waitUntil(
        [&] { return static_cast<std::size_t>(std::count(m_out.begin(), m_out.end(), '\n')) >= n; },
        timeout);
}

bool CtlProcess::waitForErr(const std::string &text, std::chrono::milliseconds timeout)
{
    return waitUntil([&] { return m_err.find(text) != std::string::npos; }, timeout);
}

bool CtlProcess::waitUntilBlockedOnOutput(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (isRunning() && !blockedOnOutput(m_pid)) {
        if (Clock::now() >= deadline)
            return false;
        // Reads what comes meanwhile, looking again every few milliseconds; both streams end
        // with the process.
        if (!collect(std::min(deadline, Clock::now() + 10ms)))
            return false;
    }
    return isRunning();
}

void CtlProcess::signal(int signal)
{
    if (isRunning())
        ::kill(m_pid, signal);
}

int CtlProcess::wait(std::chrono::milliseconds timeout)
{
    if (!isRunning())
        return -1;
    const auto deadline = Clock::now() + timeout;
    // Both streams end when the process does.
    while (Clock::now() < deadline && collect(deadline)) {
    }
    // Both streams at end of file is taken as the process having ended. Otherwise the child is
    // killed first, so the blocking waitpid() below cannot run past the deadline.
    const bool ended = m_outFd < 0 && m_errFd < 0;
    if (!ended)
        ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    // Cleared so that later calls and the destructor neither signal nor reap a pid that may have
    // been reused.
    m_pid = -1;
    if (!ended)
        return -1;
    return base::exitStatusOf(status);
}

std::vector<std::string> CtlProcess::outLines() const
{
    std::vector<std::string> lines;
    std::istringstream in(m_out);
    // getline drops the newlines, and a final newline adds no empty entry, so "a\n\nb\n" gives a,
    // an empty line, and b.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

CtlRun runCtl(const std::vector<std::string> &args, const CtlOptions &options)
{
    CtlProcess process(args, options);
    CtlRun run;
    run.status = process.wait();
    run.out = process.out();
    run.err = process.err();
    run.lines = process.outLines();
    return run;
}

} // namespace kt::test
