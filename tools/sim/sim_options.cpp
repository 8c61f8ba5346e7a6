/*
 * Parses kt4500-sim's command line into ProgramOptions. Arguments are taken as name and value
 * pairs, each checked against the range the usage text gives and stored over any earlier value of
 * the same option. The result is nullopt to go on and run, 0 after printing the usage, or
 * kExitUsage after one error line on standard error.
 */
#include "sim_options.h"

#include "base/shown_text.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <string_view>

namespace kt::sim
{

namespace
{

// The characters of an option shown in a usage message.
constexpr std::size_t kShownOption = 40;

// Printed unchanged to standard output by --help.
constexpr std::string_view kUsage = R"usage(Usage: kt4500-sim --link PATH [options]

A KT4500 reader on a pseudo-terminal. The terminal's device is linked at PATH (for
example $KT4500_PORT_DIR/COM3); an existing link there is replaced, and the link is
removed at exit (also on SIGTERM, SIGINT and SIGHUP). Once the link is in place, standard
output says "ready PATH". The reader answers frames with a right checksum, and only while
the baud rate the client set on the line equals that of its own line settings (a
pseudo-terminal does not carry parity, so parity is not judged).

Options:
  --link PATH        where to link the terminal's device (required)
  --serial 8CHARS    serial number, 8 printable characters (default 12345678)
  --id N             reader ID, 1..99 (default 1)
  --version 8CHARS   firmware version, 8 printable characters (default 03.20-01)
  --mode DIGITS3     output mode 0..1 (Wiegand, RS485), Wiegand format 0..2 (26, 34, 42),
                     RS485 format 0..2 (24, 32, 40) (default 001)
  --line INDEX       line settings 0..11, from 4800,n,8,1 to 115200,e,8,1
                     (default 5, 19200,e,8,1)
  --log FILE         write the log to FILE (emptied first) instead of standard error
  --seed N           seed of the random damage that "corrupt" does (default: random)
  --help             this text

Standard input, one command a line, each answered by one line on standard output
("ok ...", "error: ...", or what it shows). The end of the input does not stop the
simulator.
  card XXXXXXXX      present a card, 8 hexadecimal characters
  nocard             take the card away
  silent on|off      hear nothing, answer nothing, change nothing
  delay MS           send each reply MS milliseconds after its frame (0..60000); a
                     client that changes its baud rate meanwhile does not get it
  badsum on|off      wrong checksum characters in the replies
  lowersum on|off    checksum characters in lower case (one without letters is unchanged)
  stray on|off       one 0xFF byte before each reply
  idlen N            the identity reply N bytes long, 4..64 (0: the normal 16)
  badfields on|off   '?' in the reader ID field and in the three mode digits
  corrupt PERCENT    damage this share of the replies at random (one bit flipped, one
                     byte lost, or the reply cut short)
  keepid on|off      acknowledge a new reader ID but keep the old one
  unplug             take the reader away: nothing on the line answers until "plug"
  plug SERIAL [ID [LINE]]
                     plug in another reader with that serial number (8 printable
                     characters, no blank), ID (default 1) and line settings index
                     (default 5), no faults and no card, as from its box
  hangup             close the pseudo-terminal and remove the link, as an unplugged
                     converter does; the simulator runs on until quit
  state              show the reader ID, mode digits, line settings and card
  help               list the commands
  quit               stop

Replies, LF first and CR last (the checksum is two characters before the CR):
  A00B   "B", ID (2 digits), ",", serial number (8)           16 bytes
  A00V   "VER:", version (8)                                  16 bytes
  A00A   "MODE", output mode, Wiegand and RS485 digits        11 bytes
  A00F   "CARD:", card number (8)                             17 bytes
         "CARD:" alone without a card                          9 bytes
         Every card query switches the output mode to RS485.
  A00A + 3 digits, A00C + serial number + ID (01..99), A00E + 0..9, A or B:
         "OK" (6 bytes). A00C is taken only with the reader's own serial number. A new
         line setting takes effect once its "OK" has been sent.
  Anything else, and a frame with a wrong checksum, gets no reply.

Log: one line each, milliseconds since start first: "rx" for the bytes heard (or why
they were ignored), "tx" for each reply sent, in hex and as text; then state changes
("id 07", "mode 101", "line 11 (115200 baud)", "card 00BC614E") and the commands read.

Exit status: 0 stopped by "quit" or by SIGTERM, SIGINT or SIGHUP, 1 the pseudo-terminal,
the link or the log could not be made (or waiting for input failed), 2 usage error.
)usage";

// Signed parsing: "-3" is read and then rejected by min, "3x" fails the end check, and a number
// past int's range fails in from_chars.
std::optional<int> integer(std::string_view text, int min, int max)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<int> parseOptions(int argc, char **argv, ProgramOptions &options)
{
    // Prints the reason and returns the usage status, so every failure stops the parse at once.
    auto fail = [](const std::string &why) {
        std::fprintf(stderr, "kt4500-sim: %s (see --help)\n", why.c_str());
        return std::optional<int>(kExitUsage);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        // Honoured only where a name is expected: in "--link --help" it is taken as the link path.
        if (name == "--help" || name == "-h") {
            std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
            return 0;
        }
        // A name with nothing after it ends up here, a known option as much as an unknown one; the
        // name is shown cut to kShownOption characters.
        if (i + 1 >= argc)
            return fail(base::shownExcerpt(name, kShownOption) + " needs a value or is unknown");
        // The value is consumed here, so the loop's ++i moves on to the next name.
        const std::string_view value = argv[++i];
        if (name == "--link") {
            // Taken as given; only an empty link is refused, after the loop.
            options.link = value;
        } else if (name == "--serial") {
            if (!isValidSerialNumber(value))
                return fail("--serial takes 8 printable characters");
            options.state.serialNumber = value;
        } else if (name == "--id") {
            const auto id = integer(value, 1, 99);
            if (!id)
                return fail("--id takes 1..99");
            options.state.readerId = *id;
        } else if (name == "--version") {
            // A version is held to the serial-number rule: 8 printable characters.
            if (!isValidSerialNumber(value))
                return fail("--version takes 8 printable characters");
            options.state.version = value;
        } else if (name == "--mode") {
            if (!isValidMode(value))
                return fail("--mode takes 3 digits: 0..1, 0..2, 0..2");
            options.state.mode = value;
        } else if (name == "--line") {
            // The highest index is one below kLineSettingsCount.
            const auto line = integer(value, 0, kLineSettingsCount - 1);
            if (!line)
                return fail("--line takes 0..11");
            options.state.lineIndex = *line;
        } else if (name == "--log") {
            options.logPath = value;
        } else if (name == "--seed") {
            // Limited to int's range, so the stored seed never exceeds INT_MAX.
            const auto seed = integer(value, 0, std::numeric_limits<int>::max());
            if (!seed)
                return fail("--seed takes a number");
            options.seed = static_cast<std::uint32_t>(*seed);
        } else {
            // Reached only after the unknown name's value has been consumed, so "--foo" takes the
            // word after it along with it.
            return fail("unknown option " + base::shownExcerpt(name, kShownOption));
        }
    }
    // Checked after the loop, so --link may come anywhere; "--link ''" fails here as well.
    if (options.link.empty())
        return fail("--link PATH is required");
    // nullopt: the options are complete and the simulator should start.
    return std::nullopt;
}

} // namespace kt::sim
