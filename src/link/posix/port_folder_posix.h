#pragma once

#include "../port_folder.h"
#include "serial_device_posix.h"

namespace kt::link
{

// The ports as their numbers resolve: the entries of the port folder in use (KT4500_PORT_DIR
// when set, else the machine-wide one) and the built-in table.
class PosixPortFolder final : public PortFolder
{
public:
    explicit PosixPortFolder(PosixSerialDevice::Folders folders);

    // 1 to 16, and the higher COM<n> entries of the port folder in use.
    std::vector<int> portNumbers() const override;
    // Nothing is changed on the port: no line settings or modes, no input dropped.
    PortReport probe(int port) const override;
    PortDevice deviceOf(int port) const override;
    std::string devicePathOf(int port) const override;

private:
    PosixSerialDevice::Folders m_folders;
};

} // namespace kt::link
