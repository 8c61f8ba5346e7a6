/*
 * Tests how a COM number becomes a POSIX device path and how a device path becomes a UUCP lock
 * file name. portDevicePath is tried against temporary port and etc directories holding symlinks
 * and a plain file, then falls back to a fixed table.
 */
#include "link/posix/port_names.h"
#include "temp_dir.h"

#include <climits>
#include <fstream>
#include <gtest/gtest.h>
#include <utility>

using namespace kt::link;
using kt::test::TempDir;

namespace
{
void makeEntry(const std::filesystem::path &path, const std::string &target)
{
    // create_symlink does not need the target to exist, which the COM20 case relies on.
    std::filesystem::create_symlink(target, path);
}
} // namespace

TEST(PortDevicePath, FollowsPortDirThenEtcThenTable)
{
    TempDir portDir;
    TempDir etcDir;
    makeEntry(portDir.path() / "COM3", "/dev/pts/7");
    makeEntry(portDir.path() / "COM20", "/nowhere/unplugged"); // a dangling link still counts
    makeEntry(etcDir.path() / "COM5", "/dev/serial/by-id/usb-converter");
    // A regular file also counts as an entry.
    std::ofstream(etcDir.path() / "COM14").put('x');
    const std::string pd = portDir.str();
    const std::string ed = etcDir.str();

    // With a port directory given, only its entries count and etc is skipped. Otherwise etc, then
    // the table: 1–4 give ttyS0–3, 5–12 ttyUSB0–7, 13–16 ttyACM0–3. Anything else gives none, and
    // a missing etc directory falls through to the table.
    const struct {
        int number;
        std::string portDir;
        std::string etcDir;
        std::optional<std::string> expected;
    } cases[] = {
        {3, pd, ed, pd + "/COM3"},
        {3, pd + "/", ed, pd + "/COM3"},
        {20, pd, ed, pd + "/COM20"},
        {1, pd, ed, std::nullopt}, // with the variable set, only its entries exist
        {5, pd, ed, std::nullopt},
        {5, "", ed, ed + "/COM5"},
        {14, "", ed, ed + "/COM14"},
        {1, "", ed, "/dev/ttyS0"},
        {4, "", ed, "/dev/ttyS3"},
        {5, "", "", "/dev/ttyUSB0"},
        {12, "", ed, "/dev/ttyUSB7"},
        {13, "", ed, "/dev/ttyACM0"},
        {16, "", ed, "/dev/ttyACM3"},
        {17, "", ed, std::nullopt},
        {0, "", ed, std::nullopt},
        {-1, "", ed, std::nullopt},
        {INT_MIN, "", ed, std::nullopt},
        {INT_MAX, "", ed, std::nullopt},
        {0, pd, ed, std::nullopt},
        {3, "", ed + "/missing", "/dev/ttyS2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + " dir=" + c.portDir + " etc=" + c.etcDir);
        EXPECT_EQ(portDevicePath(c.number, c.portDir, c.etcDir), c.expected);
    }
}

TEST(UucpLockName, NamesTheDeviceBelowDev)
{
    // The name is "LCK.." plus the path below /dev with slashes made underscores. Elsewhere only
    // the last component is used, and a bare name is kept as it is.
    const std::pair<const char *, const char *> cases[] = {
        {"/dev/ttyUSB0", "LCK..ttyUSB0"},
        {"/dev/pts/3", "LCK..pts_3"},
        {"/dev/serial/by-id/usb-x", "LCK..serial_by-id_usb-x"},
        {"/tmp/ports/COM3", "LCK..COM3"},
        {"ttyS0", "LCK..ttyS0"},
    };
    for (const auto &[path, name] : cases)
        EXPECT_EQ(uucpLockName(path), name) << path;
}
