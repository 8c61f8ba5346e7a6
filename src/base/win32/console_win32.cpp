#include "base/console.h"
#include "base/win32/wide_text.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h> // with shellapi.h: CommandLineToArgvW

namespace kt::base
{

Console::Console()
{
    // Text mode would write CR LF for each LF into a file or a pipe; the console takes a bare
    // LF as a new line.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const UINT codePage = ::GetConsoleOutputCP();
    if (codePage != 0 && codePage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
        m_outputCodePage = codePage;
}

Console::~Console()
{
    std::fflush(stdout);
    std::fflush(stderr);
    if (m_outputCodePage != 0)
        ::SetConsoleOutputCP(m_outputCodePage);
}

std::vector<std::string> programArguments(int argc, char **argv)
{
    int count = 0;
    wchar_t **wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    // The C runtime's own arguments (in the ANSI code page) where the wide ones do not match.
    if (wide == nullptr || count != argc) {
        if (wide != nullptr)
            ::LocalFree(wide);
        return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(utf8FromWide(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

} // namespace kt::base
