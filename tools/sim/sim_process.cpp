/*
 * Runs kt4500-sim as a child process and talks to it over two pipes. SimProcess starts it with its
 * link and log in a folder, waits for a "ready " line, sends command lines on its standard input,
 * splits its standard output into answer lines, and stops it by "quit" or a signal before reaping
 * it. runSim instead runs it to its end with empty input and collects its standard output and
 * error together. Every wait is bounded by a deadline given to poll, and a child that does not end
 * in time is killed with SIGKILL and then reaped.
 */
#include "sim_process.h"

#include "base/posix/child_process.h"
#include "base/posix/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace kt::sim
{

namespace
{
using Clock = std::chrono::steady_clock;

constexpr const char *kBuiltSim = KT_SIM_BINARY;
// The nice value the simulator is given where it may have one below the default 0.
constexpr int kHeadStartNice = -10;

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// Reads until end of file or the deadline; false at the deadline.
bool drain(int fd, Clock::time_point deadline, std::string *into)
{
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        // A result of 0 is the timeout, and any other poll failure also ends the drain with false.
        if (ready <= 0)
            return false;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 means the write end has closed everywhere; a read error is also taken as
        // the end.
        if (n <= 0)
            return true;
        if (into != nullptr)
            into->append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

SimProcess::SimProcess(std::vector<std::string> extraArgs, std::string portName,
                       std::function<void(const std::string &)> prepare)
    : SimProcess(SimOptions{std::move(extraArgs), {}, std::move(portName), {}, std::move(prepare)})
{
}

SimProcess::SimProcess(SimOptions options)
{
    // With no folder given, a fresh one is made under TMPDIR or /tmp; if that fails the object is
    // left with m_pid -1, so it is not running.
    if (options.dir.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kt4500-sim-test.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        m_dir = pattern;
        m_ownsDir = true;
    } else {
        m_dir = options.dir;
    }
    std::error_code error;
    std::filesystem::create_directories(portDir(), error);
    if (error)
        return;
    m_link = portDir() + "/" + options.portName;
    // prepare runs once the ports folder exists and before the child starts, so whatever it puts
    // there is in place from the simulator's start.
    if (options.prepare)
        options.prepare(portDir());

    auto in = base::makePipe();
    auto out = base::makePipe();
    if (!in || !out)
        return;
    // The simulator always gets --link and --log first, then the caller's arguments.
    std::vector<std::string> args{"--link", m_link, "--log", logPath()};
    args.insert(args.end(), options.args.begin(), options.args.end());
    m_pid = base::startChild({.program = options.binary.empty() ? kBuiltSim : options.binary,
                              .args = std::move(args),
                              .redirects = {base::Redirect::dup(in->read.get(), STDIN_FILENO),
                                            base::Redirect::dup(out->write.get(), STDOUT_FILENO)}});
    // Only the child holds these ends now: its end of input and ours of output come when
    // the other side closes.
    in->read.reset();
    out->write.reset();
    // The fds are kept even when the start failed; the destructor closes them.
    m_stdin = in->write.release();
    m_stdout = out->read.release();
    if (m_pid <= 0) {
        m_pid = -1;
        return;
    }
    // A reader answers within the 120 ms the client waits; on a busy machine the simulator
    // does so only when it gets the processor soon after a frame. Where this is allowed (root,
    // CAP_SYS_NICE) it goes ahead of the load; elsewhere it runs as it is.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(m_pid), kHeadStartNice);
    // The first line printed must begin with "ready "; anything else, or nothing within 20 s,
    // kills and reaps the child, leaving isRunning() false.
    if (!readLine(20s).starts_with("ready ")) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

SimProcess::~SimProcess()
{
    // The simulator is stopped and reaped before its pipes are closed; the folder is removed only
    // when this object made it.
    if (isRunning())
        stop();
    if (m_stdin >= 0)
        ::close(m_stdin);
    if (m_stdout >= 0)
        ::close(m_stdout);
    if (m_ownsDir) {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
}

std::string SimProcess::devicePath() const
{
    std::error_code error;
    const auto target = std::filesystem::read_symlink(m_link, error);
    // An empty string on any error, such as when the link has not been made yet.
    return error ? std::string() : target.string();
}

std::string SimProcess::readLine(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Bytes after the first newline stay in m_pendingOutput, so two answers that arrived in
        // one read are returned by two calls in turn.
        const auto end = m_pendingOutput.find('\n');
        if (end != std::string::npos) {
            std::string line = m_pendingOutput.substr(0, end);
            m_pendingOutput.erase(0, end + 1);
            return line;
        }
        pollfd p{m_stdout, POLLIN, 0};
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        // A timeout, a poll failure and the end of output all give an empty string, the same as an
        // empty answer line.
        if (ready <= 0)
            return {};
        char buffer[1024];
        const ssize_t n = ::read(m_stdout, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        m_pendingOutput.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string SimProcess::command(std::string_view line, std::chrono::milliseconds timeout)
{
    std::vector<std::string> answers = commands({line}, timeout);
    return answers.empty() ? std::string() : std::move(answers.front());
}

std::vector<std::string> SimProcess::commands(std::initializer_list<std::string_view> lines,
                                              std::chrono::milliseconds timeout)
{
    std::vector<std::string> answers;
    if (!isRunning())
        return answers;
    std::string text;
    // Each line gets its own '\n': {"a", "bc"} becomes "a\nbc\n", 5 bytes. A short write returns
    // no answers at all.
    for (const std::string_view line : lines)
        (text += line) += '\n';
    // One write to the pipe, read by the simulator at once: it runs every line before it
    // looks at the line again.
    if (::write(m_stdin, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return answers;
    // One readLine per line sent, each with the full timeout, so the total wait can reach
    // lines.size() times that timeout; a missing answer is an empty string in its place.
    for (std::size_t i = 0; i < lines.size(); ++i)
        answers.push_back(readLine(timeout));
    return answers;
}

bool SimProcess::input(std::string_view bytes, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    // Polls for room before each write of at most 512 bytes, and returns false when no room comes
    // by the deadline.
    while (isRunning() && !bytes.empty()) {
        pollfd p{m_stdin, POLLOUT, 0};
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (p.revents & POLLOUT) == 0)
            return false;
        const ssize_t n = ::write(m_stdin, bytes.data(), std::min<std::size_t>(bytes.size(), 512));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return bytes.empty();
}

std::string SimProcess::log() const
{
    // A log file that does not exist yet gives an empty string.
    std::ifstream file(logPath());
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

bool SimProcess::waitForLog(std::string_view text, std::chrono::milliseconds timeout) const
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The whole file is read again on each pass, so the text is found however the writer split
        // it.
        if (log().find(text) != std::string::npos)
            return true;
        if (Clock::now() >= deadline)
            return false;
        // The log is a file written by another process: look again shortly.
        std::this_thread::sleep_for(5ms);
    }
}

int SimProcess::stop()
{
    if (!isRunning())
        return -1;
    const std::string quit = "quit\n";
    // The write's result is ignored: if "quit" never arrives, waitForExit kills the child after 20
    // s.
    [[maybe_unused]] const auto n = ::write(m_stdin, quit.data(), quit.size());
    return waitForExit(20s);
}

int SimProcess::stopBySignal(int signal)
{
    if (!isRunning())
        return -1;
    ::kill(m_pid, signal);
    return waitForExit(20s);
}

int SimProcess::waitForExit(std::chrono::milliseconds timeout)
{
    // Its standard output ends when it exits.
    const bool ended = drain(m_stdout, Clock::now() + timeout, nullptr);
    // A child that has not ended in time is killed and still reaped, but its status is reported as
    // -1.
    if (!ended)
        ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return ended ? base::exitStatusOf(status) : -1;
}

SimRun runSim(const std::vector<std::string> &args, std::chrono::milliseconds timeout)
{
    SimRun run;
    auto out = base::makePipe();
    if (!out)
        return run;
    const pid_t pid =
        base::startChild({.program = kBuiltSim,
                          .args = args,
                          .redirects = {base::Redirect::open(STDIN_FILENO, "/dev/null", O_RDONLY),
                                        base::Redirect::dup(out->write.get(), STDOUT_FILENO),
                                        base::Redirect::dup(out->write.get(), STDERR_FILENO)}});
    // The parent's copy of the write end must be closed here, or drain would never see the end of
    // file after the child exits.
    out->write.reset();
    if (pid <= 0)
        return run;
    // Output from a run that had to be killed is kept as far as it got, and exitStatus stays -1.
    const bool ended = drain(out->read.get(), Clock::now() + timeout, &run.output);
    out->read.reset();
    if (!ended)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (ended)
        run.exitStatus = base::exitStatusOf(status);
    return run;
}

} // namespace kt::sim
