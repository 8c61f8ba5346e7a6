#include "base/shown_text.h"
#include "identity.h"
#include "line/line_settings.h"
#include "line/line_table.h"
#include "link/commands.h"
#include "link/hex.h"
#include "link/port_folder.h"
#include "link/reader_link.h"
#include "operations.h"
#include "ops_common.h"
#include "settings/app_settings.h"
#include "text/text_table.h"

#include <optional>
#include <string>

namespace kt::ops
{

namespace
{

constexpr int kStoredPortTries = 3;
constexpr int kFirstSweepPort = 1;
constexpr int kLastSweepPort = 16;
constexpr int kSweepTries = 2;
constexpr int kVersionTries = 2;
constexpr std::uint32_t kInfoPauseMs = 100;

using text::localText;

std::string portSuffix(int port)
{
    return " : #" + std::to_string(port);
}

void showStartOfScan(ReaderView &view)
{
    view.setPanelText(Panel::Msg, localText(kTextScanReader) + " ....");
    view.setPanelText(Panel::Serial, localText(kTextSerial) + std::string(text::kNoSerialNumber));
    view.setPanelText(Panel::Version, localText(kTextVersion) + std::string(text::kNoVersion));
    view.setPanelText(Panel::ID, "__");
}

void showCandidate(ReaderView &view, int port, int lineSettingsIndex)
{
    view.candidateTried(port, lineSettingsIndex);
    view.setPanelText(Panel::Msg, localText(kTextScanCom) + portSuffix(port));
}

bool allowed(const ScanRequest &request, int port)
{
    return !request.onlyPort || *request.onlyPort == port;
}

enum class Search { Found, Silent, NotOpened };

// Saves the port and line settings in ctx.settings, when the request asks so.
void saveFound(Context &ctx, const ScanRequest &request, Result &result)
{
    if (ctx.store && request.save) {
        // The store logs why a save failed.
        result.saved = static_cast<bool>(settings::saveLinkSettings(*ctx.store, ctx.settings));
        result.saveFailed = !result.saved;
    }
}

// Keeps which converter the reader was found on. A settings file that never held one gets
// none for a port that is no converter, so that it stays as it was.
void keepConverter(Context &ctx, int port)
{
    if (!ctx.ports)
        return;
    std::string identity = link::identityText(ctx.ports->deviceOf(port));
    if (!identity.empty() || ctx.settings.portDevice)
        ctx.settings.portDevice = std::move(identity);
}

// The number the stored-port try goes to: the stored converter's present number, where the
// stored number now leads elsewhere and the converter is present under one other number
// alone; else the stored number.
int storedPortToTry(Context &ctx)
{
    const int stored = ctx.settings.portNumber;
    if (!ctx.ports || !ctx.settings.portDevice)
        return stored;
    const std::optional<link::UsbDevice> converter = link::parseIdentity(*ctx.settings.portDevice);
    if (!converter)
        return stored;
    const link::Whereabouts where = link::locateConverter(*converter, stored, ctx.ports->devices());
    switch (where.found) {
    case link::Whereabouts::Found::Moved:
        KT_INFO(lcOps, "the stored converter of COM%d is now COM%d; the stored port is tried there",
                stored, where.port);
        ctx.view.converterSought(stored, where);
        return where.port;
    case link::Whereabouts::Found::Ambiguous:
        KT_WARNING(lcOps, "the stored converter of COM%d is on %zu ports alike; none is followed",
                   stored, where.candidates.size());
        ctx.view.converterSought(stored, where);
        break;
    case link::Whereabouts::Found::Nowhere:
    case link::Whereabouts::Found::AtStored:
        break;
    }
    return stored;
}

// The port and line settings found last time, or the port the stored converter has moved to;
// a reader found there under another number is stored and saved under it. The reply read is
// kept in identity.
Search findOnStoredPort(Context &ctx, const ScanRequest &request, Result &result,
                        std::optional<Identity> &identity)
{
    if (ctx.settings.portNumber <= 0 || !allowed(request, ctx.settings.portNumber))
        return Search::Silent;
    const int port = request.onlyPort ? ctx.settings.portNumber : storedPortToTry(ctx);
    const int index = ctx.settings.usableLineSettingsIndex();
    ctx.view.selectItem(List::BaudRate, index);
    if (!ctx.link.openPort(port, ctx.settings.lineSettingsText.parsed()))
        return Search::NotOpened;
    showCandidate(ctx.view, port, index);
    Heard heard = Heard::Nothing;
    identity = queryIdentity(ctx.link, kStoredPortTries, &heard);
    ctx.link.closePort();
    if (!identity) {
        ctx.view.candidateFailed(port, index, heard);
        return Search::Silent;
    }
    if (port != ctx.settings.portNumber) {
        ctx.settings.portNumber = port;
        keepConverter(ctx, port);
        saveFound(ctx, request, result);
    }
    return Search::Found;
}

// Ports 1 to 16 (or the one port asked for, where it is one of them), each with every line
// setting or the stored one only. The first candidate that answers is stored and, when the
// request asks so, saved; true when one answered, its reply then kept in identity.
bool sweep(Context &ctx, const ScanRequest &request, Result &result,
           std::optional<Identity> &identity)
{
    const bool locked = !request.allLineSettings;
    for (int port = kFirstSweepPort; port <= kLastSweepPort; ++port) {
        if (!allowed(request, port))
            continue;
        for (int index = 0; index < static_cast<int>(line::kLineSettingsTexts.size()); ++index) {
            const int candidate = locked ? ctx.settings.usableLineSettingsIndex() : index;
            ctx.view.selectItem(List::BaudRate, candidate);
            const line::LineSetting &row = line::kLineSettings[static_cast<std::size_t>(candidate)];
            const line::LineSettings lineSettings = line::lineSettingsOf(row);
            // A port that does not open has nothing behind it worth another line setting. The
            // stored port is the user's own; any other one whose line is shared is passed by.
            const bool opened = port == ctx.settings.portNumber
                                    ? ctx.link.openPort(port, lineSettings)
                                    : ctx.link.openPortToSearch(port, lineSettings);
            if (!opened)
                break;
            showCandidate(ctx.view, port, candidate);
            Heard heard = Heard::Nothing;
            identity = queryIdentity(ctx.link, kSweepTries, &heard);
            const bool found = identity.has_value();
            if (!found)
                ctx.view.candidateFailed(port, candidate, heard);
            if (found) {
                ctx.settings.portNumber = port;
                ctx.settings.setLineSettings(candidate);
                keepConverter(ctx, port);
                saveFound(ctx, request, result);
            }
            ctx.link.closePort();
            if (found)
                return true;
            if (locked)
                break;
        }
    }
    return false;
}

// Reads the three mode digits of a mode reply and selects them; a digit with no item leaves
// its list without a selection. false, with nothing selected: a field is not a decimal digit.
bool selectModeFields(ReaderView &view, std::string_view reply, ReaderInfo &info)
{
    const std::optional<int> mode = link::decimalField(link::outputModeField(reply));
    const std::optional<int> wiegand = link::decimalField(link::wiegandFormatField(reply));
    const std::optional<int> rs485 = link::decimalField(link::rs485FormatField(reply));
    if (!mode || !wiegand || !rs485) {
        KT_WARNING(lcOps, "mode reply %s carries a field that is not a decimal digit",
                   link::hexDump(reply).c_str());
        return false;
    }
    view.selectItem(List::Mode, *mode);
    view.selectItem(List::Wiegand, *wiegand);
    view.selectItem(List::RS485, *rs485);
    info.outputMode = *mode;
    info.wiegandFormat = *wiegand;
    info.rs485Format = *rs485;
    return true;
}

// The version and mode queries on the found port. Ok when the mode reply was read.
Outcome readVersionAndMode(Context &ctx, Result &result, ReaderInfo &info)
{
    const int port = ctx.settings.portNumber;
    if (!ctx.link.openPort(port, ctx.settings.lineSettingsText.parsed()))
        return Outcome::PortNotOpened;
    Outcome outcome = Outcome::ReaderFailed;
    for (int i = 0; i < kVersionTries; ++i) {
        ctx.link.pause(kInfoPauseMs);
        if (!ctx.link.transact(link::kVersionQuery))
            continue;
        ctx.link.pause(kInfoPauseMs);
        info.version = std::string(link::versionField(ctx.link.lastReply()));
        ctx.view.setPanelText(Panel::Version, localText(kTextVersion) + " : " + info.version);
        // The mode query is sent once: a failed one ends the info read.
        if (ctx.link.transact(link::kModeQuery)
            && selectModeFields(ctx.view, ctx.link.lastReply(), info)) {
            outcome = Outcome::Ok;
            result.textId = kTextInfoOk;
            showMessage(ctx.view, result, localText(kTextInfoOk) + portSuffix(port) + ")");
            ctx.state.readerFound = true;
        }
        break;
    }
    ctx.link.closePort();
    return outcome;
}

// Shows what the identity reply says, then reads the version and the mode.
Outcome readInfo(Context &ctx, const Identity &identity, Result &result, ReaderInfo &info)
{
    info.port = ctx.settings.portNumber;
    if (ctx.ports)
        info.device = ctx.ports->deviceOf(info.port);
    if (const std::string device = link::describe(info.device); !device.empty())
        KT_INFO(lcOps, "the reader answers on COM%d: %s", info.port,
                base::shownText(device).c_str());
    info.lineSettingsIndex = ctx.settings.usableLineSettingsIndex();
    ctx.view.selectItem(List::BaudRate, info.lineSettingsIndex);
    info.serialNumber = identity.serialNumber;
    ctx.view.setPanelText(Panel::Serial, localText(kTextSerial) + " : " + info.serialNumber);
    info.readerId = identity.readerId;
    ctx.view.setPanelText(Panel::ID, info.readerId);
    const std::optional<int> idValue = link::decimalField(info.readerId);
    if (!idValue) {
        KT_WARNING(lcOps, "reader ID field \"%s\" is not two decimal digits",
                   info.readerId.c_str());
        return Outcome::ReaderFailed;
    }
    ctx.view.setIdPosition(*idValue);
    return readVersionAndMode(ctx, result, info);
}

} // namespace

Result scanReader(Context &ctx, const ScanRequest &request)
{
    ReaderView &view = ctx.view;
    Result result;
    view.setCursor(Cursor::Hourglass);
    view.busyMode(true);
    showStartOfScan(view);
    view.pumpEvents();
    ctx.state.readerFound = false;
    if (!line::isLineSettingsIndex(ctx.settings.lineSettingsIndex))
        KT_WARNING(lcOps, "stored line-settings index %d is outside the list; index %d stands in",
                   ctx.settings.lineSettingsIndex, line::kFactoryLineSettingsIndex);

    std::optional<Identity> identity;
    const Search stored = findOnStoredPort(ctx, request, result, identity);
    const bool found = stored == Search::Found || sweep(ctx, request, result, identity);
    ReaderInfo info;
    if (!found) {
        view.busyMode(false);
        view.setLamp(Lamp::Comm, Colour::Red);
        view.selectItem(List::BaudRate, line::kFactoryLineSettingsIndex);
        result.outcome =
            stored == Search::NotOpened ? Outcome::PortNotOpened : Outcome::ReaderNotFound;
        result.textId = kTextReaderNotFind;
        showMessage(view, result, localText(kTextReaderNotFind));
        beepFor(view, result.outcome);
    } else if (const Outcome outcome = readInfo(ctx, *identity, result, info);
               outcome == Outcome::Ok) {
        view.busyMode(false);
        showOutcome(view, result, outcome);
        result.reader = std::move(info);
    } else {
        view.busyMode(false);
        showOutcome(view, result, outcome, kTextInfoError,
                    localText(kTextInfoError) + portSuffix(ctx.settings.portNumber) + ")");
    }
    view.setCursor(Cursor::Default);
    return result;
}

} // namespace kt::ops
