// The kernel's device events over a netlink socket: the same messages udev reads, taken
// straight from the kernel, so that nothing depends on udev running.
#include "../device_events.h"
#include "base/posix/unique_fd.h"

#include <array>
#include <cerrno>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kt::link
{

namespace
{

constexpr unsigned kKernelEvents = 1; // the multicast group of the kernel's own messages

class NetlinkDeviceEvents final : public DeviceEvents
{
public:
    explicit NetlinkDeviceEvents(base::UniqueFd socket)
        : m_socket(std::move(socket))
    {
    }

    int descriptor() const override { return m_socket.get(); }

    std::vector<DeviceChange> take() override
    {
        std::vector<DeviceChange> changes;
        std::array<char, 8192> buffer{};
        for (;;) {
            const ssize_t got = ::recv(m_socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got <= 0)
                break; // EAGAIN: nothing more waits; ENOBUFS: events were lost, go on
            if (auto change =
                    parseUevent(std::string_view(buffer.data(), static_cast<std::size_t>(got))))
                changes.push_back(std::move(*change));
        }
        return changes;
    }

    std::optional<std::vector<DeviceChange>> wait(int wakeOn) override
    {
        pollfd ready[2] = {{m_socket.get(), POLLIN, 0}, {wakeOn, POLLIN, 0}};
        const int result = ::poll(ready, wakeOn >= 0 ? 2 : 1, -1);
        if (result < 0 && errno == EINTR)
            return std::vector<DeviceChange>{};
        if (result < 0 || (ready[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return std::nullopt;
        if (ready[0].revents == 0)
            return std::vector<DeviceChange>{};
        return take();
    }

private:
    base::UniqueFd m_socket;
};

} // namespace

std::unique_ptr<DeviceEvents> makeSystemDeviceEvents()
{
    base::UniqueFd socket(
        ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT));
    if (!socket)
        return nullptr;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = kKernelEvents;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return nullptr;
    return std::make_unique<NetlinkDeviceEvents>(std::move(socket));
}

} // namespace kt::link
