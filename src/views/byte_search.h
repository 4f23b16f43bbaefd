#pragma once
// memchr, for the large blocks of a file: the same answer, from a search run
// as four passes side by side where the block is large enough to gain by it.
#include <cstddef>

namespace textpeek {

const char* find_byte(const char* block, std::size_t size, char wanted);

}  // namespace textpeek
