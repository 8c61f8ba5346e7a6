#pragma once

// The Station of provisioning on the reader itself: the reader operations on one port, with
// nothing stored.

#include "operations.h"
#include "provision.h"

#include <functional>

namespace kt::ops
{

class ReaderStation final : public Station
{
public:
    // ctx.settings.portNumber is the port; the station stores nothing, whatever ctx.store is.
    // ctx.view's pump is where an interrupt is noticed; ctx.stop's Now ends the station's work.
    explicit ReaderStation(Context ctx);

    std::optional<Identity> probe(int lineIndex) override;
    std::optional<ReaderRead> read(int lineIndex) override;
    bool setId(int lineIndex, const std::string &serial, int id) override;
    bool setMode(int lineIndex, const std::string &serial, const std::array<int, 3> &mode) override;
    bool setLineSettings(int lineIndex, const std::string &serial, int newLineIndex) override;
    void pause(std::uint32_t ms) override;
    bool interrupted() override;

private:
    void useLineSettings(int lineIndex);
    // The set exchange on this line, for the reader of this serial number only.
    bool set(int lineIndex, const std::string &serial, const std::function<Result()> &exchange);

    Context m_ctx;
    std::string m_onlyReader;
};

} // namespace kt::ops
