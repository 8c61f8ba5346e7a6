/*
 * Reads one thread's context switches and processor time from /proc, and turns a pair of such
 * samples into wake-ups per second and a percentage of a core using the samples' own time stamps.
 * It also ends and reaps child processes, forks children that die with this process, measures this
 * whole process's processor use, and records frames by hooking the writes of a fake device.
 */
#include "probes.h"

#include <csignal>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kt::bench
{

// A pid of 0 means this process, and a tid of 0 means the thread whose id equals the pid. switches
// is set only when both the voluntary and the nonvoluntary lines are found; otherwise it keeps its
// default.
ThreadSample sampleThread(int pid, int tid)
{
    if (pid == 0)
        pid = static_cast<int>(::getpid());
    if (tid == 0)
        tid = pid;
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    ThreadSample sample;
    std::ifstream status(task + "/status");
    long long total = 0;
    int found = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("voluntary_ctxt_switches:")
            || line.starts_with("nonvoluntary_ctxt_switches:")) {
            total += std::stoll(line.substr(line.find(':') + 1));
            ++found;
        }
    }
    if (found == 2)
        sample.switches = total;
    // The first field is the time run on a processor, in nanoseconds.
    std::ifstream schedstat(task + "/schedstat");
    long long runNs = 0;
    // A first field of 250000000 ns gives 0.25 s. When the file cannot be read, runSeconds keeps
    // its default.
    if (schedstat >> runNs)
        sample.runSeconds = static_cast<double>(runNs) / 1e9;
    return sample;
}

// Every context switch is counted as a wake-up. For example, 120 more switches over 1000 ms
// between the two samples gives 120 per second.
double wakeupsPerSecond(const ThreadSample &from, const ThreadSample &to)
{
    const double seconds = msBetween(from.at, to.at) / 1000.0;
    return static_cast<double>(to.switches - from.switches) / seconds;
}

// 0.005 s of run time over 1 s between the two samples gives 0.5%.
double threadPercent(const ThreadSample &from, const ThreadSample &to)
{
    const double seconds = msBetween(from.at, to.at) / 1000.0;
    return 100.0 * (to.runSeconds - from.runSeconds) / seconds;
}

// Sends SIGTERM and checks every 10 ms for up to 3 s, then falls back to SIGKILL and a blocking
// wait. Either way the child is reaped here.
void endChild(pid_t pid)
{
    ::kill(pid, SIGTERM);
    const auto deadline = SteadyClock::now() + std::chrono::seconds(3);
    while (SteadyClock::now() < deadline) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The child asks to be killed when its parent dies. It then compares getppid() with the pid saved
// before fork, which covers a parent that died before prctl took effect. _exit skips the exit
// handlers of the copied parent state. In the parent, m_pid is the child's pid, or -1 when fork
// failed.
ForkedChild::ForkedChild(const std::function<void()> &body)
{
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(0);
        body();
        ::_exit(0);
    }
}

// Does nothing when fork failed. Otherwise it uses SIGKILL, not a polite stop, then reaps the
// child.
ForkedChild::~ForkedChild()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
}

double msBetween(SteadyClock::time_point from, SteadyClock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// User plus system time of the whole process: 1 s and 500000 µs give 1.5.
double processorSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ProcessorSpan::percent() const
{
    const double cpu = processorSeconds() - cpuStart;
    const double wallMs = msBetween(wallStart, SteadyClock::now());
    // 0.02 s of processor time over 1000 ms of wall time gives 2%. It gives 0 when no wall time
    // has passed.
    return wallMs > 0.0 ? 100.0 * cpu * 1000.0 / wallMs : 0.0;
}

FrameLog::FrameLog(test::FakeDevice &device)
    : m_device(device)
{
    // Replaces the device's write hook and captures this, so the FrameLog must outlive any writes
    // made through the device.
    m_device.beforeWrite = [this](std::string_view bytes) { note(bytes); };
}

void FrameLog::note(std::string_view bytes)
{
    // A lone 0x09 write opens a frame and stamps its wall time and processor time. The next write
    // is taken as its command, and writes outside that pair are ignored. For example, the writes
    // "\x09" then "ABC" record one frame with command "ABC", which is then passed to m_onFrame.
    if (bytes.size() == 1 && bytes[0] == 0x09 && !m_expectCommand) {
        m_frames.push_back({SteadyClock::now(), processorSeconds(), {}});
        m_expectCommand = true;
    } else if (m_expectCommand) {
        m_expectCommand = false;
        m_frames.back().command.assign(bytes.begin(), bytes.end());
        if (m_onFrame)
            m_onFrame(m_frames.back());
    }
}

} // namespace kt::bench
