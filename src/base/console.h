#pragma once

// The terminal of a command-line program, set up for one run and put back after it. Its text
// is UTF-8 everywhere: a Windows console shows it as such while the run lasts, and what goes
// to a file or a pipe is the same bytes on every OS (no CR added before each LF). A reader of
// standard output that goes away makes a write fail instead of ending the process.

#include <string>
#include <vector>

namespace kt::base
{

class Console
{
public:
    Console();
    ~Console();
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

private:
    // The console's own, put back at the end; 0: none. Only Windows has one to keep.
    [[maybe_unused]] unsigned m_outputCodePage = 0;
};

// The program's arguments after its name, in UTF-8: on Windows from the wide command line,
// so that a path in any script reaches the program whole.
std::vector<std::string> programArguments(int argc, char **argv);

} // namespace kt::base
