#pragma once

#include "log/log.h"

namespace kt::line
{

// "kt4500.link": the line settings are the link's, so a text they cannot read is said among
// the link's lines. The link names this same category as link::lcLink.
inline constexpr log::Category lcLink{"kt4500.link"};

} // namespace kt::line
