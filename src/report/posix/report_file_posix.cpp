// The report's file on POSIX: opened, locked against every other run with flock, read and
// written with the descriptor.
#include "link/posix/port_holders.h"
#include "report/report.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kt::report
{

namespace
{

std::string kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

std::string notAFile(const std::string &path, mode_t mode)
{
    return path + " is " + kindOf(mode) + ": the report must be a regular file (or a new one)";
}

} // namespace

std::string isoTime(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char text[40];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0)
        return {};
    // strftime gives the offset as +0100; the extended form beside the time has a colon.
    std::string iso = text;
    if (iso.size() >= 5)
        iso.insert(iso.size() - 2, ":");
    return iso;
}

Report::~Report()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Report::open(const std::string &path, std::string &error, const std::function<bool()> &stop)
{
    const auto fail = [&](std::string why) {
        error = std::move(why);
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return false;
    };
    // Something there that is no file (a FIFO, a device, a folder) is not even opened: an open
    // can wait for a writer, or a read never end.
    struct stat info = {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return fail(notAFile(path, info.st_mode));
    m_fd =
        ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (m_fd < 0)
        return fail(path + ": " + std::strerror(errno));
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode))
        return fail(notAFile(path, info.st_mode)); // put there since the first look
    // Two runs that wrote one report would both give the IDs that neither had seen.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return fail(path + ": " + std::strerror(errno));
        const link::PortHolder holder = link::flockHolder(path);
        return fail(path + " is in use by "
                    + (holder.name.empty() ? std::string("another program") : holder.name)
                    + (holder.pid > 0 ? " (process " + std::to_string(holder.pid) + ")" : "")
                    + ": one run at a time writes a report; let that run end, or give this one "
                      "another report");
    }
    return readAndPrepare(path, error, stop) || fail(error);
}

long Report::readChunk(char *buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, size);
        if (n >= 0 || errno != EINTR)
            return static_cast<long>(n);
    }
}

bool Report::write(const std::string &line)
{
    // One row a write, on the disk before the next reader: a crash or a pulled cable after
    // it loses no finished row.
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(m_fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return ::fsync(m_fd) == 0;
}

} // namespace kt::report
