/*
 * Turns the kt4500ctl command line into a ParseResult: help text, the version, a usage error with
 * its message, or a run with a filled Invocation. parseArguments has splitArguments sort the
 * arguments into known options with their values and plain positionals, and takes the command from
 * the first positional. runOf then checks each option's OptionDef::only mask against that command,
 * applies it with applyOption, and checks the remaining positionals with applyArguments. The first
 * problem found ends the parse with a usage result; when the command is already known, that result
 * points to the command's own help. helpText assembles the help pages from shared blocks of text.
 */
#include "options.h"

#include "base/shown_text.h"
#include "line/line_settings.h"
#include "line/line_table.h"
#include "link/commands.h"
#include "text/text_table.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace kt::cli
{

namespace
{

struct CommandName {
    std::string_view name;
    Command command;
};

// Maps each command word to its Command. findCommand and commandName both search this table in
// order, so a word or a Command missing from it is neither recognised nor printable.
constexpr std::array<CommandName, 8> kCommandNames = {{
    {"ports", Command::Ports},
    {"scan", Command::Scan},
    {"set-id", Command::SetId},
    {"set-line-settings", Command::SetLineSettings},
    {"set-mode", Command::SetMode},
    {"preset", Command::Preset},
    {"read-cards", Command::ReadCards},
    {"provision", Command::Provision},
}};

struct PresetName {
    std::string_view name;
    ops::Preset preset;
};

// The words accepted by the preset command. applyPresetName copies these names into a parallel
// array, so a name's position there is its position here.
constexpr std::array<PresetName, 5> kPresetNames = {{
    {"factory", ops::Preset::FactoryW26},
    {"wiegand34", ops::Preset::Wiegand34},
    {"wiegand42", ops::Preset::Wiegand42},
    {"rs485-24", ops::Preset::RS485Wiegand},
    {"rs485-115200", ops::Preset::RS485Fast},
}};

// The position of a code here is the index applyOption uses into text::kLanguages, so "zh-TW" at
// position 2 selects kLanguages[2]. The two arrays must list the languages in the same order.
constexpr std::array<std::string_view, text::kLanguageCount> kLanguageCodes = {"en", "zh-CN",
                                                                               "zh-TW"};

// One bit per Command value, for OptionDef::only. A command whose underlying value is 3 gives 8.
// This needs every Command value to be below the width of unsigned.
constexpr unsigned bit(Command command)
{
    return 1u << static_cast<unsigned>(command);
}

// Which commands an option belongs to, one bit each; 0: every command.
struct OptionDef {
    std::string_view name;
    // An option that takes a value gets it from "=VALUE" within the same argument, or else from
    // the next argument.
    bool takesValue;
    // Tested in runOf against bit(command). For example, --count carries only the ReadCards bit,
    // so it is rejected with scan.
    unsigned only;
};

// The mode options are accepted both by set-mode and by provision, which also sets the output
// mode.
constexpr unsigned kModeCommands = bit(Command::SetMode) | bit(Command::Provision);

// The "--" entry is here only so that findOption accepts it; splitArguments then treats every
// argument after it as a positional. --help and --version only set flags in SplitArguments and
// never reach runOf's command check, so they are accepted with any command. -h and -v are
// rewritten to their long forms before lookup.
constexpr std::array<OptionDef, 20> kOptions = {{
    {"--json", false, 0},
    {"--bell", false, 0},
    {"--verbose", false, 0},
    {"--help", false, 0},
    {"--version", false, 0},
    {"--lang", true, 0},
    {"--port", true, 0},
    {"--line-settings", true, 0},
    {"--all-line-settings", false, bit(Command::Scan) | bit(Command::Provision)},
    {"--output", true, kModeCommands},
    {"--wiegand", true, kModeCommands},
    {"--rs485", true, kModeCommands},
    {"--count", true, bit(Command::ReadCards)},
    {"--seconds", true, bit(Command::ReadCards)},
    {"--every-poll", false, bit(Command::ReadCards)},
    {"--watch", false, bit(Command::Ports)},
    {"--ids", true, bit(Command::Provision)},
    {"--new-line-settings", true, bit(Command::Provision)},
    {"--report", true, bit(Command::Provision)},
    {"--", false, 0},
}};

// A linear search by exact name. splitArguments passes only the part before any '=', so "--port=5"
// looks up "--port". Returns null for an unknown name, which becomes an "unknown option" error.
const OptionDef *findOption(std::string_view name)
{
    for (const OptionDef &def : kOptions) {
        if (def.name == name)
            return &def;
    }
    return nullptr;
}

// An exact, case-sensitive match against the table; nullopt for any other word.
std::optional<Command> findCommand(std::string_view name)
{
    for (const CommandName &c : kCommandNames) {
        if (c.name == name)
            return c.command;
    }
    return std::nullopt;
}

} // namespace

// Returns an empty view for a Command that is not in kCommandNames.
std::string_view commandName(Command command)
{
    for (const CommandName &c : kCommandNames) {
        if (c.command == command)
            return c.name;
    }
    return {};
}

namespace
{

std::string_view nameOf(Command command)
{
    return commandName(command);
}

// The position of the first exact, case-sensitive match, or nullopt. For example, "zh-CN" in
// kLanguageCodes gives 1, and "ZH-CN" gives nothing.
template <std::size_t N>
std::optional<int> indexIn(const std::array<std::string_view, N> &words, std::string_view word)
{
    const auto at = std::find(words.begin(), words.end(), word);
    if (at == words.end())
        return std::nullopt;
    return static_cast<int>(at - words.begin());
}

// Joins the words with '|' for messages and help. kLanguageCodes gives "en|zh-CN|zh-TW".
template <std::size_t N> std::string alternatives(const std::array<std::string_view, N> &words)
{
    std::string all;
    for (std::string_view word : words)
        all.append(all.empty() ? "" : "|").append(word);
    return all;
}

// A whole decimal number within [low, high]; no sign, no blanks, no trailing characters.
std::optional<int> numberIn(std::string_view text, int low, int high)
{
    // from_chars for int accepts a leading '-', so the first character is checked for a digit
    // here. This rejects "-5", "+5" and " 5" before parsing starts.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value too large for int gives result_out_of_range, "12a" stops short of the end, and "100"
    // with a high of 99 is out of range; each of these yields nullopt.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// Seconds as a positive decimal number ("30", "0.5"), in milliseconds, at most a day.
std::optional<std::uint32_t> durationOf(std::string_view text)
{
    // Allowing only digits and dots keeps strtod away from signs, exponents, hex forms, "inf",
    // "nan" and leading blanks. The 32-character cap bounds the copy made below.
    if (text.empty() || text.size() > 32 || !std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= '0' && c <= '9') || c == '.';
        }))
        return std::nullopt;
    // strtod needs a NUL-terminated string, which a string_view does not guarantee.
    const std::string copy(text);
    char *end = nullptr;
    const double seconds = std::strtod(copy.c_str(), &end);
    // strtod stops at a second dot, so "1.2.3" fails the end check. A value of 0 or "0.0" fails
    // the seconds <= 0 test. The upper bound is compared in milliseconds against kMaxSecondsMs.
    if (end != copy.c_str() + copy.size() || !std::isfinite(seconds) || seconds <= 0
        || seconds * 1000.0 > kMaxSecondsMs)
        return std::nullopt;
    // Rounds to the nearest millisecond, but never below 1. "0.5" gives 500, and "0.0004" would
    // round to 0, so it becomes 1 instead.
    return static_cast<std::uint32_t>(std::max(1.0, std::round(seconds * 1000.0)));
}

