#pragma once

#include "line/log.h"

namespace kt::link
{

// "kt4500.link": frames in hex at debug level (off by default), failures at warning level.
// Its home is below the link, where the line settings say a text they cannot read.
using line::lcLink;

} // namespace kt::link
