// The report's file on Windows: opened for appending only, locked against every other run with
// LockFileEx, read and written through its handle (kept as a C runtime descriptor).
#include "base/win32/wide_text.h"
#include "report/report.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <utility>
#include <windows.h>

namespace kt::report
{

namespace
{

std::string messageOf(DWORD code)
{
    char *text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : std::string();
    if (text != nullptr)
        ::LocalFree(text);
    while (!message.empty()
           && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '
               || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}

std::string notAFile(const std::string &path, const std::string &kind)
{
    return path + " is " + kind + ": the report must be a regular file (or a new one)";
}

// Another run holds the report (the words of every platform).
std::string inUse(const std::string &path)
{
    return path
           + " is in use by another program: one run at a time writes a report; let that "
             "run end, or give this one another report";
}

HANDLE handleOf(int fd)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
long long daysFromCivil(long long year, unsigned month, unsigned day)
{
    year -= month <= 2 ? 1 : 0;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yearOfEra = year - era * 400;
    const long long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

} // namespace

std::string isoTime(std::time_t when)
{
    // The C runtime's strftime names the zone for %z instead of giving its offset: the offset
    // is the local time read as UTC, less the time itself.
    std::tm local{};
    if (::localtime_s(&local, &when) != 0)
        return {};
    const long long asUtc =
        daysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                      static_cast<unsigned>(local.tm_mday))
            * 86400LL
        + local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
    const long long offsetMinutes = (asUtc - static_cast<long long>(when)) / 60;
    const long long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[48];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    if (length == 0)
        return {};
    char offset[16];
    std::snprintf(offset, sizeof offset, "%c%02lld:%02lld", offsetMinutes < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
    return std::string(text, length) + offset;
}

ReportResult Report::open(const std::string &path, const std::function<bool()> &stop)
{
    m_path = path;
    const std::wstring wide = base::wideFromUtf8(path);
    if (wide.empty())
        return failOpen(path + ": not a valid file name");
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return failOpen(notAFile(path, "a folder"));
    // Appending only: every write lands at the end whatever the file's position, so a row is
    // never written over another. Others may read the report, not write or delete it.
    const HANDLE handle =
        ::CreateFileW(wide.c_str(), FILE_READ_DATA | FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
            return failOpen(inUse(path));
        return failOpen(path + ": " + messageOf(code));
    }
    m_fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (m_fd < 0) {
        ::CloseHandle(handle);
        return failOpen(path + ": cannot be opened");
    }
    // A device (a COM port, CON, NUL) or a pipe is no file: a read could wait or never end.
    switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK:
        break;
    case FILE_TYPE_PIPE:
        return failOpen(notAFile(path, "a pipe"));
    case FILE_TYPE_CHAR:
        return failOpen(notAFile(path, "a device"));
    default:
        return failOpen(notAFile(path, "not a regular file"));
    }
    // Two runs that wrote one report would both give the IDs that neither had seen.
    OVERLAPPED whole = {};
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                      MAXDWORD, &whole)) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING)
            return failOpen(path + ": " + messageOf(code));
        return failOpen(inUse(path));
    }
    return readAndPrepare(path, stop);
}

bool Report::pathStillNamesFile()
{
    // The file is open with no sharing but reading: Windows refuses its replacement, renaming
    // and removal while the run holds it.
    return true;
}

long Report::readChunk(char *buffer, std::size_t size)
{
    DWORD read = 0;
    const DWORD wanted = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
    if (!::ReadFile(handleOf(m_fd), buffer, wanted, &read, nullptr)) {
        errno = EIO;
        return -1;
    }
    return static_cast<long>(read);
}

bool Report::write(const std::string &line)
{
    // One row a write, appended whole, on the disk before the next reader: a crash or a pulled
    // cable after it loses no finished row.
    const HANDLE handle = handleOf(m_fd);
    DWORD written = 0;
    if (line.size() > MAXDWORD
        || !::WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)
        || written != line.size() || !::FlushFileBuffers(handle)) {
        errno = ::GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
        return false;
    }
    return true;
}

void Report::closeFile()
{
    if (m_fd >= 0)
        ::_close(std::exchange(m_fd, -1));
}

} // namespace kt::report