// An argument in a message: a terminal shows it without obeying it, and only its start.
std::string shown(std::string_view argument)
{
    // Only the first 64 characters of an argument appear in a message, so a very long argument
    // cannot flood the terminal.
    constexpr std::size_t kShownCharacters = 64;
    return base::shownExcerpt(argument, kShownCharacters);
}

// Appended piece by piece: GCC 12 at -O3 sees an overlap in the literal-plus-string form.
std::string quoted(std::string_view argument)
{
    std::string text(1, '"');
    text += shown(argument);
    text += '"';
    return text;
}

// Produces a two-line text. For example, usage("x", Command::Scan) gives "kt4500ctl: x\nTry
// 'kt4500ctl scan --help'.", and with no command the hint reads "Try 'kt4500ctl --help'.". The
// first line alone is the error message.
ParseResult usage(std::string message, std::optional<Command> command = {})
{
    ParseResult result;
    result.kind = ParseResult::Kind::Usage;
    result.text = "kt4500ctl: " + message + "\nTry 'kt4500ctl "
                  + (command ? std::string(nameOf(*command)) + " " : std::string()) + "--help'.";
    return result;
}

struct GivenOption {
    const OptionDef *def;
    // A view into the caller's argument strings, empty for an option that takes no value.
    // Invocation fields that keep text, such as reportPath, copy it.
    std::string_view value;
};

