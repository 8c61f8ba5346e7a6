#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kt::base
{

// Text from a reader, a file or another program made safe to show on a terminal, in JSON
// and in the window: well-formed UTF-8 passes as it is; bytes that are not UTF-8 and control
// characters (ESC and the rest of C0, DEL, C1), which could steer a terminal, become U+FFFD;
// characters that reorder or hide text (the bidirectional embeddings, overrides, isolates and
// marks, the zero-width characters) become visible escapes such as "<U+202E>", so that a
// version "\u202EAB" is not shown as "BA". The result passes through again unchanged.
std::string shownText(std::string_view bytes);

// The same for at most maxCharacters characters (an escape counting as one), followed by
// "..." where the text goes on: an argument echoed in a message, whatever its length.
std::string shownExcerpt(std::string_view bytes, std::size_t maxCharacters);

} // namespace kt::base
