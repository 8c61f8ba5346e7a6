// kt4500-sim: a KT4500 reader on a pseudo-terminal, for tests, demos and training.

#include "sim_log.h"
#include "sim_options.h"
#include "simulator.h"

int main(int argc, char **argv)
{
    kt::sim::ProgramOptions options;
    if (const auto status = kt::sim::parseOptions(argc, argv, options))
        return *status;
    const int logFd = kt::sim::openLog(options.logPath);
    if (logFd < 0)
        return kt::sim::kExitSetup;
    kt::sim::Log log(logFd);
    kt::sim::Simulator simulator(options, log);
    return simulator.run();
}