// Shared by --line-settings and --new-line-settings, which both parse their value with
// lineSettingsIndexNamedBy.
constexpr std::string_view kLineSettingsWanted =
    "an index 0 to 11 or one of the line settings 4800,n,8,1 to 115200,e,8,1";

// Fills the invocation from one option; an error message when its value does not fit.
std::optional<std::string> applyOption(Invocation &inv, const GivenOption &given)
{
    const std::string_view name = given.def->name;
    const std::string_view value = given.value;
    // Builds, for example, `the value of --port must be a port number from 1 to 9999, not "abc"`,
    // with the given value cut and quoted.
    const auto bad = [&](std::string_view expected) {
        return std::optional<std::string>("the value of " + std::string(name) + " must be "
                                          + std::string(expected) + ", not " + quoted(value));
    };
    // Keeps a value that parsed, or says what was expected.
    const auto take = [&](auto &slot, const auto &parsed, std::string_view expected) {
        // A value that does not parse leaves the slot as it was. Options are applied in
        // command-line order, so a repeated option's last good value wins, as in "--port 3 --port
        // 5", which gives 5.
        if (parsed)
            slot = *parsed;
        return parsed ? std::nullopt : bad(expected);
    };
    if (name == "--json") {
        inv.json = true;
    } else if (name == "--bell") {
        inv.bell = true;
    } else if (name == "--verbose") {
        inv.verbose = true;
    } else if (name == "--all-line-settings") {
        inv.allLineSettings = true;
    } else if (name == "--lang") {
        const std::optional<int> language = indexIn(kLanguageCodes, value);
        if (!language)
            return bad(alternatives(kLanguageCodes));
        inv.language = text::kLanguages[static_cast<std::size_t>(*language)];
    } else if (name == "--port") {
        // Only 1 to 9999; numberIn rejects "0", "-3" and "COM5".
        return take(inv.port, numberIn(value, 1, 9999), "a port number from 1 to 9999");
    } else if (name == "--line-settings") {
        return take(inv.lineSettingsIndex, line::lineSettingsIndexNamedBy(value),
                    kLineSettingsWanted);
    } else if (name == "--output") {
        return take(inv.outputMode, indexIn(kOutputWords, value), alternatives(kOutputWords));
    } else if (name == "--wiegand") {
        return take(inv.wiegandFormat, indexIn(kWiegandWords, value), alternatives(kWiegandWords));
    } else if (name == "--rs485") {
        return take(inv.rs485Format, indexIn(kRS485Words, value), alternatives(kRS485Words));
    } else if (name == "--every-poll") {
        inv.everyPoll = true;
    } else if (name == "--watch") {
        inv.watch = true;
    } else if (name == "--ids") {
        // idRangeOf both parses the range and checks it, so "7-3" fails here with the message
        // below.
        return take(inv.ids, idRangeOf(value),
                    "a range of reader IDs FIRST-LAST within 1-99, FIRST not above LAST");
    } else if (name == "--new-line-settings") {
        return take(inv.provisionLineSettingsIndex, line::lineSettingsIndexNamedBy(value),
                    kLineSettingsWanted);
    } else if (name == "--report") {
        // Only an empty value, such as "--report=" or an empty next argument, is refused here. Any
        // other text is kept as a path without being checked.
        if (value.empty())
            return bad("the path of a file");
        inv.reportPath = std::string(value);
    } else if (name == "--count") {
        // A count of at least 1 and at most one billion.
        return take(inv.count, numberIn(value, 1, 1'000'000'000), "a number of cards from 1 up");
    } else if (name == "--seconds") {
        return take(inv.durationMs, durationOf(value),
                    "a number of seconds above 0, at most 86400");
    }
    // Reached for every flag, and for a valued option whose value was accepted. --help, --version
    // and "--" never get here, because splitArguments does not push them.
    return std::nullopt;
}

// Whether the command has n arguments of its own; what it lacks, or the first one too many.
std::optional<std::string> expectArguments(Command command,
                                           const std::vector<std::string_view> &arguments,
                                           std::size_t n, std::string_view what)
{
    // With too few arguments the message names the command and what it lacks. With too many it
    // quotes only the first surplus argument; for example, "scan foo bar" gives: unexpected
    // argument "foo".
    if (arguments.size() < n)
        return std::string(nameOf(command)) + " needs " + std::string(what);
    if (arguments.size() > n)
        return "unexpected argument " + quoted(arguments[n]);
    return std::nullopt;
}

// The command's one argument as parse reads it, kept in slot; or what is wrong. needs: what
// the command lacks without it; mustBe: what it must be.
template <typename T, typename Parse>
std::optional<std::string>
takeArgument(Command command, const std::vector<std::string_view> &arguments,
             std::string_view needs, std::string_view mustBe, T &slot, const Parse &parse)
{
    // Shared by the commands that take exactly one argument. The count is checked first, so a
    // missing argument reports needs, and one that does not parse reports mustBe followed by the
    // quoted text.
    if (auto error = expectArguments(command, arguments, 1, needs))
        return error;
    const auto parsed = parse(arguments[0]);
    if (!parsed)
        return std::string(mustBe) + ", not " + quoted(arguments[0]);
    slot = *parsed;
    return std::nullopt;
}

// preset NAME
std::optional<std::string> applyPresetName(Invocation &inv,
                                           const std::vector<std::string_view> &arguments)
{
    // The names are copied into a plain array of string_views, because indexIn takes such an
    // array. The index it finds is then used back into kPresetNames.
    std::array<std::string_view, kPresetNames.size()> names{};
    std::transform(kPresetNames.begin(), kPresetNames.end(), names.begin(),
                   [](const PresetName &p) { return p.name; });
    return takeArgument(inv.command, arguments, "the preset's name (" + alternatives(names) + ")",
                        "the preset must be one of " + alternatives(names), inv.preset,
                        [&](std::string_view name) -> std::optional<ops::Preset> {
                            const std::optional<int> at = indexIn(names, name);
                            if (!at)
                                return std::nullopt;
                            return kPresetNames[static_cast<std::size_t>(*at)].preset;
                        });
}

// The command's own arguments (after its name).
std::optional<std::string> applyArguments(Invocation &inv,
                                          const std::vector<std::string_view> &arguments)
{
    // Runs after every option has been applied, so --ids and the mode options count wherever they
    // stood on the line.
    switch (inv.command) {
    case Command::Ports:
    case Command::Scan:
    case Command::ReadCards:
        return expectArguments(inv.command, arguments, 0, "");
    case Command::Provision:
        if (auto error = expectArguments(inv.command, arguments, 0, ""))
            return error;
        if (!inv.ids)
            return std::string("provision needs --ids FIRST-LAST, the reader IDs to give");
        return std::nullopt;
    case Command::SetMode:
        if (auto error = expectArguments(inv.command, arguments, 0, ""))
            return error;
        // set-mode with none of the three mode options would send nothing new, so at least one is
        // required.
        if (!inv.outputMode && !inv.wiegandFormat && !inv.rs485Format)
            return std::string("set-mode needs at least one of --output, --wiegand, --rs485");
        return std::nullopt;
    case Command::SetId:
        return takeArgument(inv.command, arguments, "the reader ID N (1 to 99)",
                            "the reader ID must be a number from 1 to 99", inv.readerId,
                            [](std::string_view id) {
                                return numberIn(id, link::kMinReaderId, link::kMaxReaderId);
                            });
    case Command::SetLineSettings:
        return takeArgument(inv.command, arguments,
                            "the line settings, as an index 0 to 11 or their text",
                            "the line settings must be an index 0 to 11 or one of 4800,n,8,1 to "
                            "115200,e,8,1",
                            inv.newLineSettingsIndex, line::lineSettingsIndexNamedBy);
    case Command::Preset:
        return applyPresetName(inv, arguments);
    }
    // Reached only for a Command value that the switch above does not list.
    return std::nullopt;
}

// True for arguments such as "-5" and "-0.5". These go to the positionals, so "set-id -5" reports
// that the reader ID must be a number, not that "-5" is an unknown option.
bool looksLikeNumber(std::string_view arg)
{
    return arg.size() > 1 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
}

} // namespace

// "5" gives {5, 5} and "3-7" gives {3, 7}. "7-3" fails because first is above last. "-3" and "3-"
// fail because one side is empty. "3-4-5" fails because "4-5" is not a whole number.
std::optional<IdRange> idRangeOf(std::string_view text)
{
    const std::size_t dash = text.find('-');
    const std::optional<int> first =
        numberIn(text.substr(0, dash), link::kMinReaderId, link::kMaxReaderId);
    const std::optional<int> last =
        dash == std::string_view::npos
            ? first
            : numberIn(text.substr(dash + 1), link::kMinReaderId, link::kMaxReaderId);
    if (!first || !last || *first > *last)
        return std::nullopt;
    return IdRange{*first, *last};
}

namespace
{

// The command line taken apart: the options with their values, and the other arguments.
struct SplitArguments {
    std::vector<GivenOption> options;
    std::vector<std::string_view> positionals;
    bool help = false;
    bool version = false;
};

// Takes the arguments apart; what is wrong with the first option that does not parse.
std::optional<std::string> splitArguments(std::span<const std::string_view> args,
                                          SplitArguments &split)
{
    bool onlyPositionals = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // Arguments after "--", empty arguments, a lone "-", anything not starting with '-', and
        // negative-looking numbers are all kept as positionals.
        if (onlyPositionals || arg.empty() || arg[0] != '-' || arg == "-" || looksLikeNumber(arg)) {
            split.positionals.push_back(arg);
            continue;
        }
        // Only the exact short forms are rewritten. Any other single-dash argument, such as "-x",
        // fails the lookup below as an unknown option.
        if (arg == "-h")
            arg = "--help";
        else if (arg == "-v")
            arg = "--verbose";
        // The name is everything before the first '=', so "--report=a=b" looks up "--report" with
        // the value "a=b".
        const std::size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        const OptionDef *def = findOption(name);
        if (def == nullptr)
            return "unknown option " + shown(name);
        if (name == "--") {
            onlyPositionals = true;
            continue;
        }
        std::string_view value;
        if (equals != std::string_view::npos) {
            if (!def->takesValue)
                return std::string(name) + " takes no value";
            value = arg.substr(equals + 1);
        } else if (def->takesValue) {
            // A valued option as the last argument is an error.
            if (i + 1 >= args.size())
                return std::string(name) + " needs a value";
            // The next argument is taken as the value even when it starts with '-'. For example,
            // "--port -3" gives "-3", which numberIn then rejects.
            value = args[++i];
        }
        // --help and --version set flags rather than entering the option list. parseArguments
        // decides on them only after the command word is known.
        if (name == "--help")
            split.help = true;
        else if (name == "--version")
            split.version = true;
        else
            split.options.push_back({def, value});
    }
    return std::nullopt;
}

ParseResult helpResult(std::optional<Command> command)
{
    ParseResult result;
    result.kind = ParseResult::Kind::Help;
    result.text = helpText(command);
    return result;
}

// "help [COMMAND]": the help text of the program, or of that command.
ParseResult helpCommand(const std::vector<std::string_view> &positionals)
{
    // positionals[0] is "help" itself, so more than two entries means more than one command was
    // named.
    if (positionals.size() > 2)
        return usage("help takes at most one command");
    std::optional<Command> command;
    // "help help" asks for the help text itself, which says what help does.
    if (positionals.size() == 2 && positionals[1] != "help") {
        command = findCommand(positionals[1]);
        if (!command)
            return usage("unknown command " + quoted(positionals[1]));
    }
    return helpResult(command);
}

// The run of the command: its options and arguments checked against it.
ParseResult runOf(Command command, const SplitArguments &split)
{
    ParseResult result;
    result.kind = ParseResult::Kind::Run;
    Invocation &inv = result.invocation;
    inv.command = command;
    for (const GivenOption &given : split.options) {
        // An option limited to other commands is refused with the command's help hint. For
        // example, "scan --watch" gives "--watch does not go with scan".
        if (given.def->only != 0 && (given.def->only & bit(command)) == 0)
            return usage(std::string(given.def->name) + " does not go with "
                             + std::string(nameOf(command)),
                         command);
        if (auto error = applyOption(inv, given))
            return usage(*error, command);
    }
    // Drops the command word, which parseArguments found as the first positional; the rest are the
    // command's own arguments.
    const std::vector<std::string_view> arguments(split.positionals.begin() + 1,
                                                  split.positionals.end());
    if (auto error = applyArguments(inv, arguments))
        return usage(*error, command);
    return result;
}

} // namespace

