// A converter's identity as the settings keep it, how a stored converter is found again among
// the present ports, and the IDs Windows gives a device.
#include "link/device_events.h"
#include "link/port_device.h"

#include <gtest/gtest.h>
#include <memory>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace
{

using kt::link::DeviceKind;
using kt::link::PortDevice;
using kt::link::UsbDevice;
using kt::link::Whereabouts;

PortDevice usbPort(std::string serial, std::string location, std::string interfaceNumber = "00")
{
    return {DeviceKind::Usb,
            UsbDevice{"0403", "6001", "FTDI", "FT232R USB UART", std::move(serial),
                      std::move(interfaceNumber), std::move(location)},
            {},
            {}};
}

TEST(ConverterIdentity, SurvivesTheSettingsWithHostileTextAndRefusesDamage)
{
    PortDevice device = usbPort("A1;B=2%", "1-1.2");
    device.usb->product = "UART\n;serial=EVIL";
    const std::string text = kt::link::identityText(device);
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    const auto parsed = kt::link::parseIdentity(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, *device.usb) << "a separator in a field moved the fields";

    // Only a USB converter moves between numbers; nothing is kept for the others.
    EXPECT_EQ(kt::link::identityText({DeviceKind::PseudoTerminal, {}, {}, {}}), "");
    EXPECT_EQ(kt::link::identityText({DeviceKind::Uart, {}, "serial8250", {}}), "");
    // A later program's fields are passed over; a damaged text names no converter.
    EXPECT_TRUE(kt::link::parseIdentity("usb;vid=0403;pid=6001;colour=blue"));
    for (const char *damaged : {"", "usb", "usb;pid=6001", "usb;vid=04%G3", "usb;vid=0403;x",
                                "usb;vid=04%3", "serial8250", "usbvid=0403"})
        EXPECT_FALSE(kt::link::parseIdentity(damaged)) << damaged;
}

TEST(ConverterIdentity, FollowsAConverterThatMovedAndNeverGuessesBetweenTwins)
{
    const UsbDevice stored = *usbPort("A1", "1-1.2").usb;
    // Moved: the stored number now names another converter of the same model.
    Whereabouts where = kt::link::locateConverter(
        stored, 5, {{5, usbPort("B2", "1-1.2")}, {6, usbPort("A1", "1-1.3")}});
    EXPECT_EQ(where.found, Whereabouts::Found::Moved);
    EXPECT_EQ(where.port, 6);
    // Still where it was; gone; another interface of the same two-port converter is not it.
    EXPECT_EQ(kt::link::locateConverter(stored, 5, {{5, usbPort("A1", "1-1.4")}}).found,
              Whereabouts::Found::AtStored);
    EXPECT_EQ(kt::link::locateConverter(stored, 5, {{6, usbPort("A1", "1-1.2", "01")}}).found,
              Whereabouts::Found::Nowhere);
    PortDevice otherProduct = usbPort("A1", "1-1.2");
    otherProduct.usb->product = "FT230X Basic UART";
    EXPECT_EQ(kt::link::locateConverter(stored, 5, {{6, otherProduct}}).found,
              Whereabouts::Found::Nowhere);

    // Without serial numbers: where it is plugged in tells twins apart; a converter with a
    // serial number is another unit.
    const UsbDevice plain = *usbPort("", "1-1.2").usb;
    where = kt::link::locateConverter(
        plain, 5,
        {{5, usbPort("", "1-1.3")}, {7, usbPort("", "1-1.2")}, {8, usbPort("Z9", "1-1.2")}});
    EXPECT_EQ(where.found, Whereabouts::Found::Moved);
    EXPECT_EQ(where.port, 7);
    // Both re-plugged elsewhere: either could be it, so neither is taken.
    where = kt::link::locateConverter(plain, 9, {{5, usbPort("", "1-2")}, {6, usbPort("", "1-3")}});
    EXPECT_EQ(where.found, Whereabouts::Found::Ambiguous);
    EXPECT_EQ(where.candidates, (std::vector<int>{5, 6}));
    // The stored number among equals stays.
    EXPECT_EQ(
        kt::link::locateConverter(plain, 6, {{5, usbPort("", "1-2")}, {6, usbPort("", "1-3")}})
            .found,
        Whereabouts::Found::AtStored);
    // Clones that share one serial number are twins too.
    where = kt::link::locateConverter(stored, 9,
                                      {{5, usbPort("A1", "2-1")}, {6, usbPort("A1", "2-2")}});
    EXPECT_EQ(where.found, Whereabouts::Found::Ambiguous);
}

TEST(PnpIds, TakesTheIdsAndTheSerialNumberApart)
{
    const struct {
        const char *id;
        kt::link::PnpIds ids; // vendor, product, interface, serial, location
    } cases[] = {
        {"USB\\VID_0403&PID_6001&REV_0600", {"0403", "6001", "", "", ""}},
        {"USB\\VID_0403&PID_6001\\A50285BI", {"0403", "6001", "", "A50285BI", ""}},
        // A serial number the system made up from where the device is plugged in is none.
        {"USB\\VID_1A86&PID_7523\\5&1F2C3D4&0&2", {"1a86", "7523", "", "", "5&1F2C3D4&0&2"}},
        {"USB\\VID_2341&PID_8036&MI_01\\6&2C3B1E0&0&0001",
         {"2341", "8036", "01", "", "6&2C3B1E0&0&0001"}},
        // The FTDI driver's bus: the serial number and the channel letter.
        {"FTDIBUS\\VID_0403+PID_6010+FT4ZQ1B\\0000", {"0403", "6010", "01", "FT4ZQ1", ""}},
        // No ids taken from what is not a USB id.
        {"", {}},
        {"\\", {}},
        {"USB", {}},
        {"USB\\VID_04", {}},
        {"USB\\VID_04G3&PID_600", {}},
        {"ACPI\\PNP0501\\1", {"", "", "", "", "1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const kt::link::PnpIds ids = kt::link::parsePnpId(c.id);
        EXPECT_EQ(ids.vendorId, c.ids.vendorId);
        EXPECT_EQ(ids.productId, c.ids.productId);
        EXPECT_EQ(ids.interfaceNumber, c.ids.interfaceNumber);
        EXPECT_EQ(ids.serial, c.ids.serial);
        EXPECT_EQ(ids.location, c.ids.location);
    }
}

TEST(Uevents, TakesSerialDevicesThatComeAndGoAndNothingElse)
{
    using namespace std::string_literals;
    const auto parse = [](const std::string &message) { return kt::link::parseUevent(message); };
    const std::string usb = "@/devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0\0"
                            "DEVPATH=/devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0\0"
                            "SUBSYSTEM=tty\0MAJOR=188\0MINOR=0\0DEVNAME=ttyUSB0\0SEQNUM=5\0"s;
    auto change = parse("add" + usb + "ACTION=add\0"s);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->kind, kt::link::DeviceChange::Kind::Added);
    EXPECT_EQ(change->device, "/dev/ttyUSB0");
    change = parse("remove" + usb + "ACTION=remove"s); // the last field without its NUL
    ASSERT_TRUE(change);
    EXPECT_EQ(change->kind, kt::link::DeviceChange::Kind::Removed);

    for (const std::string &other :
         {"change" + usb + "ACTION=change\0"s, // neither added nor removed
          "add@/devices/virtual/tty/tty7\0ACTION=add\0DEVPATH=/devices/virtual/tty/tty7\0"
          "SUBSYSTEM=tty\0DEVNAME=tty7\0"s,
          "add@/devices/pci0000:00/usb1/1-1\0ACTION=add\0SUBSYSTEM=usb\0DEVNAME=bus/usb/001/002\0"s,
          "add@/x\0ACTION=add\0SUBSYSTEM=tty\0DEVNAME=../shadow\0"s, "ACTION=add"s, ""s,
          "\0\0=\0"s})
        EXPECT_FALSE(parse(other)) << other;
}

// Windows names its ports in device-change messages and in the registry's map of them.
TEST(ComPorts, NamesTakenOnlyForARealPortNumber)
{
    using namespace std::string_literals;
    EXPECT_EQ(kt::link::comNumberOf("COM5"), 5);
    EXPECT_EQ(kt::link::comNumberOf("com12"), 12);
    EXPECT_EQ(kt::link::comNumberOf("COM256\0junk"s), 256);
    for (const std::string &other : {"LPT1"s, "COM"s, "COM0"s, "COM05"s, "COM1234"s, "COM1x"s,
                                     "COM-1"s, "\\.\\COM5"s, "xCOM5"s, ""s, "\0COM5"s})
        EXPECT_EQ(kt::link::comNumberOf(other), 0) << other;
}

// The same plug told twice (the port's own message and the map read afresh at the interface's)
// is one change; the map read afresh tells what came and went without a message of its own.
TEST(ComPorts, EachPlugToldOnceWhicheverMessageTellsIt)
{
    using Kind = kt::link::DeviceChange::Kind;
    kt::link::ComPortPresence presence({1, 3});
    auto change = presence.named(Kind::Added, "COM7");
    ASSERT_TRUE(change);
    EXPECT_EQ(change->kind, Kind::Added);
    EXPECT_EQ(change->device, "COM7");
    EXPECT_FALSE(presence.named(Kind::Added, "com7"));
    EXPECT_FALSE(presence.named(Kind::Removed, "COM4")) << "never present";
    EXPECT_FALSE(presence.named(Kind::Removed, "LPT1"));

    const std::vector<kt::link::DeviceChange> changes = presence.listed({1, 2, 7});
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].kind, Kind::Added);
    EXPECT_EQ(changes[0].device, "COM2");
    EXPECT_EQ(changes[1].kind, Kind::Removed);
    EXPECT_EQ(changes[1].device, "COM3");
    EXPECT_TRUE(presence.listed({1, 2, 7}).empty());

    change = presence.named(Kind::Removed, "COM7");
    ASSERT_TRUE(change);
    EXPECT_EQ(change->kind, Kind::Removed);
    EXPECT_TRUE(presence.listed({1, 2}).empty()) << "told by its message already";
}

#ifndef _WIN32
// A request to end that came before the wait began is not slept through until the next plug:
// the descriptor the interrupts make readable ends the wait at once.
TEST(Uevents, AWaitEndsAtOnceWhenItsWakeDescriptorIsReadable)
{
    const std::unique_ptr<kt::link::DeviceEvents> events = kt::link::makeSystemDeviceEvents();
    if (!events)
        GTEST_SKIP() << "no kernel device events here";
    int wake[2];
    ASSERT_EQ(::pipe(wake), 0);
    ASSERT_EQ(::write(wake[1], "!", 1), 1);
    const auto changes = events->wait(wake[0]);
    ::close(wake[0]);
    ::close(wake[1]);
    ASSERT_TRUE(changes);
    EXPECT_TRUE(changes->empty());
}
#endif

} // namespace
