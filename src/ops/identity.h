#pragma once

// The identity query, its 16-byte check and the fields of its reply, in one place.

#include "reader_view.h"

#include <optional>
#include <string>

namespace kt::link
{
class ReaderLink;
}

namespace kt::ops
{

struct Identity {
    std::string serialNumber; // as received; a zero byte in the reply cuts it short
    std::string readerId;     // the two characters of the ID field, as received
};

// Up to tries identity queries on the open port; the first good reply of exactly 16 bytes is
// read. A good reply of another length is a failed try. nullopt: no try got one; heard then
// says what the last try that heard anything got.
std::optional<Identity> queryIdentity(link::ReaderLink &link, int tries, Heard *heard = nullptr);

} // namespace kt::ops