// Checks come in a fixed order. A malformed option fails first. Then a leading "help" word is
// handled, then an unknown command word. Only after that do --help (program or command help) and
// --version apply, and finally a missing command. So "scan --help" gives the scan page, and "bogus
// --help" is a usage error.
ParseResult parseArguments(std::span<const std::string_view> args)
{
    SplitArguments split;
    if (auto error = splitArguments(args, split))
        return usage(*error);
    std::optional<Command> command;
    if (!split.positionals.empty()) {
        if (split.positionals.front() == "help")
            return helpCommand(split.positionals);
        command = findCommand(split.positionals.front());
        if (!command)
            return usage("unknown command " + quoted(split.positionals.front()));
    }
    if (split.help)
        return helpResult(command);
    if (split.version) {
        ParseResult result;
        result.kind = ParseResult::Kind::Version;
        return result;
    }
    if (!command)
        return usage("no command given");
    return runOf(*command, split);
}

// With no command, the overview is followed by the common options, the --version line, the note on
// reading the reader first, and the exit statuses. A command's page gets the common options and
// the exit statuses. The read-first note is added for every command except ports, scan and
// provision, and provision gets an extra paragraph on its own statuses.
std::string helpText(std::optional<Command> command)
{
    static constexpr std::string_view kCommonOptions = R"(
Options of every command:
  --port N               use port COM<N> for this run instead of the stored port
  --line-settings L      use the line settings L for this run (an index 0 to 11 or its
                         text, 4800,n,8,1 to 115200,e,8,1) instead of the stored ones
  --lang en|zh-CN|zh-TW  the texts in this language (default: the stored language)
  --json                 one JSON object per line for every outcome and card
  --bell                 ring the terminal bell where the window beeps
  -v, --verbose          also show the serial layer's log lines on standard error
  -h, --help             this text
)";
    static constexpr std::string_view kReadFirst = R"(
