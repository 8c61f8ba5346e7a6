/*
 * Exercises RegFileStore directly on files it must refuse, on saves cut short, and on several
 * processes at once. spawn runs a lambda in a forked child with standard error sent to /dev/null,
 * and exitCode collects its result. This lets a save be size-limited, killed or run as another
 * user without touching the test process. snapshot records every entry of a folder, so a test can
 * show that refused or failed calls changed nothing. isUnbrokenRun checks the values that
 * concurrent savers leave behind.
 */
#include "base/posix/child_process.h"
#include "settings/posix/reg_file_store.h"
#include "settings/reg_format.h"
#include "temp_dir.h"

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kt::settings;
using kt::test::readFile;
using kt::test::TempDir;
using kt::test::writeFile;

namespace
{

// kValid is a minimal file the store accepts, with one dword under the settings key; kLanguage is
// the single value that most saves below write.
const std::string kValid = "REGEDIT4\n\n[" + std::string(kt::settings::reg::kSettingsKey)
                           + "]\n\"ScanCommNo\"=dword:00000003\n";
const std::vector<std::pair<std::string, Value>> kLanguage = {
    {"LanguageFlag", Value::ofString("ChineseGB")}};

pid_t spawn(const std::function<int()> &fn)
{
    const pid_t pid = ::fork();
    // In the child, the store's messages are discarded, and fn's return value becomes the exit
    // code through _exit, which skips the copied process's destructors and atexit handlers.
    if (pid == 0) {
        ::dup2(::open("/dev/null", O_WRONLY), STDERR_FILENO);
        ::_exit(fn());
    }
    // The parent gets the child's pid, or -1 if fork failed.
    return pid;
}

// The child's exit code, or 128 + the signal that ended it.
int exitCode(pid_t pid)
{
    // Blocks until the child ends; exitStatusOf turns the raw wait status into the value described
    // above.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return kt::base::exitStatusOf(status);
}

// Every entry of the folder but the saves' lock files, which stay once made: its kind, and a
// regular file's size and first 4 KiB.
std::map<std::string, std::string> snapshot(const std::string &folder)
{
    // Each value holds the mode, the size and a 4096-byte head that is zero-filled past the file's
    // end, or all zero for a non-regular entry, so any change yields a different string.
    std::map<std::string, std::string> out;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".lock")
            continue;
        // lstat rather than stat, so a link is recorded as the link itself and not as its target.
        struct stat info;
        ::lstat(entry.path().c_str(), &info);
        std::string head(4096, '\0');
        if (S_ISREG(info.st_mode)) // opening a FIFO would block
            std::ifstream(entry.path(), std::ios::binary).read(head.data(), 4096);
        out[entry.path().filename()] =
            std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " + head;
    }
    return out;
}

TEST(RegFileStore, LoadCreatesNothing)
{
    TempDir dir;
    // The missing a and b folders must not be created by a load.
    EXPECT_FALSE(RegFileStore(dir.file("a/b/ReaderConfig.reg")).load());
    EXPECT_TRUE(snapshot(dir.path()).empty());
}

