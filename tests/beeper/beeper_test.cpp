// The beeper against ALSA's file plugin: the tone is captured as raw samples in a temporary
// folder, so no sound hardware is needed and nothing is heard.

#include "beeper/beeper.h"
#include "temp_dir.h"

#include <QString>
#include <QtGlobal>

#include <alsa/asoundlib.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Frames per second that the tests use for every conversion between time and samples: 300 ms is
// 14400 frames, 20 ms is 960 and 0.5 ms is 24.
constexpr int kRate = 48000;

// A beep as the operations ask for it.
struct Tone {
    // Both fields go to beep() unchanged, including the zero, negative and too-high values that
    // the second test uses.
    int frequencyHz;
    int durationMs;

    // Label for SCOPED_TRACE, so a failure inside a loop names its tone, for example "1000 Hz for
    // 300 ms".
    std::string name() const
    {
        return std::to_string(frequencyHz) + " Hz for " + std::to_string(durationMs) + " ms";
    }
};

// Filled by recordMessage while the fixture's handler is installed. It is global because a Qt
// message handler is a plain function and cannot carry the fixture with it.
std::vector<std::string> g_beeperWarnings;

// Keeps only warnings whose category is exactly "kt4500.beeper". Every other message is dropped,
// not passed on. The null check comes first because a string_view cannot be built from a null
// category.
void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && context.category
        && std::string_view(context.category) == "kt4500.beeper") {
        g_beeperWarnings.push_back(message.toStdString());
    }
}