The reader is read first as a scan reads it, on the stored port (or --port) with the stored
line settings (or --line-settings) only: no other port and no other line settings are tried,
and nothing is saved. If no reader answers there, nothing is sent and the exit status is 1;
'kt4500ctl scan' finds the reader and stores where it is.
)";
    static constexpr std::string_view kExitStatus = R"(
Exit status: 0 success, 1 the reader failed or was not found (or standard output could not
be written), 2 usage error, 3 the port could not be opened, 4 the scan found the reader but
could not save its port and line settings, 5 provision found every ID of its range given
before it started, 130 interrupted before the operation ended.
)";

    std::string text;
    if (!command) {
        text = R"(Usage: kt4500ctl [OPTIONS] COMMAND [ARGUMENTS]

Sets up a TALVO KT4500 card reader over its serial line, with the operations, the link and
the stored settings of the kt4500-config window. The outcome of every command is the text the
window shows for it, on standard output.

Commands:
  ports                        the serial ports COM1 to COM16 and whether they can be opened
  scan                         find the reader and store its port and line settings
  set-id N                     give the reader the ID N (1 to 99)
  set-line-settings L          give the reader the line settings L (0 to 11, or the text)
  set-mode [--output wiegand|rs485] [--wiegand 26|34|42] [--rs485 24|32|40]
                               set the reader's output mode
  preset NAME                  factory, wiegand34, wiegand42, rs485-24 or rs485-115200
  read-cards [--count N] [--seconds S] [--every-poll]
                               show the cards presented until Ctrl-C
  provision --ids FIRST-LAST [--output ...] [--new-line-settings L] [--report FILE]
                               set up one reader after the other, each with the next ID
  help [COMMAND]               this text, or a command's
)";
        text += kCommonOptions;
        text += "  --version              the program's version\n";
        text += kReadFirst;
        text += kExitStatus;
        return text;
    }
    switch (*command) {
    case Command::Ports:
        text = R"(Usage: kt4500ctl ports [--port N] [--watch] [--json]

Lists the ports COM1 to COM16 (and higher numbers pinned in the port folder), each with its
device and whether it is present, busy (held by another program), not permitted (the user
is not in the dialout group), unusable (the entry is not a serial port) or absent. Each port
is opened and closed again with nothing sent and nothing changed on it. With --port, only
that port. Ctrl-C ends the listing at the port it is at, status 130.
  --watch    after the listing, one line for each serial device plugged in or pulled out,
             until Ctrl-C (status 130)
)";
        break;
    case Command::Scan:
        text = R"(Usage: kt4500ctl scan [--all-line-settings] [OPTIONS]

