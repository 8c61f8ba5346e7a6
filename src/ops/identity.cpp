#include "identity.h"

#include "link/commands.h"
#include "link/reader_link.h"

#include <algorithm>
#include <cstdio>

namespace kt::ops
{

std::string readerIdDigits(int id)
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%02d", std::clamp(id, 1, 99));
    return digits;
}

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
