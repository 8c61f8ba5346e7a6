/*
 * Carries out one console line of the simulator. The line is split into words, and the word count
 * chooses the handler: commands without an argument, commands with one value, and "plug" with one
 * to three arguments. Each handler changes the SimReader or its Faults in place and returns a
 * ConsoleResult, whose reply line begins "ok " or "error: " (state and help show their text alone)
 * and whose action tells the caller to hang up or quit. An argument that fails its check changes
 * nothing.
 */
#include "console.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

namespace kt::sim
{

namespace
{
// Shown by "help"; its ranges restate the checks below.
constexpr std::string_view kHelp =
    "commands: card XXXXXXXX, nocard, silent on|off, delay MS, badsum on|off, "
    "lowersum on|off, stray on|off, idlen N (0 normal, 4..64), badfields on|off, "
    "corrupt PERCENT, keepid on|off, unplug, plug SERIAL [ID [LINE]], hangup, state, quit";

// Splits on spaces, tabs and CR and never yields an empty word: "  card  00BC614E\r" gives
// {"card", "00BC614E"}.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> result;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto start = line.find_first_not_of(" \t\r", at);
        if (start == std::string_view::npos)
            break;
        auto end = line.find_first_of(" \t\r", start);
        if (end == std::string_view::npos)
            end = line.size();
        result.push_back(line.substr(start, end - start));
        at = end;
    }
    return result;
}

// The whole text has to be the number: "", "12x", "-1" and any value above max give nullopt; a
// value too big for 32 bits fails in from_chars itself.
std::optional<std::uint32_t> number(std::string_view text, std::uint32_t max)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > max)
        return std::nullopt;
    return value;
}

// Exact lower case only; "ON" is nullopt.
std::optional<bool> onOff(std::string_view text)
{
    if (text == "on")
        return true;
    if (text == "off")
        return false;
    return std::nullopt;
}

// The faults that "NAME on|off" switches, by name.
constexpr std::array<std::pair<std::string_view, bool Faults::*>, 6> kSwitches = {{
    {"silent", &Faults::silent},
    {"badsum", &Faults::badChecksum},
    {"lowersum", &Faults::lowerChecksum},
    {"stray", &Faults::strayByte},
    {"badfields", &Faults::badFields},
    {"keepid", &Faults::keepId},
}};

// Returns the address of the named flag inside this Faults, or null so that the caller goes on to
// the numeric faults.
bool *switchFault(Faults &faults, std::string_view name)
{
    for (const auto &[switchName, fault] : kSwitches) {
        if (switchName == name)
            return &(faults.*fault);
    }
    return nullptr;
}

ConsoleResult ok(std::string_view what, ConsoleAction action = ConsoleAction::None)
{
    return {"ok " + std::string(what), action};
}

ConsoleResult error(std::string_view why)
{
    return {"error: " + std::string(why), ConsoleAction::None};
}
// "plug SERIAL [ID [LINE]]": another reader on the line, otherwise as one fresh from its box.
ConsoleResult plug(SimReader &reader, const std::vector<std::string_view> &args)
{
    ReaderState state;
    // args holds two to four words here, so args[1] exists.
    if (!isValidSerialNumber(args[1]))
        return error("a serial number is 8 printable characters");
    state.serialNumber = args[1];
    if (args.size() > 2) {
        // "0" is rejected by the check below, while "07" is taken as 7.
        const auto id = number(args[2], 99);
        if (!id || *id < 1)
            return error("a reader ID is 1..99");
        state.readerId = static_cast<int>(*id);
    }
    if (args.size() > 3) {
        // The largest index is one below kLineSettingsCount, so the count itself is rejected.
        const auto line = number(args[3], kLineSettingsCount - 1);
        if (!line)
            return error("line settings are an index 0.." + std::to_string(kLineSettingsCount - 1));
        state.lineIndex = static_cast<int>(*line);
    }
    // The reader is replaced only after every argument has passed, so a bad ID leaves the old
    // reader plugged.
    reader.plug(std::move(state));
    return ok("plug " + std::string(args[1]));
}

