/*
 * The Windows side of reserving the standard descriptors, with nothing to do.
 */
#include "base/standard_descriptors.h"

namespace kt::base
{

void reserveStandardDescriptors() {}

} // namespace kt::base
