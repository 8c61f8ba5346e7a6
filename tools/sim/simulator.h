#pragma once

#include "pty.h"
#include "sim_log.h"
#include "sim_options.h"
#include "sim_reader.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

namespace kt::sim
{

// kt4500-sim at work: the reader on its pseudo-terminal, the link to it, and the commands of
// standard input, in one loop that waits for whichever comes first.
class Simulator
{
public:
    Simulator(const ProgramOptions &options, Log &log);

    // Runs until "quit" or a signal; the exit status.
    int run();

private:
    using Clock = std::chrono::steady_clock;

    struct Pending {
        Reply reply;
        Clock::time_point due;
    };

    bool waitAndServe();
    int pollTimeout() const;
    void readPty(short events);
    void queueReplies(std::string_view bytes);
    void sendDueReplies();
    void readInput();
    void runCommand(const std::string &line);
    void answer(const std::string &line);
    void hangUp(const std::string &why);

    const ProgramOptions &m_options;
    Log &m_log;
    SimReader m_reader;
    Pty m_pty;
    std::deque<Pending> m_pending;
    std::size_t m_overrun = 0; // bytes heard while no more replies could wait
    std::string m_input;
    bool m_skippingLine = false; // the rest of a line too long to be a command
    bool m_stdinOpen = true;
    bool m_quit = false;
    bool m_failed = false;
};

} // namespace kt::sim
