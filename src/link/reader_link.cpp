#include "reader_link.h"

#include "base/enum_words.h"
#include "frame.h"
#include "hex.h"
#include "line/line_settings.h"
#include "line/line_table.h"
#include "log.h"

#include <algorithm>
#include <utility>

namespace kt::link
{

namespace
{
// While bytes keep arriving the read loop finds no time to wait, so it hands over to the
// window's events itself at least this often.
constexpr std::uint32_t kEventIntervalMs = 10;

// A text that cannot be read leaves the line's speed unknown: it is taken as the slowest of
// the twelve line settings with the longest character (start, 8 data, parity, 2 stop bits).
constexpr std::uint32_t slowestBaudRate()
{
    std::uint32_t slowest = line::kLineSettings.front().baudRate;
    for (const auto &row : line::kLineSettings)
        slowest = std::min(slowest, row.baudRate);
    return slowest;
}
constexpr std::uint32_t kUnknownBaudRate = slowestBaudRate();
constexpr std::uint32_t kLongestCharacterBits = 12;

// Start bit, data bits, parity bit, stop bits; a field the text leaves out counts at its
// longest, as the port may have it so.
std::uint32_t characterBits(const line::LineSettings &line)
{
    const bool parityBit = !line.parity || *line.parity != line::Parity::None;
    return 1 + static_cast<std::uint32_t>(line.dataBits.value_or(8)) + (parityBit ? 1 : 0)
           + static_cast<std::uint32_t>(line.stopBits.value_or(2));
}

// A byte stream that never forms a frame (a babbling device, line noise) is cut off once a
// full receive buffer could have come at the line's speed and the reply deadline has passed: no
// reply that fits the buffer is still on its way then.
constexpr std::uint32_t streamLimitMs(std::uint32_t baudRate, std::uint32_t characterBits)
{
    const std::uint64_t bufferBits = std::uint64_t{kReceiveBufferSize} * characterBits * 1000;
    return static_cast<std::uint32_t>((bufferBits + baudRate - 1) / baudRate) + kReplyDeadlineMs;
}

constexpr std::uint32_t kUnknownStreamLimitMs =
    streamLimitMs(kUnknownBaudRate, kLongestCharacterBits);

std::uint32_t streamLimitMs(const std::optional<line::LineSettings> &lineSettings)
{
    if (lineSettings)
        return streamLimitMs(lineSettings->baudRate, characterBits(*lineSettings));
    // A text that named none was said where it came in; this is said at every open, so it
    // stays at debug level.
    KT_DEBUG(lcLink,
             "no line settings given, the speed is unknown: a stream without a frame is cut off "
             "after %u ms, as at %u baud",
             kUnknownStreamLimitMs, kUnknownBaudRate);
    return kUnknownStreamLimitMs;
}

// How long the next byte of a reply is awaited: a character's time on the line, rounded up to
// the millisecond, and 1 ms more for the clock's tick and the read's own wait.
constexpr std::uint32_t byteWaitMs(std::uint32_t baudRate, std::uint32_t characterBits)
{
    const std::uint64_t bits = std::uint64_t{characterBits} * 1000;
    return static_cast<std::uint32_t>((bits + baudRate - 1) / baudRate) + 1;
}

std::uint32_t byteWaitMs(const std::optional<line::LineSettings> &lineSettings)
{
    if (lineSettings)
        return byteWaitMs(lineSettings->baudRate, characterBits(*lineSettings));
    return byteWaitMs(kUnknownBaudRate, kLongestCharacterBits);
}

// More unanswered commands than any operation leaves on one open port; past them the order
// of the replies is no longer known.
constexpr std::size_t kMaxUnanswered = 32;

// The kinds of reply as the log names them.
constexpr base::EnumWords kReplyKindNames(ReplyKind::Any,
                                          {"identity", "version", "mode", "card", "acknowledgement",
                                           "unknown", "any"},
                                          "any");

std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}
} // namespace

ReaderLink::ReaderLink(SerialDevice &device, Clock &clock, EventWait *wait)
    : m_device(device)
    , m_clock(clock)
    , m_wait(wait)
    , m_streamLimitMs(kUnknownStreamLimitMs)
    , m_byteWaitMs(byteWaitMs(std::nullopt))
{
}

bool ReaderLink::openPort(int portNumber, const std::optional<line::LineSettings> &lineSettings)
{
    // Once the run is ending no port opens; none is tried, so no failure of its own is told.
    if (stopNow())
        return false;
    return opened(m_device.open(portNumber, lineSettings), portNumber, lineSettings);
}

