#pragma once

// A serial device on a FakeClock, with as many ports as a test adds (with none added, any
// port number opens). Each port exists or not, is held by another program or not, and may
// have a scripted reader behind it: a function of (port, line settings, command text) that
// answers with reply bytes, silence or a hang-up. Besides, input bytes can be scripted
// directly, each readable from a given fake time on, one at a time as the clock reaches it.
// Every open, close and command frame received is recorded, also into an event list shared
// with a FakeView when one is set, so that a test sees the window's calls and the line's
// traffic in one order; every write is kept with the fake time it happened at. A read that
// waits (readByte, or any read of a port without a descriptor) moves the clock by up to
// 1 ms, to the moment the next byte comes if it comes meanwhile, as the real port's wait
// does; a read of a port with a descriptor never waits.
//
// Given a real device instead of a clock, it passes every call on to that one and still
// records and hooks the writes and opens: for a test or a measurement on a real port.

#include "fake_clock.h"
#include "line/line_settings.h"
#include "link/commands.h"
#include "link/frame.h"
#include "link/serial_device.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kt::test
{

struct Answer {
    enum class Kind { Bytes, Silence, HangUp };
    Kind kind = Kind::Silence;
    std::string bytes;

    static Answer reply(std::string_view body) { return {Kind::Bytes, link::replyFrame(body)}; }
    static Answer raw(std::string bytes) { return {Kind::Bytes, std::move(bytes)}; }
    static Answer silence() { return {}; }
    static Answer hangUp() { return {Kind::HangUp, {}}; }
};

using ReaderScript =
    std::function<Answer(int port, const std::string &lineSettings, const std::string &command)>;

// Reply bodies laid out as the reader's replies, each beginning as its kind does: identity
// 12 bytes (16 with the frame), version and mode with their fields at position 6, card 13
// bytes (17 with the frame).
inline std::string identityBody(std::string_view id, std::string_view serial)
{
    return std::string(link::kIdentityReplyTag) + std::string(id) + ":" + std::string(serial);
}
inline std::string versionBody(std::string_view version)
{
    return std::string(link::kVersionReplyTag) + std::string(version);
}
inline std::string modeBody(std::string_view digits)
{
    return std::string(link::kModeReplyTag) + std::string(digits);
}
inline std::string cardBody(std::string_view hex)
{
    return std::string(link::kCardReplyTag) + std::string(hex);
}

// A reader that answers every command at one line setting, as the real one does.
struct ReaderModel {
    std::string lineSettings = "19200,e,8,1";
    std::string id = "05";
    std::string serial = "12345678";
    std::string version = "03.20-01";
    std::string mode = "001";

    Answer answer(const std::string &line, const std::string &command) const
    {
        if (line != lineSettings)
            return Answer::silence();
        if (command == "A00B")
            return Answer::reply(identityBody(id, serial));
        if (command == "A00V")
            return Answer::reply(versionBody(version));
        if (command == "A00A")
            return Answer::reply(modeBody(mode));
        return Answer::reply("K"); // acknowledgement of a set command
    }
    ReaderScript script() const
    {
        return [model = *this](int, const std::string &line, const std::string &command) {
            return model.answer(line, command);
        };
    }
};

class FakeDevice final : public link::SerialDevice
{
public:
    struct Write {
        std::uint32_t atMs;
        std::string bytes;
    };

    explicit FakeDevice(FakeClock &clock, std::vector<std::string> *sink = nullptr)
        : m_clock(&clock)
        , m_sink(sink)
    {
    }
    explicit FakeDevice(link::SerialDevice &through)
        : m_through(&through)
    {
    }

    // --- ports ---
    // A port without a script exists and stays silent.
    void addPort(int port, ReaderScript reader = {}) { m_ports[port].reader = std::move(reader); }
    // A busy port fails to open with this reason; once ports are added, one never added fails
    // with NoSuchDevice.
    void setBusy(int port, bool busy = true, link::PortError why = link::PortError::Busy)
    {
        m_ports[port].busy = busy;
        m_ports[port].why = why;
    }
    // The next opens fail (nothing is held afterwards).
    void setOpenSucceeds(bool succeeds) { m_openSucceeds = succeeds; }
    // false: the port offers no descriptor to wait on, as on Windows.
    void setHasDescriptor(bool has) { m_hasDescriptor = has; }

    // --- line script ---
    // The bytes become readable at the absolute fake time atMs (modulo 2^32).
    void input(std::string_view bytes, std::uint32_t atMs)
    {
        for (char c : bytes)
            m_input.push_back({atMs, static_cast<std::uint8_t>(c), false});
    }
    // The bytes become readable delayMs after the clock's present reading.
    void inputIn(std::string_view bytes, std::uint32_t delayMs)
    {
        input(bytes, m_clock->nowMs() + delayMs);
    }
    // Called with each complete command frame (TAB .. CR) once its CR is written: a
    // scripted reader answers from here, e.g. with inputIn().
    void onFrame(std::function<void(std::string_view frame)> responder)
    {
        m_responder = std::move(responder);
    }
    // From atMs on every read fails, as on an unplugged converter (bytes due before it are
    // still read).
    void hangUpAt(std::uint32_t atMs) { m_hangUpAt = atMs; }
    // Models the line's speed: every byte read moves the clock on by this much.
    void setByteTimeMs(std::uint32_t ms) { m_byteTimeMs = ms; }
    // Set: every read of the open port comes from here instead (moving the clock is its own).
    std::function<link::ReadResult(std::uint8_t &byte)> readFrom;

    // --- hooks on the writes ---
    // The nth write whose bytes hold the trigger text runs the hook before it goes out, so a
    // fault can strike between two given bytes of a command frame.
    void onWrite(std::string trigger, std::function<void()> hook, int nth = 1)
    {
        m_trigger = std::move(trigger);
        m_hook = std::move(hook);
        m_countdown = nth;
    }
    // Runs with the bytes of every write before they go out.
    std::function<void(std::string_view bytes)> beforeWrite;

    // --- what happened ---
    std::vector<std::string> log;
    std::vector<std::string> commands; // every well-formed command text received, on any port
    const std::vector<Write> &writes() const { return m_writes; }
    std::string written() const
    {
        std::string all;
        for (const auto &w : m_writes)
            all += w.bytes;
        return all;
    }
    int openPort() const { return m_open ? m_openPort : 0; } // 0 when closed
    int openCalls() const { return m_openCalls; }
    int closeCalls() const { return m_closeCalls; }
    int lastPortNumber() const { return m_lastPortNumber; }
    const std::string &lastLineSettings() const { return m_lastLineSettings; }
    int emptyReads() const { return m_emptyReads; }
    int closedReads() const { return m_closedReads; }
    int discards() const { return m_discards; }
    std::size_t pendingInput() const { return m_input.size(); }
    // When each open was asked for.
    const std::vector<std::chrono::steady_clock::time_point> &openTimes() const
    {
        return m_openTimes;
    }
    // Forgets the writes, the opens, the commands and the log.
    void clearRecords()
    {
        m_writes.clear();
        m_openTimes.clear();
        commands.clear();
        log.clear();
    }
    // When a wait for input ends: the next byte or the hang-up, whichever is due first.
    std::optional<std::uint32_t> readyAt() const
    {
        std::optional<std::uint32_t> at = m_hangUpAt;
        if (!m_input.empty() && (!at || static_cast<std::int32_t>(m_input.front().atMs - *at) < 0))
            at = m_input.front().atMs;
        return at;
    }
    // Whether a read now finds a byte or the hang-up.
    bool isReadable() const
    {
        const std::optional<std::uint32_t> at = readyAt();
        return isOpen() && at && reached(*at);
    }

    // --- SerialDevice ---
    // The line settings as the device is handed them, and the text the fake keeps of them.
    using LineSettingsArg = const std::optional<line::LineSettings> &;
    static std::string textOf(LineSettingsArg lineSettings)
    {
        return lineSettings ? line::lineSettingsText(*lineSettings) : std::string();
    }

    bool open(int portNumber, LineSettingsArg lineSettings) override
    {
        return openAs(portNumber, lineSettings, false);
    }
    // Through a real device, its own search; a fake port is searched as it is opened.
    bool openToSearch(int portNumber, LineSettingsArg lineSettings) override
    {
        return openAs(portNumber, lineSettings, true);
    }
    // Drops what the ports' readers answered; the scripted input stays for the next open.
    void close() override
    {
        ++m_closeCalls;
        if (m_through) {
            m_through->close();
            return;
        }
        record("close " + std::to_string(openPort()));
        m_open = false;
        std::erase_if(m_input, [](const Pending &p) { return p.answer; });
        m_frame.clear();
    }
    bool isOpen() const override { return m_through ? m_through->isOpen() : m_open; }
    std::optional<int> readableDescriptor() const override
    {
        if (m_through)
            return m_through->readableDescriptor();
        return m_open && m_hasDescriptor ? std::optional(kDescriptor) : std::nullopt;
    }
    const link::OpenError &openError() const override
    {
        return m_through ? m_through->openError() : SerialDevice::openError();
    }
    const std::vector<link::OtherOpener> &alsoOpenIn() const override
    {
        return m_through ? m_through->alsoOpenIn() : SerialDevice::alsoOpenIn();
    }

    bool write(std::span<const std::uint8_t> bytes) override
    {
        if (!isOpen())
            return m_through ? m_through->write(bytes) : false;
        const std::string text(bytes.begin(), bytes.end());
        if (m_hook && text.find(m_trigger) != std::string::npos && --m_countdown == 0)
            std::exchange(m_hook, {})();
        if (beforeWrite)
            beforeWrite(text);
        m_writes.push_back({m_clock ? m_clock->nowMs() : 0u, text});
        if (m_clock)
            m_clock->pacedWrite();
        for (char c : text) {
            m_frame += c;
            if (c == static_cast<char>(link::kCr))
                frameReceived();
        }
        return m_through ? m_through->write(bytes) : true;
    }

    // Drops the bytes due by now; those scripted for later still come.
    void discardInput() override
    {
        ++m_discards;
        if (m_through) {
            m_through->discardInput();
            return;
        }
        if (!m_open)
            return;
        std::erase_if(m_input, [this](const Pending &p) { return reached(p.atMs); });
    }

    // Waits up to 1 ms: a byte that becomes readable meanwhile ends the wait at its moment.
    link::ReadResult readByte(std::uint8_t &byte) override
    {
        return m_through ? m_through->readByte(byte) : read(byte, 1);
    }
    // Never waits when the port has a descriptor to sleep on, as the real port's read.
    link::ReadResult readWaitingByte(std::uint8_t &byte) override
    {
        return m_through ? m_through->readWaitingByte(byte) : read(byte, m_hasDescriptor ? 0 : 1);
    }

    static constexpr int kDescriptor = 1000; // stands for the port in FakeWait's calls

private:
    struct Port {
        bool busy = false;
        link::PortError why = link::PortError::Busy;
        ReaderScript reader;
    };
    struct Pending {
        std::uint32_t atMs;
        std::uint8_t byte;
        bool answer; // from a port's reader: dropped at close
    };

    bool openAs(int portNumber, LineSettingsArg lineSettings, bool toSearch)
    {
        ++m_openCalls;
        m_openTimes.push_back(std::chrono::steady_clock::now());
        if (m_through) {
            return toSearch ? m_through->openToSearch(portNumber, lineSettings)
                            : m_through->open(portNumber, lineSettings);
        }
        const std::string text = textOf(lineSettings);
        const auto port = m_ports.find(portNumber);
        const bool exists = m_openSucceeds && (m_ports.empty() || port != m_ports.end());
        const bool opened = !m_open && exists && (port == m_ports.end() || !port->second.busy);
        record("open " + std::to_string(portNumber) + " " + text + (opened ? "" : " failed"));
        if (!opened) {
            const link::PortError why = m_open    ? link::PortError::AlreadyOpen
                                        : !exists ? link::PortError::NoSuchDevice
                                                  : port->second.why;
            setOpenError({why,
                          portNumber,
                          "/dev/ttyUSB" + std::to_string(portNumber),
                          0,
                          {},
                          "fake open failure"});
            return false;
        }
        m_open = true;
        m_openPort = portNumber;
        m_lastPortNumber = portNumber;
        m_lastLineSettings = text;
        if (std::exchange(m_answeredHangUp, false))
            m_hangUpAt.reset();
        clearOpenError();
        return true;
    }

    void record(std::string event)
    {
        if (m_sink)
            m_sink->push_back(event);
        log.push_back(std::move(event));
    }

    void frameReceived()
    {
        const std::string frame = std::exchange(m_frame, {});
        if (m_responder)
            m_responder(frame);
        const bool wellFormed = frame.size() >= 4 && frame.front() == static_cast<char>(link::kTab)
                                && link::commandFrame(frame.substr(1, frame.size() - 4)) == frame;
        if (!wellFormed) {
            record("bad frame on " + std::to_string(m_openPort));
            return;
        }
        const std::string command = frame.substr(1, frame.size() - 4);
        commands.push_back(command);
        record("send " + std::to_string(m_openPort) + " " + command);
        const auto port = m_ports.find(m_openPort);
        if (m_through || port == m_ports.end() || !port->second.reader)
            return;
        // The answer is readable at once, or the line hangs up at once.
        const Answer answer = port->second.reader(m_openPort, m_lastLineSettings, command);
        if (answer.kind == Answer::Kind::HangUp) {
            m_hangUpAt = m_clock->nowMs();
            m_answeredHangUp = true;
        }
        for (char c : answer.bytes)
            m_input.push_back({m_clock->nowMs(), static_cast<std::uint8_t>(c), true});
    }

    link::ReadResult read(std::uint8_t &byte, std::uint32_t waitMs)
    {
        if (!m_open) {
            ++m_closedReads;
            return link::ReadResult::Failed;
        }
        if (readFrom)
            return readFrom(byte);
        // Bytes due before a hang-up are still read.
        const bool dueNow = !m_input.empty() && due(0);
        if (!dueNow && m_hangUpAt && reached(*m_hangUpAt))
            return link::ReadResult::Failed;
        if (!m_input.empty() && due(waitMs)) {
            // The wait ends when the byte comes, not before the clock reads its moment.
            if (!reached(m_input.front().atMs))
                m_clock->advance(m_input.front().atMs - m_clock->nowMs());
            byte = m_input.front().byte;
            m_input.pop_front();
            m_clock->advance(m_byteTimeMs);
            return link::ReadResult::Byte;
        }
        ++m_emptyReads;
        m_clock->advance(waitMs);
        return link::ReadResult::Empty;
    }
    // Whether the next input byte is readable within waitMs from now.
    bool due(std::uint32_t waitMs) const
    {
        return static_cast<std::int32_t>(m_clock->nowMs() + waitMs - m_input.front().atMs) >= 0;
    }
    // Whether the clock has reached atMs, right across the wrap of the 32-bit clock.
    bool reached(std::uint32_t atMs) const
    {
        return static_cast<std::int32_t>(m_clock->nowMs() - atMs) >= 0;
    }

    FakeClock *m_clock = nullptr;
    link::SerialDevice *m_through = nullptr;
    std::vector<std::string> *m_sink = nullptr;
    std::map<int, Port> m_ports;
    bool m_openSucceeds = true;
    bool m_hasDescriptor = true;
    bool m_open = false;
    int m_openPort = 0;
    std::deque<Pending> m_input;
    std::function<void(std::string_view)> m_responder;
    std::optional<std::uint32_t> m_hangUpAt;
    bool m_answeredHangUp = false;
    std::uint32_t m_byteTimeMs = 0;
    std::string m_trigger;
    std::function<void()> m_hook;
    int m_countdown = 0;
    std::vector<Write> m_writes;
    std::string m_frame;
    std::vector<std::chrono::steady_clock::time_point> m_openTimes;
    int m_openCalls = 0;
    int m_closeCalls = 0;
    int m_lastPortNumber = 0;
    std::string m_lastLineSettings;
    int m_emptyReads = 0;
    int m_closedReads = 0;
    int m_discards = 0;
};

// A reader that answers each frame delayMs after its CR, on whatever port it came, as a slow
// reader (or a converter that turns the line around late) does. It takes a set ID only with
// its own serial number, and takes no set command at all when refusesSets; what it took is
// kept in taken.
struct LateReader {
    ReaderModel model;
    std::uint32_t delayMs = 300;
    bool refusesSets = false;
    std::set<std::string> taken;

    void attachTo(FakeDevice &device)
    {
        device.onFrame([this, &device](std::string_view frame) {
            if (frame.size() < 4 || frame.front() != static_cast<char>(link::kTab))
                return;
            const std::string command(frame.substr(1, frame.size() - 4));
            if (link::commandFrame(command) != frame)
                return;
            if (const std::optional<std::string> body = answer(command))
                device.inputIn(link::replyFrame(*body), delayMs);
        });
    }

private:
    std::optional<std::string> answer(const std::string &command)
    {
        if (command == "A00B")
            return identityBody(model.id, model.serial);
        if (command == "A00V")
            return versionBody(model.version);
        if (command == "A00A")
            return modeBody(model.mode);
        const bool setId = command.size() == 14 && command.starts_with("A00C");
        if (refusesSets || (setId && command.substr(4, 8) != model.serial))
            return std::nullopt;
        if (setId)
            model.id = command.substr(12);
        else if (command.size() == 7 && command.starts_with("A00A"))
            model.mode = command.substr(4);
        else if (command.size() != 5 || !command.starts_with("A00E"))
            return std::nullopt;
        taken.insert(command);
        return "OK";
    }
};

} // namespace kt::test
