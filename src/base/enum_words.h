#pragma once

// The words of an enumeration whose enumerators count up from 0: one table, in the order of
// the enumerators, that gives the word for a value where it is written or shown and the value
// for a word where it is read back. The table is made at compile time and names the last
// enumerator it has a word for, so that a table with a word too few or too many for the
// enumerators up to that one does not compile. An enumerator added after it must be named
// there in its stead.

#include <cstddef>
#include <optional>
#include <string_view>

namespace kt::base
{

template <typename Enum, std::size_t N> class EnumWords
{
public:
    // words: one for each enumerator from the first to last, in their order; fallback: the word
    // for a number that is none of them.
    consteval EnumWords(Enum last, const std::string_view (&words)[N],
                        std::string_view fallback = {})
        : m_fallback(fallback)
    {
        if (static_cast<std::size_t>(last) + 1 != N)
            throw "a word for each enumerator, no more and no fewer";
        for (std::size_t i = 0; i < N; ++i)
            m_words[i] = words[i];
    }

    constexpr std::string_view operator[](Enum value) const
    {
        // A negative number comes out larger than any index.
        const auto index = static_cast<std::size_t>(value);
        return index < N ? m_words[index] : m_fallback;
    }

    // The value whose word is exactly word; none for any other text.
    constexpr std::optional<Enum> valueOf(std::string_view word) const
    {
        for (std::size_t i = 0; i < N; ++i)
            if (m_words[i] == word)
                return static_cast<Enum>(i);
        return std::nullopt;
    }

private:
    std::string_view m_words[N] = {};
    std::string_view m_fallback;
};

} // namespace kt::base
