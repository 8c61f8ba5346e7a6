#pragma once

#include "clock.h"
#include "commands.h"
#include "event_wait.h"
#include "link_observer.h"
#include "serial_device.h"
#include "stop_token.h"

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>

namespace kt::link
{

constexpr std::size_t kReceiveBufferSize = 1024;
// A reply must start within this time after its command's frame is sent: the reply deadline.
constexpr std::uint32_t kReplyDeadlineMs = 120;
constexpr std::uint32_t kBytePauseMs = 1;
constexpr std::uint32_t kBlockPauseMs = 5;

// What the last transact() heard where it got no good reply.
enum class ReplyFault {
    None,        // a good reply, or nothing sent
    Silent,      // no byte came (a hang-up and a stop too)
    BadChecksum, // a whole frame with a wrong checksum
    Garbled,     // bytes that never formed a frame
};

// The one serial link of the process: the port, the receive buffer, LastReply and
// ReplyLength. Everything runs on the caller's thread.
class ReaderLink
{
public:
    // Without a wait, pauses sleep on the clock and a reply is waited for by 1 ms reads, with
    // no events handled meanwhile.
    ReaderLink(SerialDevice &device, Clock &clock, EventWait *wait = nullptr);

    // true when the port opened. A failed open leaves an already open port as it was. Once the
    // stop token asks to stop now, no port opens and none is tried. nullopt: the line keeps
    // the settings the port has.
    [[nodiscard]] bool openPort(int portNumber,
                                const std::optional<line::LineSettings> &lineSettings);
    // As openPort, for a port a search tries: one whose line is shared is passed by.
    [[nodiscard]] bool openPortToSearch(int portNumber,
                                        const std::optional<line::LineSettings> &lineSettings);
    // Called while a frame is being sent (the window's exit from the events of its block
    // pause), it first sends the rest of the frame: the line never carries half a frame.
    void closePort();
    [[nodiscard]] bool isOpen() const;

    // One byte, then a 1 ms pause.
    void writeByte(std::uint8_t value);
    // One write of all the bytes (0 to 255 of them; 0 writes nothing), then a 5 ms pause in
    // which the window's events are handled.
    void writeBlock(std::span<const std::uint8_t> bytes);

    // Sends the framed command and waits up to about 120 ms for a reply frame, asleep until a
    // byte comes, the port hangs up or the reply deadline has passed, with the window's events
    // handled as they arrive, and at least every 10 ms while bytes keep coming. A reply that
    // started before the deadline is read to its CR at the line's pace: each next byte is
    // awaited for the time a character takes at the open line settings, rounded up, and 1 ms
    // more. Bytes that never form a frame are cut off once the receive buffer could have
    // filled at the line's speed and the deadline has passed.
    // Only the reply to this command is taken. The reader answers in order, so a frame is the
    // reply to the oldest command sent on this open port that is still unanswered and gets
    // its kind of reply (replyKindFor): a late reply to an earlier command, another kind or
    // another set command's acknowledgement, is passed over. A passed-over frame that ends
    // after the deadline ends the wait.
    // true: a complete frame of this command's kind with a right checksum arrived; lastReply()
    // and replyLength() describe it. false: time-out (lastReply() kept), a wrong checksum
    // (lastReply() holds the rejected frame), a hung-up port, a stream cut off, or a stop the
    // stop token asked for (nothing is sent once it has).
    [[nodiscard]] bool transact(std::string_view command);

    // At least ms milliseconds, with the window's events handled as they arrive; ends at once
    // when the stop token asks to stop now.
    void pause(std::uint32_t ms);

    const std::string &lastReply() const { return m_lastReply; }
    int replyLength() const { return m_replyLength; }
    ReplyFault lastFault() const { return m_lastFault; }

    // The line settings in force at the last successful open, as the device read them back
    // ("19200,e,8,1"); empty before one, or where the device cannot tell.
    const std::string &lineSettingsAtOpen() const { return m_lineSettingsAtOpen; }

    Clock &clock() { return m_clock; }
    void setEventWait(EventWait *wait) { m_wait = wait; }
    // Told of each open, failed or not, and of a hang-up; nullptr: nobody.
    void setObserver(LinkObserver *observer) { m_observer = observer; }
    // Asked after every wait and before every open and transaction; nullptr: never stops.
    void setStopToken(const StopToken *stop) { m_stop = stop; }

private:
    bool opened(bool open, int portNumber, const std::optional<line::LineSettings> &lineSettings);
    // The port failed under a read; a hang-up is told once per open.
    void readFailed(ReadResult result);
    bool stopNow() const;
    bool runTransaction(std::string_view command);
    // Waits and remembers when; false when the stop token asks to stop now.
    bool waitFor(std::uint32_t ms, std::optional<int> readable);
    bool afterWait();
    void blockPause();
    // The frame's checksum and CR not yet written, sent by a close in the block's pause too.
    void finishFrame();
    void sendTail();
    // At least ms with the events handled; a stop asked for meanwhile ends it, or is slept
    // out where the line's pacing needs the whole time.
    enum class OnStop { End, SleepOut };
    void waitOut(std::uint32_t ms, OnStop onStop);
    bool waitForInput(std::uint32_t start);
    bool stopped(std::size_t received);
    bool timedOut(std::size_t received);
    // The frame in the buffer is complete: checked and, when it is this command's reply, kept.
    enum class Frame { Taken, Rejected, PassedOver };
    Frame completeFrame(ReplyKind expected, std::string_view command);
    bool isOwnReply(ReplyKind expected, ReplyKind got, std::string_view command);
    bool checkReply() const;

    SerialDevice &m_device;
    Clock &m_clock;
    EventWait *m_wait;
    LinkObserver *m_observer = nullptr;
    int m_openPort = 0;
    bool m_hungUpTold = false;
    std::string m_lineSettingsAtOpen;
    const StopToken *m_stop = nullptr;
    std::array<std::uint8_t, kReceiveBufferSize> m_receiveBuffer{};
    int m_replyLength = 0;
    ReplyFault m_lastFault = ReplyFault::None;
    std::string m_lastReply;
    bool m_transacting = false;
    std::uint32_t m_streamLimitMs; // set by each open from its line settings
    std::uint32_t m_byteWaitMs;    // how long a next byte is awaited; set by each open too
    // The reader's commands sent on this open port whose reply has not come, oldest first.
    std::deque<std::string> m_unanswered;
    bool m_orderLost = false;       // more were unanswered than are kept: no acknowledgement placed
    std::uint32_t m_lastWaitMs = 0; // when the events were last handled
    std::span<const std::uint8_t> m_unsentTail; // of the frame being sent
    std::uint32_t m_blockStartMs = 0;           // when its command block was written
};

} // namespace kt::link
