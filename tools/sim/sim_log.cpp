#include "sim_log.h"

#include "base/posix/write_all.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kt::sim
{

Log::Log(int fd)
    : m_fd(fd)
    , m_start(Clock::now())
{
}

void Log::line(std::string_view text)
{
    // A log nobody reads (standard error into a pipe) never holds the reader up: what it
    // does not take at once is dropped, and counted once it takes again.
    if (m_dropped > 0 && write(std::to_string(m_dropped) + " log lines dropped: not read"))
        m_dropped = 0;
    if (!write(text))
        ++m_dropped;
}

bool Log::write(std::string_view text)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start);
    std::array<char, 32> stamp{};
    std::snprintf(stamp.data(), stamp.size(), "%8lld ", static_cast<long long>(ms.count()));
    std::string out = stamp.data();
    out += text;
    out += '\n';
    return base::writeWithoutWaiting(m_fd, out);
}

int openLog(const std::string &path)
{
    if (path.empty())
        return STDERR_FILENO;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        std::fprintf(stderr, "kt4500-sim: cannot write the log %s: %s\n", path.c_str(),
                     std::strerror(errno));
    return fd;
}

} // namespace kt::sim
