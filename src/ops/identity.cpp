/*
 * Sends the identity query up to tries times on the open port and turns the first reply of exactly
 * 16 bytes into a serial number and reader ID. Each failed try is classed by heardOf, and the
 * caller's heard keeps the class of the last try that heard anything.
 */
#include "identity.h"

#include "link/commands.h"
#include "link/reader_link.h"

namespace kt::ops
{

namespace
{

Heard heardOf(link::ReplyFault fault)
{
    switch (fault) {
    case link::ReplyFault::BadChecksum:
        return Heard::BadChecksum;
    case link::ReplyFault::Garbled:
        return Heard::Garbled;
    // Reached only from an answered query whose reply length was not 16 bytes.
    case link::ReplyFault::None: // a good frame of another length
        return Heard::WrongLength;
    case link::ReplyFault::Silent:
        break;
    }
    return Heard::Nothing;
}

} // namespace

std::optional<Identity> queryIdentity(link::ReaderLink &link, int tries, Heard *heard)
{
    for (int i = 0; i < tries; ++i) {
        const bool answered = link.transact(link::kIdentityQuery);
        if (!answered || link.replyLength() != link::kIdentityReplyLength) {
            const Heard now = heardOf(answered ? link::ReplyFault::None : link.lastFault());
            // A silent try leaves what an earlier try heard in place.
            if (heard != nullptr && now != Heard::Nothing)
                *heard = now;
            continue;
        }
        const std::string &reply = link.lastReply();
        return Identity{std::string(link::serialNumberField(reply)),
                        std::string(link::readerIdField(reply))};
    }
    return std::nullopt;
}

} // namespace kt::ops
