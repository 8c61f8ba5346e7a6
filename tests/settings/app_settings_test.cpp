/*
 * Checks how settings are read from and written to a registry-export file through RegFileStore.
 * loadSettings maps the stored values onto AppSettings and a language, while saveLanguage and
 * saveLinkSettings each write only their own values. Every test works in a fresh TempDir. describe
 * flattens a load into one pipe-joined string, so each expected outcome fits in a single literal.
 */
#include "line/line_table.h"
#include "settings/app_settings.h"
#include "settings/posix/reg_file_store.h"
#include "settings/reg_format.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

using namespace kt::settings;
using kt::test::readFile;
using kt::test::TempDir;
using kt::test::writeFile;

namespace
{

// kHead is the smallest file that holds the settings key: the header line, a blank line and the
// key line, with LF ends. kDefaults is what describe gives when that key is present but holds no
// usable values.
const std::string kKey(reg::kSettingsKey);
const std::string kHead = "REGEDIT4\n\n[" + kKey + "]\n";
const std::string kDefaults = "0|19200,e,8,1|5|English|0";

// Joins the port number, line-settings text, line index, language name and the language enum as an
// int, in that order, with "|" between them. "0||0||0" is therefore all-zero numbers and empty
// texts.
std::string describe(const LoadedSettings &l)
{
    const auto &s = l.settings;
    return std::to_string(s.portNumber) + "|" + s.lineSettingsText.text() + "|"
           + std::to_string(s.lineSettingsIndex) + "|" + s.languageName + "|"
           + std::to_string(static_cast<int>(l.language));
}

TEST(LoadSettings, FollowsTheStoredValues)
{
    // Each case pairs the file content, or no file, with the describe string the load must give. A
    // missing file and a file without the key both give the start-up values, while an empty key
    // gives kDefaults. LanguageFlag gives enum 1 or 2 only on an exact, case-sensitive match, yet
    // the name is kept as stored. Value names match whatever their case, CRLF ends and unpadded
    // dwords are read, hex(2) and hex(4) forms are accepted, and dword ffffffff reads as -1.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "0||0||0"}, // no file: the start-up values
        {"REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\TALVO]\n", "0||0||0"},
        {kHead, kDefaults},
        {kHead + "\"LanguageFlag\"=\"ChineseBIG5\"\n", "0|19200,e,8,1|5|ChineseBIG5|2"},
        {kHead + "\"LanguageFlag\"=\"ChineseGB\"\n", "0|19200,e,8,1|5|ChineseGB|1"},
        {kHead + "\"LanguageFlag\"=\"chinesegb\"\n", "0|19200,e,8,1|5|chinesegb|0"},
        {kHead + "\"LanguageFlag\"=\"ChineseGB \"\n", "0|19200,e,8,1|5|ChineseGB |0"},
        {"REGEDIT4\r\n[" + kKey
             + "]\r\n\"scancommno\"=dword:00000003\r\n\"ScanBaudRate\"=\"9600,n,8,1\"\r\n"
               "\"ScanBaudRateNo\"=dword:2\r\n\"LanguageFlag\"=\"\"\r\n",
         "3|9600,n,8,1|2||0"},
        {kHead + "\"ScanBaudRate\"=hex(2):25,58,25,00\n\"ScanCommNo\"=hex(4):07,00,00,00\n",
         "7|%X%|5|English|0"},
        {kHead + "\"ScanCommNo\"=dword:ffffffff\n\"ScanBaudRateNo\"=dword:80000000\n",
         "-1|19200,e,8,1|-2147483648|English|0"},
        // A value of another type anywhere: all four defaults.
        {kHead
             + "\"ScanCommNo\"=dword:3\n\"ScanBaudRate\"=\"9600,n,8,1\"\n"
               "\"ScanBaudRateNo\"=\"2\"\n\"LanguageFlag\"=\"ChineseGB\"\n",
         kDefaults},
        {kHead + "\"ScanCommNo\"=\"3\"\n\"LanguageFlag\"=\"ChineseGB\"\n", kDefaults},
        {kHead + "\"ScanCommNo\"=dword:3\n\"LanguageFlag\"=dword:1\n", kDefaults},
        {kHead + "\"ScanCommNo\"=dword:3\n\"ScanBaudRate\"=hex:39,00\n", kDefaults},
        {kHead + "\"ScanCommNo\"=dword:3x\n\"ScanBaudRateNo\"=dword:2\n", kDefaults},
        // The converter kept beside the port is no one of the four: of another type, it alone
        // is passed over.
        {kHead + "\"ScanCommNo\"=dword:3\n\"ScanCommDevice\"=dword:1\n",
         "3|19200,e,8,1|5|English|0"},
        // Lines without a value name are skipped: here "LanguageFlag" is missing.
        {kHead + std::string("\0\xFF\x01junk\n", 8) + "\"ScanCommNo\"=dword:3\n\"LanguageFl",
         "3|19200,e,8,1|5|English|0"},
    };
    // Each case gets its own folder, so no file carries over from one case to the next.
    for (const auto &[file, expected] : cases) {
        SCOPED_TRACE(file.value_or("no file"));
        TempDir dir;
        const auto path = dir.file("ReaderConfig.reg");
        if (file)
            writeFile(path, *file);
        RegFileStore store(path);
        EXPECT_EQ(describe(loadSettings(store)), expected);
        // Loading only reads: a missing file stays missing, and an existing one keeps every byte.
        EXPECT_EQ(std::filesystem::exists(path), file.has_value()) << "loading created a file";
        EXPECT_EQ(readFile(path), file.value_or("")) << "loading changed the file";
    }
}

