// The command line: what each argument list asks for, and what it refuses.
#include "cli/options.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using kt::cli::Command;
using kt::cli::Invocation;
using kt::cli::ParseResult;
using Kind = ParseResult::Kind;

// The views point into the strings of args, which stays alive for the whole call.
ParseResult parse(const std::vector<std::string> &args)
{
    const std::vector<std::string_view> views(args.begin(), args.end());
    return kt::cli::parseArguments(views);
}

// Only a label for SCOPED_TRACE, with each argument followed by a space.
std::string joined(const std::vector<std::string> &args)
{
    std::string all;
    for (const std::string &a : args)
        all += a + " ";
    return all;
}

TEST(ParseArguments, ReadsEveryCommandWithItsArguments)
{
    using I = const Invocation &;
    const struct {
        std::vector<std::string> args;
        std::function<void(I)> check;
    } cases[] = {
        {{"ports"}, [](I i) { EXPECT_EQ(i.command, Command::Ports); }},
        {{"scan"}, [](I i) { EXPECT_FALSE(i.allLineSettings); }},
        {{"scan", "--all-line-settings"}, [](I i) { EXPECT_TRUE(i.allLineSettings); }},
        {{"set-id", "07"}, [](I i) { EXPECT_EQ(i.readerId, 7); }},
        {{"set-line-settings", "11"}, [](I i) { EXPECT_EQ(i.newLineSettingsIndex, 11); }},
        {{"set-line-settings", "9600,E,8,1"}, [](I i) { EXPECT_EQ(i.newLineSettingsIndex, 3); }},
        {{"set-mode", "--output", "rs485"},
         [](I i) {
             EXPECT_EQ(i.outputMode, 1);
             EXPECT_FALSE(i.wiegandFormat || i.rs485Format) << "the others stay as reported";
         }},
        {{"set-mode", "--wiegand=42", "--rs485", "24"},
         [](I i) {
             // A format is stored as its position in the list the refusals name, 26|34|42 or
             // 24|32|40, so --wiegand=42 gives 2 and --rs485 24 gives 0. Because the members are
             // optional, a set 0 is still told apart from one left unset.
             EXPECT_EQ(i.wiegandFormat, 2);
             EXPECT_EQ(i.rs485Format, 0);
         }},
        {{"preset", "factory"}, [](I i) { EXPECT_EQ(i.preset, kt::ops::Preset::FactoryW26); }},
        {{"preset", "rs485-115200"}, [](I i) { EXPECT_EQ(i.preset, kt::ops::Preset::RS485Fast); }},
        {{"read-cards", "--count", "3", "--seconds", "0.5"},
         [](I i) {
             EXPECT_EQ(i.count, 3);
             // --seconds takes a decimal, so 0.5 becomes 500 ms.
             EXPECT_EQ(i.durationMs, 500u);
         }},
        {{"provision", "--ids", "5-40", "--wiegand", "34", "--new-line-settings", "115200,e,8,1",
          "--report", "site.csv", "--all-line-settings"},
         [](I i) {
             // --ids FIRST-LAST gives a range. A single number, as in --ids=7, sets last to that
             // number.
             EXPECT_EQ(i.ids->first, 5);
             EXPECT_EQ(i.ids->last, 40);
             EXPECT_EQ(i.wiegandFormat, 1);
             EXPECT_FALSE(i.outputMode || i.rs485Format);
             EXPECT_EQ(i.provisionLineSettingsIndex, 11);
             EXPECT_EQ(i.reportPath, "site.csv");
             EXPECT_TRUE(i.allLineSettings);
         }},
        {{"provision", "--ids=7"}, [](I i) { EXPECT_EQ(i.ids->last, 7); }},
        // Options of every command go before or after it.
        {{"--json", "--port", "12", "scan", "--lang", "zh-TW", "--line-settings", "115200,e,8,1"},
         [](I i) {
             EXPECT_TRUE(i.json);
             EXPECT_EQ(i.port, 12);
             EXPECT_EQ(i.language, kt::text::Language::ChineseBIG5);
             EXPECT_EQ(i.lineSettingsIndex, 11);
         }},
        {{"set-id", "5", "--bell", "-v", "--port=3"},
         [](I i) {
             // -v is the short verbose flag, and --port=3 is the joined form of --port 3.
             EXPECT_TRUE(i.bell && i.verbose);
             EXPECT_EQ(i.port, 3);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(joined(c.args));
        const ParseResult result = parse(c.args);
        // A refused list prints its message and ends the test before its check runs.
        ASSERT_EQ(result.kind, Kind::Run) << result.text;
        c.check(result.invocation);
    }
}

TEST(ParseArguments, RefusesWhatDoesNotFitWithAReason)
{
    // Each refusal is a usage error that names its reason. The cases cover misspelt commands and
    // unknown options, values out of range (set-id 0 and -1 alike, with -1 not taken for an
    // option), formats not in their list, 1e3 and 86401 for --seconds, options that belong to
    // other commands, and --ids values that are empty, reversed, missing LAST or outside 1-99.
    const struct {
        std::vector<std::string> args;
        const char *reason;
    } cases[] = {
        {{}, "no command"},
        {{"sacn"}, "unknown command \"sacn\""},
        {{"scan", "--fast"}, "unknown option --fast"},
        {{"scan", "extra"}, "unexpected argument \"extra\""},
        {{"set-id", "0"}, "from 1 to 99"},
        {{"set-id", "-1"}, "from 1 to 99"},
        {{"set-id", "7", "8"}, "unexpected argument \"8\""},
        {{"set-line-settings", "12"}, "index 0 to 11"},
        {{"set-mode"}, "at least one of"},
        {{"set-mode", "--wiegand", "37"}, "26|34|42"},
        {{"preset", "wiegand26"}, "factory|wiegand34"},
        {{"read-cards", "--count", "0"}, "--count"},
        {{"read-cards", "--seconds", "1e3"}, "--seconds"},
        {{"read-cards", "--seconds", "86401"}, "--seconds"},
        {{"scan", "--count", "2"}, "--count does not go with scan"},
        {{"set-id", "3", "--all-line-settings"}, "--all-line-settings does not go with set-id"},
        {{"scan", "--json=yes"}, "--json takes no value"},
        {{"provision"}, "needs --ids"},
        {{"provision", "--ids", "9-3"}, "FIRST not above LAST"},
        {{"provision", "--ids", "0-3"}, "within 1-99"},
        {{"provision", "--ids", "90-100"}, "within 1-99"},
        {{"provision", "--ids", ""}, "within 1-99"},
        {{"provision", "--ids", "3-"}, "within 1-99"},
        {{"provision", "--ids", "1-3", "--rs485", "30"}, "24|32|40"},
        {{"provision", "--ids", "1-3", "--new-line-settings", "12"}, "index 0 to 11"},
        {{"set-id", "3", "--report", "r.csv"}, "--report does not go with set-id"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(joined(c.args));
        const ParseResult result = parse(c.args);
        EXPECT_EQ(result.kind, Kind::Usage);
        EXPECT_NE(result.text.find(c.reason), std::string::npos) << result.text;
        EXPECT_NE(result.text.find("--help"), std::string::npos) << "points to the help";
    }
    // An argument echoed in the message steers no terminal and is not printed whole.
    const std::string hostile = "\x1b]2;owned\x07" + std::string(120000, 'x');
    // The long argument, an escape byte followed by more than 120000 bytes, is put in each place a
    // message can echo: the command, an extra argument, an option value, a command's value and an
    // unknown option.
    for (const std::vector<std::string> &args : {std::vector<std::string>{hostile},
                                                 {"scan", hostile},
                                                 {"scan", "--port", hostile},
                                                 {"set-id", hostile},
                                                 {"preset", hostile},
                                                 {"scan", "-" + hostile}}) {
        const ParseResult result = parse(args);
        EXPECT_EQ(result.kind, Kind::Usage);
        // The echoed text loses the escape byte and is cut short, under 400 bytes in all, while
        // its opening, which holds owned, still shows.
        EXPECT_EQ(result.text.find('\x1b'), std::string::npos) << result.text.substr(0, 80);
        EXPECT_LT(result.text.size(), 400u);
        EXPECT_NE(result.text.find("owned"), std::string::npos) << "the start is shown";
    }
}

TEST(ParseArguments, EveryCommandHasItsHelp)
{
    for (const char *command : {"ports", "scan", "set-id", "set-line-settings", "set-mode",
                                "preset", "read-cards", "provision"}) {
        SCOPED_TRACE(command);
        for (const ParseResult &result : {parse({command, "--help"}), parse({"help", command})}) {
            ASSERT_EQ(result.kind, Kind::Help);
            // rfind at position 0 checks only for a prefix, so the text must start with the usage
            // line.
            EXPECT_EQ(result.text.rfind("Usage: kt4500ctl " + std::string(command), 0), 0u);
            EXPECT_NE(result.text.find("3 the port"), std::string::npos) << "the exit status";
        }
    }
    // Help wins over a value that would be refused, so -h is honoured before --output is checked.
    EXPECT_EQ(parse({"set-mode", "-h", "--output", "bogus"}).kind, Kind::Help);
    const ParseResult helpOfHelp = parse({"help", "help"});
    ASSERT_EQ(helpOfHelp.kind, Kind::Help);
    // help help gives the general help, the same text as --help alone.
    EXPECT_EQ(helpOfHelp.text, parse({"--help"}).text);
}

} // namespace
