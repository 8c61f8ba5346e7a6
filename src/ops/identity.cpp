#include "identity.h"

#include "link/commands.h"
#include "link/reader_link.h"

namespace kt::ops
{

std::optional<Identity> queryIdentity(link::ReaderLink &link, int tries)
{
    for (int i = 0; i < tries; ++i) {
        if (!link.transact(link::kIdentityQuery)
            || link.replyLength() != link::kIdentityReplyLength)
            continue;
        const std::string &reply = link.lastReply();
        return Identity{std::string(link::serialNumberField(reply)),
                        std::string(link::readerIdField(reply))};
    }
    return std::nullopt;
}

} // namespace kt::ops
