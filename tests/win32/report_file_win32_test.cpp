// The site report's file on Windows: the same bytes as on Linux, one run at a time, nothing
// but a file, and the time with its real offset from UTC.

#include "report/report.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <windows.h>

namespace
{

namespace fs = std::filesystem;
using namespace kt::report;

std::string bytesOf(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ReportFile, AppendsWholeRowsOneRunAtATimeToARegularFileOnly)
{
    const fs::path folder =
        fs::temp_directory_path() / ("kt-report-" + std::to_string(::GetCurrentProcessId()));
    fs::remove_all(folder);
    ASSERT_TRUE(fs::create_directories(folder));
    // A name beyond the ANSI code page reaches the file as the UTF-8 of the command line.
    const std::string path = (folder / "site-\xE7\xAB\x99.csv").string();
    ReportRow row{"t", 3, "AAAAAAAA", "03.20-01", "01", "05", "001", "101", "19200,e,8,1", "ok"};
    {
        Report report;
        ReportResult opened = report.open(path);
        ASSERT_TRUE(opened) << opened.problem;
        ASSERT_TRUE(report.append(row));

        // Another run is refused while this one holds the report, with the message of Linux.
        Report other;
        opened = other.open(path);
        EXPECT_FALSE(opened);
        EXPECT_NE(opened.problem.find(path + " is in use by another program: one run at a time"),
                  std::string::npos)
            << opened.problem;

        // An editor's save (a new file renamed over the report) and a removal are refused
        // while the run holds it: the rows stay where the run read them.
        const fs::path edited = folder / "edited.csv";
        std::ofstream(edited) << kReportHeader << "\n";
        std::error_code failed;
        fs::rename(edited, fs::u8path(path), failed);
        EXPECT_TRUE(failed);
        EXPECT_FALSE(fs::remove(fs::u8path(path), failed));
        EXPECT_TRUE(report.stillNamesOpenedFile());

        row.serial = "BBBBBBBB";
        row.idAfter = "06";
        ASSERT_TRUE(report.append(row));
    }
    // LF only, as on Linux: no CR is added on the way to the disk.
    const std::string first = "t,COM3,AAAAAAAA,03.20-01,01,05,001,101,\"19200,e,8,1\",ok\n";
    const std::string second = "t,COM3,BBBBBBBB,03.20-01,01,06,001,101,\"19200,e,8,1\",ok\n";
    EXPECT_EQ(bytesOf(fs::u8path(path)), std::string(kReportHeader) + "\n" + first + second);

    // A later run reads the rows and appends after them, not over them.
    {
        Report again;
        const ReportResult opened = again.open(path);
        ASSERT_TRUE(opened) << opened.problem;
        EXPECT_EQ(again.finished(), (std::map<std::string, int>{{"AAAAAAAA", 5}, {"BBBBBBBB", 6}}));
        row.serial = "CCCCCCCC";
        row.idAfter = "07";
        ASSERT_TRUE(again.append(row));
    }
    const std::string third = "t,COM3,CCCCCCCC,03.20-01,01,07,001,101,\"19200,e,8,1\",ok\n";
    EXPECT_EQ(bytesOf(fs::u8path(path)),
              std::string(kReportHeader) + "\n" + first + second + third);

    // Nothing that could block or stream without end is read as a report.
    const struct {
        std::string path;
        std::string error;
    } refused[] = {
        {folder.string(), " is a folder"},
        {"NUL", "NUL is a device"},
        {"\\\\.\\pipe\\kt-report-none", "\\\\.\\pipe\\kt-report-none"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.path);
        Report report;
        const ReportResult opened = report.open(r.path);
        EXPECT_FALSE(opened);
        EXPECT_NE(opened.problem.find(r.error), std::string::npos) << opened.problem;
    }
    fs::remove_all(folder);
}

TEST(ReportFile, TheTimeCarriesItsOffsetFromUtc)
{
    // 2026-07-01 12:00:00 UTC, in summer where the zone has one; the local time less the
    // offset is that instant again.
    const std::time_t when = 1782907200;
    const std::string iso = isoTime(when);
    ASSERT_EQ(iso.size(), 25u) << iso;
    EXPECT_EQ(iso[10], 'T');
    EXPECT_EQ(iso[22], ':') << "the offset as +HH:MM";
    std::tm local{};
    ASSERT_EQ(std::sscanf(iso.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &local.tm_year, &local.tm_mon,
                          &local.tm_mday, &local.tm_hour, &local.tm_min, &local.tm_sec),
              6)
        << iso;
    const int sign = iso[19] == '-' ? -1 : 1;
    const int offsetMinutes =
        sign * (std::stoi(iso.substr(20, 2)) * 60 + std::stoi(iso.substr(23, 2)));
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    local.tm_min -= offsetMinutes;
    EXPECT_EQ(::_mkgmtime(&local), when) << iso;
}

} // namespace
