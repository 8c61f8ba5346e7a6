/*
 * Gathers the tool's non-debug log lines into one mutex-guarded list, and runs a function in a
 * forked child that first drops root. Constructing a LogCapture installs record as the sink and
 * clears the list, so every capture shares it. runUnprivileged sends a one-byte flag and then
 * body's output through a pipe, and the parent reads to end-of-file before reaping the child.
 */
#include "fault_rig.h"

#include "base/posix/child_process.h"
#include "base/posix/write_all.h"

#include <cerrno>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kt::test
{

namespace
{
// Used as both the user and the group ID the child switches to.
constexpr uid_t kNobody = 65534;

std::mutex g_logMutex;
std::vector<std::string> g_logLines;

// Each kept line reads "category: message".
void record(const log::Category &category, log::Level level, std::string_view message)
{
    if (level == log::Level::Debug)
        return;
    const std::lock_guard lock(g_logMutex);
    g_logLines.push_back(std::string(category.name) + ": " + std::string(message));
}

} // namespace

LogCapture::LogCapture()
    : m_sink(record)
{
    const std::lock_guard lock(g_logMutex);
    g_logLines.clear();
}

std::vector<std::string> LogCapture::lines() const
{
    const std::lock_guard lock(g_logMutex);
    return g_logLines;
}

bool LogCapture::contains(std::string_view text) const
{
    for (const std::string &line : lines()) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

ChildResult runUnprivileged(const std::function<std::string()> &body)
{
    ChildResult result;
    int out[2];
    if (::pipe(out) != 0)
        return result;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    if (pid == 0) {
        ::close(out[0]);
        // A child that is not root runs body as it is and still counts as unprivileged.
        bool dropped = ::geteuid() != 0;
        if (!dropped) {
            // Supplementary groups are cleared before setuid, after which they could no longer
            // change; geteuid confirms the switch.
            dropped = ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0
                      && ::setuid(kNobody) == 0 && ::geteuid() == kNobody;
        }
        std::string output = dropped ? body() : std::string();
        // The flag byte lets the parent tell a body that never ran from one that returned an empty
        // string.
        const char flag = dropped ? '1' : '0';
        const bool sent = kt::base::writeAll(out[1], std::string_view(&flag, 1))
                          && kt::base::writeAll(out[1], output);
        // No destructors, no atexit handlers of the parent's test framework.
        ::_exit(sent ? 0 : 1);
    }
    ::close(out[1]);
    std::string all;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means end-of-file, reached once the child exits and the write end closes.
        if (n <= 0)
            break;
        all.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = base::exitStatusOf(status);
    // If pipe or fork failed, the result keeps ranUnprivileged false and exitStatus -1.
    result.ranUnprivileged = !all.empty() && all.front() == '1';
    if (!all.empty())
        result.output = all.substr(1);
    return result;
}

} // namespace kt::test
