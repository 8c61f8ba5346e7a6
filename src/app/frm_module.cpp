// The window's handlers: its start, the clicks (each collects its request from the controls
// and hands the reader work to kt::ops), the language, the timers and the end.

#include "frm_module.h"

#include "app/system_menu.h"
#include "base/shown_text.h"
#include "frm_module_parts.h"
#include "lamp.h"
#include "line/line_table.h"
#include "link/commands.h"
#include "link/device_events.h"
#include "link/port_folder.h"
#include "link/reader_link.h"
#include "log/log.h"
#include "pictures.h"
#include "settings/settings_store.h"
#include "text/text_table.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTimer>

using kt::ops::Panel;

namespace
{
// "kt4500.window": what the window tells beyond its written texts.
constexpr kt::log::Category lcWindow{"kt4500.window"};
} // namespace
using kt::ops::Preset;
using namespace kt::app::frm;
namespace text = kt::text;

// No close box and no maximize box: the window closes through btnExit only (closeEvent() refuses
// every other close request) and keeps its fixed size.
TfrmModule::TfrmModule(kt::link::ReaderLink &link, kt::settings::SettingsStore &store,
                       kt::beeper::Beeper &beeper, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint)
    , m_link(link)
    , m_store(store)
    , m_beeper(beeper)
{
    setObjectName(QStringLiteral("frmModule"));
    setFixedSize(kClientWidth, kClientHeight);
    setFont(kt::app::uiFont(16, true));
    setWindowIcon(kt::app::pictures::windowIcon());
    setWindowTitle(QStringLiteral("TALVO KT4500 Reader Config V3.20-01"));
    createControls();
    setKeyboardOrder();
    connectHandlers();
    // Every event for the window passes here first, so that busy can drop its input.
    qApp->installEventFilter(this);
    FormCreate();
}

TfrmModule::~TfrmModule()
{
    setCursor(kt::ops::Cursor::Default);
}

void TfrmModule::FormCreate()
{
    const kt::settings::LoadedSettings loaded = kt::settings::loadSettings(m_store);
    m_settings = loaded.settings;
    text::setLanguage(loaded.language);
    kt::app::removeSystemMenuClose([this] { return static_cast<std::uintptr_t>(winId()); });
    m_state.cardsRunning = false;
    m_state.readerFound = false;
    cmbBaudRate->setCurrentIndex(kt::line::kFactoryLineSettingsIndex);
    cmbMode->setCurrentIndex(0);
    cmbWiegand->setCurrentIndex(0);
    cmbRS485->setCurrentIndex(1);
}

kt::ops::Context TfrmModule::context()
{
    return kt::ops::Context{m_link, *this, m_settings, m_state, m_stop, &m_store, m_ports};
}

// Each click collects its request from the controls as they stand at the click: input is
// blocked while the operation runs, so they stand so until it ends.
void TfrmModule::btnScanClick()
{
    kt::ops::Context ctx = context();
    kt::ops::ScanRequest request;
    request.allLineSettings = !chkLock->isChecked();
    pnMsg->setToolTip({});
    m_searched.clear();
    m_link.setObserver(&m_searched);
    const kt::ops::Result result = kt::ops::scanReader(ctx, request);
    m_link.setObserver(nullptr);
    // pnMsg keeps its text; the log says port by port why no reader answered.
    if (result.outcome == kt::ops::Outcome::ReaderNotFound
        || result.outcome == kt::ops::Outcome::PortNotOpened) {
        for (const std::string &line : m_searched.lines(chkLock->isChecked()))
            KT_INFO(lcWindow, "%s", kt::base::shownText(line).c_str());
    }
    // Which device the reader is on, where the pointer rests on the message panel; the
    // device's words are foreign text, escaped so that none of it is taken for markup.
    if (!result.reader)
        return;
    noteStoredDevice();
    const kt::link::PortDevice &on = result.reader->device;
    std::string device = kt::base::shownText(kt::link::describe(on));
    if (device.empty())
        return;
    if (!on.byId.empty()) {
        device += '\n';
        device += kt::base::shownText(on.byId);
    }
    // Appended piece by piece: GCC 12 at -O3 sees an overlap in the literal-plus-string form.
    std::string tip = "COM";
    tip += std::to_string(result.reader->port);
    tip += ": ";
    tip += device;
    setMessageTip(tip);
}

// Shown as plain text: the device's words are foreign, none of it is taken for markup.
void TfrmModule::setMessageTip(const std::string &plain)
{
    pnMsg->setToolTip(QStringLiteral("<p style='white-space:pre'>")
                      + QString::fromStdString(plain).toHtmlEscaped() + QStringLiteral("</p>"));
}

