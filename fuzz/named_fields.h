#pragma once

// The named fields the operations take from a reply, checked to lie inside it whatever its
// bytes, for the fuzz targets that hand the link's replies on.

#include "fuzz_support.h"
#include "link/commands.h"

#include <array>
#include <string_view>

namespace kt::fuzz
{

inline std::array<std::string_view, 7> namedFields(std::string_view reply)
{
    using namespace kt::link;
    const std::array<std::string_view, 7> fields = {
        readerIdField(reply),   serialNumberField(reply),  versionField(reply),
        outputModeField(reply), wiegandFormatField(reply), rs485FormatField(reply),
        cardNumberField(reply)};
    for (const std::string_view field : fields) {
        require(field.empty()
                    || (field.data() >= reply.data()
                        && field.data() + field.size() <= reply.data() + reply.size()),
                "a named field lies inside the reply");
    }
    return fields;
}

} // namespace kt::fuzz