The window's "Scan Reader": tries the stored port first, then ports 1 to 16 with the stored
line settings (with --all-line-settings: with each of the 12 line settings), stores and saves
where the reader answered, and reads its serial number, version, ID and output mode.
With --port N, only port N is tried, and no other port is stored. A reader that answers at
the first try, at the stored or given line settings, leaves the stored settings as they are
(standard error says so where they differ); one that answers only in the search after it
(with --all-line-settings, at each line setting) is stored with port N and the line settings
it answered at. The search sends nothing to a port the kernel's console is on or that
another program has open without a lock: it says so on standard error and goes on. Every
port is left with the settings it had.

  --all-line-settings    try every line setting on each port (the window's lock box cleared)
)";
        break;
    case Command::SetId:
        text = R"(Usage: kt4500ctl set-id N [OPTIONS]

The window's "Set Reader ID": gives the reader the ID N, 1 to 99.
)";
        break;
    case Command::SetLineSettings:
        text = R"(Usage: kt4500ctl set-line-settings INDEX|TEXT [OPTIONS]

The window's "Set Reader Baud Rate": gives the reader new line settings, an index of the list
or its text:
   0 4800,n,8,1    1 4800,e,8,1    2 9600,n,8,1     3 9600,e,8,1
   4 19200,n,8,1   5 19200,e,8,1   6 38400,n,8,1    7 38400,e,8,1
   8 57600,n,8,1   9 57600,e,8,1  10 115200,n,8,1  11 115200,e,8,1
