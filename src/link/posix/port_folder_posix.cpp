/*
 * Lists and inspects the ports that numbers resolve to, using the folders given at construction.
 * portNumbers() sweeps 1 to 16 and adds the higher COM<n> entries of the port folder in use.
 * probe() resolves the entry, reads the hardware from sysfs, then opens and closes the port
 * through PosixSerialDevice to tell its state. deviceOf() and devicePathOf() resolve the same way
 * but never open the port.
 */
#include "port_folder_posix.h"

#include "port_names.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <dirent.h>

namespace kt::link
{

namespace
{

// The first 16 numbers are listed whether or not an entry exists for them; the built-in table
// covers exactly these.
constexpr int kSweptPorts = 16;
constexpr int kHighestPort = 9999;

// "COM17" gives 17; "COM", "COM017", "COM0", "COM17x", "COM-3" and numbers above 9999 give
// nullopt. Refusing a leading zero keeps "COM05" from naming port 5 a second time.
std::optional<int> portNumberOfEntry(std::string_view name)
{
    // The size check keeps *first below from reading past the name.
    if (name.rfind("COM", 0) != 0 || name.size() == 3)
        return std::nullopt;
    int number = 0;
    const char *first = name.data() + 3;
    const char *last = name.data() + name.size();
    const auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || end != last || *first == '0' || number < 1 || number > kHighestPort)
        return std::nullopt;
    return number;
}

// Where realpath fails (a dangling link to an unplugged device), the entry's own path is kept.
std::string resolved(const std::string &path)
{
    char *target = ::realpath(path.c_str(), nullptr);
    if (target == nullptr)
        return path;
    std::string result(target);
    std::free(target);
    return result;
}

} // namespace

PosixPortFolder::PosixPortFolder(PosixSerialDevice::Folders folders)
    : m_folders(std::move(folders))
{
}

std::vector<int> PosixPortFolder::portNumbers() const
{
    std::vector<int> numbers;
    for (int port = 1; port <= kSweptPorts; ++port)
        numbers.push_back(port);
    // A port folder of its own replaces the machine-wide one, as in portDevicePath, so only its
    // entries are listed.
    const std::string &dir = m_folders.portDir.empty() ? m_folders.etcPortsDir : m_folders.portDir;
    if (DIR *folder = ::opendir(dir.c_str())) {
        while (const dirent *entry = ::readdir(folder)) {
            const std::optional<int> number = portNumberOfEntry(entry->d_name);
            if (number && *number > kSweptPorts)
                numbers.push_back(*number);
        }
        ::closedir(folder);
    }
    // readdir returns entries in no set order, so the higher numbers are sorted in.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

PortReport PosixPortFolder::probe(int port) const
{
    PortReport report;
    report.port = port;
    const std::optional<std::string> path =
        portDevicePath(port, m_folders.portDir, m_folders.etcPortsDir);
    // A number that leads nowhere is reported Absent, with entry and device left empty.
    if (!path)
        return report;
    report.entry = *path;
    report.device = resolved(*path);
    report.hardware = sysfsDevice(report.device, m_folders.sysfs);

    PosixSerialDevice device(m_folders);
    // The Probe use changes no line settings and drops no input, and the port is closed again at
    // once.
    if (device.probe(port)) {
        report.state = PortState::Present;
        return report;
    }
    report.detail = device.openError().text();
    report.state = portStateOf(device.openError().kind);
    return report;
}

PortDevice PosixPortFolder::deviceOf(int port) const
{
    const std::string path = devicePathOf(port);
    // An empty path gives a device of kind Unknown.
    return path.empty() ? PortDevice{} : sysfsDevice(path, m_folders.sysfs);
}

std::string PosixPortFolder::devicePathOf(int port) const
{
    const std::optional<std::string> path =
        portDevicePath(port, m_folders.portDir, m_folders.etcPortsDir);
    return path ? resolved(*path) : std::string{};
}

std::unique_ptr<PortFolder> makeSystemPortFolder()
{
    // The environment is read once, here; a later change to it is not seen by this folder.
    return std::make_unique<PosixPortFolder>(PosixSerialDevice::Folders{portDirFromEnvironment()});
}

} // namespace kt::link
