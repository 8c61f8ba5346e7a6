#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace kt::sim
{

// kt4500-sim's log: one line per event, milliseconds since start first, each written at once
// so that a reader of the file sees it complete.
class Log
{
public:
    explicit Log(int fd);

    void line(std::string_view text);

private:
    using Clock = std::chrono::steady_clock;

    bool write(std::string_view text);

    int m_fd;
    Clock::time_point m_start;
    unsigned long m_dropped = 0;
};

// The descriptor of the log: standard error for an empty path, else the file at path,
// emptied first. -1, with the reason on standard error, where the file cannot be written.
int openLog(const std::string &path);

} // namespace kt::sim