As in the window, the stored settings keep the line settings the last scan found: later runs
reach the reader with --line-settings, or after 'kt4500ctl scan --all-line-settings'.
)";
        break;
    case Command::SetMode:
        text = R"(Usage: kt4500ctl set-mode [--output wiegand|rs485] [--wiegand 26|34|42]
                          [--rs485 24|32|40] [OPTIONS]

The window's "Set Reader Wiegand/RS485 Mode": the output, the Wiegand format and the RS485
format, all three sent together. What is not given stays as the reader reported it.
)";
        break;
    case Command::Preset:
        text = R"(Usage: kt4500ctl preset NAME [OPTIONS]

One of the window's quick settings; each gives the reader ID 01 as well:
  factory        Wiegand 26, 19200,e,8,1 (the factory default)
  wiegand34      Wiegand 34, 19200,e,8,1
  wiegand42      Wiegand 42, 19200,e,8,1
  rs485-24       RS485 24, 19200,e,8,1
  rs485-115200   RS485 32, 115200,e,8,1
As in the window, the stored line settings do not change.
)";
        break;
    case Command::ReadCards:
        text = R"(Usage: kt4500ctl read-cards [--count N] [--seconds S] [--every-poll] [OPTIONS]

The window's "Read Card": polls the reader and prints each card when it is presented (the
first reply with its number after one without it, or another number), until:
  --count N      N cards have been presented (no poll after the Nth); status 0
  --seconds S    S seconds have passed (the window's "Cancel Read Card": the poll in
                 progress is finished, then the port is closed); status 0
  --every-poll   print the card at every poll that reports one (--count counts those)