// A temporary HOME whose .asoundrc decides what ALSA's "default" PCM is. ALSA reads its
// configuration once and keeps it, so the cached one is dropped for every new folder.
class BeeperTest : public ::testing::Test
{
protected:
    // The old values are saved before anything is overwritten, so TearDown can restore them.
    // ALSA_CONFIG_PATH is unset and XDG_CONFIG_HOME points inside the temporary folder, so the
    // .asoundrc written there is the configuration that counts. The message handler is installed
    // last, and the previous one is kept for TearDown.
    void SetUp() override
    {
        // A failed ASSERT here ends the test before it can touch the real HOME.
        ASSERT_FALSE(m_homeDir.path().empty());
        m_home = m_homeDir.path();
        m_capture = m_home / "capture.raw";
        saveEnv("HOME");
        saveEnv("XDG_CONFIG_HOME");
        saveEnv("ALSA_CONFIG_PATH");
        setenv("HOME", m_home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_home / ".config").c_str(), 1);
        unsetenv("ALSA_CONFIG_PATH");
        g_beeperWarnings.clear();
        m_previousHandler = qInstallMessageHandler(recordMessage);
    }

    // Undoes SetUp in reverse order. It then drops ALSA's cached configuration, so the next test
    // does not start with this test's .asoundrc still in effect.
    void TearDown() override
    {
        qInstallMessageHandler(m_previousHandler);
        // A saved nullopt means the variable was unset before, so it is unset again instead of
        // being set to an empty string.
        for (const auto &[name, value] : m_savedEnv) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        snd_config_update_free_global();
    }

    void useAsoundrc(const std::string &text)
    {
        // The temporary stream is flushed and closed at the end of this statement, before the
        // cached configuration is dropped and reread.
        std::ofstream(m_home / ".asoundrc") << text;
        snd_config_update_free_global();
    }

    void useCaptureDevice()
    {
        // The default PCM becomes the file plugin in front of the "null" PCM: samples are written
        // raw to capture.raw and nothing reaches a device. With truncate false an existing file is
        // not overwritten, so a second file shows up in captureFiles instead.
        useAsoundrc("pcm.!default { type file slave.pcm \"null\" file \"" + m_capture.string()
                    + "\" format \"raw\" truncate false }\n");
    }

    // Beeps and returns how long the call took.
    milliseconds timedBeep(kt::beeper::Beeper &beeper, Tone tone)
    {
        // steady_clock, so a wall-clock change cannot shorten the measured time.
        const auto start = std::chrono::steady_clock::now();
        beeper.beep(tone.frequencyHz, tone.durationMs);
        return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    }

    // Every capture file the plugin wrote (it adds a number when the name is taken).
    std::vector<fs::path> captureFiles() const
    {
        std::vector<fs::path> files;
        for (const auto &entry : fs::directory_iterator(m_home)) {
            // A prefix match, so the numbered names the plugin adds are counted too.
            if (entry.path().filename().string().starts_with("capture.raw")) {
                files.push_back(entry.path());
            }
        }
        return files;
    }

    // Expects exactly one capture per beep and decodes it as signed 16-bit little-endian. For
    // example, the bytes 0x00 0xFF become -256. All files are deleted afterwards, so the next tone
    // starts from an empty folder.
    std::vector<std::int16_t> takeCapture()
    {
        const auto files = captureFiles();
        EXPECT_EQ(files.size(), 1u);
        if (files.empty()) {
            return {};
        }
        std::ifstream in(files.front(), std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
        // Halving drops a trailing odd byte.
        std::vector<std::int16_t> samples(bytes.size() / 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto lo = static_cast<std::uint8_t>(bytes[2 * i]);
            const auto hi = static_cast<std::uint8_t>(bytes[2 * i + 1]);
            samples[i] = static_cast<std::int16_t>(lo | (hi << 8)); // S16_LE
        }
        // Every file is removed, not just the first one, so a stray second capture does not carry
        // over into the next tone's count.
        for (const auto &file : files) {
            fs::remove(file);
        }
        return samples;
    }

private:
    void saveEnv(const char *name)
    {
        const char *value = std::getenv(name);
        // nullopt records "unset", which is different from set but empty.
        m_savedEnv.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    const kt::test::TempDir m_homeDir{"kt-beeper"};
    fs::path m_home;
    fs::path m_capture;
    // Name and previous value, in the order they were saved.
    std::vector<std::pair<std::string, std::optional<std::string>>> m_savedEnv;
    QtMessageHandler m_previousHandler = nullptr;
};

// Largest absolute sample in [from, to), with `to` clipped to the sample count. An empty range
// gives 0. Working in int keeps -32768 representable as 32768.
int peakOf(const std::vector<std::int16_t> &samples, std::size_t from, std::size_t to)
{
    int peak = 0;
    for (std::size_t i = from; i < to && i < samples.size(); ++i) {
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    }
    return peak;
}

// Frequency from the sign changes between the fades: two per period.
double measuredFrequency(const std::vector<std::int16_t> &samples)
{
    // 960 frames are skipped at each end, so the fades do not distort the count.
    const std::size_t margin = kRate / 50; // 20 ms, past the fades
    // With too few samples there is no span left between the margins, and 0 Hz is reported.
    if (samples.size() <= 2 * margin + 1) {
        return 0.0;
    }
    int crossings = 0;
    // Counts sign changes from frame 961 to size-961. For example, 1000 Hz for 300 ms gives 14400
    // frames, a span of 12479 frames (about 0.26 s) and about 520 crossings, which works out to
    // 1000 Hz.
    for (std::size_t i = margin + 1; i < samples.size() - margin; ++i) {
        if ((samples[i - 1] < 0) != (samples[i] < 0)) {
            ++crossings;
        }
    }
    const double seconds = static_cast<double>(samples.size() - 2 * margin - 1) / kRate;
    return crossings / 2.0 / seconds;
}

// Each tone is played on one beeper and checked for its duration, sample count, frequency,
// loudness and fades.
TEST_F(BeeperTest, ToneHasTheAskedFrequencyAndLength)
{
    useCaptureDevice();
    const auto beeper = kt::beeper::makeSystemBeeper();
    for (const Tone tone : {Tone{1000, 300}, Tone{300, 300}, Tone{1000, 120}, Tone{2400, 500}}) {
        SCOPED_TRACE(tone.name());
        const auto took = timedBeep(*beeper, tone);
        // The file plugin takes the samples at once; the beeper still lasts as long as the tone.
        EXPECT_GE(took.count(), tone.durationMs - 20);

        const auto samples = takeCapture();
        // For example, 300 ms gives 14400 frames. The tolerance allows 5 ms, which is 240 frames.
        const double expectedFrames = tone.durationMs * kRate / 1000.0;
        EXPECT_NEAR(static_cast<double>(samples.size()), expectedFrames, 5.0 * kRate / 1000);
        // A 3% tolerance, for example ±30 Hz at 1000 Hz.
        EXPECT_NEAR(measuredFrequency(samples), tone.frequencyHz, tone.frequencyHz * 0.03);

        const int peak = peakOf(samples, 0, samples.size());
        // The peak must be above 8000 but below full scale, so it is neither faint nor clipped.
        EXPECT_GT(peak, 8000) << "the tone is too quiet";
        EXPECT_LT(peak, 32767) << "the tone clips";
        // Faded in and out: no jump from silence at either end.
        ASSERT_GE(samples.size(), std::size_t{kRate / 100});
        // The end samples must stay under 5% of the peak.
        EXPECT_LT(std::abs(samples.front()), peak / 20);
        EXPECT_LT(std::abs(samples.back()), peak / 20);
        EXPECT_LT(peakOf(samples, 0, kRate / 2000), peak / 2); // first 0.5 ms
    }
    // A working device leaves no warning behind.
    EXPECT_TRUE(g_beeperWarnings.empty());
}

// Zero or negative frequencies, 24000 Hz (half of kRate) and zero or negative durations. For the
// durations that are not positive, the time bound is -20 or lower and always holds.
TEST_F(BeeperTest, ImpossibleBeepsPlayNothing)
{
    useCaptureDevice();
    const auto beeper = kt::beeper::makeSystemBeeper();
    for (const Tone tone :
         {Tone{0, 50}, Tone{-300, 50}, Tone{24000, 50}, Tone{1000, 0}, Tone{1000, -5}}) {
        SCOPED_TRACE(tone.name());
        const auto took = timedBeep(*beeper, tone);
        EXPECT_GE(took.count(), tone.durationMs - 20);
        // Not even an empty capture file may appear.
        EXPECT_TRUE(captureFiles().empty());
    }
}

// A card number that does not exist, an unknown plugin type and a plug naming an unknown PCM:
// three different ways to fail when opening.
TEST_F(BeeperTest, MissingDeviceWaitsInSilenceAndLogsOnce)
{
    const char *configs[] = {
        "pcm.!default { type hw card 97 }\n",
        "pcm.!default { type kt_no_such_plugin }\n",
        "pcm.!default { type plug slave.pcm \"kt_no_such_pcm\" }\n",
    };
    for (const char *config : configs) {
        SCOPED_TRACE(config);
        useAsoundrc(config);
        // Cleared for each configuration, because the fixture's SetUp runs only once for the whole
        // loop.
        g_beeperWarnings.clear();
        // A fresh beeper for each configuration, so its single warning is counted from zero.
        const auto beeper = kt::beeper::makeSystemBeeper();

        // Standard error is captured around both beeps to check that ALSA's own error printing
        // stays quiet.
        testing::internal::CaptureStderr();
        const auto first = timedBeep(*beeper, {1000, 150});
        const auto second = timedBeep(*beeper, {300, 100});
        const std::string stderrText = testing::internal::GetCapturedStderr();

        EXPECT_GE(first.count(), 150 - 20);
        EXPECT_GE(second.count(), 100 - 20);
        // Two failed beeps give one warning, not two.
        EXPECT_EQ(g_beeperWarnings.size(), 1u);
        EXPECT_EQ(stderrText.find("ALSA lib"), std::string::npos) << stderrText;
    }
}

} // namespace
