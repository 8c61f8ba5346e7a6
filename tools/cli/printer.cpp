/*
 * Builds JSON objects as text, one member at a time, and writes lines to a stdio stream while
 * remembering the first failed write. Each value method calls key and then appends its value,
 * returning the object so that calls chain. Printer::line passes text through base::shownText and
 * adds a newline before raw writes it. finish makes a last flush and reports any failure from the
 * whole run.
 */
#include "printer.h"

#include "base/interrupts.h"
#include "base/shown_text.h"

#include <cerrno>
#include <cstdint>

namespace kt::cli
{

void JsonObject::key(std::string_view key)
{
    // A comma goes before every member but the first, so text("a","x") then number("n",2) gives
    // {"a":"x","n":2}.
    if (!m_members.empty())
        m_members += ',';
    m_members += '"';
    m_members += key;
    m_members += "\":";
}

JsonObject &JsonObject::text(std::string_view key, std::string_view value)
{
    this->key(key);
    m_members += '"';
    // No control characters are left in a shown text; only these two need escapes.
    for (char c : base::shownText(value)) {
        if (c == '"' || c == '\\')
            m_members += '\\';
        m_members += c;
    }
    m_members += '"';
    return *this;
}

JsonObject &JsonObject::number(std::string_view key, long long value)
{
    this->key(key);
    m_members += std::to_string(value);
    return *this;
}

JsonObject &JsonObject::boolean(std::string_view key, bool value)
{
    this->key(key);
    m_members += value ? "true" : "false";
    return *this;
}

JsonObject &JsonObject::null(std::string_view key)
{
    this->key(key);
    m_members += "null";
    return *this;
}

JsonObject &JsonObject::object(std::string_view key, const JsonObject &value)
{
    this->key(key);
    m_members += value.str();
    return *this;
}

bool Printer::line(std::string_view text)
{
    // Flushed at once, so that a script reading a pipe sees each card as it comes.
    return raw(base::shownText(text) + "\n");
}

bool Printer::raw(std::string_view text)
{
    return noteFailure(base::writeOutput(m_out, text));
}

bool Printer::finish()
{
    // The result is m_failed, not this flush alone, so a line that failed earlier still makes
    // finish false.
    noteFailure(std::fflush(m_out) == 0 && std::ferror(m_out) == 0);
    return !m_failed;
}

bool Printer::noteFailure(bool succeeded)
{
    // Only the first failure stores errno, which is read straight after the failing call, so
    // failedErrno names that first cause.
    if (!succeeded && !m_failed) {
        m_failed = true;
        m_errno = errno;
    }
    return succeeded;
}

} // namespace kt::cli
