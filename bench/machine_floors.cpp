// What this machine's own calls cost, measured with the calls the program makes, and the busy
// core of the second pass.

#include "app/event_wait_qt.h"
#include "base/posix/child_process.h"
#include "base/posix/unique_fd.h"
#include "figures.h"
#include "link/clock.h"
#include "probes.h"

#include <QEventLoop>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace kt::bench
{

namespace
{

constexpr std::uint32_t kBlockPauseMs = 5; // the frame's longest pause, waited in the event loop
constexpr int kTimerMs = 200;              // the busy blink's period
// The 1 ms sleeps of one round of the probe process: a round takes under a second, so that
// it ends soon after it is told to.
constexpr int kProbeRounds = 40;

volatile std::sig_atomic_t g_probeEnd = 0;

extern "C" void endProbe(int)
{
    g_probeEnd = 1;
}

// A pseudo-terminal in raw mode with an echo at its far end: a child process that sends back
// each byte it reads, as the simulator answers a frame. The near end is waited on, as a port.
class Echo
{
public:
    Echo()
    {
        const base::UniqueFd far(::posix_openpt(O_RDWR | O_NOCTTY));
        const char *name = far && ::grantpt(far.get()) == 0 && ::unlockpt(far.get()) == 0
                               ? ::ptsname(far.get())
                               : nullptr;
        if (name != nullptr)
            m_near.reset(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK));
        termios raw{};
        if (m_near && ::tcgetattr(m_near.get(), &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(m_near.get(), TCSANOW, &raw);
            m_child.emplace([&far] { echo(far.get()); });
        }
    }

    bool isRunning() const { return m_child && m_child->isRunning(); }
    int nearEnd() const { return m_near.get(); }

private:
    [[noreturn]] static void echo(int far)
    {
        char buffer[64];
        for (;;) {
            pollfd p{far, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR)
                ::_exit(1);
            const ssize_t n = ::read(far, buffer, sizeof buffer);
            if (n > 0)
                (void)!::write(far, buffer, static_cast<std::size_t>(n));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                ::_exit(0);
        }
    }

    base::UniqueFd m_near;
    std::optional<ForkedChild> m_child; // ends before the near end closes
};

// A byte to the echo and back, to the end of the window's wait for it; NaN when it does not
// come back.
double roundTrip(Echo &echo, link::EventWait &wait)
{
    const auto start = SteadyClock::now();
    if (::write(echo.nearEnd(), "x", 1) != 1)
        return MachineFloors::kUnmeasured;
    while (msBetween(start, SteadyClock::now()) < 500.0) {
        wait.waitFor(100, echo.nearEnd());
        const auto now = SteadyClock::now();
        char byte = 0;
        if (::read(echo.nearEnd(), &byte, 1) == 1)
            return msBetween(start, now);
    }
    return MachineFloors::kUnmeasured;
}

} // namespace

void FloorProbe::measure(int rounds)
{
    if (rounds <= 0)
        return;
    link::Clock &clock = link::systemClock();
    // The first sleep sets the thread's timer slack as the link's first pause does.
    clock.sleepMs(1);
    const ThreadSample before = sampleThread();
    for (int i = 0; i < rounds; ++i) {
        const auto start = SteadyClock::now();
        clock.sleepMs(1);
        m_sleeps.push_back(msBetween(start, SteadyClock::now()));
    }
    const ThreadSample after = sampleThread();
    if (after.runSeconds > 0.0)
        m_sleepCpu.push_back((after.runSeconds - before.runSeconds) * 1000.0 / rounds);

    app::QtEventWait wait;
    for (int i = 0; i < rounds / 4 + 1; ++i) {
        const auto start = SteadyClock::now();
        wait.waitFor(kBlockPauseMs, std::nullopt);
        m_late.push_back(msBetween(start, SteadyClock::now()) - kBlockPauseMs);
    }

    // A wake-up is half a round trip: the reader's wake on a frame, the link's on its reply.
    Echo echo;
    for (int i = 0; echo.isRunning() && i < rounds / 4 + 1; ++i) {
        const double ms = roundTrip(echo, wait);
        if (!std::isnan(ms))
            m_wakes.push_back(ms / 2.0);
        link::systemClock().sleepMs(1); // the next byte after a pause, as frames come
    }

    // The blink's timer, in an event loop with nothing else to do.
    std::vector<SteadyClock::time_point> fires;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(kTimerMs);
    QEventLoop loop;
    const int intervals = rounds / 40 + 2;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        fires.push_back(SteadyClock::now());
        if (static_cast<int>(fires.size()) > intervals)
            loop.quit();
    });
    timer.start();
    loop.exec();
    for (std::size_t i = 1; i < fires.size(); ++i)
        m_periods.push_back(msBetween(fires[i - 1], fires[i]));
}

MachineFloors FloorProbe::floors() const
{
    MachineFloors floors;
    floors.sleepMs = mean(m_sleeps);
    floors.sleepCpuMs = mean(m_sleepCpu);
    floors.waitLateMs = mean(m_late);
    floors.pollWakeMs = mean(m_wakes);
    floors.timerMs = median(m_periods);
    floors.timerSpreadMs = spreadAround(m_periods, kTimerMs);
    return floors;
}

FloorProbeProcess::FloorProbeProcess(const std::string &benchBinary, std::string file)
    : m_file(std::move(file))
{
    m_pid = base::startChild(
        {.program = benchBinary,
         .args = {"--floor-probe", m_file},
         .redirects = {base::Redirect::open(STDIN_FILENO, "/dev/null", O_RDONLY),
                       base::Redirect::open(STDOUT_FILENO, "/dev/null", O_WRONLY),
                       base::Redirect::open(STDERR_FILENO, "/dev/null", O_WRONLY)}});
}

FloorProbeProcess::~FloorProbeProcess()
{
    if (m_pid > 0)
        endChild(m_pid);
}

MachineFloors FloorProbeProcess::finish()
{
    MachineFloors floors;
    if (m_pid <= 0)
        return floors;
    endChild(m_pid);
    m_pid = -1;
    std::ifstream file(m_file);
    std::string line;
    std::getline(file, line);
    // Six numbers as the probe wrote them; "nan" for one it could not measure.
    const char *at = line.c_str();
    for (double *value : {&floors.sleepMs, &floors.sleepCpuMs, &floors.waitLateMs, &floors.timerMs,
                          &floors.timerSpreadMs, &floors.pollWakeMs}) {
        char *end = nullptr;
        const double number = std::strtod(at, &end);
        if (end == at)
            return MachineFloors{};
        *value = number;
        at = end;
    }
    return floors;
}

int runFloorProbe(const std::string &file)
{
    std::signal(SIGTERM, endProbe);
    std::signal(SIGINT, endProbe);
    // It ends with the bench too, should the bench end without ending it.
    const pid_t bench = ::getppid();
    FloorProbe probe;
    while (g_probeEnd == 0 && ::getppid() == bench)
        probe.measure(kProbeRounds);
    const MachineFloors floors = probe.floors();
    std::FILE *out = std::fopen(file.c_str(), "w");
    if (out == nullptr)
        return 1;
    std::fprintf(out, "%.17g %.17g %.17g %.17g %.17g %.17g\n", floors.sleepMs, floors.sleepCpuMs,
                 floors.waitLateMs, floors.timerMs, floors.timerSpreadMs, floors.pollWakeMs);
    return std::fclose(out) == 0 ? 0 : 1;
}

void keepCoreBusy()
{
    volatile unsigned long spins = 0;
    while (true)
        spins = spins + 1;
}

} // namespace kt::bench
