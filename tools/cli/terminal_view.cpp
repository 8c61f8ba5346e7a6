/*
 * Holds the reader window's controls in memory: five panel texts, four list selections, the reader
 * ID position, the lock check and the read-card caption, which the operations set and read back
 * through the ReaderView overrides. The constructor fills them with the start-up texts of the
 * current language. Lamps, enabling, the cursor and the card timer change nothing. Beep and the
 * event pump go to the hooks given to setHooks, and do nothing until a hook is set.
 */
#include "terminal_view.h"

#include "link/commands.h"
#include "link/line_table.h"
#include "text/list_items.h"
#include "text/text_ids.h"
#include "text/text_table.h"

#include <algorithm>
#include <cstdio>

namespace kt::cli
{

using namespace text::ids;

namespace
{

// The number of items of each list, in the order of ops::List.
constexpr std::array<int, 4> kListSizes = {
    static_cast<int>(link::kLineSettingsTexts.size()), static_cast<int>(text::kModeItems.size()),
    static_cast<int>(text::kWiegandItems.size()), static_cast<int>(text::kRS485Items.size())};

// The enumerator's value is the index into m_panels or m_selections, so the order of ops::Panel
// and ops::List has to follow these arrays.
std::size_t at(ops::Panel panel)
{
    return static_cast<std::size_t>(panel);
}
std::size_t at(ops::List list)
{
    return static_cast<std::size_t>(list);
}

} // namespace

TerminalView::TerminalView()
{
    using text::localText;
    m_panels[at(ops::Panel::Msg)] = localText(kTextStartScanReader);
    m_panels[at(ops::Panel::Serial)] = localText(kTextSerial) + std::string(text::kNoSerialNumber);
    m_panels[at(ops::Panel::Version)] = localText(kTextVersion) + std::string(text::kNoVersion);
    // Left as it is until the ID changes: m_idPosition starts at 1, so setIdPosition(1) returns
    // early and the panel keeps "__".
    m_panels[at(ops::Panel::ID)] = "__";
    m_panels[at(ops::Panel::CardID)] = localText(kTextCardId);
    // In kListSizes order: line settings at the factory index, then the mode, Wiegand and RS485
    // lists.
    m_selections = {link::kFactoryLineSettingsIndex, 0, 0, 1};
    m_readCardCaption = localText(kTextReadCard);
}

void TerminalView::setPanelText(ops::Panel panel, std::string_view utf8)
{
    m_panels[at(panel)] = std::string(utf8);
}

std::string TerminalView::panelText(ops::Panel panel) const
{
    return m_panels[at(panel)];
}

void TerminalView::setLamp(ops::Lamp, ops::Colour) {}

void TerminalView::selectItem(ops::List list, int index)
{
    // An index outside the list is stored as -1; with four items, 4 and -2 both give -1.
    m_selections[at(list)] = index >= 0 && index < kListSizes[at(list)] ? index : -1;
}

int TerminalView::selectedIndex(ops::List list) const
{
    return m_selections[at(list)];
}

void TerminalView::setIdPosition(int position)
{
    // Clamped first, so an out-of-range position that clamps to the current one writes no text.
    position = link::clampedReaderId(position);
    if (position == m_idPosition)
        return;
    m_idPosition = position;
    setPanelText(ops::Panel::ID, link::readerIdDigits(position));
}

void TerminalView::beep(int frequencyHz, int)
{
    // The duration is dropped; the hook takes the frequency alone.
    if (m_hooks.beep)
        m_hooks.beep(frequencyHz);
}

void TerminalView::pumpEvents()
{
    if (m_hooks.pump)
        m_hooks.pump();
}

} // namespace kt::cli
