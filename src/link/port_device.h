#pragma once

// What a port number leads to: a USB converter with its IDs, maker, product and serial number,
// a built-in UART, a pseudo-terminal. And the identity of a converter kept in the settings, so
// that a later scan finds the converter again when the system gave it another number.
// Everything here is foreign text from the system or a settings file: shown through
// base::shownText.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kt::link
{

enum class DeviceKind {
    Unknown,
    Usb,            // a USB converter (or a reader with USB of its own)
    Uart,           // a serial port built into the machine, told by its driver
    PseudoTerminal, // a pseudo-terminal (the simulator, a network bridge)
};

// The word for the kind in a listing and in JSON; empty for Unknown.
std::string_view kindWord(DeviceKind kind);

struct UsbDevice {
    std::string vendorId;  // four hex digits, lower case ("0403"); empty: unknown
    std::string productId; // four hex digits, lower case ("6001"); empty: unknown
    std::string manufacturer;
    std::string product;
    std::string serial;          // empty: the converter has none
    std::string interfaceNumber; // the interface number ("00"); empty: unknown
    // Where it is plugged in: the USB port path on Linux ("1-1.2"), the location on Windows;
    // empty: unknown. Tells two converters of one kind without serial numbers apart.
    std::string location;

    bool operator==(const UsbDevice &) const = default;
};

struct PortDevice {
    DeviceKind kind = DeviceKind::Unknown;
    std::optional<UsbDevice> usb;
    std::string driver; // a UART's driver ("serial8250"); empty: unknown
    std::string byId;   // the stable name udev made (/dev/serial/by-id/...); empty: none

    bool operator==(const PortDevice &) const = default;
};

// One line for a listing: "USB 0403:6001 FTDI FT232R USB UART serial A1B2C3 interface 00",
// "UART serial8250", "pseudo-terminal"; empty where nothing is known.
std::string describe(const PortDevice &device);

// The identity of a USB converter as the settings keep it: one line of "key=value" pairs
// separated by ';', with '%', ';', '=' and control bytes written as %XX. Empty for a device
// that is no USB converter: only those move between numbers.
std::string identityText(const PortDevice &device);
// The converter an identity text names; nullopt for an empty, damaged or unknown text.
std::optional<UsbDevice> parseIdentity(std::string_view text);

// Where a stored converter is now.
struct Whereabouts {
    enum class Found {
        Nowhere,   // no present port is the converter
        AtStored,  // the stored number still leads to it
        Moved,     // it is present under another number alone: port
        Ambiguous, // several present ports are it equally: candidates
    };
    Found found = Found::Nowhere;
    int port = 0;
    std::vector<int> candidates;
};

// Finds the stored converter among the present ports (number and device). A port is the
// converter when its vendor, product and interface are the same, and its serial number is too
// (a stored converter without one matches only ports without one), with the product name
// where both have one. Several such ports are told apart by where they are plugged in; where
// that leaves more than one, none is taken. The stored port, where it is among the best,
// stays.
Whereabouts locateConverter(const UsbDevice &stored, int storedPort,
                            const std::vector<std::pair<int, PortDevice>> &present);

// A Windows hardware ID or instance ID taken apart ("USB\VID_0403&PID_6001&MI_01\7&1A2B&0&2",
// "FTDIBUS\VID_0403+PID_6001+A1B2C3A\0000"). Fields the ID does not carry stay empty.
struct PnpIds {
    std::string vendorId;        // lower case hex
    std::string productId;       // lower case hex
    std::string interfaceNumber; // two hex digits
    std::string serial;          // a serial number the device reported; empty for a made-up one
    std::string location;        // the instance part the system made up where there is no serial
};
PnpIds parsePnpId(std::string_view id);

} // namespace kt::link
