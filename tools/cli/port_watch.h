#pragma once

// The serial device as kt4500ctl hands it to the link: it can keep the reader operations to
// one port or away from every port.

#include "link/serial_device.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kt::cli
{

using OpenFailure = link::OpenError;

// The message for standard error: it names the port and its device, for a port that is not
// permitted also the dialout group, for a busy one that another program holds it.
std::string describeFailure(const OpenFailure &failure);
// For a busy port: "COM3 (/dev/ttyUSB0) is held by picocom (process 4711)".
std::string describeHolder(const OpenFailure &failure);

class PortWatch final : public link::SerialDevice
{
public:
    explicit PortWatch(link::SerialDevice &device);

    // Only this port opens (others fail without a trace); nullopt: every port.
    void pinTo(std::optional<int> port) { m_pinned = port; }
    // From now on no port opens: an interrupted run ends its operation without the reader.
    void refuseOpens() { m_refusing = true; }
    // Whether the last open failed because of the two above, with nothing tried.
    bool refusedLast() const { return m_refused; }

    [[nodiscard]] bool open(int portNumber, std::string_view lineSettings) override;
    [[nodiscard]] bool openToSearch(int portNumber, std::string_view lineSettings) override;
    void close() override { m_device.close(); }
    [[nodiscard]] bool isOpen() const override { return m_device.isOpen(); }
    bool write(std::span<const std::uint8_t> bytes) override { return m_device.write(bytes); }
    link::ReadResult readByte(std::uint8_t &byte) override { return m_device.readByte(byte); }
    link::ReadResult readWaitingByte(std::uint8_t &byte) override
    {
        return m_device.readWaitingByte(byte);
    }
    std::optional<int> readableDescriptor() const override { return m_device.readableDescriptor(); }
    void discardInput() override { m_device.discardInput(); }
    std::string lineSettingsInForce() const override { return m_device.lineSettingsInForce(); }
    const link::OpenError &openError() const override
    {
        return m_refused ? SerialDevice::openError() : m_device.openError();
    }
    const std::vector<link::OtherOpener> &alsoOpenIn() const override
    {
        return m_device.alsoOpenIn();
    }

private:
    bool openFor(bool search, int portNumber, std::string_view lineSettings);

    link::SerialDevice &m_device;
    std::optional<int> m_pinned;
    bool m_refusing = false;
    bool m_refused = false;
};

} // namespace kt::cli
