/*
 * Manages the symbolic link that names the simulator's terminal. installLink refuses to touch
 * anything but a link, makes the new link under a name carrying the process ID and renames it over
 * the path; removeLink deletes the path only while it still points at the given target.
 */
#include "port_symlink.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace kt::sim
{

bool installLink(const std::string &path, const std::string &target, std::string &error)
{
    struct stat existing {
    };
    // lstat does not follow a link, so an existing link passes; a path that does not exist passes
    // too.
    if (::lstat(path.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        error = path + " exists and is not a symbolic link; left alone";
        return false;
    }
    // A link made beside it and renamed over it: there is never a moment without one.
    const std::string temporary = path + ".new." + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    // A stale link of that temporary name was unlinked just above, so symlink does not fail on it.
    if (::symlink(target.c_str(), temporary.c_str()) != 0) {
        error = "cannot create the link " + path + ": " + std::strerror(errno);
        return false;
    }
    // rename replaces an existing link in one step.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot create the link " + path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

void removeLink(const std::string &path, const std::string &target)
{
    std::array<char, 4096> buffer{};
    // readlink writes no terminator; a target of 4095 characters or more comes back cut and never
    // compares equal, so the link stays.
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
    if (n > 0 && std::string_view(buffer.data(), static_cast<std::size_t>(n)) == target)
        ::unlink(path.c_str());
}

} // namespace kt::sim
