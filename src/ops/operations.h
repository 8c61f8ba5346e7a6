#pragma once

#include "link/port_device.h"
#include "reader_view.h"

#include <optional>
#include <string>
#include <string_view>

namespace kt::link
{
class PortFolder;
class ReaderLink;
class StopToken;
} // namespace kt::link
namespace kt::settings
{
struct AppSettings;
class SettingsStore;
} // namespace kt::settings

namespace kt::ops
{

constexpr int kSuccessBeepHz = 1000;
constexpr int kFailureBeepHz = 300;
constexpr int kBeepMs = 300;

// The state the front end owns and the operations read and write.
struct ReaderState {
    bool readerFound = false;  // set only by a scan that read the version and the mode
    bool cardsRunning = false; // while readCards() polls, the stop included
};

// What every operation works with; all of it belongs to the caller.
struct Context {
    link::ReaderLink &link;
    ReaderView &view;
    settings::AppSettings &settings;
    ReaderState &state;
    // How the front end ends the card loop (and, through the link, any operation at once).
    link::StopToken &stop;
    // Where a scan with save saves the port and line settings it found; nullptr: nowhere.
    settings::SettingsStore *store = nullptr;
    // What each port's device is, for a scan that follows the stored converter to its present
    // number and keeps the converter it found; nullptr: ports are numbers only.
    const link::PortFolder *ports = nullptr;
    // The serial number of the one reader that the set commands are meant for: a try whose
    // identity reply names another sends it nothing. nullptr: whichever reader answers.
    const std::string *onlyReader = nullptr;
};

// What each operation is asked to do: the front end fills it in at the click, from its
// controls or its options. Nothing in the operations reads a control.
struct ScanRequest {
    // This port alone, for the stored-port try and the sweep; nullopt: every port.
    std::optional<int> onlyPort;
    // false: the stored line setting only (the window's chkLock ticked).
    bool allLineSettings = true;
    // Saves where a search found the reader (needs ctx.store).
    bool save = true;
};
struct SetIdRequest {
    std::string readerId; // two digits, as pnID shows them
};
struct SetLineSettingsRequest {
    int index = -1; // an item of the line-settings list; -1: none selected
};
struct SetModeRequest {
    // Items of the output mode, Wiegand format and RS485 format lists; -1: none selected.
    int output = -1;
    int wiegand = -1;
    int rs485 = -1;
};
struct ReadCardsRequest {
    std::string caption; // btnReadCard's caption, put back when the loop ends
};

// How an operation ended.
enum class Outcome {
    Ok,
    ReaderNotFound, // no reader answered the identity query
    ReaderFailed,   // the reader answered, but a later exchange failed
    PortNotOpened,  // the port the operation needed could not be opened
    Refused,        // refused before anything was sent
};

// What a successful scan read from the reader.
struct ReaderInfo {
    int port = 0;
    int lineSettingsIndex = 0; // into the line-settings list
    std::string serialNumber;
    std::string version;
    std::string readerId; // the two characters of the ID field
    // The mode reply's digits: output mode, Wiegand format, RS485 format (each 0 to 9).
    int outputMode = 0;
    int wiegandFormat = 0;
    int rs485Format = 0;
    link::PortDevice device{}; // what the port's device is, where the context tells
};

// What an operation did. The window shows it as it goes and needs none of this; a front end
// without a screen builds its report from it.
struct Result {
    Outcome outcome = Outcome::Refused;
    // The number of the text the outcome put into pnMsg (text_ids.h); -1: pnMsg kept what it
    // showed.
    int textId = -1;
    // What pnMsg was given last during the operation; empty when it was given nothing.
    std::string message;
    std::optional<ReaderInfo> reader; // a scan that read the reader's info
    bool saved = false;               // a scan that saved where it found the reader
    bool saveFailed = false;          // a scan whose save of where it found the reader failed

    bool ok() const { return outcome == Outcome::Ok; }
};

// "Scan Reader": finds the reader on the stored port or by the sweep, saves where the sweep
// found it, reads its serial number, ID, version and mode into the view. Where the stored
// converter is present under another number alone, the stored-port try goes there, and a
// reader found there is saved under that number.
Result scanReader(Context &ctx, const ScanRequest &request);

// The three parameter commands.
Result setReaderId(Context &ctx, const SetIdRequest &request);
Result setLineSettings(Context &ctx, const SetLineSettingsRequest &request);
Result setOutputMode(Context &ctx, const SetModeRequest &request);

// The five quick presets. The lists and pnID show what a preset sends, for the eye only.
enum class Preset { FactoryW26, Wiegand34, Wiegand42, RS485Wiegand, RS485Fast };
Result applyPreset(Context &ctx, Preset preset);
// The line setting a preset gives the reader (an index into the line-settings list).
int presetLineSettingsIndex(Preset preset);

// The card reading loop: polls until ctx.stop asks it to end (a finish: after the poll in
// progress), a poll fails, or the port does not open. It runs inside this call, pumping the
// view's events, and returns how it ended. Called while a loop runs (from its events), it is
// refused, so the running loop keeps its port.
Result readCards(Context &ctx, const ReadCardsRequest &request);

// The window's "Read Card" / "Cancel Read Card" click: starts readCards() with the stop reset,
// or asks the running loop to finish and returns Ok at once. A click while that stop is
// pending is ignored, so the running loop keeps its port.
Result readCardClick(Context &ctx, const ReadCardsRequest &request);

} // namespace kt::ops
