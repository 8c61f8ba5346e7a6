#pragma once

// Measuring points put between the program's layers (the tests' recording fakes, passing every
// call through to the real device or beeper), and what the figures take from them.

#include "fake_device.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kt::bench
{

using SteadyClock = std::chrono::steady_clock;

double msBetween(SteadyClock::time_point from, SteadyClock::time_point to);

// Ends a started program: SIGTERM, and SIGKILL if it has not ended 3 s later; then reaped.
// Only our own child is signalled.
void endChild(pid_t pid);

// A copy of this process that runs body, which never returns, for as long as this lives: then
// it is killed and reaped. It also ends with this process if this process dies first. body runs
// after the fork of a threaded process: system calls only.
class ForkedChild
{
public:
    explicit ForkedChild(const std::function<void()> &body);
    ~ForkedChild();
    ForkedChild(const ForkedChild &) = delete;
    ForkedChild &operator=(const ForkedChild &) = delete;
    // False when the fork failed.
    bool isRunning() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

// Processor time of this process (user and system, every thread), in seconds.
double processorSeconds();

// One thread's count of context switches (each time it went to sleep or was put aside: its
// wake-ups) and the processor time it has run, both from /proc. pid 0: this process.
struct ThreadSample {
    SteadyClock::time_point at = SteadyClock::now();
    long long switches = -1; // -1: not readable
    double runSeconds = 0.0;
};
ThreadSample sampleThread(int pid = 0, int tid = 0);
// Wake-ups per second and percent of one core between two samples of the same thread.
double wakeupsPerSecond(const ThreadSample &from, const ThreadSample &to);
double threadPercent(const ThreadSample &from, const ThreadSample &to);

// The share of one core used between two readings of the wall clock and processorSeconds().
struct ProcessorSpan {
    SteadyClock::time_point wallStart = SteadyClock::now();
    double cpuStart = processorSeconds();
    // Percent of one core since the start.
    double percent() const;
};

// The start of every command frame written through a recording device: a frame starts with
// its single TAB byte, and its command text is the block written next.
class FrameLog
{
public:
    struct Frame {
        SteadyClock::time_point start;
        double cpuAtStart = 0.0; // processorSeconds() then
        std::string command;
    };

    explicit FrameLog(test::FakeDevice &device);

    const std::vector<Frame> &frames() const { return m_frames; }
    // When each open was asked for.
    const std::vector<SteadyClock::time_point> &opens() const { return m_device.openTimes(); }
    void clear()
    {
        m_frames.clear();
        m_device.clearRecords();
    }
    // Called with each frame once its command text has been written.
    void onFrame(std::function<void(const Frame &)> callback) { m_onFrame = std::move(callback); }

private:
    void note(std::string_view bytes);

    test::FakeDevice &m_device;
    std::vector<Frame> m_frames;
    bool m_expectCommand = false;
    std::function<void(const Frame &)> m_onFrame;
};

} // namespace kt::bench
