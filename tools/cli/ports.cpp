/*
 * Prints the serial ports, either once as a listing or as a stream of add and remove events, each
 * entry as a JSON object or as a text line through the Printer. listPorts probes each port number
 * the folder lists, or only the one asked for, and prints its device, link target, hardware and
 * state. watchPorts waits on device events and maps each changed device path back to a port number
 * from a table it rebuilds as devices are added. addDevice fills in the hardware members that both
 * JSON forms share.
 */
#include "ports.h"

#include "base/enum_words.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kt::cli
{

using link::PortState;

namespace
{

// The members a port's device adds to its JSON object, each only where it is known.
void addDevice(JsonObject &json, const link::PortDevice &device)
{
    // An empty word for the kind leaves the member out.
    if (const std::string_view kind = link::kindWord(device.kind); !kind.empty())
        json.text("kind", kind);
    if (device.usb) {
        JsonObject usb;
        const link::UsbDevice &u = *device.usb;
        // Each USB field is written only when non-empty, but the "usb" object itself is added
        // whenever usb is set, even if it ends up empty.
        for (const auto &[key, value] :
             {std::pair{"vendor_id", &u.vendorId}, std::pair{"product_id", &u.productId},
              std::pair{"manufacturer", &u.manufacturer}, std::pair{"product", &u.product},
              std::pair{"serial", &u.serial}, std::pair{"interface", &u.interfaceNumber},
              std::pair{"location", &u.location}}) {
            if (!value->empty())
                usb.text(key, *value);
        }
        json.object("usb", usb);
    }
    if (!device.driver.empty())
        json.text("driver", device.driver);
    if (!device.byId.empty())
        json.text("by_id", device.byId);
}

} // namespace

std::string_view stateWord(PortState state)
{
    static constexpr base::EnumWords kWords(
        PortState::Unusable, {"absent", "present", "busy", "not permitted", "unusable"},
        "unusable");
    return kWords[state];
}

bool listPorts(Printer &out, const link::PortFolder &folder, std::optional<int> onlyPort,
               const std::function<bool()> &interrupted)
{
    // With onlyPort, just that number is probed, whether or not the folder lists it.
    const std::vector<int> numbers = onlyPort ? std::vector<int>{*onlyPort} : folder.portNumbers();
    for (int port : numbers) {
        // Checked before each probe; returning false tells the caller the listing was interrupted
        // rather than finished.
        if (interrupted && interrupted())
            return false;
        const link::PortReport report = folder.probe(port);
        if (out.isJson()) {
            JsonObject json;
            json.text("event", "port").number("port", report.port);
            if (report.entry.empty())
                json.null("device");
            else
                json.text("device", report.entry);
            // "target" appears only where the entry leads to a different path, as a link does.
            if (report.device != report.entry)
                json.text("target", report.device);
            if (!report.name.empty())
                json.text("name", report.name);
            addDevice(json, report.hardware);
            json.text("status", stateWord(report.state));
            // A present port gets no detail; other states add it when there is one.
            if (report.state != PortState::Present && !report.detail.empty())
                json.text("detail", report.detail);
            out.object(json);
            continue;
        }
        std::string device = report.entry.empty() ? "-" : report.entry;
        if (report.device != report.entry)
            device += " -> " + report.device;
        if (!report.name.empty())
            device += "  " + report.name;
        if (const std::string hardware = link::describe(report.hardware); !hardware.empty())
            device += "  " + hardware;
        if (!report.hardware.byId.empty())
            device += "  " + report.hardware.byId;
        char name[16];
        std::snprintf(name, sizeof name, "COM%d", report.port);
        char line[64];
        // The name is padded to seven columns plus a space, so "COM3" becomes "COM3    " and the
        // device texts line up for ports up to COM999.
        std::snprintf(line, sizeof line, "%-7s ", name);
        std::string text = line + device;
        text += "  " + std::string(stateWord(report.state));
        if (report.state == PortState::Busy)
            text += " (held by another program)";
        if (report.state == PortState::NotPermitted)
            text += " (permission denied; serial ports need the dialout group)";
        // A line that cannot be printed ends the listing, but it still returns true, as a finished
        // listing does.
        if (!out.line(text))
            return true;
    }
    return true;
}

bool watchPorts(Printer &out, const link::PortFolder &folder, link::DeviceEvents &events,
                const std::function<bool()> &interrupted, int wakeOn)
{
    // Where each port's number leads now, so that a device that goes keeps its number even
    // where the link that led to it went with it.
    std::vector<std::pair<int, std::string>> known;
    // Rebuilt from the folder at the start and after each addition, but not after a removal, so a
    // removed device's path still finds the number it had.
    const auto remember = [&] {
        known.clear();
        for (int port : folder.portNumbers()) {
            if (std::string device = folder.devicePathOf(port); !device.empty())
                known.emplace_back(port, std::move(device));
        }
    };
    remember();
    for (;;) {
        if (interrupted())
            return false;
        // A nullopt from wait ends the watch normally with true; interruption is checked once per
        // wait.
        const std::optional<std::vector<link::DeviceChange>> changes = events.wait(wakeOn);
        if (!changes)
            return true;
        for (const link::DeviceChange &change : *changes) {
            const bool added = change.kind == link::DeviceChange::Kind::Added;
            if (added)
                remember();
            // The match is by device path, because the port's own link may already be gone.
            const auto port = std::find_if(known.begin(), known.end(), [&](const auto &k) {
                return k.second == change.device;
            });
            const link::PortDevice device =
                added && port != known.end() ? folder.deviceOf(port->first) : link::PortDevice{};
            if (out.isJson()) {
                JsonObject json;
                json.text("event", added ? "port-added" : "port-removed");
                if (port != known.end())
                    json.number("port", port->first);
                else
                    json.null("port");
                json.text("device", change.device);
                addDevice(json, device);
                // Output that fails ends the watch with true, as the text path does below.
                if (!out.object(json))
                    return true;
                continue;
            }
            // "-" stands in where no port number leads to this device.
            std::string line = port != known.end() ? "COM" + std::to_string(port->first) : "-";
            if (change.device != line) // Windows names the device by the port's own name
                line += " " + change.device;
            line += added ? " added" : " removed";
            if (const std::string hardware = link::describe(device); !hardware.empty())
                line += "  " + hardware;
            if (!out.line(line))
                return true;
        }
    }
}

} // namespace kt::cli
