/*
 * Describes the device behind a serial port and keeps a USB converter's identity as text, so the
 * converter can be found again after it moves. identityText writes the USB fields as
 * "usb;key=value;..." with escaped values, and parseIdentity reads that form back. locateConverter
 * compares a stored identity with the USB devices present now. parsePnpId takes a Windows device
 * instance ID apart into vendor, product, interface, serial and location. describe builds a short
 * readable text for a device.
 */
#include "port_device.h"

#include "base/enum_words.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace kt::link
{

namespace
{

// Each char goes through unsigned char, since passing a negative char to std::tolower is
// undefined.
std::string lowered(std::string_view text)
{
    std::string result(text);
    for (char &c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

bool isHexDigit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // This is only reached after isHexDigit has passed, so any letter here is a to f in either
    // case.
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

bool needsEscape(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    // '%' must escape itself so unescaping stays unambiguous. ';' and '=' separate the pairs and
    // each key from its value, and control bytes and DEL are escaped as well.
    return c == '%' || c == ';' || c == '=' || byte < 0x20 || byte == 0x7F;
}

std::string escaped(std::string_view value)
{
    std::string result;
    for (char c : value) {
        if (!needsEscape(c)) {
            result += c;
            continue;
        }
        char code[4];
        // Four bytes hold '%', two hex digits and the terminating NUL; ';' becomes "%3B".
        std::snprintf(code, sizeof code, "%%%02X",
                      static_cast<unsigned>(static_cast<unsigned char>(c)));
        result += code;
    }
    return result;
}

std::optional<std::string> unescaped(std::string_view value)
{
    std::string result;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            result += value[i];
            continue;
        }
        // Two hex digits must follow each '%', so a trailing "%4" or "%zz" refuses the whole
        // value. Anything escaped() wrote comes back byte for byte.
        if (i + 2 >= value.size() || !isHexDigit(value[i + 1]) || !isHexDigit(value[i + 2]))
            return std::nullopt;
        result += static_cast<char>(hexValue(value[i + 1]) * 16 + hexValue(value[i + 2]));
        i += 2;
    }
    return result;
}

// The fields of an identity in the order written, with their keys.
struct IdentityField {
    std::string_view key;
    // A pointer to a UsbDevice string member, so one table drives both the writing and the reading
    // of identities.
    std::string UsbDevice::*member;
};
// Fields are written in this order; reading matches keys, so order does not matter there.
constexpr std::array kIdentityFields{
    IdentityField{"vid", &UsbDevice::vendorId},
    IdentityField{"pid", &UsbDevice::productId},
    IdentityField{"serial", &UsbDevice::serial},
    IdentityField{"interface", &UsbDevice::interfaceNumber},
    IdentityField{"manufacturer", &UsbDevice::manufacturer},
    IdentityField{"product", &UsbDevice::product},
    IdentityField{"location", &UsbDevice::location},
};
constexpr std::string_view kIdentityTag = "usb";

// Whether a present converter can be the stored one at all.
bool sameKind(const UsbDevice &stored, const UsbDevice &present)
{
    // An empty stored vendor ID never matches anything. The product name is compared only when
    // both sides know it, and the location is left to locateConverter.
    return !stored.vendorId.empty() && stored.vendorId == present.vendorId
           && stored.productId == present.productId
           && stored.interfaceNumber == present.interfaceNumber && stored.serial == present.serial
           && (stored.product.empty() || present.product.empty()
               || stored.product == present.product);
}

} // namespace

std::string_view kindWord(DeviceKind kind)
{
    static constexpr base::EnumWords kWords(DeviceKind::PseudoTerminal,
                                            {"", "usb", "uart", "pseudo-terminal"});
    return kWords[kind];
}

std::string describe(const PortDevice &device)
{
    std::string text;
    // Empty values are skipped; the others are joined by single spaces, each after its word if one
    // is given. USB with IDs "0403"/"6001", serial "A1" and nothing else known gives "USB
    // 0403:6001 serial A1".
    const auto add = [&text](std::string_view word, std::string_view value) {
        if (value.empty())
            return;
        if (!text.empty())
            text += ' ';
        if (!word.empty()) {
            text += word;
            text += ' ';
        }
        text += value;
    };
    switch (device.kind) {
    case DeviceKind::Usb:
        text = "USB";
        if (device.usb) {
            const UsbDevice &usb = *device.usb;
            // The "vid:pid" pair is added when either side of it is known.
            if (!usb.vendorId.empty() || !usb.productId.empty())
                add({}, usb.vendorId + ":" + usb.productId);
            add({}, usb.manufacturer);
            add({}, usb.product);
            add("serial", usb.serial);
            add("interface", usb.interfaceNumber);
        }
        break;
    case DeviceKind::Uart:
        text = "UART";
        add({}, device.driver);
        break;
    case DeviceKind::PseudoTerminal:
        text = "pseudo-terminal";
        break;
    case DeviceKind::Unknown:
        break;
    }
    return text;
}

std::string identityText(const PortDevice &device)
{
    // Only a USB device with a vendor ID has an identity; every other device gets an empty text.
    if (device.kind != DeviceKind::Usb || !device.usb || device.usb->vendorId.empty())
        return {};
    std::string text(kIdentityTag);
    for (const IdentityField &field : kIdentityFields) {
        const std::string &value = (*device.usb).*field.member;
        // Empty fields are left out, and parseIdentity leaves them empty in turn.
        if (value.empty())
            continue;
        text += ';';
        text += field.key;
        text += '=';
        text += escaped(value);
    }
    return text;
}

std::optional<UsbDevice> parseIdentity(std::string_view text)
{
    // Only "usb" exactly or a text beginning "usb;" is accepted, so "usbx" is refused. "usb" alone
    // carries no vendor ID and is refused further down.
    if (text != kIdentityTag && !text.starts_with(std::string(kIdentityTag) + ";"))
        return std::nullopt;
    text.remove_prefix(kIdentityTag.size());
    UsbDevice usb;
    while (!text.empty()) {
        // Every pass begins at a ';'. The pair runs up to the next ';' and is then removed,
        // leaving that next ';' for the following pass.
        text.remove_prefix(1); // the ';'
        const std::string_view pair = text.substr(0, text.find(';'));
        text.remove_prefix(pair.size());
        const auto equals = pair.find('=');
        // A pair without '=' refuses the whole text. This includes the empty pair that ";;" or a
        // trailing ';' produces.
        if (equals == std::string_view::npos)
            return std::nullopt;
        const std::optional<std::string> value = unescaped(pair.substr(equals + 1));
        if (!value)
            return std::nullopt;
        const std::string_view key = pair.substr(0, equals);
        const auto field =
            std::find_if(kIdentityFields.begin(), kIdentityFields.end(),
                         [key](const IdentityField &known) { return known.key == key; });
        // A key that appears twice keeps its last value.
        if (field != kIdentityFields.end())
            usb.*field->member = *value; // keys of later programs are passed over
    }
    if (usb.vendorId.empty())
        return std::nullopt;
    return usb;
}

Whereabouts locateConverter(const UsbDevice &stored, int storedPort,
                            const std::vector<std::pair<int, PortDevice>> &present)
{
    std::vector<int> same;
    std::vector<int> samePlace;
    for (const auto &[port, device] : present) {
        // A device counts only when sameKind holds, and it counts again in samePlace when the
        // stored location is known and equal.
        if (device.kind != DeviceKind::Usb || !device.usb || !sameKind(stored, *device.usb))
            continue;
        same.push_back(port);
        if (!stored.location.empty() && stored.location == device.usb->location)
            samePlace.push_back(port);
    }
    // The location narrows the choice only when it matches somewhere; otherwise every device of
    // the same kind is considered.
    const std::vector<int> &best = samePlace.empty() ? same : samePlace;
    Whereabouts where;
    if (best.empty())
        return where;
    // The stored port wins whenever it is among the best, even if others match too. Otherwise a
    // single match means the converter moved, and several matches are returned as candidates.
    if (std::find(best.begin(), best.end(), storedPort) != best.end()) {
        where.found = Whereabouts::Found::AtStored;
        where.port = storedPort;
    } else if (best.size() == 1) {
        where.found = Whereabouts::Found::Moved;
        where.port = best.front();
    } else {
        where.found = Whereabouts::Found::Ambiguous;
        where.candidates = best;
    }
    return where;
}

PnpIds parsePnpId(std::string_view id)
{
    PnpIds ids;
    const auto firstSlash = id.find('\\');
    // An ID with no backslash yields no fields at all.
    if (firstSlash == std::string_view::npos)
        return ids;
    // The enumerator is compared in lower case, so "FTDIBUS" takes the FTDI path.
    const std::string enumerator = lowered(id.substr(0, firstSlash));
    std::string_view rest = id.substr(firstSlash + 1);
    const auto secondSlash = rest.find('\\');
    const std::string_view devicePart = rest.substr(0, secondSlash);
    const std::string_view instance =
        secondSlash == std::string_view::npos ? std::string_view{} : rest.substr(secondSlash + 1);
    const bool ftdi = enumerator == "ftdibus";

    std::string_view tokens = devicePart;
    while (!tokens.empty()) {
        // Tokens are separated by '&' or '+'. In "FTDIBUS\VID_0403+PID_6001+A12345BA\0000" the
        // device part yields three tokens.
        const auto end = tokens.find_first_of("&+");
        const std::string_view token = tokens.substr(0, end);
        tokens.remove_prefix(end == std::string_view::npos ? tokens.size() : end + 1);
        const std::string lower = lowered(token);
        const auto hexAfter = [&](std::string_view prefix, std::size_t digits) -> std::string {
            // Both the prefix and the exact digit count must match, and the digits are returned in
            // lower case. "VID_0403" gives "0403", while "VID_403" gives nothing.
            if (!lower.starts_with(prefix) || token.size() != prefix.size() + digits)
                return {};
            const std::string_view value = token.substr(prefix.size());
            return std::all_of(value.begin(), value.end(), isHexDigit) ? lowered(value)
                                                                       : std::string{};
        };
        if (const std::string vid = hexAfter("vid_", 4); !vid.empty())
            ids.vendorId = vid;
        else if (const std::string pid = hexAfter("pid_", 4); !pid.empty())
            ids.productId = pid;
        else if (const std::string mi = hexAfter("mi_", 2); !mi.empty())
            ids.interfaceNumber = mi;
        else if (ftdi && token.size() > 1 && !lower.starts_with("vid_")
                 && !lower.starts_with("pid_")) {
            // The FTDI driver's own bus: the serial number and the channel letter, A for the
            // first interface.
            const char channel =
                static_cast<char>(std::toupper(static_cast<unsigned char>(token.back())));
            // The last character is always dropped from the serial, even when it is no channel
            // letter. "A12345BA" gives serial "A12345B".
            ids.serial = std::string(token.substr(0, token.size() - 1));
            if (channel >= 'A' && channel <= 'H') {
                char number[3];
                // The channel letter becomes a two-digit interface number: 'A' gives "00" and 'C'
                // gives "02".
                std::snprintf(number, sizeof number, "%02d", channel - 'A');
                ids.interfaceNumber = number;
            }
        }
    }
    // The instance part: a serial number where the device has one; else the system made one
    // up from where it is plugged in, with '&' in it.
    if (!ftdi && !instance.empty()) {
        // On the plain USB enumerator, an instance without '&' is the device's serial, so
        // "USB\VID_0403&PID_6001\A12345" gives serial "A12345". Any instance containing '&' is
        // kept as the location instead.
        if (instance.find('&') == std::string_view::npos && enumerator == "usb")
            ids.serial = std::string(instance);
        else
            ids.location = std::string(instance);
    }
    return ids;
}

} // namespace kt::link