// "NAME": the commands without an argument; nullopt for another name.
std::optional<ConsoleResult> runBareCommand(SimReader &reader, std::string_view name)
{
    if (name == "nocard") {
        reader.removeCard();
        return ok("nocard");
    }
    if (name == "state")
        return ConsoleResult{describeState(reader.state()), ConsoleAction::None};
    // Hangup and quit only name the action; the caller closes the terminal or stops.
    if (name == "hangup")
        return ok("hangup", ConsoleAction::Hangup);
    if (name == "unplug") {
        reader.unplug();
        return ok("unplug");
    }
    if (name == "quit")
        return ok("quit", ConsoleAction::Quit);
    if (name == "help")
        return ConsoleResult{std::string(kHelp), ConsoleAction::None};
    return std::nullopt;
}

// "delay MS", "idlen N", "corrupt PERCENT"; nullopt for another name.
std::optional<ConsoleResult> setNumberFault(Faults &faults, std::string_view name,
                                            std::string_view value)
{
    if (name == "delay") {
        // The bound comes from kMaxDelayMs; the reply text echoes the parsed value, so "delay 007"
        // answers "ok delay 7".
        const auto ms = number(value, kMaxDelayMs);
        if (!ms)
            return error("delay takes milliseconds, 0.." + std::to_string(kMaxDelayMs));
        faults.delayMs = *ms;
        return ok("delay " + std::to_string(*ms));
    }
    if (name == "idlen") {
        const auto length = number(value, kMaxIdentityLength);
        // Zero means the normal length; 1 up to one below kMinIdentityLength is rejected, as is
        // anything above kMaxIdentityLength.
        if (!length || (*length != 0 && *length < kMinIdentityLength))
            return error("idlen takes 0 (normal) or a reply length of "
                         + std::to_string(kMinIdentityLength) + ".."
                         + std::to_string(kMaxIdentityLength));
        faults.identityLength = static_cast<int>(*length);
        return ok("idlen " + std::to_string(*length));
    }
    if (name == "corrupt") {
        // Any percentage 0..100, so 0 turns the damage off.
        const auto percent = number(value, 100);
        if (!percent)
            return error("corrupt takes a percentage, 0..100");
        faults.corruptPercent = static_cast<int>(*percent);
        return ok("corrupt " + std::to_string(*percent));
    }
    return std::nullopt;
}

// "NAME VALUE": a card, a fault switched on or off, a fault's number; nullopt for another name.
std::optional<ConsoleResult> runValueCommand(SimReader &reader, std::string_view name,
                                             std::string_view value)
{
    // The reply shows the card as the reader now holds it, not the typed text.
    if (name == "card") {
        if (!reader.presentCard(value))
            return error("a card number is 8 hexadecimal characters");
        return ok("card " + *reader.state().card);
    }
    // Switch names are matched before the numeric faults, so a name in kSwitches never reaches
    // setNumberFault.
    if (bool *fault = switchFault(reader.faults(), name)) {
        const auto on = onOff(value);
        if (!on)
            return error(std::string(name) + " takes on or off");
        *fault = *on;
        return ok(std::string(name) + (*on ? " on" : " off"));
    }
    // Returns nullopt for any other name, which lets the caller try "plug".
    return setNumberFault(reader.faults(), name, value);
}
} // namespace

std::string describeState(const ReaderState &state)
{
    // snprintf cuts a longer description to 127 characters rather than overflowing.
    std::array<char, 128> text{};
    std::snprintf(text.data(), text.size(), "id %02d mode %s line %d (%d baud) card %s",
                  state.readerId, state.mode.c_str(), state.lineIndex,
                  lineBaudRate(state.lineIndex), state.card ? state.card->c_str() : "none");
    return text.data();
}

ConsoleResult runConsoleCommand(SimReader &reader, std::string_view line)
{
    const auto args = words(line);
    // A blank line gets a default result, not an error.
    if (args.empty())
        return {};
    std::optional<ConsoleResult> result;
    if (args.size() == 1)
        result = runBareCommand(reader, args[0]);
    else if (args.size() == 2)
        result = runValueCommand(reader, args[0], args[1]);
    // "plug 12345678" has two words, so it first reaches runValueCommand, which returns nullopt
    // for "plug"; only then is plug tried. "plug" alone fails the size test and falls to the
    // error.
    if (!result && args[0] == "plug" && args.size() >= 2 && args.size() <= 4)
        result = plug(reader, args);
    if (result)
        return std::move(*result);
    // At most 80 characters of the line are echoed back.
    return error("unknown command or arguments: " + std::string(line.substr(0, 80))
                 + " (try help)");
}

} // namespace kt::sim
