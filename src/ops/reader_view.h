#pragma once

#include "link/port_device.h"

#include <string>
#include <string_view>

namespace kt::ops
{

// A card the reading loop has just shown in pnCardID.
struct Card {
    std::string number; // the card field of the reply, as received (hex digits)
    std::string shown;  // the text pnCardID shows for it
};

// What the reader operations tell their front end as they go: the parts of the window they
// drive, and events a front end without a window builds its output from. Output only: an
// operation is given everything it needs in its request. TfrmModule implements it for the
// window; tests implement it with a recording fake.
enum class Panel { Msg, Serial, Version, ID, CardID };
enum class Lamp { Comm, Card };
enum class Colour { Red, Yellow, White };
enum class List { BaudRate, Mode, Wiegand, RS485 };
enum class Cursor { Default, Hourglass };
// What a scan's identity queries heard on a port where no reader answered them.
enum class Heard {
    Nothing,     // no byte
    BadChecksum, // a frame with a wrong checksum: the line settings may be another's
    Garbled,     // bytes that never formed a frame: as likely another line setting
    WrongLength, // a good frame of another length than the identity reply's
};
// The controls the card reading loop disables, in its order, and its own button.
enum class Control {
    Exit,
    Scan,
    FactoryW26,
    ID,
    BaudRate,
    Mode,
    QuickSetting, // gbDefault, with its pages and preset buttons
    Eng,
    GB,
    BIG5,
    ReadCard,
};

class ReaderView
{
public:
    virtual ~ReaderView() = default;

    virtual void setPanelText(Panel panel, std::string_view utf8) = 0; // shown as plain text
    virtual void setLamp(Lamp lamp, Colour colour) = 0;

    // Item index of a list; -1 clears the selection. An index with no item clears it too.
    virtual void selectItem(List list, int index) = 0;

    // Moves sbID, clamped to 1..99; a real change rewrites pnID as "%02d".
    virtual void setIdPosition(int position) = 0;

    virtual void setWindowEnabled(bool enabled) = 0;
    virtual void setControlEnabled(Control control, bool enabled) = 0;
    virtual void setReadCardCaption(std::string_view utf8) = 0;

    virtual void busyMode(bool on) = 0; // on: blink starts, window disabled; off: the reverse
    virtual void startCardTimer() = 0;  // tmrCard enabled; a running timer is not restarted
    virtual void setCursor(Cursor cursor) = 0;

    // Blocks until the tone has ended (silently for as long where there is no sound device).
    virtual void beep(int frequencyHz, int durationMs) = 0;
    // One pass of the window's event queue: every pending event handled, then return.
    virtual void pumpEvents() = 0;

    // A scan is about to try the reader on this port at this line setting (an index into the
    // line-settings list), once the port has opened.
    virtual void candidateTried(int /*port*/, int /*lineSettingsIndex*/) {}
    // Before its stored-port try, a scan looked for the converter the reader was last found on:
    // present under another number alone (the try goes there), or on several ports alike (it
    // follows none). Not told where the converter is not present or still at storedPort.
    virtual void converterSought(int /*storedPort*/, const link::Whereabouts & /*where*/) {}
    // A scan's queries at this port and line setting found no reader; heard: what came back.
    virtual void candidateFailed(int /*port*/, int /*lineSettingsIndex*/, Heard /*heard*/) {}
    // The reading loop has shown a card in pnCardID.
    virtual void cardShown(const Card & /*card*/) {}
    // A poll the reader answered without a card: the card was taken away, or none was there.
    virtual void cardGone() {}
};

// A view that shows nothing: the base of a front end without a window, which builds its
// output from the operations' results and the events above.
class HeadlessView : public ReaderView
{
public:
    void setPanelText(Panel, std::string_view) override {}
    void setLamp(Lamp, Colour) override {}
    void selectItem(List, int) override {}
    void setIdPosition(int) override {}
    void setWindowEnabled(bool) override {}
    void setControlEnabled(Control, bool) override {}
    void setReadCardCaption(std::string_view) override {}
    void busyMode(bool) override {}
    void startCardTimer() override {}
    void setCursor(Cursor) override {}
};

} // namespace kt::ops
