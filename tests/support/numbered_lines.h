#pragma once
// A text of many short, distinct lines, for answers large enough to cross
// blocks and fill pipes.
#include <cstddef>
#include <string>

namespace textpeek::testing {

// "line 1 of the file\n" to "line COUNT of the file\n".
inline std::string numbered_lines(std::size_t count) {
    std::string text;
    for (std::size_t i = 1; i <= count; ++i) text += "line " + std::to_string(i) + " of the file\n";
    return text;
}

}  // namespace textpeek::testing
