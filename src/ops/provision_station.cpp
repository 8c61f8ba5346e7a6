#include "provision_station.h"

#include "identity.h"
#include "line/line_table.h"
#include "link/commands.h"
#include "link/reader_link.h"
#include "link/stop_token.h"
#include "settings/app_settings.h"

#include <algorithm>

namespace kt::ops
{

namespace
{

// The slice a pause sleeps between two looks at the stop.
constexpr std::uint32_t kPauseSliceMs = 10;

} // namespace

ReaderStation::ReaderStation(Context ctx)
    : m_ctx(ctx)
{
    m_ctx.store = nullptr;
}

void ReaderStation::useLineSettings(int lineIndex)
{
    m_ctx.settings.setLineSettings(lineIndex);
}

std::optional<Identity> ReaderStation::probe(int lineIndex)
{
    useLineSettings(lineIndex);
    link::ReaderLink &link = m_ctx.link;
    if (!link.openPort(m_ctx.settings.portNumber, m_ctx.settings.lineSettingsText.parsed()))
        return std::nullopt;
    std::optional<Identity> identity = queryIdentity(link, 1);
    link.closePort();
    return identity;
}

std::optional<ReaderRead> ReaderStation::read(int lineIndex)
{
    useLineSettings(lineIndex);
    const Result result = scanReader(m_ctx, ScanRequest{m_ctx.settings.portNumber, false, false});
    if (!result.ok() || !result.reader)
        return std::nullopt;
    const ReaderInfo &info = *result.reader;
    return ReaderRead{info.serialNumber,
                      info.version,
                      info.readerId,
                      {info.outputMode, info.wiegandFormat, info.rs485Format}};
}

bool ReaderStation::set(int lineIndex, const std::string &serial,
                        const std::function<Result()> &exchange)
{
    useLineSettings(lineIndex);
    // The set-ID carries the serial number of the identity reply just before it: without
    // this, a reader swapped in since the read would take the ID written ahead for another.
    m_onlyReader = serial;
    m_ctx.onlyReader = &m_onlyReader;
    const bool acknowledged = exchange().ok();
    m_ctx.onlyReader = nullptr;
    return acknowledged;
}

bool ReaderStation::setId(int lineIndex, const std::string &serial, int id)
{
    return set(lineIndex, serial,
               [&] { return setReaderId(m_ctx, SetIdRequest{link::readerIdDigits(id)}); });
}

bool ReaderStation::setMode(int lineIndex, const std::string &serial,
                            const std::array<int, 3> &mode)
{
    // A digit with no item of its list makes no command: the operation refuses it.
    return set(lineIndex, serial, [&] {
        return setOutputMode(m_ctx, SetModeRequest{mode[0], mode[1], mode[2]});
    });
}

bool ReaderStation::setLineSettings(int lineIndex, const std::string &serial, int newLineIndex)
{
    return set(lineIndex, serial,
               [&] { return ops::setLineSettings(m_ctx, SetLineSettingsRequest{newLineIndex}); });
}

void ReaderStation::pause(std::uint32_t ms)
{
    link::Clock &clock = m_ctx.link.clock();
    const std::uint32_t start = clock.nowMs();
    // Unsigned subtraction keeps the pause right across the clock's wrap.
    for (std::uint32_t passed = 0; passed < ms && !interrupted(); passed = clock.nowMs() - start) {
        clock.sleepMs(std::min(kPauseSliceMs, ms - passed));
        m_ctx.view.pumpEvents();
    }
}

bool ReaderStation::interrupted()
{
    return m_ctx.stop.nowRequested();
}

} // namespace kt::ops
