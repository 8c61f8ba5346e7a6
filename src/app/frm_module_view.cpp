// The window as the reader operations see it: what they show in its panels, lamps, lists and
// buttons, the busy blink, the cursor and the beep.

#include "base/shown_text.h"
#include "beeper/beeper.h"
#include "frm_module.h"
#include "frm_module_parts.h"
#include "lamp.h"
#include "link/commands.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

using kt::ops::Colour;
using kt::ops::Control;
using kt::ops::Panel;
using namespace kt::app::frm;

namespace
{

QColor lampColour(Colour colour)
{
    switch (colour) {
    case Colour::Red:
        return kRed;
    case Colour::Yellow:
        return kYellow;
    case Colour::White:
        return kWhite;
    }
    return kRed;
}

} // namespace

QLabel *TfrmModule::panel(Panel which) const
{
    switch (which) {
    case Panel::Msg:
        return pnMsg;
    case Panel::Serial:
        return pnSerial;
    case Panel::Version:
        return pnVersion;
    case Panel::ID:
        return pnID;
    case Panel::CardID:
        return pnCardID;
    }
    return pnMsg;
}

QComboBox *TfrmModule::list(kt::ops::List which) const
{
    switch (which) {
    case kt::ops::List::BaudRate:
        return cmbBaudRate;
    case kt::ops::List::Mode:
        return cmbMode;
    case kt::ops::List::Wiegand:
        return cmbWiegand;
    case kt::ops::List::RS485:
        return cmbRS485;
    }
    return cmbBaudRate;
}

QWidget *TfrmModule::control(Control which) const
{
    switch (which) {
    case Control::Exit:
        return btnExit;
    case Control::Scan:
        return btnScan;
    case Control::FactoryW26:
        return btnFactoryW26;
    case Control::ID:
        return btnID;
    case Control::BaudRate:
        return btnBaudRate;
    case Control::Mode:
        return btnMode;
    case Control::QuickSetting:
        return gbDefault;
    case Control::Eng:
        return btnEng;
    case Control::GB:
        return btnGB;
    case Control::BIG5:
        return btnBIG5;
    case Control::ReadCard:
        return btnReadCard;
    }
    return btnReadCard;
}

void TfrmModule::setPanelText(Panel which, std::string_view utf8)
{
    m_panelBytes[static_cast<std::size_t>(which)] = std::string(utf8);
    // The panels show the reader's texts: what would reorder or hide characters is shown as
    // an escape, as on a terminal.
    panel(which)->setText(fromUtf8(kt::base::shownText(utf8)));
}

std::string TfrmModule::panelText(Panel which) const
{
    const QLabel *label = panel(which);
    const std::string &bytes = m_panelBytes[static_cast<std::size_t>(which)];
    // Until the first write the label still holds the caption it was built with.
    if (label->text() == fromUtf8(kt::base::shownText(bytes)))
        return bytes;
    return label->text().toStdString();
}

void TfrmModule::setLamp(kt::ops::Lamp lamp, Colour colour)
{
    (lamp == kt::ops::Lamp::Comm ? shComm : shCard)->setColour(lampColour(colour));
}

void TfrmModule::selectItem(kt::ops::List which, int index)
{
    QComboBox *combo = list(which);
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

int TfrmModule::selectedIndex(kt::ops::List which) const
{
    return list(which)->currentIndex();
}

void TfrmModule::setIdPosition(int position)
{
    // QScrollBar emits valueChanged only when the value really changes.
    sbID->setValue(kt::link::clampedReaderId(position));
}

// The window is not disabled (Qt would grey every control for the length of each operation);
// its input is dropped instead, as a disabled window drops it: nothing is queued for later.
void TfrmModule::setWindowEnabled(bool enabled)
{
    m_isInputBlocked = !enabled;
}

void TfrmModule::setControlEnabled(Control which, bool enabled)
{
    control(which)->setEnabled(enabled);
}

void TfrmModule::setReadCardCaption(std::string_view utf8)
{
    btnReadCard->setText(literalCaption(utf8));
}

void TfrmModule::busyMode(bool on)
{
    BusyMode(on);
}

void TfrmModule::startCardTimer()
{
    if (!tmrCard->isActive())
        tmrCard->start();
}

void TfrmModule::setCursor(kt::ops::Cursor cursor)
{
    const bool wait = cursor == kt::ops::Cursor::Hourglass;
    if (wait == m_waitCursor)
        return;
    m_waitCursor = wait;
    if (wait)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TfrmModule::beep(int frequencyHz, int durationMs)
{
    m_beeper.beep(frequencyHz, durationMs);
}

void TfrmModule::pumpEvents()
{
    QCoreApplication::processEvents();
}
