// Which port numbers the listing shows, and how entries that lead nowhere are told apart.
#include "cli/ports.h"
#include "fake_device_events.h"
#include "fake_ports.h"
#include "link/posix/port_folder_posix.h"
#include "temp_dir.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using Folders = kt::link::PosixSerialDevice::Folders;
using kt::link::PosixPortFolder;

TEST(Ports, ListsTheSweptNumbersAndHigherEntriesAndTellsWhatIsThere)
{
    const kt::test::TempDir folder("kt4500ctl-ports");
    const std::string dir = folder.str();
    // Only names made of COM and a number from 1 to 9999 with no leading zero count. COM10000,
    // COM017, COM0, COMx, COM21a, the lowercase com22 and the lock file are all passed over.
    for (const char *name : {"COM3", "COM20", "COM9999", "COM10000", "COM017", "COM0", "COMx",
                             "COM21a", "com22", "LCK..ttyS0"})
        std::ofstream(fs::path(dir) / name) << "";
    // A link to a name that does not exist makes COM4 Absent.
    fs::create_symlink(fs::path(dir) / "unplugged", fs::path(dir) / "COM4");
    // Terminals that are no serial line: the caller's own, and the pseudo-terminal multiplexer.
    fs::create_symlink("/dev/tty", fs::path(dir) / "COM6");
    fs::create_symlink("/dev/ptmx", fs::path(dir) / "COM7");

    // Ports 1 to 16 are listed whether or not an entry exists, followed by the higher entries in
    // order: 20 and 9999.
    std::vector<int> expected;
    for (int i = 1; i <= 16; ++i)
        expected.push_back(i);
    expected.insert(expected.end(), {20, 9999});
    // The port folder when KT4500_PORT_DIR is set, else the machine-wide one.
    EXPECT_EQ(PosixPortFolder(Folders{dir, "/nonexistent", dir}).portNumbers(), expected);
    // An empty first folder falls back to the second and gives the same list.
    EXPECT_EQ(PosixPortFolder(Folders{"", dir, dir}).portNumbers(), expected);

    const Folders folders{dir, "/nonexistent", dir};
    const PosixPortFolder portFolder(folders);
    // COM3 is a plain file, so it is present but Unusable as not a serial port.
    const kt::link::PortReport file = portFolder.probe(3);
    EXPECT_EQ(file.state, kt::link::PortState::Unusable);
    EXPECT_NE(file.detail.find("not a serial port"), std::string::npos) << file.detail;
    EXPECT_EQ(portFolder.probe(4).state, kt::link::PortState::Absent);
    // Port 5 has no entry, so its report names none.
    EXPECT_EQ(portFolder.probe(5).entry, "");
    for (const int notALine : {6, 7}) {
        const kt::link::PortReport report = portFolder.probe(notALine);
        EXPECT_EQ(report.state, kt::link::PortState::Unusable) << report.entry;
        EXPECT_NE(report.detail.find("not a serial port"), std::string::npos) << report.detail;
    }

    // A port in use by a getty or a console is listed with nothing changed on it.
    int master = -1;
    int slave = -1;
    // A pseudo-terminal in canonical mode with echo, with six bytes typed at its master, is linked
    // as COM8.
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios line{};
    ASSERT_EQ(::tcgetattr(slave, &line), 0);
    line.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &line), 0);
    // Read back so the comparison uses the flags the terminal actually holds rather than the ones
    // asked for.
    ASSERT_EQ(::tcgetattr(slave, &line), 0);
    fs::create_symlink(::ttyname(slave), fs::path(dir) / "COM8");
    ASSERT_EQ(::write(master, "typed\n", 6), 6);
    pollfd typed{slave, POLLIN, 0};
    ASSERT_EQ(::poll(&typed, 1, 5000), 1) << "the line took the input";
    // Probing must neither change the terminal's modes nor flush its input: the flags must still
    // match, and FIONREAD must still count the 6 bytes.
    EXPECT_EQ(portFolder.probe(8).state, kt::link::PortState::Present);
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, line.c_lflag);
    EXPECT_EQ(after.c_iflag, line.c_iflag);
    int waiting = 0;
    EXPECT_EQ(::ioctl(slave, FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 6) << "the input waiting for the line's own program was dropped";
    ::close(master);
    ::close(slave);

    // An interrupt ends the listing at the port it has come to.
    char *buffer = nullptr;
    std::size_t size = 0;
    // open_memstream collects the printed text in memory. buffer and size are valid only after
    // fclose, and the caller then frees the buffer.
    std::FILE *memory = ::open_memstream(&buffer, &size);
    ASSERT_NE(memory, nullptr);
    {
        kt::cli::Printer out(memory, false);
        int asked = 0;
        // The stop callback returns true on its fourth call, so the listing returns false after
        // printing COM1 to COM3. The run for port 3 alone adds one more line, giving 3 + 1 = 4
        // lines with COM3 twice.
        EXPECT_FALSE(
            kt::cli::listPorts(out, portFolder, std::nullopt, [&] { return ++asked > 3; }));
        EXPECT_TRUE(kt::cli::listPorts(out, portFolder, 3, [] { return false; }));
    }
    std::fclose(memory);
    const std::string listed(buffer, size);
    std::free(buffer);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 4) << listed;
    EXPECT_EQ(listed.substr(0, 5), "COM1 ") << listed;
    EXPECT_NE(listed.find("\nCOM3 "), listed.rfind("\nCOM3 ")) << "the last port is COM3 again";

    // The name the system gives a device is foreign text: shown cleaned, in JSON escaped.
    kt::test::FakePorts named;
    // The fake folder lists only port 5, whose device name holds an escape byte and double quotes.
    // Text output shows the escape byte as U+FFFD and keeps the quotes; JSON also escapes the
    // quotes.
    named.listed = std::vector<int>{5};
    named.reports[5] = {5, "COM5", "COM5", kt::link::PortState::Present, "", "USB \x1B[2J\"S\" 5",
                        {}};
    memory = ::open_memstream(&buffer, &size);
    ASSERT_NE(memory, nullptr);
    for (const bool json : {false, true}) {
        kt::cli::Printer out(memory, json);
        EXPECT_TRUE(kt::cli::listPorts(out, named, std::nullopt));
    }
    std::fclose(memory);
    const std::string shown(buffer, size);
    std::free(buffer);
    EXPECT_EQ(shown, "COM5    COM5  USB \uFFFD[2J\"S\" 5  present\n"
                     "{\"event\":\"port\",\"port\":5,\"device\":\"COM5\",\"name\":\"USB "
                     "\uFFFD[2J\\\"S\\\" 5\",\"status\":\"present\"}\n");
}

