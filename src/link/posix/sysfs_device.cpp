#include "sysfs_device.h"

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kt::link
{

namespace
{

// No attribute a device gives is longer; a longer one is cut there.
constexpr std::size_t kLongestAttribute = 256;

std::string realPath(const std::string &path)
{
    char *target = ::realpath(path.c_str(), nullptr);
    if (target == nullptr)
        return {};
    std::string result(target);
    std::free(target);
    return result;
}

std::string lastComponent(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string{} : path.substr(0, slash);
}

bool exists(const std::string &path)
{
    struct stat st {
    };
    return ::stat(path.c_str(), &st) == 0;
}

// The first line of a sysfs attribute, without its line end; empty when it cannot be read.
std::string attribute(const std::string &dir, const char *name)
{
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::string value(kLongestAttribute, '\0');
    in.read(value.data(), static_cast<std::streamsize>(value.size()));
    value.resize(static_cast<std::size_t>(in.gcount()));
    value = value.substr(0, value.find('\n'));
    return value;
}

// The USB interface and device folders above a tty's device folder, while inside sysfs.
std::optional<UsbDevice> usbAbove(std::string dir, const std::string &sysRoot)
{
    std::string interfaceDir;
    for (; !dir.empty() && dir.size() > sysRoot.size(); dir = parentOf(dir)) {
        if (interfaceDir.empty() && exists(dir + "/bInterfaceNumber")) {
            interfaceDir = dir;
            continue;
        }
        if (exists(dir + "/idVendor")) {
            UsbDevice usb;
            usb.vendorId = attribute(dir, "idVendor");
            usb.productId = attribute(dir, "idProduct");
            usb.manufacturer = attribute(dir, "manufacturer");
            usb.product = attribute(dir, "product");
            usb.serial = attribute(dir, "serial");
            if (!interfaceDir.empty())
                usb.interfaceNumber = attribute(interfaceDir, "bInterfaceNumber");
            usb.location = lastComponent(dir);
            return usb;
        }
    }
    return std::nullopt;
}

// Where a link leads, also when its device node is gone: udev's links are relative.
std::string linkTarget(const std::string &path)
{
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error)
        return {};
    if (target.is_relative())
        target = std::filesystem::path(path).parent_path() / target;
    return target.lexically_normal().string();
}

std::string byIdName(const std::string &devicePath, const std::string &byIdDir)
{
    DIR *folder = ::opendir(byIdDir.c_str());
    if (folder == nullptr)
        return {};
    std::string found;
    while (const dirent *entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = byIdDir + "/" + name;
        if (linkTarget(path) == devicePath && (found.empty() || path < found))
            found = path;
    }
    ::closedir(folder);
    return found;
}

} // namespace

PortDevice sysfsDevice(const std::string &devicePath, const SysfsFolders &folders)
{
    PortDevice device;
    if (devicePath.rfind("/dev/pts/", 0) == 0) {
        device.kind = DeviceKind::PseudoTerminal;
        return device;
    }
    device.byId = byIdName(devicePath, folders.byIdDir);
    const std::string sysRoot = realPath(folders.sysRoot);
    const std::string deviceDir =
        realPath(folders.sysRoot + "/class/tty/" + lastComponent(devicePath) + "/device");
    if (sysRoot.empty() || deviceDir.empty())
        return device;
    if (std::optional<UsbDevice> usb = usbAbove(deviceDir, sysRoot)) {
        device.kind = DeviceKind::Usb;
        device.usb = std::move(usb);
        return device;
    }
    // Newer kernels put a port and a controller device of their own ("serial-base", drivers
    // "port" and "ctrl") between the tty and the device that names the hardware's driver.
    std::string dir = deviceDir;
    while (dir.size() > sysRoot.size()
           && lastComponent(realPath(dir + "/subsystem")) == "serial-base")
        dir = parentOf(dir);
    const std::string driver = realPath(dir + "/driver");
    if (!driver.empty()) {
        device.kind = DeviceKind::Uart;
        device.driver = lastComponent(driver);
    }
    return device;
}

} // namespace kt::link
