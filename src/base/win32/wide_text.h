#pragma once

// Text between the program's UTF-8 and the UTF-16 of the Windows calls.

#include <string>
#include <string_view>

namespace kt::base
{

// Empty where the bytes are not UTF-8.
std::wstring wideFromUtf8(std::string_view text);
// Up to the first NUL; a lone surrogate becomes U+FFFD.
std::string utf8FromWide(std::wstring_view text);

} // namespace kt::base