bool ReaderLink::openPortToSearch(int portNumber,
                                  const std::optional<line::LineSettings> &lineSettings)
{
    // Once the run is ending no port opens; none is tried, so no failure of its own is told.
    if (stopNow())
        return false;
    return opened(m_device.openToSearch(portNumber, lineSettings), portNumber, lineSettings);
}

bool ReaderLink::stopNow() const
{
    return m_stop != nullptr && m_stop->nowRequested();
}

bool ReaderLink::opened(bool open, int portNumber,
                        const std::optional<line::LineSettings> &lineSettings)
{
    if (!open) {
        if (m_observer != nullptr)
            m_observer->openFailed(m_device.openError());
        return false;
    }
    m_streamLimitMs = streamLimitMs(lineSettings);
    m_byteWaitMs = byteWaitMs(lineSettings);
    // The input was dropped at the open: no reply to a frame sent before it can come.
    m_unanswered.clear();
    m_orderLost = false;
    m_openPort = portNumber;
    m_hungUpTold = false;
    m_lineSettingsAtOpen = m_device.lineSettingsInForce();
    if (m_observer != nullptr)
        m_observer->opened(portNumber, m_device.alsoOpenIn());
    return true;
}

void ReaderLink::readFailed(ReadResult result)
{
    KT_WARNING(lcLink, "transact: the port failed while waiting for the reply");
    if (result == ReadResult::HungUp && m_observer != nullptr && !std::exchange(m_hungUpTold, true))
        m_observer->hungUp(m_openPort);
}

void ReaderLink::closePort()
{
    finishFrame();
    m_device.close();
}

// The window's exit can run from the events of a frame's block pause (the display gone, the
// process ends from inside the event loop). Half a frame left on the line would run into the
// next program's frame, so the rest goes out first, with its pauses slept: at most 8 ms.
void ReaderLink::finishFrame()
{
    if (m_unsentTail.empty())
        return;
    const std::uint32_t passed = m_clock.nowMs() - m_blockStartMs;
    if (passed < kBlockPauseMs)
        m_clock.sleepMs(kBlockPauseMs - passed + 1);
    sendTail();
}

void ReaderLink::sendTail()
{
    while (!m_unsentTail.empty()) {
        const std::uint8_t value = m_unsentTail.front();
        m_unsentTail = m_unsentTail.subspan(1);
        writeByte(value);
    }
}

bool ReaderLink::isOpen() const
{
    return m_device.isOpen();
}

void ReaderLink::writeByte(std::uint8_t value)
{
    // Write errors are not acted on here: a frame that did not go out ends as a time-out.
    (void)m_device.write(std::span(&value, 1));
    m_clock.sleepMs(kBytePauseMs);
}

void ReaderLink::writeBlock(std::span<const std::uint8_t> bytes)
{
    if (!bytes.empty())
        (void)m_device.write(bytes);
    blockPause();
}

void ReaderLink::pause(std::uint32_t ms)
{
    waitOut(ms, OnStop::End);
}

// A timer of the window can fall due in the block's 5 ms, so the events are handled
// meanwhile; the reader still needs the whole pause, so a stop does not shorten it.
void ReaderLink::blockPause()
{
    waitOut(kBlockPauseMs, OnStop::SleepOut);
}

void ReaderLink::waitOut(std::uint32_t ms, OnStop onStop)
{
    if (m_wait == nullptr) {
        if (onStop == OnStop::SleepOut || !stopNow())
            m_clock.sleepMs(ms);
        return;
    }
    const std::uint32_t start = m_clock.nowMs();
    // The wait may end early (a signal); unsigned subtraction keeps the rest right across the
    // clock's wrap.
    for (std::uint32_t passed = 0; passed < ms; passed = m_clock.nowMs() - start) {
        if (stopNow()) {
            // With a millisecond more: the clock may have counted one not wholly passed.
            if (onStop == OnStop::SleepOut)
                m_clock.sleepMs(ms - passed + 1);
            return;
        }
        (void)waitFor(ms - passed, std::nullopt);
    }
}

bool ReaderLink::waitFor(std::uint32_t ms, std::optional<int> readable)
{
    m_wait->waitFor(ms, readable);
    return afterWait();
}

bool ReaderLink::afterWait()
{
    m_lastWaitMs = m_clock.nowMs();
    return !stopNow();
}

