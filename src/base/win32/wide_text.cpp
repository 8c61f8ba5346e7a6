/*
 * Converts between UTF-8 and UTF-16 with the Windows calls, each in two passes: the first measures
 * the result, the second fills a string of exactly that size.
 */
#include "base/win32/wide_text.h"

#include <windows.h>

namespace kt::base
{

std::wstring wideFromUtf8(std::string_view text)
{
    // The calls take an int length, so text longer than that, like empty text, yields an empty
    // result.
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int length = static_cast<int>(text.size());
    const int size =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), size);
    return wide;
}

std::string utf8FromWide(std::wstring_view text)
{
    // Cut at the first NUL; with none, find gives npos and substr keeps the whole view.
    text = text.substr(0, text.find(L'\0'));
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int length = static_cast<int>(text.size());
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, bytes.data(), size, nullptr, nullptr);
    return bytes;
}

} // namespace kt::base