// Each port named by its device from what sysfs and udev's by-id links tell: a converter's USB
// attributes two folders up from its tty, a built-in port's driver, nothing for a number that
// leads nowhere; the attributes are foreign text.
TEST(Ports, NamesEachPortByItsDeviceFromSysfs)
{
    const kt::test::TempDir folder("kt4500ctl-sysfs");
    const fs::path root = folder.path();
    // The name of the device folder, 1-1.2, is what the JSON shows as location.
    const fs::path usbDevice = root / "sys/devices/pci0000:00/usb1/1-1/1-1.2";
    const fs::path usbInterface = usbDevice / "1-1.2:1.0";
    fs::create_directories(usbInterface / "ttyUSB6");
    const auto attribute = [](const fs::path &file, std::string_view value) {
        kt::test::writeFile(file.string(), std::string(value) + "\n");
    };
    attribute(usbDevice / "idVendor", "0403");
    attribute(usbDevice / "idProduct", "6001");
    attribute(usbDevice / "manufacturer", "FTDI");
    // Both control bytes in the product name become U+FFFD, in text and JSON alike.
    attribute(usbDevice / "product", "FT232R \x1B]0;owned\x07UART");
    attribute(usbDevice / "serial", "A1B2C3");
    attribute(usbInterface / "bInterfaceNumber", "00");
    // A built-in port as newer kernels show it: its port and controller devices on the
    // serial-base bus between the tty and the device that names the driver.
    const fs::path uart = root / "sys/devices/pnp0/00:01";
    const fs::path uartPort = uart / "00:01:0/00:01:0.0";
    fs::create_directories(uartPort);
    for (const char *driver : {"pnp/drivers/serial", "serial-base/drivers/port"})
        fs::create_directories(root / "sys/bus" / driver);
    // The tty's device is the port folder, whose driver is port. Two levels carry serial-base as
    // their subsystem, and the device above them links to the serial driver, which is the one
    // reported.
    fs::create_symlink(root / "sys/bus/pnp/drivers/serial", uart / "driver");
    fs::create_symlink(root / "sys/bus/serial-base/drivers/port", uartPort / "driver");
    for (const fs::path &level : {uartPort, uartPort.parent_path()})
        fs::create_symlink(root / "sys/bus/serial-base", level / "subsystem");
    for (const auto &[tty, device] :
         {std::pair{"ttyUSB6", usbInterface / "ttyUSB6"}, std::pair{"ttyS3", uartPort}}) {
        fs::create_directories(root / "sys/class/tty" / tty);
        fs::create_symlink(device, root / "sys/class/tty" / tty / "device");
    }
    const fs::path dev = root / "dev";
    fs::create_directories(dev / "serial/by-id");
    kt::test::writeFile((dev / "ttyUSB6").string(), "");
    kt::test::writeFile((dev / "ttyS3").string(), "");
    // This relative by-id link resolves to dev/ttyUSB6, and its path is shown next to the USB
    // port.
    fs::create_symlink("../../ttyUSB6", dev / "serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0");
    fs::create_directories(root / "ports");
    fs::create_symlink(dev / "ttyUSB6", root / "ports/COM5");
    fs::create_symlink(dev / "ttyS3", root / "ports/COM4");
    fs::create_symlink(dev / "ttyUSB5", root / "ports/COM6");

    Folders folders{(root / "ports").string(), "/nonexistent", folder.str()};
    // The sysfs root and the by-id folder both point into the temporary tree.
    folders.sysfs = {(root / "sys").string(), (dev / "serial/by-id").string()};
    const PosixPortFolder portFolder(folders);
    const kt::link::PortDevice usb = portFolder.deviceOf(5);
    EXPECT_EQ(usb.kind, kt::link::DeviceKind::Usb);
    EXPECT_EQ(portFolder.deviceOf(4).kind, kt::link::DeviceKind::Uart);
    // COM6 leads to a device file that does not exist, and port 7 has no entry; both give
    // DeviceKind::Unknown.
    EXPECT_EQ(portFolder.deviceOf(6).kind, kt::link::DeviceKind::Unknown);
    EXPECT_EQ(portFolder.deviceOf(7).kind, kt::link::DeviceKind::Unknown) << "no entry";

    char *buffer = nullptr;
    std::size_t size = 0;
    std::FILE *memory = ::open_memstream(&buffer, &size);
    ASSERT_NE(memory, nullptr);
    // Each of ports 4, 5 and 6 is listed alone, first as text and then as JSON, into the same
    // buffer.
    for (const bool json : {false, true}) {
        kt::cli::Printer out(memory, json);
        for (const int port : {4, 5, 6})
            EXPECT_TRUE(kt::cli::listPorts(out, portFolder, port));
    }
    std::fclose(memory);
    const std::string shown(buffer, size);
    std::free(buffer);
    const std::string byId = (dev / "serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0").string();
    // COM4 and COM5 show unusable because their device files are plain files, yet the device
    // column still names the hardware.
    EXPECT_NE(shown.find("COM4    " + (root / "ports/COM4").string() + " -> "
                         + (dev / "ttyS3").string() + "  UART serial  unusable\n"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("/ttyUSB6  USB 0403:6001 FTDI FT232R \uFFFD]0;owned\uFFFDUART serial "
                         "A1B2C3 interface 00  "
                         + byId + "  unusable\n"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("\"kind\":\"usb\",\"usb\":{\"vendor_id\":\"0403\",\"product_id\":"
                         "\"6001\",\"manufacturer\":\"FTDI\",\"product\":\"FT232R "
                         "\uFFFD]0;owned\uFFFDUART\",\"serial\":\"A1B2C3\",\"interface\":\"00\","
                         "\"location\":\"1-1.2\"},\"by_id\":\""
                         + byId + "\",\"status\""),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("\"kind\":\"uart\",\"driver\":\"serial\",\"status\""), std::string::npos)
        << shown;
    // The port that leads nowhere known has no device members at all.
    EXPECT_NE(shown.find("ports/COM6\",\"status\""), std::string::npos) << shown;

    // Watched: each device that comes or goes, by the number that led to it, also once the
    // link that led there has gone; one without a number as such; a signal ends the watch.
    using Change = kt::link::DeviceChange;
    const std::string usb6 = (dev / "ttyUSB6").string();
    memory = ::open_memstream(&buffer, &size);
    ASSERT_NE(memory, nullptr);
    for (const bool json : {false, true}) {
        kt::cli::Printer out(memory, json);
        kt::test::FakeDeviceEvents events;
        // There are three scripted waits: the USB tty removed, then a device with no number and
        // the USB tty added, then nothing. The stop callback ends the watch on its fourth call,
        // after all three waits.
        events.script = {{{Change::Kind::Removed, usb6}},
                         {{Change::Kind::Added, "/dev/ttyACM9"}, {Change::Kind::Added, usb6}},
                         {}};
        // In the JSON round the COM5 link is deleted during a wait. The removal still reports port
        // 5, while the USB tty added afterwards, with no link left, has port null and no device
        // description.
        if (json)
            events.onWait = [&](int wait) {
                if (wait == 1)
                    fs::remove(root / "ports/COM5");
            };
        int asked = 0;
        EXPECT_FALSE(kt::cli::watchPorts(out, portFolder, events, [&] { return ++asked > 3; }));
        EXPECT_EQ(events.waits, 3);
    }
    std::fclose(memory);
    const std::string watched(buffer, size);
    std::free(buffer);
    // In text, a device without a number shows a dash, and a USB tty that is added gets its device
    // description appended; JSON events carry no description.
    EXPECT_EQ(watched,
              "COM5 " + usb6 + " removed\n- /dev/ttyACM9 added\nCOM5 " + usb6
                  + " added  USB 0403:6001 FTDI FT232R \uFFFD]0;owned\uFFFDUART serial A1B2C3 "
                    "interface 00\n"
                    "{\"event\":\"port-removed\",\"port\":5,\"device\":\""
                  + usb6
                  + "\"}\n{\"event\":\"port-added\",\"port\":null,\"device\":\"/dev/ttyACM9\"}\n"
                    "{\"event\":\"port-added\",\"port\":null,\"device\":\""
                  + usb6 + "\"}\n");
}

} // namespace