bool ReaderLink::transact(std::string_view command)
{
    m_lastFault = ReplyFault::Silent;
    if (!m_device.isOpen()) {
        KT_WARNING(lcLink, "transact: the port is not open");
        return false;
    }
    if (command.empty() || command.size() > kMaxCommandLength) {
        KT_WARNING(lcLink, "transact: refused a command of %zu bytes (1 to %zu allowed)",
                   command.size(), kMaxCommandLength);
        return false;
    }
    // A transaction started from the event pump of a running one would overwrite its buffer.
    if (m_transacting) {
        KT_WARNING(lcLink, "transact: refused \"%.*s\" while another transaction waits",
                   static_cast<int>(command.size()), command.data());
        return false;
    }
    if (stopNow()) {
        KT_INFO(lcLink, "transact: \"%.*s\" not sent, the run is ending",
                static_cast<int>(command.size()), command.data());
        return false;
    }
    m_transacting = true;
    const bool result = runTransaction(command);
    m_transacting = false;
    return result;
}

bool ReaderLink::runTransaction(std::string_view command)
{
    m_receiveBuffer.fill(0);
    // The events are handled in the frame's block pause and while the reply is awaited.
    m_lastWaitMs = m_clock.nowMs();
    // A reply that comes late to an earlier command, or bytes left from it, must not be taken
    // as this command's answer.
    m_device.discardInput();
    // The lead byte, the command as one block, then each checksum character and the CR: the
    // reader takes the frame in these steps, each with its pause. The trace shows this buffer.
    const std::string frame = commandFrame(command);
    const std::span<const std::uint8_t> bytes = bytesOf(frame);
    const ReplyKind expected = replyKindFor(command);
    if (expected != ReplyKind::Any) {
        if (m_unanswered.size() == kMaxUnanswered) {
            m_orderLost = true;
            m_unanswered.pop_front();
        }
        m_unanswered.emplace_back(command);
    }
    writeByte(bytes.front());
    m_unsentTail = bytes.last(3);
    m_blockStartMs = m_clock.nowMs();
    writeBlock(bytes.subspan(1, command.size()));
    sendTail();
    KT_DEBUG(lcLink, "%u tx %s", m_clock.nowMs(), hexDump(bytes).c_str());

    m_replyLength = 0;
    const std::uint32_t start = m_clock.nowMs();
    std::size_t received = 0;
    // The bytes of the frame in progress, and when its last one came.
    std::size_t frameBytes = 0;
    std::uint32_t lastByteMs = start;
    // Asleep on the port between reads, the link needs no read that waits as well.
    const bool sleepsOnPort = m_wait != nullptr && m_device.readableDescriptor().has_value();
    for (;;) {
        std::uint8_t byte = 0;
        const ReadResult read =
            sleepsOnPort ? m_device.readWaitingByte(byte) : m_device.readByte(byte);
        switch (read) {
        case ReadResult::Byte: {
            ++received;
            ++frameBytes;
            const std::uint32_t now = m_clock.nowMs();
            lastByteMs = now;
            m_receiveBuffer[static_cast<std::size_t>(m_replyLength)] = byte;
            if (++m_replyLength == static_cast<int>(kReceiveBufferSize))
                m_replyLength = 0;
            if (byte == kCr && m_receiveBuffer[0] == kLf) {
                const Frame complete = completeFrame(expected, command);
                if (complete != Frame::PassedOver)
                    return complete == Frame::Taken;
                // Another command's reply: this one's may still come, before the deadline.
                if (now - start > kReplyDeadlineMs)
                    return timedOut(0);
                m_receiveBuffer.fill(0);
                m_replyLength = 0;
                frameBytes = 0;
                break;
            }
            // Unsigned subtraction keeps both limits right across the clock's wrap.
            if (now - start >= m_streamLimitMs) {
                KT_WARNING(lcLink, "%u rx: %zu bytes without a frame, the line is cut off", now,
                           received);
                m_lastFault = ReplyFault::Garbled;
                return false;
            }
            if (m_wait != nullptr && now - m_lastWaitMs >= kEventIntervalMs
                && !waitFor(0, std::nullopt))
                return stopped(received);
            break;
        }
        case ReadResult::Empty:
            // Asleep on the port, the read after the wait that ran to the deadline still takes
            // what came meanwhile: a program that runs late must not lose a reply that came in
            // time. A reply that started before the deadline is read to its CR after it has
            // passed, each next byte awaited for a character's time on the line and a
            // little more: a read by itself waits 1 ms at a time, a read asleep on the port
            // sleeps on it for the rest of that time before it gives up.
            if (sleepsOnPort && m_clock.nowMs() - start > kReplyDeadlineMs) {
                const std::uint32_t silent = m_clock.nowMs() - lastByteMs;
                if (frameBytes == 0 || silent >= m_byteWaitMs)
                    return timedOut(frameBytes);
                if (!waitFor(m_byteWaitMs - silent, m_device.readableDescriptor()))
                    return stopped(received);
                break;
            }
            if (!waitForInput(start))
                return stopped(received);
            if (const std::uint32_t now = m_clock.nowMs();
                !sleepsOnPort && now - start > kReplyDeadlineMs
                && (frameBytes == 0 || now - lastByteMs >= m_byteWaitMs))
                return timedOut(frameBytes);
            break;
        case ReadResult::Failed:
        case ReadResult::HungUp:
            readFailed(read);
            return false;
        }
    }
}

