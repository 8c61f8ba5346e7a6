// The reader operations against a reader that answers anything at all: every button of the
// window is pressed in turn, each command frame gets the next reply of the input, and every
// operation must end with the window usable again and the port closed, whatever it read into
// the reader ID, serial number, version, mode and card fields.
//
// Input: replies separated by 0xFF. The first byte of a reply says how it goes on the line:
// bit 0 set, the rest is a reply body that gets its LF, right checksum and CR; clear, the rest
// goes as it is. Bits 1 to 7 delay it by 0 to 127 ms. Once the input is used up the reader
// is silent.

#include "fake_device.h"
#include "fake_view.h"
#include "fake_wait.h"
#include "fuzz_support.h"
#include "line/line_table.h"
#include "link/frame.h"
#include "link/reader_link.h"
#include "ops/operations.h"
#include "ops/reader_view.h"
#include "settings/app_settings.h"
#include "text/text_table.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace
{

using kt::fuzz::require;
using namespace kt::ops;

constexpr char kSeparator = '\xFF';
// The card loop polls until a poll fails; a stop click in this many pauses between polls keeps
// a reader that answers every poll from running the input out slowly.
constexpr int kStopAfterPauses = 25;

void requireIdle(const kt::test::FakeView &view, const ReaderState &state,
                 kt::link::SerialDevice &device)
{
    require(!device.isOpen(), "the port is closed after every operation");
    require(view.windowEnabled && !view.busy, "the window is usable after every operation");
    require(!view.hourglass, "the cursor is back after every operation");
    require(!state.cardsRunning, "no card loop runs afterwards");
    require(view.caption == kt::test::FakeView().caption, "the card button has its caption back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    kt::fuzz::silenceLog();
    kt::text::setLanguage(
        kt::text::kLanguages[size > 0 ? data[0] % kt::text::kLanguages.size() : 0]);
    std::string_view replies = kt::fuzz::textOf(data, size);

    kt::test::FakeClock clock(0xFFFFF000u);
    kt::test::FakeDevice device(clock);
    device.onFrame([&](std::string_view) {
        if (replies.empty())
            return;
        const auto end = replies.find(kSeparator);
        std::string_view reply = replies.substr(0, end);
        replies.remove_prefix(end == std::string_view::npos ? replies.size() : end + 1);
        if (reply.empty())
            return;
        const auto how = static_cast<std::uint8_t>(reply.front());
        reply.remove_prefix(1);
        const std::string bytes = (how & 1) != 0 ? kt::link::replyFrame(reply) : std::string(reply);
        device.inputIn(bytes, how >> 1);
    });

    ReaderState state;
    kt::link::StopToken stop;
    kt::test::FakeView view;
    view.onBeep = [&clock](int ms) { clock.advance(static_cast<std::uint32_t>(ms)); };
    kt::test::FakeWait wait(clock);
    wait.watchPort([&] { return device.readyAt(); });
    // The stop click of the card loop, delivered during one of its pauses.
    int loopPauses = 0;
    wait.onPause = [&] {
        if (state.cardsRunning && ++loopPauses == kStopAfterPauses)
            stop.requestFinish();
    };
    kt::link::ReaderLink link(device, clock, &wait);
    kt::settings::AppSettings settings{3, "19200,e,8,1", 5, "English"};
    Context ctx{link, view, settings, state, stop};

    // Each request as the window collects it from its controls at the click.
    const kt::ops::Result scan = kt::test::btnScanClick(ctx);
    requireIdle(view, state, device);
    require(scan.ok() == state.readerFound && scan.ok() == scan.reader.has_value(),
            "a scan reports success exactly when it found the reader and read its info");
    // The parameter commands, presets and card loop need a found reader; pretend one was.
    state.readerFound = true;
    for (const auto click : {kt::test::btnIDClick, kt::test::btnBaudRateClick,
                             kt::test::btnModeClick, kt::test::btnReadCardClick}) {
        click(ctx);
        requireIdle(view, state, device);
    }
    for (Preset preset : {Preset::FactoryW26, Preset::Wiegand34, Preset::Wiegand42,
                          Preset::RS485Wiegand, Preset::RS485Fast}) {
        applyPreset(ctx, preset);
        requireIdle(view, state, device);
    }
    require(kt::line::isLineSettingsIndex(settings.lineSettingsIndex)
                && settings.lineSettingsText.text()
                       == kt::line::kLineSettingsTexts[static_cast<std::size_t>(
                           settings.lineSettingsIndex)],
            "the tool's own line settings stay an entry of the list");
    return 0;
}
