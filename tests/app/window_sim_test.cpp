// The real window, the real serial layer and the real settings file against kt4500-sim on a
// pseudo-terminal: what a technician sees after each button, and what the reader then holds.
#include "app/event_wait_qt.h"
#include "app/frm_module.h"
#include "fake_beeper.h"
#include "link/posix/serial_device_posix.h"
#include "link/reader_link.h"
#include "settings/posix/reg_file_store.h"
#include "sim/sim_process.h"
#include "temp_dir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcutEvent>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <chrono>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

namespace
{

using namespace std::chrono_literals;
using kt::sim::SimProcess;

using kt::test::readFile;

// An installed machine whose settings key exists but holds nothing yet: the defaults apply,
// so the sweep with the lock box ticked tries 19200 baud, where the simulator listens.
constexpr const char *kEmptyKey =
    "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\TALVO\\ReaderConfig]\n";

// Each test gets a fresh simulator, a settings file holding kEmptyKey and the real serial device,
// link and window built on them. Members are destroyed in reverse declaration order, so frm goes
// before link, link before wait and device, and store last but for beeper and sim, keeping every
// reference the window and link hold valid until they are gone.
class WindowSim : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here stops SetUp, and gtest then skips the test body, so no test runs
        // without a live simulator.
        ASSERT_TRUE(sim.isRunning());
        settingsPath = sim.dir() + "/ReaderConfig.reg";
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before RegFileStore reads it.
        std::ofstream(settingsPath) << kEmptyKey;
        store = std::make_unique<kt::settings::RegFileStore>(settingsPath);
        // The device searches the simulator's folders rather than the machine's, so the port that
        // scans report as COM #3 is the one the simulator serves.
        device = std::make_unique<kt::link::PosixSerialDevice>(
            kt::link::PosixSerialDevice::Folders{sim.portDir(), sim.dir() + "/etc", sim.dir()});
        // Passing the Qt event wait lets the link pump events while it blocks on the reader, which
        // is what lets timers set up by when() fire in the middle of a scan or card loop.
        link = std::make_unique<kt::link::ReaderLink>(*device, kt::link::systemClock(), &wait);
        frm = std::make_unique<TfrmModule>(*link, *store, beeper);
        frm->show();
    }

    // Looks a widget up by object name; a missing name is recorded as a failure that carries the
    // name.
    template <typename T> T *child(const char *name)
    {
        T *widget = frm->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    std::string text(const char *name) { return child<QLabel>(name)->text().toStdString(); }
    std::string simState() { return sim.command("state"); }

    // Runs the action from the event loop, while a blocking handler pumps events, as soon as
    // the condition holds (checked every 20 ms), or after 10 s regardless.
    static void when(std::function<bool()> condition, std::function<void()> action)
    {
        // The timer has no parent and deletes itself after firing once, so each call leaves
        // nothing behind; the lambda captures copies of the condition, action, timer and deadline.
        auto *timer = new QTimer;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        QObject::connect(timer, &QTimer::timeout, [=] {
            if (!condition() && std::chrono::steady_clock::now() < deadline)
                return;
            // Stopping before the action matters because the action may itself start a blocking
            // call or a nested when(), which pumps events and would otherwise let this timer fire
            // again.
            timer->stop();
            timer->deleteLater();
            action();
        });
        timer->start(20);
    }

    // ASSERT_EQ in a helper only returns from the helper; the calling test carries on after a
    // failed scan, with the failure already recorded.
    void scan()
    {
        frm->btnScanClick();
        ASSERT_EQ(text("pnMsg"), "Get Reader Info Ok. (COM : #3)");
    }

    SimProcess sim;
    std::string settingsPath;
    kt::test::FakeBeeper beeper;
    std::unique_ptr<kt::settings::RegFileStore> store;
    std::unique_ptr<kt::link::PosixSerialDevice> device;
    kt::app::QtEventWait wait;
    std::unique_ptr<kt::link::ReaderLink> link;
    std::unique_ptr<TfrmModule> frm;
};

// The default sweep finds the simulator on port 3 at the sixth line setting (index 5), and the
// whole result is written to the settings file on disk, not only kept in memory.
TEST_F(WindowSim, ScanShowsTheReaderAndSavesWhereTheSweepFoundIt)
{
    scan();
    EXPECT_EQ(text("pnSerial"), "S/N : 12345678");
    EXPECT_EQ(text("pnVersion"), "VER : 03.20-01");
    EXPECT_EQ(text("pnID"), "01");
    EXPECT_EQ(child<QComboBox>("cmbRS485")->currentIndex(), 1);
    EXPECT_TRUE(frm->readerState().readerFound);
    // The last tone, 1000 Hz for 300 ms, is the success sound; the failure case below ends on 300
    // Hz.
    EXPECT_EQ(beeper.tones().back().sound(), std::make_pair(1000, 300));

    const std::string stored = readFile(settingsPath);
    EXPECT_NE(stored.find("\"ScanCommNo\"=dword:00000003"), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"ScanBaudRateNo\"=dword:00000005"), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"ScanBaudRate\"=\"19200,e,8,1\""), std::string::npos) << stored;
    EXPECT_TRUE(child<QPushButton>("btnScan")->isEnabled()) << "the window is usable again";
}

