// What this machine's own calls cost, measured with the calls the program makes, and the busy
// core of the second pass.

#include "app/event_wait_qt.h"
#include "figures.h"
#include "link/clock.h"
#include "probes.h"

#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace kt::bench
{

namespace
{

constexpr std::uint32_t kBlockPauseMs = 5; // the frame's longest pause, waited in the event loop
constexpr int kTimerMs = 200;              // the busy blink's period

// A pseudo-terminal in raw mode: the far end writes, the near end is waited on, as a port is.
class Terminal
{
public:
    Terminal()
    {
        m_far = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_far < 0 || ::grantpt(m_far) != 0 || ::unlockpt(m_far) != 0)
            return;
        const char *name = ::ptsname(m_far);
        if (name == nullptr)
            return;
        m_near = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios raw{};
        if (m_near < 0 || ::tcgetattr(m_near, &raw) != 0)
            return;
        ::cfmakeraw(&raw);
        ::tcsetattr(m_near, TCSANOW, &raw);
    }
    ~Terminal()
    {
        for (int fd : {m_near, m_far}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    bool isOpen() const { return m_near >= 0; }
    int nearEnd() const { return m_near; }
    int farEnd() const { return m_far; }

private:
    int m_far = -1;
    int m_near = -1;
};

// From a byte written at the far end by another thread to the end of the window's wait on
// the near end; NaN when the byte does not come.
double wakeAfterByte(Terminal &terminal, link::EventWait &wait)
{
    std::atomic<SteadyClock::time_point> written{};
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        written = SteadyClock::now();
        (void)!::write(terminal.farEnd(), "x", 1);
    });
    const auto limit = SteadyClock::now() + std::chrono::milliseconds(500);
    std::optional<SteadyClock::time_point> woke;
    while (!woke && SteadyClock::now() < limit) {
        wait.waitFor(100, terminal.nearEnd());
        const auto now = SteadyClock::now();
        char byte = 0;
        if (::read(terminal.nearEnd(), &byte, 1) == 1)
            woke = now;
    }
    writer.join();
    return woke ? msBetween(written.load(), *woke) : MachineFloors::kUnmeasured;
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

    Terminal terminal;
    for (int i = 0; terminal.isOpen() && i < rounds / 4 + 1; ++i) {
        const double ms = wakeAfterByte(terminal, wait);
        if (!std::isnan(ms))
            m_wakes.push_back(ms);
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
    floors.sleepMs = median(m_sleeps);
    floors.sleepCpuMs = median(m_sleepCpu);
    floors.waitLateMs = median(m_late);
    floors.pollWakeMs = median(m_wakes);
    floors.timerMs = median(m_periods);
    floors.timerSpreadMs = spreadAround(m_periods, kTimerMs);
    return floors;
}

BusyCore::BusyCore()
{
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        // Only what is safe after a fork of a threaded process: it spins until it is killed,
        // or its parent ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(0);
        volatile unsigned long spins = 0;
        while (true)
            spins = spins + 1;
    }
}

BusyCore::~BusyCore()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
}

} // namespace kt::bench
