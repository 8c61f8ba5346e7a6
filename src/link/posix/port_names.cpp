/*
 * Resolves a port number to a device path, from a port folder of its own, the machine-wide folder
 * or a built-in table, and names the UUCP lock file of a resolved device. A port folder of its own
 * is final: without its entry the port does not exist.
 */
#include "port_names.h"

#include <array>
#include <cstdlib>
#include <sys/stat.h>

namespace kt::link
{

namespace
{
struct BuiltInRange {
    int first;
    int last;
    std::string_view prefix;
};

// Each range counts its device suffix from 0: COM5 is /dev/ttyUSB0, COM12 /dev/ttyUSB7, COM13
// /dev/ttyACM0.
constexpr std::array kBuiltInPorts{
    BuiltInRange{1, 4, "/dev/ttyS"},
    BuiltInRange{5, 12, "/dev/ttyUSB"},
    BuiltInRange{13, 16, "/dev/ttyACM"},
};

// An entry counts when it is there, even as a symlink to a device that is unplugged: the
// open then says "no such device", which is what the user needs to hear.
bool entryExists(const std::string &path)
{
    struct stat st {
    };
    // lstat does not follow the link, so a dangling symlink still counts.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string entryPath(std::string_view dir, int portNumber)
{
    std::string path(dir);
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += "COM" + std::to_string(portNumber);
    return path;
}
} // namespace

std::string portDirFromEnvironment()
{
    // getenv needs a NUL-terminated name, hence the copy of the string_view.
    const char *value = std::getenv(std::string(kPortDirVariable).c_str());
    return value != nullptr ? value : "";
}

std::optional<std::string> portDevicePath(int portNumber, std::string_view portDir,
                                          std::string_view etcPortsDir)
{
    if (portNumber <= 0)
        return std::nullopt;
    // With a port folder of its own there is no fallback to the machine-wide folder or the table.
    if (!portDir.empty()) {
        std::string path = entryPath(portDir, portNumber);
        return entryExists(path) ? std::optional(path) : std::nullopt;
    }
    // A missing machine-wide entry falls through to the built-in table.
    if (!etcPortsDir.empty()) {
        std::string path = entryPath(etcPortsDir, portNumber);
        if (entryExists(path))
            return path;
    }
    for (const auto &range : kBuiltInPorts) {
        if (portNumber >= range.first && portNumber <= range.last)
            return std::string(range.prefix) + std::to_string(portNumber - range.first);
    }
    // Reached for a number above 16 with no entry in either folder.
    return std::nullopt;
}

std::string uucpLockName(std::string_view devicePath)
{
    constexpr std::string_view kDev = "/dev/";
    std::string name;
    if (devicePath.starts_with(kDev)) {
        // "/dev/pts/3" becomes "pts/3" here, then "pts_3" below.
        name = devicePath.substr(kDev.size());
    } else {
        const auto slash = devicePath.rfind('/');
        // A path without any slash is taken whole.
        name = slash == std::string_view::npos ? devicePath : devicePath.substr(slash + 1);
    }
    for (char &c : name) {
        if (c == '/')
            c = '_';
    }
    return "LCK.." + name;
}

} // namespace kt::link
