/*
 * Edits the window's own system menu in place and redraws the menu bar only after the Close
 * command has gone.
 */
#include "system_menu.h"

#include <windows.h>

namespace kt::app
{

void removeSystemMenuClose(const std::function<std::uintptr_t()> &nativeWindow)
{
    const auto window = reinterpret_cast<HWND>(nativeWindow());
    const HMENU menu = ::GetSystemMenu(window, FALSE);
    if (menu == nullptr)
        return;
    if (::RemoveMenu(menu, SC_CLOSE, MF_BYCOMMAND))
        ::DrawMenuBar(window);
}

} // namespace kt::app
