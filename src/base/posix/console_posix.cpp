/*
 * Only SIGPIPE is set, to be ignored; the destructor puts nothing back.
 */
#include "base/console.h"

#include <csignal>

namespace kt::base
{

Console::Console()
{
    std::signal(SIGPIPE, SIG_IGN);
}

Console::~Console() = default;

std::vector<std::string> programArguments(int argc, char **argv)
{
    // With argc 0 there is no name to skip, and the list is empty.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

} // namespace kt::base