bool ReaderLink::timedOut(std::size_t received)
{
    if (received > 0)
        m_lastFault = ReplyFault::Garbled;
    KT_DEBUG(
        lcLink, "%u rx time-out, %zu bytes: %s", m_clock.nowMs(), received,
        hexDump(std::span(m_receiveBuffer).first(std::min(received, kReceiveBufferSize))).c_str());
    return false;
}

bool ReaderLink::stopped(std::size_t received)
{
    KT_INFO(lcLink, "%u rx: stopped after %zu bytes, the run is ending", m_clock.nowMs(), received);
    return false;
}

// After an empty read: asleep until a byte or a hang-up, or until the reply deadline has
// passed, which ends the wait with no read after it. The deadline passes the moment the clock
// turns to its 121st millisecond, not a whole millisecond after the start was read. A port without
// a descriptor has waited 1 ms in its read already; the events that came meanwhile are handled.
// false: the run is ending.
bool ReaderLink::waitForInput(std::uint32_t start)
{
    if (m_wait == nullptr)
        return true;
    const std::optional<int> readable = m_device.readableDescriptor();
    const std::uint32_t elapsed = m_clock.nowMs() - start;
    if (!readable || elapsed > kReplyDeadlineMs)
        return waitFor(0, std::nullopt);
    m_wait->waitForMicros(m_clock.microsUntil(start + kReplyDeadlineMs + 1), readable);
    return afterWait();
}

ReaderLink::Frame ReaderLink::completeFrame(ReplyKind expected, std::string_view command)
{
    const std::string_view frame(reinterpret_cast<const char *>(m_receiveBuffer.data()),
                                 static_cast<std::size_t>(m_replyLength));
    const ReplyKind got = replyKindOf(frame);
    if (checkReply() && !isOwnReply(expected, got, command)) {
        const std::string_view kind = kReplyKindNames[got];
        KT_INFO(lcLink,
                "%u rx %s: a late %.*s reply to an earlier command, not the reply to \"%.*s\"",
                m_clock.nowMs(), hexDump(bytesOf(frame)).c_str(), static_cast<int>(kind.size()),
                kind.data(), static_cast<int>(command.size()), command.data());
        return Frame::PassedOver;
    }
    // After a wrap to 0 this zero lands on the LF itself, so LastReply comes out empty.
    m_receiveBuffer[static_cast<std::size_t>(m_replyLength)] = 0;
    const auto *begin = m_receiveBuffer.data();
    const auto *end = std::find(begin, begin + kReceiveBufferSize, std::uint8_t{0});
    m_lastReply.assign(begin, end);
    const bool ok = checkReply();
    m_lastFault = ok ? ReplyFault::None : ReplyFault::BadChecksum;
    KT_DEBUG(
        lcLink, "%u rx %s%s", m_clock.nowMs(),
        hexDump(std::span(m_receiveBuffer).first(static_cast<std::size_t>(m_replyLength))).c_str(),
        ok ? "" : " (bad checksum)");
    return ok ? Frame::Taken : Frame::Rejected;
}

// The reader answers its frames in order, each once, and may miss one. So a reply answers the
// oldest command still unanswered that gets this kind of reply, and every command before that
// one has missed its reply for good. It is this command's when that command has the same text:
// a query asked again gets the same answer, a set command sent again was taken. Once the order
// is lost no acknowledgement can be placed.
bool ReaderLink::isOwnReply(ReplyKind expected, ReplyKind got, std::string_view command)
{
    if (expected == ReplyKind::Any)
        return true;
    if (got == ReplyKind::Unknown) {
        // A reader whose replies carry none of the known shapes: its reply is this command's,
        // and the commands before it have missed theirs.
        m_unanswered.clear();
        return true;
    }
    const auto answered =
        std::find_if(m_unanswered.begin(), m_unanswered.end(),
                     [got](const std::string &sent) { return replyKindFor(sent) == got; });
    if (answered == m_unanswered.end())
        return false;
    const bool own = got == expected && *answered == command
                     && !(got == ReplyKind::Acknowledgement && m_orderLost);
    m_unanswered.erase(m_unanswered.begin(), std::next(answered));
    return own;
}

bool ReaderLink::checkReply() const
{
    const std::string_view frame(reinterpret_cast<const char *>(m_receiveBuffer.data()),
                                 static_cast<std::size_t>(m_replyLength));
    return checkFrame(frame);
}

} // namespace kt::link
