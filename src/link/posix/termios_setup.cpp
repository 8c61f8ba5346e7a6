/*
 * Maps the link's baud rates to termios speed constants through two parallel arrays checked at
 * compile time, puts a termios into raw mode with the optional line settings over it, and reads
 * such a termios back as line-settings text. configureTermios() uses termiosSpeed();
 * describeLineSettings() uses baudRateOf(), the reverse lookup over the same arrays.
 */
#include "termios_setup.h"

#include <array>

namespace kt::link
{

namespace
{
// The termios speed of each of line::kBaudRates, in its order.
constexpr std::array<speed_t, line::kBaudRates.size()> kSpeeds{
    B110, B150, B300, B600, B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200, B230400};

// A linear search: the rate at index i of line::kBaudRates gets kSpeeds[i]; a rate not in the list
// gives B0.
constexpr speed_t speedOf(std::uint32_t baudRate)
{
    for (std::size_t i = 0; i < line::kBaudRates.size(); ++i) {
        if (line::kBaudRates[i] == baudRate)
            return kSpeeds[i];
    }
    return B0;
}

// Both lists ascend, so a rate and a speed out of step with each other show.
constexpr bool listsAscend()
{
    // Strictly ascending, so two swapped entries in either list fail the build.
    for (std::size_t i = 1; i < line::kBaudRates.size(); ++i) {
        if (line::kBaudRates[i] <= line::kBaudRates[i - 1] || kSpeeds[i] <= kSpeeds[i - 1])
            return false;
    }
    return true;
}
static_assert(listsAscend(), "the baud rates and their termios speeds are out of step");

constexpr bool everyLineSettingHasASpeed()
{
    // Every table row's rate must resolve, so configureTermios() never leaves a table setting's
    // speed unchanged.
    for (const line::LineSetting &line : line::kLineSettings) {
        if (speedOf(line.baudRate) == B0)
            return false;
    }
    return true;
}
static_assert(everyLineSettingHasASpeed(), "a line setting's rate has no termios speed");
} // namespace

speed_t termiosSpeed(std::uint32_t baudRate)
{
    return speedOf(baudRate);
}

// B0 is not in kSpeeds, so it comes back as 0, like any speed not listed.
std::uint32_t baudRateOf(speed_t speed)
{
    for (std::size_t i = 0; i < kSpeeds.size(); ++i) {
        if (kSpeeds[i] == speed)
            return line::kBaudRates[i];
    }
    return 0;
}

namespace
{
tcflag_t sizeFlag(int dataBits)
{
    switch (dataBits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    // Any other count, in range or not, becomes 8 data bits.
    default:
        return CS8;
    }
}

void setParity(termios &t, line::Parity parity)
{
    // All parity bits are cleared first, so a parity the port already had never mixes with the new
    // one.
    tcflag_t parityFlags = PARENB | PARODD;
#ifdef CMSPAR
    parityFlags |= CMSPAR;
#endif
    t.c_cflag &= ~parityFlags;
    switch (parity) {
    case line::Parity::None:
        break;
    case line::Parity::Even:
        t.c_cflag |= PARENB;
        break;
    case line::Parity::Odd:
        t.c_cflag |= PARENB | PARODD;
        break;
#ifdef CMSPAR
    // Stick parity: CMSPAR sends PARODD's sense as a constant bit (set: mark, clear: space).
    case line::Parity::Mark:
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case line::Parity::Space:
        t.c_cflag |= PARENB | CMSPAR;
        break;
#else
    // Without CMSPAR the bits stay cleared, so mark and space run with no parity bit at all.
    case line::Parity::Mark:
    case line::Parity::Space:
        break;
#endif
    }
}
} // namespace

void configureTermios(termios &t, const std::optional<line::LineSettings> &settings)
{
    // cfmakeraw() would also force 8N1; the framing is left to the line settings instead.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL
                                        | IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;

    // nullopt stops after raw mode, with the port's own speed and framing kept.
    if (!settings)
        return;
    const speed_t speed = termiosSpeed(settings->baudRate);
    // A rate with no termios constant leaves both speeds as they were.
    if (speed != B0) {
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
    }
    if (settings->parity)
        setParity(t, *settings->parity);
    if (settings->dataBits) {
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
        t.c_cflag |= sizeFlag(*settings->dataBits);
    }
    if (settings->stopBits) {
        // Any stop count but 2 means one stop bit.
        if (*settings->stopBits == 2)
            t.c_cflag |= CSTOPB;
        else
            t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    }
}

std::string describeLineSettings(const termios &t)
{
    line::Parity parity = line::Parity::None;
    if ((t.c_cflag & PARENB) != 0)
        parity = (t.c_cflag & PARODD) != 0 ? line::Parity::Odd : line::Parity::Even;
#ifdef CMSPAR
    // Checked after PARODD, so stick parity overrides the odd or even read above.
    if ((t.c_cflag & PARENB) != 0 && (t.c_cflag & CMSPAR) != 0)
        parity = (t.c_cflag & PARODD) != 0 ? line::Parity::Mark : line::Parity::Space;
#endif
    int dataBits = 8;
    switch (t.c_cflag & CSIZE) {
    case CS5:
        dataBits = 5;
        break;
    case CS6:
        dataBits = 6;
        break;
    case CS7:
        dataBits = 7;
        break;
    default:
        break;
    }
    // Only the output speed is reported; an unlisted speed shows as rate 0.
    return line::lineSettingsText(
        {baudRateOf(cfgetospeed(&t)), parity, dataBits, (t.c_cflag & CSTOPB) != 0 ? 2 : 1});
}

} // namespace kt::link