TEST(RegFileStore, RefusedFilesAreNeitherUsedNorReplaced)
{
    TempDir dir;
    writeFile(dir.file("valid.reg"), kValid);
    std::filesystem::create_symlink("valid.reg", dir.file("link.reg"));
    std::filesystem::create_symlink("nowhere", dir.file("dangling.reg"));
    std::filesystem::create_directory(dir.file("folder.reg"));
    ::mkfifo(dir.file("fifo.reg").c_str(), 0666);
    // huge.reg is resized to 50 MiB (50 << 20), and over.reg is padded with newlines to one byte
    // past kMaxFileSize; each is valid text that is refused on size alone.
    writeFile(dir.file("huge.reg"), kValid);
    std::filesystem::resize_file(dir.file("huge.reg"), 50u << 20);
    writeFile(dir.file("over.reg"),
              kValid + std::string(RegFileStore::kMaxFileSize + 1 - kValid.size(), '\n'));
    // notes.reg has a line before the REGEDIT4 header.
    writeFile(dir.file("notes.reg"), "notes\n" + kValid);
    const auto before = snapshot(dir.path());
    // The last path lies under the regular file valid.reg; link.reg points at the valid file and
    // is still refused.
    for (const char *name : {"link.reg", "dangling.reg", "folder.reg", "fifo.reg", "huge.reg",
                             "over.reg", "notes.reg", "valid.reg/under.reg"}) {
        SCOPED_TRACE(name);
        RegFileStore store(dir.file(name));
        EXPECT_FALSE(store.load());
        // Each refused path must also fail on save, without writing through the entry or replacing
        // it.
        EXPECT_FALSE(store.save(kLanguage));
    }
    // The whole folder, compared entry by entry, must be exactly as before.
    EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(RegFileStore, InterruptedSaveLeavesTheOldFileWhole)
{
    TempDir dir;
    const auto path = dir.file("ReaderConfig.reg");
    // The old file is far larger than 4096 bytes, so the size limit set below can only be hit
    // while the new copy is being written.
    const auto original = kValid + "; " + std::string(65536, 'c') + "\n";
    writeFile(path, original);
    ::chmod(path.c_str(), 0640);
    RegFileStore store(path);
    // The new file outgrows the size limit half-way: the write fails, or the signal kills.
    const auto saveWithSizeLimit = [&](bool isKilled) {
        return exitCode(spawn([&] {
            const rlimit limit{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, isKilled ? SIG_DFL : SIG_IGN);
            return store.save(kLanguage) ? 1 : 0;
        }));
    };
    // A failed write gives false, keeps the old file and leaves no new file in the folder.
    EXPECT_EQ(saveWithSizeLimit(false), 0);
    EXPECT_EQ(readFile(path), original);
    EXPECT_EQ(snapshot(dir.path()).size(), 1u);

    // 128 + SIGXFSZ is how exitCode reports the killed child.
    EXPECT_EQ(saveWithSizeLimit(true), 128 + SIGXFSZ);
    EXPECT_EQ(readFile(path), original);
    EXPECT_EQ(snapshot(dir.path()).size(), 2u) << "the killed save's file is left behind";

    // A normal save in the test process succeeds, and the folder is back to one entry apart from
    // lock files.
    ASSERT_TRUE(store.save(kLanguage));
    EXPECT_EQ(snapshot(dir.path()).size(), 1u);
    EXPECT_EQ(store.load()->at("LanguageFlag").text, "ChineseGB");
    struct stat info;
    ::stat(path.c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// Root ignores permission bits, so the store runs as "nobody" there. The folder's mode plays
// no part: a file in a read-only folder is saved in place.
TEST(RegFileStore, WithoutFullAccessLoadFindsNoKeyAndSaveDoesNothing)
{
    // Each case gives the file's mode, the folder's mode and whether the store may use the file.
    // Only write access to the file decides, and without it even the load reports nothing.
    const std::tuple<mode_t, mode_t, bool> cases[] = {
        {0444, 0555, false}, {0666, 0555, true}, {0444, 0777, false}, {0666, 0777, true}};
    for (const auto &[fileMode, folderMode, isUsable] : cases) {
        SCOPED_TRACE(std::to_string(fileMode) + " in " + std::to_string(folderMode));
        TempDir dir;
        ::chmod(dir.path().c_str(), 0755);
        std::filesystem::create_directory(dir.file("shared"));
        const auto path = dir.file("shared/ReaderConfig.reg");
        writeFile(path, kValid);
        ::chmod(path.c_str(), fileMode);
        ::chmod(dir.file("shared").c_str(), folderMode);
        // The result bits are 1 for a load that returned values and 2 for a successful save; 99
        // means dropping root failed.
        const int result = exitCode(spawn([&] {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                return 99;
            RegFileStore store(path);
            return (store.load() ? 1 : 0) | (store.save(kLanguage) ? 2 : 0);
        }));
        EXPECT_EQ(result, isUsable ? 3 : 0);
        // The file changes only in the cases where it was usable.
        EXPECT_EQ(readFile(path) == kValid, !isUsable);
        ::chmod(dir.file("shared").c_str(), 0755);
    }
}

// An in-place save (the folder takes no new file) that cannot finish writing puts the old
// bytes back; one killed half-way leaves a file that loads as damaged, untouched by the load,
// until the next save rewrites it.
TEST(RegFileStore, InterruptedInPlaceSaveLoadsAsDamagedUntilTheNextSave)
{
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    std::filesystem::create_directory(dir.file("shared"));
    const auto path = dir.file("shared/ReaderConfig.reg");
    writeFile(path, kValid);
    ::chmod(path.c_str(), 0666);
    ::chmod(dir.file("shared").c_str(), 0555);
    const auto asNobody = [&](const std::function<int()> &fn) {
        return exitCode(spawn([&] {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                return 99;
            return fn();
        }));
    };
    // The new content outgrows the size limit half-way: the write fails, or the signal kills.
    const auto saveWithSizeLimit = [&](bool isKilled) {
        return asNobody([&] {
            const rlimit limit{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, isKilled ? SIG_DFL : SIG_IGN);
            RegFileStore store(path);
            // 8192 bytes of text cannot fit under the 4096-byte limit.
            return store.save({{"LanguageFlag", Value::ofString(std::string(8192, 'x'))}}) ? 1 : 0;
        });
    };
    EXPECT_EQ(saveWithSizeLimit(false), 0);
    EXPECT_EQ(readFile(path), kValid) << "the old content is put back";

    EXPECT_EQ(saveWithSizeLimit(true), 128 + SIGXFSZ);
    const std::string left = readFile(path);
    // Killed part-way, the file keeps exactly the 4096 bytes written before the signal.
    ASSERT_EQ(left.size(), 4096u) << "the file is there, cut at the limit";
    EXPECT_FALSE(RegFileStore(path).load()) << "half of a save is not taken as stored values";
    // Loading the cut file leaves it as it is.
    EXPECT_EQ(readFile(path), left);

    // A later in-place save as the same user succeeds. The checks after it expect ScanCommNo 3
    // from the old content beside the new LanguageFlag, and no other file in the folder.
    EXPECT_EQ(asNobody([&] { return RegFileStore(path).save(kLanguage) ? 1 : 0; }), 1);
    const auto values = RegFileStore(path).load();
    ASSERT_TRUE(values);
    EXPECT_EQ(values->at("LanguageFlag").text, "ChineseGB");
    EXPECT_EQ(values->at("ScanCommNo").dword, 3u);
    EXPECT_EQ(snapshot(dir.file("shared")).size(), 1u);
    ::chmod(dir.file("shared").c_str(), 0755);
}

// Each saver's values "A0", "A1", ... form an unbroken run from 0 while it saves them in
// order; a lost read-modify-write would leave a hole.
bool isUnbrokenRun(const KeyValues &values, char saver, int atLeast)
{
    // run counts the keys saver+"0", saver+"1", and so on until one is missing; total counts every
    // key that starts with the saver's letter. The two match only when there is no gap: A0, A1, A3
    // gives run 2 and total 3, so false. atLeast then sets a minimum length.
    int run = 0;
    while (values.count(saver + std::to_string(run)))
        ++run;
    int total = 0;
    for (const auto &kv : values)
        total += kv.first[0] == saver;
    return run == total && run >= atLeast;
}

TEST(RegFileStore, ConcurrentSaversKeepEachOthersValues)
{
    constexpr int kSaves = 60;
    TempDir dir;
    const auto path = dir.file("ReaderConfig.reg");
    const auto done = dir.file("done");
    std::vector<pid_t> savers;
    // Two child processes each save their own 60 keys one at a time, and each save carries only
    // its newest key. The other keys survive only if every save keeps the file's current content.
    for (char saver : {'A', 'B'}) {
        savers.push_back(spawn([&] {
            RegFileStore store(path);
            for (int i = 0; i < kSaves; ++i) {
                if (!store.save({{saver + std::to_string(i), Value::ofDword(1)}}))
                    return 1;
            }
            return 0;
        }));
    }
    // Every load between the saves sees one whole version.
    const pid_t reader = spawn([&] {
        RegFileStore store(path);
        // The reader loads until the "done" file appears, skipping rounds until the first save
        // creates the file; a failed load or a gap in either run ends it with 1.
        while (::access(done.c_str(), F_OK) != 0) {
            if (::access(path.c_str(), F_OK) != 0)
                continue;
            const auto values = store.load();
            if (!values || !isUnbrokenRun(*values, 'A', 0) || !isUnbrokenRun(*values, 'B', 0))
                return 1;
        }
        return 0;
    });
    for (pid_t pid : savers)
        EXPECT_EQ(exitCode(pid), 0);
    // done is written only after both savers have exited, so the reader runs through all of their
    // saves.
    writeFile(done, "");
    EXPECT_EQ(exitCode(reader), 0) << "a load saw a broken file";

    const auto values = RegFileStore(path).load();
    ASSERT_TRUE(values);
    // With both savers finished, every key of both must be there.
    EXPECT_TRUE(isUnbrokenRun(*values, 'A', kSaves));
    EXPECT_TRUE(isUnbrokenRun(*values, 'B', kSaves));
}

} // namespace