void TfrmModule::watchDevices(kt::link::DeviceEvents *events)
{
    m_deviceEvents = events;
    noteStoredDevice();
    if (events == nullptr || events->descriptor() < 0)
        return;
    auto *notifier = new QSocketNotifier(events->descriptor(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { devicesChanged(); });
}

// Remembered, so that the stored port's device is recognised when it goes even where the
// link that led to it went first (udev removes a by-id link as the device goes).
void TfrmModule::noteStoredDevice(bool keepKnown)
{
    std::string now = m_ports != nullptr && m_settings.portNumber > 0
                          ? m_ports->devicePathOf(m_settings.portNumber)
                          : std::string{};
    if (!now.empty() || !keepKnown)
        m_storedDevice = std::move(now);
}

// Told and logged only: an operation in progress meets a pulled converter as a hang-up.
void TfrmModule::devicesChanged()
{
    for (const kt::link::DeviceChange &change : m_deviceEvents->take()) {
        const std::string device = kt::base::shownText(change.device);
        if (change.kind == kt::link::DeviceChange::Kind::Added) {
            KT_INFO(lcWindow, "serial device plugged in: %s", device.c_str());
            continue;
        }
        KT_INFO(lcWindow, "serial device pulled out: %s", device.c_str());
        if (!m_storedDevice.empty() && change.device == m_storedDevice) {
            std::string told = "COM" + std::to_string(m_settings.portNumber);
            if (device != told) // Windows names the device by the port's own name
                told += " (" + device + ")";
            told += ", the stored port, was pulled out";
            KT_WARNING(lcWindow, "%s", told.c_str());
            setMessageTip(told);
        }
    }
    noteStoredDevice(true);
}

void TfrmModule::btnIDClick()
{
    kt::ops::Context ctx = context();
    kt::ops::setReaderId(ctx, {panelText(Panel::ID)});
}

void TfrmModule::btnBaudRateClick()
{
    kt::ops::Context ctx = context();
    kt::ops::setLineSettings(ctx, {cmbBaudRate->currentIndex()});
}

void TfrmModule::btnModeClick()
{
    kt::ops::Context ctx = context();
    kt::ops::setOutputMode(
        ctx, {cmbMode->currentIndex(), cmbWiegand->currentIndex(), cmbRS485->currentIndex()});
}

void TfrmModule::applyPreset(Preset preset)
{
    kt::ops::Context ctx = context();
    kt::ops::applyPreset(ctx, preset);
}

void TfrmModule::btnFactoryW26Click()
{
    applyPreset(Preset::FactoryW26);
}
void TfrmModule::btnWie34Click()
{
    applyPreset(Preset::Wiegand34);
}
void TfrmModule::btnWie42Click()
{
    applyPreset(Preset::Wiegand42);
}
void TfrmModule::btnRS485WieClick()
{
    applyPreset(Preset::RS485Wiegand);
}
void TfrmModule::btnRS485FastClick()
{
    applyPreset(Preset::RS485Fast);
}

void TfrmModule::btnReadCardClick()
{
    kt::ops::Context ctx = context();
    kt::ops::readCardClick(ctx, {shownCaption(btnReadCard->text()).toStdString()});
}

void TfrmModule::switchLanguage(text::Language language)
{
    text::setLanguage(language);
    m_settings.languageName = std::string(text::languageName(language));
    SaveLanguage();
    FormShow();
}

void TfrmModule::btnEngClick()
{
    switchLanguage(text::Language::English);
}
void TfrmModule::btnGBClick()
{
    switchLanguage(text::Language::ChineseGB);
}
void TfrmModule::btnBIG5Click()
{
    switchLanguage(text::Language::ChineseBIG5);
}

void TfrmModule::btnExitClick()
{
    m_exitRequested = true;
    if (!close())
        m_exitRequested = false;
}

void TfrmModule::endRequested()
{
    if (m_state.cardsRunning)
        m_stop.requestFinish();
    // Qt asks every window to close before it quits; this window refuses closes not asked for.
    m_exitRequested = true;
    QCoreApplication::quit();
}

void TfrmModule::sbIDChange()
{
    setPanelText(Panel::ID, kt::link::readerIdDigits(sbID->value()));
}

void TfrmModule::tmrBusyTimer()
{
    if (m_tmrBusyTag == 1) {
        m_tmrBusyTag = 0;
        shComm->setColour(kYellow);
    } else {
        m_tmrBusyTag = 1;
        shComm->setColour(kRed);
    }
}

void TfrmModule::tmrCardTimer()
{
    shCard->setColour(kWhite);
    tmrCard->stop();
}

void TfrmModule::BusyMode(bool on)
{
    if (on) {
        tmrBusy->start();
        setWindowEnabled(false);
    } else {
        setWindowEnabled(true);
        tmrBusy->stop();
    }
}

void TfrmModule::SaveLanguage()
{
    kt::settings::saveLanguage(m_store, m_settings);
}
