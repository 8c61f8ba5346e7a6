#pragma once

// What the fault tests share: the tool's log lines, a way to run a piece of the tool as an
// unprivileged user, and (from temp_dir.h) small file helpers.

#include "fake_view.h"
#include "link/serial_device.h"
#include "log/log.h"
#include "log_sink.h"
#include "settings/app_settings.h"
#include "settings/settings_store.h"
#include "temp_dir.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kt::test
{

// The settings file as a sweep that found the reader on COM3 at 19200,e,8,1 left it, with the
// window's language.
inline std::string storedKey(std::string_view language)
{
    return "REGEDIT4\n"
           "\n"
           "[HKEY_LOCAL_MACHINE\\Software\\TALVO\\ReaderConfig]\n"
           "\"ScanCommNo\"=dword:00000003\n"
           "\"ScanBaudRateNo\"=dword:00000005\n"
           "\"ScanBaudRate\"=\"19200,e,8,1\"\n"
           "\"LanguageFlag\"=\""
           + std::string(language) + "\"\n";
}

// Info and warning lines of the tool's log while it lives, e.g. "kt4500.link: COM3 ...: busy".
class LogCapture
{
public:
    LogCapture();

    std::vector<std::string> lines() const;
    bool contains(std::string_view text) const;

private:
    ScopedSink m_sink;
};

struct ChildResult {
    bool ranUnprivileged = false; // as nobody (65534), or as the non-root user running us
    int exitStatus = -1;
    std::string output; // what the child's body returned
};

// Runs body in a child process that has dropped root for the user and group nobody (when the
// tests run as root, as CI does); the child returns what body returns.
ChildResult runUnprivileged(const std::function<std::string()> &body);

} // namespace kt::test