TEST(SaveSettings, LanguageSaveWithNoFileCreatesTheKeyWithOnlyLanguageFlag)
{
    TempDir dir;
    // The file sits two folders down, and those folders do not exist yet, so the save has to make
    // them.
    const auto path = dir.file("new/folder/ReaderConfig.reg");
    RegFileStore store(path);
    saveLanguage(store, AppSettings{3, "9600,n,8,1", 2, "ChineseBIG5"});
    // Only LanguageFlag is written; the port, line and index passed in are left out, and a new
    // file uses LF ends.
    EXPECT_EQ(readFile(path), kHead + "\"LanguageFlag\"=\"ChineseBIG5\"\n");
}

TEST(SaveSettings, LinkSaveKeepsTheRestByteForByte)
{
    TempDir dir;
    const auto path = dir.file("ReaderConfig.reg");
    // The CRLF ends, the comment line and the blank line of the head must all survive the save.
    const std::string head =
        "REGEDIT4\r\n; by hand\r\n\r\n[" + kKey + "]\r\n\"LanguageFlag\"=\"ChineseGB\"\r\n";
    // A subkey follows the key, so new values have to go in before it rather than at the end of
    // the file.
    const std::string tail = "\r\n[" + kKey + "\\Sub]\r\n\"x\"=\"y\"\r\n";
    writeFile(path, head + "\"ScanBaudRateNo\"=\"5\"\r\n\"Extra\"=hex:00,01\r\n" + tail);
    RegFileStore store(path);
    // The string-typed ScanBaudRateNo makes this first load fall back to kDefaults.
    ASSERT_EQ(describe(loadSettings(store)), kDefaults);

    // saveLinkSettings does not write the language name, which is why it is "ignored".
    saveLinkSettings(store, AppSettings{3, "9600,n,8,1", 2, "ignored"});
    // ScanBaudRateNo is rewritten where it stood, now as a padded dword, and Extra keeps its
    // place. The two missing values are appended at the end of the key with CRLF ends.
    EXPECT_EQ(readFile(path), head
                                  + "\"ScanBaudRateNo\"=dword:00000002\r\n\"Extra\"=hex:00,01\r\n"
                                    "\"ScanCommNo\"=dword:00000003\r\n"
                                    "\"ScanBaudRate\"=\"9600,n,8,1\"\r\n"
                                  + tail);
    // The reload reads ChineseGB from the untouched LanguageFlag, so the language enum is 1.
    EXPECT_EQ(describe(loadSettings(store)), "3|9600,n,8,1|2|ChineseGB|1");
}

TEST(SaveSettings, ALineSettingIsSetAndSavedAsOneRow)
{
    TempDir dir;
    RegFileStore store(dir.file("ReaderConfig.reg"));
    // For every row of the line table, setLineSettings sets both the text and the index from that
    // row, replacing the "%X%" and 7 the settings began with.
    for (int index = 0; index < static_cast<int>(kt::line::kLineSettings.size()); ++index) {
        AppSettings set{4, "%X%", 7, "English"};
        set.setLineSettings(index);
        // All saves go to one file, and each overwrites the previous row's values.
        ASSERT_TRUE(saveLinkSettings(store, set));
        const std::string row(kt::line::kLineSettings[static_cast<std::size_t>(index)].text);
        EXPECT_EQ(describe(loadSettings(store)),
                  "4|" + row + "|" + std::to_string(index) + "|English|0");
    }
    // An index that names no row leaves the pair as it was, however odd the stored text.
    AppSettings kept{4, "%X%", 7, "English"};
    // -1 and the table size lie just outside the valid range, one on each side.
    for (int index : {-1, static_cast<int>(kt::line::kLineSettings.size())})
        kept.setLineSettings(index);
    // Checked through describe directly, with no store in between.
    EXPECT_EQ(describe(LoadedSettings{kept}), "4|%X%|7|English|0");
}

TEST(SaveSettings, AnyTextAndNumberReadBackAsSaved)
{
    TempDir dir;
    RegFileStore store(dir.file("ReaderConfig.reg"));
    // A line break in a text must not become a line of its own in the file.
    const AppSettings odd{-7, "19200,e,8,1\n\"ScanCommNo\"=dword:00000063", 2147483647, "x\"\\",
                          "usb;product=\"]\n[x"};
    // Together the two saves write all five fields; the fifth, portDevice, is not shown by
    // describe and is compared on its own below.
    saveLinkSettings(store, odd);
    saveLanguage(store, odd);
    const LoadedSettings loaded = loadSettings(store);
    // The stored language name matches no known language, so the expected enum is English.
    EXPECT_EQ(describe(loaded), describe(LoadedSettings{odd, kt::text::Language::English}));
    EXPECT_EQ(loaded.settings.portDevice, odd.portDevice);
}

} // namespace
