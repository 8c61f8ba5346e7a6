#pragma once

// A recording stand-in for the window: every call becomes one event string, in order, and the
// view keeps the state a test asks about. A test clicks during an operation through the
// link's FakeWait, which records its pauses into the same list; the clicks below collect
// their requests from the view's controls as the window's handlers do.

#include "link/commands.h"
#include "link/stop_token.h"
#include "ops/operations.h"
#include "ops/reader_view.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kt::test
{

using ops::Colour;
using ops::Control;
using ops::Cursor;
using ops::Lamp;
using ops::List;
using ops::Panel;

inline const char *nameOf(Panel p)
{
    constexpr const char *names[] = {"Msg", "Serial", "Version", "ID", "CardID"};
    return names[static_cast<int>(p)];
}
inline const char *nameOf(Lamp l)
{
    return l == Lamp::Comm ? "Comm" : "Card";
}
inline const char *nameOf(Colour c)
{
    constexpr const char *names[] = {"Red", "Yellow", "White"};
    return names[static_cast<int>(c)];
}
inline const char *nameOf(List l)
{
    constexpr const char *names[] = {"BaudRate", "Mode", "Wiegand", "RS485"};
    return names[static_cast<int>(l)];
}
inline const char *nameOf(Control c)
{
    constexpr const char *names[] = {"Exit",     "Scan", "FactoryW26",   "ID",
                                     "BaudRate", "Mode", "QuickSetting", "Eng",
                                     "GB",       "BIG5", "ReadCard"};
    return names[static_cast<int>(c)];
}

class FakeView : public ops::ReaderView
{
public:
    // State as the window has it right after start-up.
    std::map<Panel, std::string> panels = {{Panel::Msg, "Start Scan Reader!"},
                                           {Panel::Serial, "S/N : ________"},
                                           {Panel::Version, "VER : __.__-__"},
                                           {Panel::ID, "__"},
                                           {Panel::CardID, "Card ID"}};
    std::map<Lamp, Colour> lamps = {{Lamp::Comm, Colour::Red}, {Lamp::Card, Colour::White}};
    std::map<List, int> selections = {
        {List::BaudRate, 5}, {List::Mode, 0}, {List::Wiegand, 0}, {List::RS485, 1}};
    std::map<Control, bool> controlsEnabled;
    int idPosition = 1;
    bool lockChecked = true; // chkLock, read by btnScanClick()
    bool windowEnabled = true;
    bool busy = false;
    bool hourglass = false;
    // Called at each beep with its length, e.g. to let a fake clock run on for it.
    std::function<void(int durationMs)> onBeep;
    std::string caption = "Read Card (Change to RS485 Mode)";
    // The events a front end without a window builds its output from, kept apart from events.
    std::vector<std::pair<int, int>> candidates; // port and line-settings index, in order
    std::vector<ops::Card> cards;                // every card shown, in order
    int cardsGone = 0;
    std::vector<std::string> events;

    // --- queries over the events
    int count(std::string_view event) const
    {
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }
    // The events that begin with prefix, in order.
    std::vector<std::string> starting(std::string_view prefix) const
    {
        std::vector<std::string> found;
        for (const std::string &e : events)
            if (e.rfind(prefix, 0) == 0)
                found.push_back(e);
        return found;
    }
    // Whether the given events occur in this order (others may lie between them).
    bool inOrder(std::initializer_list<std::string_view> expected) const
    {
        auto at = events.begin();
        for (std::string_view e : expected) {
            at = std::find(at, events.end(), e);
            if (at == events.end())
                return false;
            ++at;
        }
        return true;
    }
    // The events without event passes and the card loop's pauses between polls (FakeWait
    // records those into the same list).
    std::vector<std::string> withoutWaiting() const
    {
        std::vector<std::string> kept;
        for (const std::string &e : events)
            if (e != "pump" && e != "wait 80")
                kept.push_back(e);
        return kept;
    }
    std::string dump() const
    {
        std::string all;
        for (const std::string &e : events)
            all += "  " + e + "\n";
        return all;
    }

    // --- ReaderView
    void setPanelText(Panel panel, std::string_view utf8) override
    {
        panels[panel] = std::string(utf8);
        record(std::string("text ") + nameOf(panel) + " " + std::string(utf8));
    }
    void setLamp(Lamp lamp, Colour colour) override
    {
        lamps[lamp] = colour;
        record(std::string("lamp ") + nameOf(lamp) + " " + nameOf(colour));
    }
    void selectItem(List list, int index) override
    {
        constexpr int sizes[] = {12, 2, 3, 3};
        selections[list] = index >= 0 && index < sizes[static_cast<int>(list)] ? index : -1;
        record(std::string("select ") + nameOf(list) + " " + std::to_string(index));
    }
    void setIdPosition(int position) override
    {
        record("id " + std::to_string(position));
        position = link::clampedReaderId(position);
        if (position == idPosition)
            return;
        idPosition = position;
        setPanelText(Panel::ID, link::readerIdDigits(position));
    }
    void setWindowEnabled(bool enabled) override
    {
        windowEnabled = enabled;
        record(std::string("enable window ") + (enabled ? "true" : "false"));
    }
    void setControlEnabled(Control control, bool enabled) override
    {
        controlsEnabled[control] = enabled;
        record(std::string("control ") + nameOf(control) + (enabled ? " true" : " false"));
    }
    void setReadCardCaption(std::string_view utf8) override
    {
        caption = std::string(utf8);
        record("caption " + caption);
    }
    void busyMode(bool on) override
    {
        busy = on;
        windowEnabled = !on;
        record(on ? "busy on" : "busy off");
    }
    void startCardTimer() override { record("card timer"); }
    void setCursor(Cursor cursor) override
    {
        hourglass = cursor == Cursor::Hourglass;
        record(cursor == Cursor::Hourglass ? "cursor Hourglass" : "cursor Default");
    }
    void beep(int frequencyHz, int durationMs) override
    {
        if (onBeep)
            onBeep(durationMs);
        record("beep " + std::to_string(frequencyHz) + " " + std::to_string(durationMs));
    }
    void pumpEvents() override { record("pump"); }
    void candidateTried(int port, int lineSettingsIndex) override
    {
        candidates.emplace_back(port, lineSettingsIndex);
    }
    void converterSought(int storedPort, const link::Whereabouts &where) override
    {
        std::string event = "converter of " + std::to_string(storedPort) + " at";
        for (int port : where.candidates.empty() ? std::vector<int>{where.port} : where.candidates)
            event += " " + std::to_string(port);
        record(event);
    }
    void cardShown(const ops::Card &card) override { cards.push_back(card); }
    void cardGone() override { ++cardsGone; }

    void record(std::string event) { events.push_back(std::move(event)); }
};

// The window's clicks on a FakeView: each request collected from the view's controls at the
// click, as TfrmModule's handlers collect it.
inline FakeView &fakeViewOf(ops::Context &ctx)
{
    return dynamic_cast<FakeView &>(ctx.view);
}
inline ops::Result btnScanClick(ops::Context &ctx)
{
    ops::ScanRequest request;
    request.allLineSettings = !fakeViewOf(ctx).lockChecked;
    return ops::scanReader(ctx, request);
}
inline ops::Result btnIDClick(ops::Context &ctx)
{
    return ops::setReaderId(ctx, {fakeViewOf(ctx).panels.at(Panel::ID)});
}
inline ops::Result btnBaudRateClick(ops::Context &ctx)
{
    return ops::setLineSettings(ctx, {fakeViewOf(ctx).selections.at(List::BaudRate)});
}
inline ops::Result btnModeClick(ops::Context &ctx)
{
    const FakeView &view = fakeViewOf(ctx);
    return ops::setOutputMode(ctx,
                              {view.selections.at(List::Mode), view.selections.at(List::Wiegand),
                               view.selections.at(List::RS485)});
}
inline ops::Result btnReadCardClick(ops::Context &ctx)
{
    return ops::readCardClick(ctx, {fakeViewOf(ctx).caption});
}

} // namespace kt::test
