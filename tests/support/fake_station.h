#pragma once

// Stand-ins for the reader side of provisioning: a station of fake readers that a test plugs
// in and takes away, and a station over a real one that notes when each reader first answered.

#include "ops/provision.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kt::test
{

struct FakeReader {
    std::string serial;
    std::string id = "01";
    std::array<int, 3> mode{0, 0, 1};
    int lineIndex = 5;
    bool keepsId = false;      // acknowledges a new ID, keeps its own
    bool refusesMode = false;  // no acknowledgement of the mode
    bool quietAfterId = false; // acknowledges a new ID, then answers nothing
    bool losesAck = false;     // takes a new ID, its acknowledgement never comes
    bool refusesId = false;    // neither takes nor acknowledges a new ID
};

// A crash of the run: nothing after it is done or written.
struct Killed {
};

// A station where the test plugs readers in and takes them away. An unplugged reader answers
// nothing; the next of the box is plugged in after it, at the next probe.
class FakeStation final : public ops::Station
{
public:
    std::optional<ops::Identity> probe(int lineIndex) override
    {
        step();
        ++probes;
        if (!present && !box.empty() && plugNext) {
            present = box.front();
            box.pop_front();
        }
        if (!present || present->lineIndex != lineIndex)
            return std::nullopt;
        return ops::Identity{present->serial, present->id};
    }
    std::optional<ops::ReaderRead> read(int lineIndex) override
    {
        step();
        calls.push_back("read " + std::to_string(lineIndex));
        if (!present || present->lineIndex != lineIndex)
            return std::nullopt;
        return ops::ReaderRead{present->serial, "03.20-01", present->id, present->mode};
    }
    bool setId(int lineIndex, const std::string &serial, int id) override
    {
        step();
        calls.push_back("id " + std::to_string(id));
        if (interruptAt == "id")
            interruptedNow = true;
        if (swapBeforeId) {
            present = swapBeforeId;
            swapBeforeId.reset();
        }
        if (!takes(lineIndex, serial) || present->refusesId)
            return false;
        if (!present->keepsId)
            present->id = (id < 10 ? "0" : "") + std::to_string(id);
        const bool acknowledged = !present->losesAck;
        if (present->quietAfterId)
            present->lineIndex = -1;
        if (swapAfterId) {
            present = swapAfterId;
            swapAfterId.reset();
        }
        step(); // taken, its acknowledgement still on the way
        return acknowledged;
    }
    bool setMode(int lineIndex, const std::string &serial, const std::array<int, 3> &mode) override
    {
        step();
        calls.push_back("mode");
        if (!takes(lineIndex, serial) || present->refusesMode)
            return false;
        present->mode = mode;
        step();
        return true;
    }
    bool setLineSettings(int lineIndex, const std::string &serial, int newLineIndex) override
    {
        step();
        calls.push_back("line " + std::to_string(newLineIndex));
        if (!takes(lineIndex, serial))
            return false;
        present->lineIndex = newLineIndex;
        step();
        return true;
    }
    void pause(std::uint32_t) override
    {
        step();
        ++pauses;
        if (pauses > 10'000)
            interruptedNow = true; // a test that never ends is a failed test
    }
    bool interrupted() override { return interruptedNow; }

    // Every moment the run can be killed at: before each exchange, and after each set command
    // was taken by the reader but before its acknowledgement.
    void step()
    {
        if (steps++ == killAt)
            throw Killed{};
    }
    // A set command reaches the present reader only: another serial number takes nothing.
    bool takes(int lineIndex, const std::string &serial) const
    {
        return present && present->lineIndex == lineIndex && present->serial == serial;
    }

    std::deque<FakeReader> box;
    std::optional<FakeReader> present;
    std::optional<FakeReader> swapAfterId;  // takes the place of the present one once it has its ID
    std::optional<FakeReader> swapBeforeId; // takes the place of the present one before the set-ID
    int killAt = -1;
    int steps = 0;
    bool plugNext = true;
    std::string interruptAt;
    bool interruptedNow = false;
    int probes = 0;
    int pauses = 0;
    std::vector<std::string> calls;
};

// For the benchmarks, over the real station: the time each serial number first answered a probe.
class TimedStation final : public ops::Station
{
public:
    explicit TimedStation(ops::Station &inner)
        : m_inner(inner)
    {
    }
    std::optional<ops::Identity> probe(int lineIndex) override
    {
        std::optional<ops::Identity> identity = m_inner.probe(lineIndex);
        if (identity && !firstAnswer.contains(identity->serialNumber))
            firstAnswer[identity->serialNumber] = std::chrono::steady_clock::now();
        return identity;
    }
    std::optional<ops::ReaderRead> read(int i) override { return m_inner.read(i); }
    bool setId(int i, const std::string &s, int id) override { return m_inner.setId(i, s, id); }
    bool setMode(int i, const std::string &s, const std::array<int, 3> &m) override
    {
        return m_inner.setMode(i, s, m);
    }
    bool setLineSettings(int i, const std::string &s, int n) override
    {
        return m_inner.setLineSettings(i, s, n);
    }
    void pause(std::uint32_t ms) override { m_inner.pause(ms); }
    bool interrupted() override
    {
        return m_inner.interrupted() || giveUp || std::chrono::steady_clock::now() > deadline;
    }

    std::map<std::string, std::chrono::steady_clock::time_point> firstAnswer;
    bool giveUp = false; // the run is ended: no more readers will come
    // Past this the run is ended whatever it waits for: a measurement never hangs the benchmarks.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

private:
    ops::Station &m_inner;
};

} // namespace kt::test
