// The POSIX serial layer against a real pseudo-terminal: the test holds the master end (the
// "reader") and a descriptor of its own on the slave, as the simulator does.
#include "fake_wait.h"
#include "link/frame.h"
#include "link/posix/poll_wait.h"
#include "link/posix/serial_device_posix.h"
#include "link/reader_link.h"
#include "log/log.h"
#include "temp_dir.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace kt::line;
using namespace kt::link;
using kt::test::TempDir;

namespace
{
constexpr int kPort = 3;
// A reply of the kind "A00B" gets.
const std::string kIdentityReply = kt::link::replyFrame("B05,12345678");

int openDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

class PtyTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char name[128] = {};
        ASSERT_EQ(::openpty(&m_master, &m_slave, name, nullptr, nullptr), 0);
        m_slaveName = name;
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        std::filesystem::create_symlink(m_slaveName, ports.path() / "COM3");
    }
    void TearDown() override
    {
        closeMaster();
        ::close(m_slave);
    }

    PosixSerialDevice::Folders folders() const { return {ports.str(), "", locks.str()}; }
    std::filesystem::path lockFile() const
    {
        return locks.path() / uucpLockName(std::filesystem::canonical(m_slaveName).string());
    }

    void closeMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

    // Everything the tool has put on the line, waiting up to 2 s for `count` bytes.
    std::string readLine(std::size_t count)
    {
        std::string seen;
        for (int waits = 0; seen.size() < count && waits < 200; ++waits) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                char buffer[256];
                const ssize_t n = ::read(m_master, buffer, sizeof buffer);
                if (n > 0)
                    seen.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return seen;
    }
    void reply(std::string_view bytes)
    {
        ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The kernel hands what the reader's end wrote to the line a moment later: waits until it
    // is there, so that what the test does next finds it.
    void awaitInput()
    {
        pollfd p{m_slave, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the line took the input";
    }
    // As the reader does: hears a frame of `length` bytes into `heard`, then answers it with
    // `bytes`, on a thread of its own while the link waits.
    std::thread answerFrame(std::size_t length, std::string bytes, std::string &heard)
    {
        return std::thread([this, length, bytes = std::move(bytes), &heard] {
            heard = readLine(length);
            [[maybe_unused]] const auto n = ::write(m_master, bytes.data(), bytes.size());
        });
    }
    termios slaveTermios() const
    {
        termios t{};
        EXPECT_EQ(::tcgetattr(m_slave, &t), 0);
        return t;
    }

    TempDir ports;
    TempDir locks;
    int m_master = -1;
    int m_slave = -1;
    std::string m_slaveName;
};
} // namespace

TEST_F(PtyTest, PutsTheExactFrameOnTheLineAndTakesOnlyTheReplyThatFollowsIt)
{
    // A whole, valid frame that waited in the input before the open, and one that came in
    // between two commands (a reply that came too late): neither answers the next command.
    termios raw = slaveTermios();
    ::cfmakeraw(&raw); // no echo of the early frame back to the reader's end
    ASSERT_EQ(::tcsetattr(m_slave, TCSANOW, &raw), 0);
    reply("\n0A\r");
    awaitInput();
    PosixSerialDevice device(folders());
    ReaderLink link(device, systemClock());
    ASSERT_TRUE(link.openPort(kPort, kt::line::parseLineSettings("19200,e,8,1")));
    EXPECT_FALSE(link.transact("A00V"));
    EXPECT_EQ(readLine(8), "\tA00V1E\r");
    reply("\n0A\r");
    awaitInput();
    EXPECT_FALSE(link.transact("A00V"));
    EXPECT_EQ(readLine(8), "\tA00V1E\r");

    // The reply to the frame is taken. Its CR also proves the line is raw (no CR to LF).
    std::string frame;
    std::thread reader = answerFrame(8, kIdentityReply, frame);
    EXPECT_TRUE(link.transact("A00B"));
    reader.join();
    EXPECT_EQ(frame, std::string("\x09\x41\x30\x30\x42\x30\x41\x0D"));
    EXPECT_EQ(link.lastReply(), kIdentityReply);

    // A second frame right behind the reply arrives with it, in the same read: it is dropped
    // with the rest of the input before the next command, not taken as that command's answer.
    reader = answerFrame(8, kIdentityReply + kIdentityReply, frame);
    EXPECT_TRUE(link.transact("A00B"));
    reader.join();
    EXPECT_FALSE(link.transact("A00V"));
    EXPECT_EQ(readLine(8), "\tA00V1E\r");
    link.closePort();
}

