#pragma once

#include "sim_reader.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kt::sim
{

// The exit statuses of kt4500-sim besides 0.
constexpr int kExitSetup = 1; // no pseudo-terminal, link or log could be made, or a wait failed
constexpr int kExitUsage = 2;

// What kt4500-sim's command line asks for.
struct ProgramOptions {
    std::string link;
    std::string logPath;
    std::optional<std::uint32_t> seed;
    ReaderState state;
};

// Fills options from the command line. Returns the exit status when the program should end
// at once: after --help (the usage text on standard output) or a usage error (said on
// standard error).
std::optional<int> parseOptions(int argc, char **argv, ProgramOptions &options);

} // namespace kt::sim
