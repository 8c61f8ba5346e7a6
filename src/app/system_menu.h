#pragma once

#include <cstdint>
#include <functional>

namespace kt::app
{

// Removes the Close item from the window's system menu, found by its command wherever it
// stands (Wine adds items after it), so the title bar's close box shows disabled, then
// redraws the menu bar. Reports nothing: if it fails the window keeps its full menu.
// nativeWindow gives the window's handle (an HWND) and is called only on systems that have
// such a menu; on the others this does nothing, and the window's flags ask for no close
// button instead.
void removeSystemMenuClose(const std::function<std::uintptr_t()> &nativeWindow);

} // namespace kt::app