TEST_F(PtyTest, HoldsThePortAgainstASecondOpener)
{
    PosixSerialDevice first(folders());
    ASSERT_TRUE(first.open(kPort, kt::line::parseLineSettings("9600,n,8,1")));
    std::ifstream lock(lockFile());
    int lockPid = 0;
    lock >> lockPid;
    EXPECT_EQ(lockPid, ::getpid());

    PosixSerialDevice second(folders());
    EXPECT_FALSE(second.open(kPort, kt::line::parseLineSettings("9600,n,8,1")));
    EXPECT_EQ(second.openError().kind, PortError::Busy);
    EXPECT_FALSE(second.isOpen());
    EXPECT_FALSE(first.open(
        kPort, kt::line::parseLineSettings("19200,e,8,1"))); // a nested open leaves the port alone

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PosixSerialDevice other(folders());
        const bool refused = !other.open(kPort, kt::line::parseLineSettings("9600,n,8,1"));
        ::_exit(refused && other.openError().kind == PortError::Busy ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process got in";

    // The refused openers did not disturb the first one.
    ASSERT_TRUE(first.isOpen());
    const std::uint8_t byte = 'Z';
    EXPECT_TRUE(first.write(std::span(&byte, 1)));
    EXPECT_EQ(readLine(1), "Z");
    EXPECT_TRUE(std::filesystem::exists(lockFile()));

    first.close();
    EXPECT_FALSE(std::filesystem::exists(lockFile()));
    EXPECT_TRUE(second.open(kPort, kt::line::parseLineSettings("9600,n,8,1")));
}

TEST_F(PtyTest, RespectsEachWayAnotherProgramHoldsThePort)
{
    const struct {
        const char *name;
        bool (*hold)(int fd);
    } holders[] = {
        {"flock, as picocom and tio", [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }},
        {"TIOCEXCL, as Qt and gpsd", [](int fd) { return ::ioctl(fd, TIOCEXCL) == 0; }},
    };
    for (const auto &h : holders) {
        SCOPED_TRACE(h.name);
        const int other = ::open(m_slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ASSERT_TRUE(h.hold(other));
        PosixSerialDevice device(folders());
        EXPECT_FALSE(device.open(kPort, kt::line::parseLineSettings("9600,n,8,1")));
        EXPECT_EQ(device.openError().kind, PortError::Busy);
        ::ioctl(other, TIOCNXCL);
        ::close(other);
        EXPECT_TRUE(device.open(kPort, kt::line::parseLineSettings("9600,n,8,1")));
    }
}

TEST_F(PtyTest, JudgesAnExistingLockFileByItsProcess)
{
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);

    const struct {
        const char *name;
        std::string content;
        bool opens;
    } cases[] = {
        {"stale", std::to_string(gone) + "\n", true},
        {"garbage", "not a pid\n", true},
        {"live", "  " + std::to_string(::getppid()) + "\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(lockFile()) << c.content;
        PosixSerialDevice device(folders());
        EXPECT_EQ(device.open(kPort, kt::line::parseLineSettings("9600,n,8,1")), c.opens);
        if (c.opens) {
            std::ifstream lock(lockFile());
            int pid = 0;
            lock >> pid;
            EXPECT_EQ(pid, ::getpid());
            device.close();
        } else {
            EXPECT_EQ(device.openError().kind, PortError::Busy);
            EXPECT_EQ(device.openError().holderPid, ::getppid()) << device.openError().text();
        }
        std::filesystem::remove(lockFile());
    }
}

TEST_F(PtyTest, RemovesTheLockFileAtCloseOnlyWhileItIsOurs)
{
    PosixSerialDevice device(folders());
    ASSERT_TRUE(device.open(kPort, kt::line::parseLineSettings("9600,n,8,1")));
    device.close();
    EXPECT_FALSE(std::filesystem::exists(lockFile()));

    ASSERT_TRUE(device.open(kPort, kt::line::parseLineSettings("9600,n,8,1")));
    std::ofstream(lockFile()) << "      4242\n"; // another program's now
    device.close();
    EXPECT_TRUE(std::filesystem::exists(lockFile()));
    std::filesystem::remove(lockFile());
}

TEST_F(PtyTest, LeavesThePortWithTheWholeTerminalStateItFound)
{
    // A getty's or a console's line: canonical, echoing, with output processing.
    termios before = slaveTermios();
    before.c_cc[VMIN] = 5;
    before.c_cc[VTIME] = 7;
    before.c_iflag |= ICRNL;
    before.c_oflag |= OPOST;
    before.c_lflag |= ICANON | ECHO | ISIG;
    cfsetispeed(&before, B9600);
    cfsetospeed(&before, B9600);
    ASSERT_EQ(::tcsetattr(m_slave, TCSANOW, &before), 0);
    before = slaveTermios();
    const auto expectFound = [&] {
        const termios after = slaveTermios();
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cc[VMIN], 5);
        EXPECT_EQ(after.c_cc[VTIME], 7);
        EXPECT_EQ(cfgetospeed(&after), B9600);
    };

    PosixSerialDevice device(folders());
    ASSERT_TRUE(device.open(kPort, kt::line::parseLineSettings("38400,n,8,1")));
    termios during = slaveTermios();
    EXPECT_EQ(during.c_cc[VMIN], 1);
    EXPECT_EQ(during.c_cc[VTIME], 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(cfgetospeed(&during), B38400);
    device.close();
    expectFound();

    // A probe, as the port listing makes, changes nothing at all: not even the input that
    // waits for the program the line belongs to is dropped.
    reply("typed\n");
    awaitInput();
    EXPECT_TRUE(device.probe(kPort));
    EXPECT_FALSE(device.isOpen());
    expectFound();
    int exclusive = 0;
    ASSERT_EQ(::ioctl(m_slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    int waiting = 0;
    ASSERT_EQ(::ioctl(m_slave, FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 6);
}

// Another process that does `hold` on the line and keeps to it until it is let go.
class OtherHolder
{
public:
    OtherHolder(int masterFd, const std::function<bool()> &hold)
    {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(m_release) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(masterFd);
            ::close(m_release[1]);
            const char held = hold() ? '1' : '0';
            [[maybe_unused]] auto n = ::write(ready[1], &held, 1);
            char ignored;
            n = ::read(m_release[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        char held = '0';
        m_held = m_pid > 0 && ::read(ready[0], &held, 1) == 1 && held == '1';
        ::close(ready[0]);
    }
    ~OtherHolder() { release(); }
    OtherHolder(const OtherHolder &) = delete;
    OtherHolder &operator=(const OtherHolder &) = delete;

    pid_t pid() const { return m_pid; }
    bool held() const { return m_held; }
    void release()
    {
        if (m_release[1] >= 0) {
            ::close(m_release[0]);
            ::close(m_release[1]);
            m_release[1] = -1;
        }
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    bool m_held = false;
    int m_release[2] = {-1, -1};
};

TEST_F(PtyTest, ASearchPassesByAPortSharedWithoutALockOrCarryingTheConsole)
{
    // Another program has the line open without any lock, as a getty does.
    OtherHolder getty(m_master,
                      [this] { return ::open(m_slaveName.c_str(), O_RDWR | O_NOCTTY) >= 0; });
    ASSERT_TRUE(getty.held());
    const termios before = slaveTermios();

    PosixSerialDevice device(folders());
    EXPECT_FALSE(device.openToSearch(kPort, kt::line::parseLineSettings("19200,e,8,1")));
    EXPECT_EQ(device.openError().kind, PortError::Shared);
    EXPECT_NE(device.openError().reason.find("(process " + std::to_string(getty.pid()) + ")"),
              std::string::npos)
        << device.openError().reason;
    EXPECT_FALSE(std::filesystem::exists(lockFile()));
    EXPECT_EQ(slaveTermios().c_lflag, before.c_lflag);
    // Named by the user, it is still opened, with the other program named.
    ASSERT_TRUE(device.open(kPort, kt::line::parseLineSettings("19200,e,8,1")));
    ASSERT_EQ(device.alsoOpenIn().size(), 1u);
    EXPECT_EQ(device.alsoOpenIn().front().pid, getty.pid());
    device.close();

    getty.release();
    EXPECT_TRUE(device.openToSearch(kPort, kt::line::parseLineSettings("19200,e,8,1")));
    device.close();

    // A login's shell or a getty of another user, whose descriptors cannot be looked into: the
    // line is its session's controlling terminal, with no descriptor of its own left on it.
    // Its name misleads a reading of /proc/PID/stat that stops at the first ')'.
    OtherHolder login(m_master, [this] {
        ::prctl(PR_SET_NAME, "x) S 1 1 1 0 0");
        bool held = ::setsid() > 0 && ::ioctl(m_slave, TIOCSCTTY, 0) == 0;
        ::close(m_slave);
        const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY);
        held = held && terminal >= 0 && ::tcgetsid(terminal) == ::getpid();
        ::close(terminal);
        return held;
    });
    ASSERT_TRUE(login.held()) << "the kernel kept the line as the session's terminal";
    EXPECT_FALSE(device.openToSearch(kPort, kt::line::parseLineSettings("19200,e,8,1")));
    EXPECT_EQ(device.openError().kind, PortError::Shared);
    EXPECT_NE(device.openError().reason.find("(process " + std::to_string(login.pid()) + ")"),
              std::string::npos)
        << device.openError().reason;
    ASSERT_TRUE(device.open(kPort, kt::line::parseLineSettings("19200,e,8,1")));
    ASSERT_EQ(device.alsoOpenIn().size(), 1u);
    EXPECT_EQ(device.alsoOpenIn().front().pid, login.pid());
    device.close();
    login.release();

    // The kernel's console on it.
    const std::string consoles = (locks.path() / "console-active").string();
    std::ofstream(consoles) << "tty0 " << std::filesystem::canonical(m_slaveName).string().substr(5)
                            << "\n";
    PosixSerialDevice::Folders withConsole = folders();
    withConsole.consoleList = consoles;
    PosixSerialDevice consoleDevice(withConsole);
    EXPECT_FALSE(consoleDevice.openToSearch(kPort, kt::line::parseLineSettings("19200,e,8,1")));
    EXPECT_EQ(consoleDevice.openError().kind, PortError::Shared);
    EXPECT_NE(consoleDevice.openError().reason.find("console"), std::string::npos);
    EXPECT_TRUE(consoleDevice.open(kPort, kt::line::parseLineSettings("19200,e,8,1")));
}

namespace
{
std::string g_warnings;
void collectWarnings(const kt::log::Category &category, kt::log::Level level,
                     std::string_view message)
{
    if (level == kt::log::Level::Warning && std::string_view(category.name) == "kt4500.link"
        && message.find("not understood") != std::string_view::npos)
        g_warnings.append(message).append("\n");
}
} // namespace

TEST_F(PtyTest, OpensWithUnparseableSettingsAndKeepsTheLine)
{
    termios before = slaveTermios();
    cfsetispeed(&before, B4800);
    cfsetospeed(&before, B4800);
    ASSERT_EQ(::tcsetattr(m_slave, TCSANOW, &before), 0);

    PosixSerialDevice device(folders());
    ReaderLink link(device, systemClock());
    const kt::line::LineSettingsText fast("fast, please");
    ASSERT_TRUE(link.openPort(kPort, fast.parsed()));
    const termios during = slaveTermios();
    EXPECT_EQ(cfgetospeed(&during), B4800);
    std::string frame;
    std::thread reader = answerFrame(8, kIdentityReply, frame);
    EXPECT_TRUE(link.transact("A00B")); // still raw enough to read a frame
    reader.join();
    link.closePort();

    // The text was named where it came in; opening with it again says nothing, a new one is
    // named once.
    g_warnings.clear();
    const auto previous = kt::log::setSink(collectWarnings);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(link.openPort(kPort, fast.parsed()));
        link.closePort();
    }
    const kt::line::LineSettingsText typo("19200,x,8,1");
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(link.openPort(kPort, typo.parsed()));
        link.closePort();
    }
    kt::log::setSink(previous);
    EXPECT_EQ(std::count(g_warnings.begin(), g_warnings.end(), '\n'), 1) << g_warnings;
    EXPECT_NE(g_warnings.find("\"19200,x,8,1\" not understood"), std::string::npos) << g_warnings;
}

// The link on the real device and the real clock, its waits on the port's descriptor counted.
struct CountedLink {
    explicit CountedLink(const PosixSerialDevice::Folders &folders)
        : device(folders)
    {
    }

    PosixSerialDevice device;
    PollWait poll;
    kt::test::FakeWait wait{poll};
    ReaderLink link{device, systemClock(), &wait};
};

TEST_F(PtyTest, HangUpFailsTheReadAndTheTransaction)
{
    CountedLink counted(folders());
    auto &[device, poll, wait, link] = counted;
    ASSERT_TRUE(link.openPort(kPort, kt::line::parseLineSettings("19200,e,8,1")));
    closeMaster();

    std::uint8_t byte = 0;
    EXPECT_EQ(device.readByte(byte), ReadResult::HungUp);
    EXPECT_FALSE(link.transact("A00B"));
    EXPECT_EQ(wait.portWaits, 0); // it ended at the first read, without waiting out the deadline
    link.closePort();
    EXPECT_FALSE(device.isOpen());
}

TEST_F(PtyTest, AReplyEndsTheWaitForIt)
{
    CountedLink counted(folders());
    ReaderLink &link = counted.link;
    kt::test::FakeWait &wait = counted.wait;
    ASSERT_TRUE(link.openPort(kPort, kt::line::parseLineSettings("19200,e,8,1")));
    // The reply comes while the link sleeps: only the port's descriptor can wake it before
    // the reply deadline, and a wait that sleeps to the deadline reads nothing after it.
    wait.onPortWait = [&] {
        wait.onPortWait = {};
        reply(kIdentityReply);
    };
    EXPECT_TRUE(link.transact("A00B"));
    EXPECT_EQ(wait.portWaits, 1);
    link.closePort();
}

// The reply deadline passes as the clock turns to its 121st millisecond: the wait is told the
// microseconds to that tick, and must not wake before it (the loop would spin to it) nor read
// the tick's distance wrongly across the clock's wrap.
TEST_F(PtyTest, AWaitToAMillisecondTickEndsAtTheTickNotBefore)
{
    Clock &clock = systemClock();
    const std::uint32_t now = clock.nowMs();
    EXPECT_EQ(clock.microsUntil(now), 0u);
    EXPECT_EQ(clock.microsUntil(now - 1), 0u);
    EXPECT_EQ(clock.microsUntil(now - 0x7FFFFFFFu), 0u);
    const std::uint64_t toSecond = clock.microsUntil(now + 1000);
    EXPECT_GT(toSecond, 0u);
    EXPECT_LE(toSecond, 1'000'000u);

    PosixSerialDevice device(folders());
    ASSERT_TRUE(device.open(kPort, kt::line::parseLineSettings("19200,e,8,1")));
    PollWait wait;
    for (const std::optional<int> readable : {std::optional<int>(), device.readableDescriptor()}) {
        const std::uint32_t tick = clock.nowMs() + 3;
        wait.waitForMicros(clock.microsUntil(tick), readable);
        EXPECT_GE(static_cast<std::int32_t>(clock.nowMs() - tick), 0);
    }
    device.close();
}

TEST_F(PtyTest, FailedOpensLeaveNothingBehind)
{
    std::filesystem::create_symlink("/nonexistent/ttyUSB9", ports.path() / "COM8");
    std::ofstream(ports.path() / "COM9") << "a regular file";
    std::filesystem::create_symlink("/dev/tty", ports.path() / "COM10");
    std::filesystem::create_symlink("/dev/ptmx", ports.path() / "COM11");

    PosixSerialDevice holder(folders());
    ASSERT_TRUE(holder.open(kPort, kt::line::parseLineSettings("9600,n,8,1")));
    const int baseline = openDescriptors();

    const struct {
        int port;
        PortError error;
    } cases[] = {
        {7, PortError::NoSuchDevice},  // no entry
        {8, PortError::NoSuchDevice},  // entry, no device
        {9, PortError::NotATerminal},  // not a terminal
        {10, PortError::NotATerminal}, // the caller's own terminal
        {11, PortError::NotATerminal}, // the pseudo-terminal multiplexer
        {kPort, PortError::Busy},
    };
    for (int round = 0; round < 3; ++round) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.port);
            PosixSerialDevice device(folders());
            EXPECT_FALSE(device.open(c.port, kt::line::parseLineSettings("9600,n,8,1")));
            EXPECT_EQ(device.openError().kind, c.error);
            EXPECT_FALSE(device.isOpen());
            device.close(); // must not touch anything
        }
    }
    EXPECT_EQ(openDescriptors(), baseline);
    EXPECT_TRUE(holder.isOpen());
    EXPECT_TRUE(std::filesystem::exists(lockFile()));
}
