#include "base/posix/write_all.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <unistd.h>

namespace kt::base
{

namespace
{
// writeOnce(bytes, done) writes from bytes and returns what write() returns.
template <typename WriteOnce> bool writeLoop(std::string_view bytes, WriteOnce writeOnce)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = writeOnce(bytes.substr(done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}
} // namespace

bool writeAll(int fd, std::string_view bytes)
{
    return writeLoop(bytes, [fd](std::string_view rest, std::size_t) {
        return ::write(fd, rest.data(), rest.size());
    });
}

bool writeAllAt(int fd, std::string_view bytes, off_t at)
{
    return writeLoop(bytes, [fd, at](std::string_view rest, std::size_t done) {
        return ::pwrite(fd, rest.data(), rest.size(), at + static_cast<off_t>(done));
    });
}

bool writeWithoutWaiting(int fd, std::string_view bytes)
{
    // Without O_NONBLOCK, which would reach every other program sharing the stream: a pipe
    // that polls writable takes PIPE_BUF bytes without blocking.
    return writeLoop(bytes, [fd](std::string_view rest, std::size_t) -> ssize_t {
        pollfd out{fd, POLLOUT, 0};
        if (::poll(&out, 1, 0) <= 0 || (out.revents & POLLOUT) == 0)
            return 0;
        return ::write(fd, rest.data(), std::min<std::size_t>(rest.size(), PIPE_BUF));
    });
}

} // namespace kt::base
