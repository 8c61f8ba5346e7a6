#include "simulator.h"

#include "base/interrupts.h"
#include "base/posix/write_all.h"
#include "console.h"
#include "port_symlink.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <random>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace kt::sim
{

namespace
{

constexpr std::size_t kMaxInputLine = 1024;
// The replies that may wait to be sent (each frame heard is one): a reader's receive buffer
// holds a few commands while it answers one.
constexpr std::size_t kMaxPending = 16;

std::string printable(std::string_view text)
{
    std::string out;
    for (char c : text)
        out += c >= 0x20 && c <= 0x7E ? c : '.';
    return out;
}

// SIGTERM, SIGINT and SIGHUP make the interrupt descriptor readable, which ends the loop.
bool catchSignals(std::string &error)
{
    base::catchInterrupts();
    if (base::interruptDescriptor() < 0) {
        error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    // Run in the background of a terminal, reading it must fail rather than stop us.
    std::signal(SIGTTIN, SIG_IGN);
    std::signal(SIGTTOU, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

} // namespace

Simulator::Simulator(const ProgramOptions &options, Log &log)
    : m_options(options)
    , m_log(log)
    , m_reader(options.state, options.seed ? *options.seed : std::random_device{}())
{
    m_reader.setNote([this](std::string_view text) { m_log.line(text); });
}

int Simulator::run()
{
    std::string error;
    if (!catchSignals(error) || !m_pty.open(lineBaudRate(m_options.state.lineIndex), error)
        || !installLink(m_options.link, m_pty.slaveName(), error)) {
        std::fprintf(stderr, "kt4500-sim: %s\n", error.c_str());
        m_log.line("stopped: " + error);
        return kExitSetup;
    }
    m_log.line("reader S/N " + m_options.state.serialNumber + " version " + m_options.state.version
               + ", " + describeState(m_reader.state()));
    m_log.line("link " + m_options.link + " -> " + m_pty.slaveName());
    answer("ready " + m_options.link);

    while (!m_quit) {
        if (!waitAndServe())
            break;
    }
    if (m_pty.isOpen())
        hangUp("stopped");
    else
        m_log.line("stopped");
    return m_failed ? kExitSetup : 0;
}

// One turn of the loop; false when a signal asks us to stop.
bool Simulator::waitAndServe()
{
    pollfd fds[3] = {{base::interruptDescriptor(), POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    if (m_pty.isOpen())
        fds[1].fd = m_pty.master();
    if (m_stdinOpen)
        fds[2].fd = STDIN_FILENO;

    if (::poll(fds, 3, pollTimeout()) < 0) {
        if (errno == EINTR)
            return true;
        m_log.line(std::string("poll failed: ") + std::strerror(errno));
        m_failed = true;
        return false;
    }
    if (fds[0].revents != 0) {
        m_log.line("signal received");
        return false;
    }
    if (fds[1].revents != 0)
        readPty(fds[1].revents);
    sendDueReplies();
    if (fds[2].revents != 0)
        readInput();
    return true;
}

// Until the next reply is due; without a reply waiting to go out, sleep until something
// happens.
int Simulator::pollTimeout() const
{
    if (m_pending.empty())
        return -1;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(m_pending.front().due - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

void Simulator::readPty(short events)
{
    std::array<char, 512> buffer{};
    for (;;) {
        const ssize_t n = ::read(m_pty.master(), buffer.data(), buffer.size());
        if (n > 0 && m_pending.size() >= kMaxPending)
            sendDueReplies();
        if (n > 0 && m_pending.size() >= kMaxPending) {
            // A reader answers one command at a time and holds only a few more: a flood
            // sent while it is slow to answer overruns it and is lost, as on the line.
            if (m_overrun == 0)
                m_log.line("rx overrun from now: " + std::to_string(kMaxPending)
                           + " replies still to send, what is heard is lost");
            m_overrun += static_cast<std::size_t>(n);
            continue;
        }
        if (n > 0) {
            queueReplies(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Nothing to read although poll() says hung up: stop polling it rather
            // than wake up for it again and again.
            if ((events & (POLLHUP | POLLERR)) != 0)
                hangUp("pseudo-terminal hung up");
            return;
        }
        // Our own slave descriptor keeps this from happening; if it does, stop polling
        // the dead master instead of spinning on it.
        hangUp(n == 0 ? "pseudo-terminal closed"
                      : std::string("pseudo-terminal failed: ") + std::strerror(errno));
        return;
    }
}

// The reader hears bytes; the replies it gives wait until they are due.
void Simulator::queueReplies(std::string_view bytes)
{
    if (m_overrun > 0)
        m_log.line("rx heard again after " + std::to_string(std::exchange(m_overrun, 0))
                   + " bytes lost to the overrun");
    const int baudRate = m_pty.clientBaudRate();
    const auto now = Clock::now();
    for (auto &reply : m_reader.receive(bytes, baudRate)) {
        auto due = now + std::chrono::milliseconds(reply.delayMs);
        // Replies leave in the order of their frames.
        if (!m_pending.empty() && m_pending.back().due > due)
            due = m_pending.back().due;
        m_pending.push_back({std::move(reply), due});
    }
}

void Simulator::sendDueReplies()
{
    const auto now = Clock::now();
    while (!m_pending.empty() && m_pending.front().due <= now) {
        const Reply reply = std::move(m_pending.front().reply);
        m_pending.pop_front();
        if (!m_pty.isOpen())
            continue;
        // A client that changed its baud rate while a delayed reply was on its way
        // would read only garbage: the reply is lost, as on a real line.
        const int clientRate = m_pty.clientBaudRate();
        const int ownRate = lineBaudRate(m_reader.state().lineIndex);
        if (clientRate != ownRate) {
            m_log.line("tx " + describeBytes(reply.bytes) + " lost: line now at "
                       + std::to_string(clientRate) + " baud, reader at "
                       + std::to_string(ownRate));
            m_reader.replySent(reply);
            continue;
        }
        if (!reply.bytes.empty())
            m_log.line("tx " + describeBytes(reply.bytes));
        if (!base::writeAll(m_pty.master(), reply.bytes))
            m_log.line("reply not sent in full: the client's input is full");
        m_reader.replySent(reply);
    }
}

void Simulator::readInput()
{
    std::array<char, 512> buffer{};
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        m_stdinOpen = false;
        if (!m_input.empty())
            runCommand(std::exchange(m_input, {}));
        m_log.line("standard input closed; running on until a signal");
        return;
    }
    m_input.append(buffer.data(), static_cast<std::size_t>(n));
    if (m_skippingLine) {
        const std::size_t lineEnd = m_input.find('\n');
        m_input.erase(0, lineEnd == std::string::npos ? lineEnd : lineEnd + 1);
        m_skippingLine = lineEnd == std::string::npos;
    }
    std::size_t end;
    while ((end = m_input.find('\n')) != std::string::npos) {
        const std::string line = m_input.substr(0, end);
        m_input.erase(0, end + 1);
        runCommand(line);
    }
    if (m_input.size() > kMaxInputLine) {
        // The rest of the line up to its end goes too: its tail is no command.
        m_input.clear();
        m_skippingLine = true;
        answer("error: input line too long, dropped");
    }
}

void Simulator::runCommand(const std::string &line)
{
    auto result = runConsoleCommand(m_reader, line);
    if (result.answer.empty())
        return;
    if (result.action == ConsoleAction::Hangup) {
        if (m_pty.isOpen())
            hangUp("hangup");
        else
            result.answer = "error: already hung up";
    }
    if (result.action == ConsoleAction::Quit)
        m_quit = true;
    m_log.line("cmd " + printable(line) + " -> " + result.answer);
    answer(result.answer);
}

// One line on standard output, dropped where nobody reads it, so that the reader keeps
// answering and a signal still ends it.
void Simulator::answer(const std::string &line)
{
    if (!base::writeWithoutWaiting(STDOUT_FILENO, line + "\n"))
        m_log.line("answer not written, standard output is not read: " + printable(line));
}

void Simulator::hangUp(const std::string &why)
{
    if (!m_pty.isOpen())
        return;
    removeLink(m_options.link, m_pty.slaveName());
    m_pty.close();
    m_pending.clear();
    m_log.line(why + ": pseudo-terminal closed, link removed");
}

} // namespace kt::sim