// Busy shows by the hourglass and the blinking lamp: during a scan against a reader that
// answers late, the controls look as before, and a click, a key, a wheel turn or an
// accelerator reaches none of them, neither then nor afterwards.
TEST_F(WindowSim, BusyDropsInputButKeepsTheControlsLooks)
{
    // The delay makes the simulator answer slowly, so the busy state lasts long enough for the
    // timer in when() to send input during the scan.
    ASSERT_EQ(sim.command("delay 60"), "ok delay 60");
    auto *lock = child<QCheckBox>("chkLock");
    auto *id = child<QScrollBar>("sbID");
    auto *btnID = child<QPushButton>("btnID");
    const bool lockBefore = lock->isChecked();
    const int idBefore = id->value();
    // Snapshots taken before the scan; equal images during the busy state show that no control was
    // greyed out or restyled.
    const QImage lookBefore[] = {btnID->grab().toImage(), lock->grab().toImage(),
                                 id->grab().toImage()};
    bool acted = false;
    // An active tmrBusy is the sign that the window is busy.
    const auto busy = [this] { return child<QTimer>("tmrBusy")->isActive(); };
    // This action runs inside the blocking scan below, while the link pumps events, and sends a
    // click, key, wheel turn and accelerator at each control in turn.
    when(busy, [&] {
        acted = busy();
        EXPECT_EQ(btnID->grab().toImage(), lookBefore[0]);
        EXPECT_EQ(lock->grab().toImage(), lookBefore[1]);
        EXPECT_EQ(id->grab().toImage(), lookBefore[2]);
        QTest::mouseClick(lock, Qt::LeftButton);
        QTest::mouseClick(btnID, Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>("btnScan"), Qt::LeftButton);
        id->setFocus();
        QTest::keyClick(id, Qt::Key_Up);
        QTest::keyClick(lock, Qt::Key_Space);
        QTest::keyClick(frm.get(), Qt::Key_Return);
        QWheelEvent wheel(QPointF(5, 5), id->mapToGlobal(QPointF(5, 5)), {}, {0, 120}, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(id, &wheel);
        QShortcutEvent shortcut(QKeySequence(QStringLiteral("Alt+S")), 0);
        QCoreApplication::sendEvent(btnID, &shortcut);
    });
    scan();
    // Delivers any input still queued after the scan, so the checks below also cover "afterwards".
    QCoreApplication::processEvents();
    ASSERT_TRUE(acted) << "the scan ended before the input could be sent";
    EXPECT_EQ(lock->isChecked(), lockBefore);
    EXPECT_EQ(id->value(), idBefore);
    const std::string log = sim.log();
    // Counts every occurrence of the scan request in the simulator's receive log; anything but one
    // means the queued click on btnScan ran.
    std::size_t scans = 0;
    for (std::size_t at = log.find("rx 09 41 30 30 42"); at != std::string::npos;
         at = log.find("rx 09 41 30 30 42", at + 1))
        ++scans;
    EXPECT_EQ(scans, 1u) << "no second scan and no set ID ran afterwards:\n" << log;
    // The set-ID request must never reach the simulator, though btnID was clicked and sent its
    // accelerator.
    EXPECT_EQ(log.find("rx 09 41 30 31"), std::string::npos) << log;
}

TEST_F(WindowSim, ParameterCommandsChangeTheReader)
{
    scan();
    child<QScrollBar>("sbID")->setValue(7);
    frm->btnIDClick();
    EXPECT_EQ(text("pnMsg"), "Set Reader ID Ok");

    child<QComboBox>("cmbMode")->setCurrentIndex(1);
    child<QComboBox>("cmbWiegand")->setCurrentIndex(2);
    child<QComboBox>("cmbRS485")->setCurrentIndex(0);
    frm->btnModeClick();
    EXPECT_EQ(text("pnMsg"), "Set Reader Mode Ok");
    // The simulator reports ID 7 and mode 120 after the three combo choices above.
    EXPECT_NE(simState().find("id 07 mode 120"), std::string::npos) << simState();

    // The new line settings are the tool's own from now on, in memory only.
    child<QComboBox>("cmbBaudRate")->setCurrentIndex(11);
    frm->btnBaudRateClick();
    EXPECT_EQ(text("pnMsg"), "Set Reader BaudRate Ok");
    EXPECT_NE(simState().find("line 11"), std::string::npos) << simState();
    EXPECT_EQ(frm->appSettings().lineSettingsText.text(), "115200,e,8,1");
    EXPECT_NE(readFile(settingsPath).find("\"ScanBaudRate\"=\"19200,e,8,1\""), std::string::npos);

    child<QScrollBar>("sbID")->setValue(9);
    frm->btnIDClick();
    // Succeeds only because the link switched to the reader's new speed.
    EXPECT_EQ(text("pnMsg"), "Set Reader ID Ok") << "the next operation talks at 115200";
    EXPECT_NE(simState().find("id 09"), std::string::npos) << simState();
}

TEST_F(WindowSim, PresetLeavesTheToolsOwnLineSettingsAlone)
{
    scan();
    frm->btnRS485FastClick();
    EXPECT_EQ(text("pnMsg"), "Set Default RS485 115200 Ok");
    EXPECT_NE(simState().find("id 01 mode 101 line 11"), std::string::npos) << simState();
    EXPECT_EQ(child<QComboBox>("cmbBaudRate")->currentText(), "115200,e,8,1");
    EXPECT_EQ(frm->appSettings().lineSettingsText.text(), "19200,e,8,1");

    // The tool still talks at 19200 while the reader now listens at 115200.
    frm->btnModeClick();
    // The reader and the tool now disagree on speed, so the reader gives no answer and the command
    // reports an error.
    EXPECT_EQ(text("pnMsg"), "Set Reader Mode Error");

    // A scan over every line setting finds it again (a pseudo-terminal has no parity, so the
    // first 115200 entry answers).
    child<QCheckBox>("chkLock")->setChecked(false);
    scan();
    // The unlocked sweep records the setting that answered, "n" parity included, as the tool's
    // own.
    EXPECT_EQ(frm->appSettings().lineSettingsText.text(), "115200,n,8,1");
    frm->btnFactoryW26Click();
    EXPECT_EQ(text("pnMsg"), "Set Default Wiegand 26 Ok");
    EXPECT_NE(simState().find("mode 001 line 5"), std::string::npos) << simState();
}

TEST_F(WindowSim, CardLoopShowsCardsUntilCancelled)
{
    scan();
    // The reply must start with "ok"; rfind from position 0 matches only a prefix.
    ASSERT_EQ(sim.command("card 00BC614E").rfind("ok", 0), 0u);
    std::string shown;
    std::string captionWhileRunning;
    bool secondOpenRefused = false;
    std::string negative;
    // Builds a condition that holds once the card label shows the given hex text.
    const auto showing = [&](const char *hex) {
        return [this, hex] { return text("pnCardID").find(hex) != std::string::npos; };
    };
    // The chain: first card shown, check caption and port lock, present a second card, then when
    // it shows, click again to cancel; the click below blocks until that cancel.
    when(showing("00BC614E"), [&] {
        shown = text("pnCardID");
        captionWhileRunning = child<QPushButton>("btnReadCard")->text().toStdString();
        kt::link::PosixSerialDevice other(
            kt::link::PosixSerialDevice::Folders{sim.portDir(), sim.dir() + "/etc", sim.dir()});
        // A second device opening port 3 must fail while the loop holds it.
        secondOpenRefused = !other.open(3, kt::line::parseLineSettings("19200,e,8,1"));
        sim.command("card FFFFFFFF");
        when(showing("FFFFFFFF"), [&] {
            negative = text("pnCardID");
            frm->btnReadCardClick();
        });
    });
    frm->btnReadCardClick();

    EXPECT_EQ(shown, "Card ID : 0012345678  00BC614E(H)");
    // 0x00BC614E is 12345678 in decimal, shown zero-padded to ten digits; 0xFFFFFFFF read as a
    // signed 32-bit value is -1.
    EXPECT_EQ(negative, "Card ID : -000000001  FFFFFFFF(H)");
    EXPECT_EQ(captionWhileRunning, "Cancel Read Card");
    EXPECT_TRUE(secondOpenRefused) << "the loop holds the port for itself";
    EXPECT_EQ(text("pnCardID"), "Card ID");
    EXPECT_EQ(text("pnMsg"), "Get Reader Info Ok. (COM : #3)") << "a user stop keeps the message";
    EXPECT_EQ(child<QPushButton>("btnReadCard")->text(), "Read Card (Change to RS485 Mode)");
    EXPECT_EQ(beeper.tones().back().sound(), std::make_pair(1000, 300));
    EXPECT_FALSE(frm->readerState().cardsRunning);
    EXPECT_TRUE(child<QPushButton>("btnScan")->isEnabled());
    // Reopening port 3 through the fixture's device proves the loop released it; the port is
    // closed again at once.
    EXPECT_TRUE(device->open(3, kt::line::parseLineSettings("19200,e,8,1")))
        << "the loop closed its port";
    device->close();
}

TEST_F(WindowSim, UnpluggedReaderEndsTheCardLoop)
{
    scan();
    // Drops the simulator's line once the loop's polling shows in the log, so the loop meets a
    // vanished reader.
    when([this] { return sim.log().find("A00F") != std::string::npos; },
         [&] { sim.command("hangup"); });
    frm->btnReadCardClick();
    EXPECT_EQ(text("pnMsg"), "Reader Not Find");
    // The 300 Hz tone marks the failure, and the port is left closed.
    EXPECT_EQ(beeper.tones().back().sound(), std::make_pair(300, 300));
    EXPECT_FALSE(device->isOpen());
    // Losing the reader ends the loop but does not clear readerFound from the earlier scan.
    EXPECT_TRUE(frm->readerState().readerFound);
}

} // namespace
