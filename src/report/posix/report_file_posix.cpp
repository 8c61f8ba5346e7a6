// The report's file on POSIX: opened, locked against every other run with flock on a lock
// file beside it, read and written with the descriptor.
#include "base/posix/port_holders.h"
#include "report/report.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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

// Where the report or its lock file may be opened: refused (a reason) when it is a link or
// a file of another user in a sticky folder that everyone may write, such as /tmp, unless the
// folder's owner made it. The kernel's protected links and files refuse those too, where they
// are on; this program does not count on that. flags gains O_NOFOLLOW in such a folder, so
// that no such link put there after the look is followed either.
std::string foreignInSharedFolder(const std::string &path, int &flags)
{
    std::string folder = std::filesystem::path(path).parent_path().string();
    struct stat dir = {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &dir) != 0 || (dir.st_mode & S_ISVTX) == 0
        || (dir.st_mode & S_IWOTH) == 0)
        return {};
    struct stat entry = {};
    if (::lstat(path.c_str(), &entry) != 0) {
        flags |= O_NOFOLLOW;
        return {};
    }
    const bool link = S_ISLNK(entry.st_mode);
    if (entry.st_uid == ::geteuid() || entry.st_uid == dir.st_uid) {
        if (!link)
            flags |= O_NOFOLLOW;
        return {};
    }
    return path + " is a " + (link ? "symbolic link" : "file") + " of another user (uid "
           + std::to_string(entry.st_uid) + ") in the shared folder "
           + (folder.empty() ? "." : folder) + ": not " + (link ? "followed" : "written")
           + "; give a report in a folder of your own";
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The lock beside the file the path names, wherever the path was reached from.
std::string lockPathFor(const std::string &path)
{
    char real[PATH_MAX];
    return (::realpath(path.c_str(), real) != nullptr ? std::string(real) : path) + ".lock";
}

std::string inUse(const std::string &path, const std::string &lockPath)
{
    const base::PortHolder holder = base::flockHolder(lockPath);
    return path + " is in use by "
           + (holder.name.empty() ? std::string("another program") : holder.name)
           + (holder.pid > 0 ? " (process " + std::to_string(holder.pid) + ")" : "")
           + ": one run at a time writes a report; let that run end, or give this one "
             "another report";
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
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
        iso.insert(iso.size() - 2, 1, ':');
    return iso;
}

ReportResult Report::open(const std::string &path, const std::function<bool()> &stop)
{
    m_path = path;
    // Nothing of another user's in a shared folder is followed, not even to lock beside it.
    int flags = O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (std::string foreign = foreignInSharedFolder(path, flags); !foreign.empty())
        return failOpen(std::move(foreign));
    // The lock file first: it keeps every other run out whatever is done to the report's name
    // while this one runs. It is left in place when the run ends, as removing it could let two
    // runs lock two files of one name.
    m_lockPath = lockPathFor(path);
    for (int tries = 0;; ++tries) {
        // Read only: a lock file that another user of the report made is locked all the same.
        int lockFlags = O_RDONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;
        if (std::string foreign = foreignInSharedFolder(m_lockPath, lockFlags); !foreign.empty())
            return failOpen(std::move(foreign));
        m_lockFd = ::open(m_lockPath.c_str(), lockFlags, 0666);
        if (m_lockFd < 0)
            return failOpen(m_lockPath + ": " + std::strerror(errno));
        struct stat locked = {};
        if (::fstat(m_lockFd, &locked) != 0 || !S_ISREG(locked.st_mode))
            return failOpen(notAFile(m_lockPath, locked.st_mode));
        if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK)
                return failOpen(m_lockPath + ": " + std::strerror(errno));
            return failOpen(inUse(path, m_lockPath));
        }
        // Removed or replaced by the run that held it before: lock the one there now.
        struct stat named = {};
        if (::lstat(m_lockPath.c_str(), &named) == 0 && sameFile(named, locked))
            break;
        ::close(std::exchange(m_lockFd, -1));
        if (tries == 3)
            return failOpen(m_lockPath + " keeps being replaced");
    }
    // Something there that is no file (a FIFO, a device, a folder) is not even opened: an open
    // can wait for a writer, or a read never end.
    struct stat info = {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return failOpen(notAFile(path, info.st_mode));
    m_fd = ::open(path.c_str(), flags, 0666);
    if (m_fd < 0)
        return failOpen(path + ": " + std::strerror(errno));
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode))
        return failOpen(notAFile(path, info.st_mode)); // put there since the first look
    // The file itself is locked as well: a run that reaches it by another name (a hard link)
    // is kept out too.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return failOpen(path + ": " + std::strerror(errno));
        return failOpen(inUse(path, path));
    }
    return readAndPrepare(path, stop);
}

bool Report::pathStillNamesFile()
{
    if (!m_replaced.empty())
        return false;
    struct stat opened = {};
    struct stat named = {};
    if (::fstat(m_fd, &opened) == 0 && ::stat(m_path.c_str(), &named) == 0
        && sameFile(opened, named)) {
        struct stat lock = {};
        if (::fstat(m_lockFd, &opened) == 0 && ::lstat(m_lockPath.c_str(), &lock) == 0
            && sameFile(opened, lock))
            return true;
        // The rows still go where the path says; a second run could get in now, though.
        m_replaced = "the lock file " + m_lockPath
                     + " was removed or replaced while this run "
                       "used it: another run could start on "
                     + m_path;
        return false;
    }
    // Replaced (an editor's save), renamed or removed: the file as this run knew it goes to a
    // new file beside the path, which takes the run's later rows, and nothing is lost.
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string saved;
    int fd = -1;
    for (int n = 1; fd < 0 && n < 100; ++n) {
        saved = m_path + ".saved-" + stamp + (n > 1 ? "-" + std::to_string(n) : "");
        fd = ::open(saved.c_str(),
                    O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    const std::string why = m_path + " was replaced, renamed or removed while this run wrote it";
    bool copied = fd >= 0;
    char buffer[64 * 1024];
    for (off_t at = 0; copied;) {
        const ssize_t n = ::pread(m_fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            copied = n == 0 && ::fsync(fd) == 0;
            break;
        }
        copied = writeAll(fd, std::string_view(buffer, static_cast<std::size_t>(n)));
        at += n;
    }
    if (!copied) {
        const std::string reason = std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(saved.c_str());
        }
        m_replaced = why + "; its rows could not be saved beside it (" + reason
                     + "): they are only in the file it was, wherever that is now";
        return false;
    }
    ::close(std::exchange(m_fd, fd));
    m_replaced = why + ": the report as this run read and wrote it is in " + saved
                 + "; bring its rows into " + m_path + " before the next run on it";
    return false;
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
    return writeAll(m_fd, line) && ::fsync(m_fd) == 0;
}

void Report::closeFile()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    if (m_lockFd >= 0)
        ::close(std::exchange(m_lockFd, -1));
}

} // namespace kt::report