or until the reader stops answering (status 1). Ctrl-C, SIGTERM and SIGHUP end it at once,
wherever it is: the poll in progress stops, no other is sent, the port is closed; status 130.
)";
        break;
    case Command::Provision:
        text = R"(Usage: kt4500ctl provision --ids FIRST-LAST [--output wiegand|rs485]
                          [--wiegand 26|34|42] [--rs485 24|32|40] [--new-line-settings L]
                          [--report FILE] [--all-line-settings] [OPTIONS]

Sets up a box of readers on the bench, one after the other, on the stored port (or --port):
plug in a reader, wait for its beep (or the line on standard output), unplug it, plug in the
next. For each reader it
  1. waits until a reader answers, asking about three times a second at the stored line
     settings (or --line-settings; with --all-line-settings at each of the 12 in turn);
  2. reads it as a scan does: serial number, version, ID and output mode;
  3. if that serial number was set up before (an ok row of this run or of the report),
     says "already set up as ID N" and changes nothing (where the reader now says another
     ID than its row, the row is "failed: id changed since report");
  4. writes a "pending" row with the ID about to be given to the report (on the disk before
     anything is sent), gives it the next ID of the range (sent to that serial number only),
     then the output mode if --output, --wiegand or --rs485 is given (what is not given
     stays as the reader's own), then the line settings L of --new-line-settings, last; a
     set-ID not acknowledged (lost, late, interrupted) is followed by an identity query,
     and the reader holds the ID unless it says it kept its own;
  5. reads it back: the serial number must be the same ("failed: reader changed"), the ID
     and the mode must read as set;
  6. prints one line (one JSON object with --json), beeps, and appends a row to the report;
  7. waits until the reader is gone (two answers missed in a row, or another serial number
     answering), then goes on with the next.
It ends when every ID of the range has been given. An ID is used up by a reader that ended
ok, and by one that took it and then failed: that reader holds it, no other is given it, and
it is given the same ID again when it comes back. After a failure before the ID was taken
the next reader gets the same ID. IDs that the report already gives to a reader, or that a
reader of it holds, are not given again. The report is locked for the run (a second run on it ends
with status 2), must be a regular file or a new one, and must start with its header; a row
that is not whole is left out, and IDs are compared as numbers, so a report saved again by a
spreadsheet works. Killed at any moment (a crash, kill -9, a power cut), a run leaves every
ID it may have given held in the report. Without --report the run remembers nothing after it
ends. With --json it ends with {"event":"outcome","command":"provision","end":...,"status":...}
on every path.

  --ids FIRST-LAST       the reader IDs to give, in order, within 1-99 ("5" gives one)
  --new-line-settings L  the line settings each reader is given last, as an index or text
  --report FILE          append one CSV row a reader to FILE (created with its header):
                         time,port,serial,version,id_before,id_after,mode_before,mode_after,
                         line_settings,outcome; outcome is ok, already, failed: STEP,
                         interrupted or pending
  --all-line-settings    look for each reader at each of the 12 line settings
)";
        break;
    }
    text += kCommonOptions;
    // These three commands locate the reader or list ports themselves, so the note about reading
    // only the stored port is left off their pages.
    if (*command != Command::Ports && *command != Command::Scan && *command != Command::Provision)
        text += kReadFirst;
    text += kExitStatus;
    if (*command == Command::Provision)
        text +=
            "For provision: 0 every ID given and no reader failed, 1 a reader failed (or the "
            "report\ncould not be written), 2 also when the report cannot be read or written at "
            "the start\n(nothing is sent then), 5 every ID of the range was given before the "
            "run (nothing\nis sent).\n";
    return text;
}

} // namespace kt::cli
