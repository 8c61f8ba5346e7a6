#include "system_menu.h"

namespace kt::app
{

// Window managers here draw their own window menus; the window asks for no close button.
void removeSystemMenuClose(const std::function<std::uintptr_t()> &) {}

} // namespace kt::app
