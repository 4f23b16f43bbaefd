/*
 * Searches with AVX2 lanes where they are built in and at hand, else with memchr; null means no
 * match.
 */
#include "views/byte_search.h"

#include <cstring>

#include "views/wide_searches.h"

namespace textpeek {

const char* find_byte(const char* block, std::size_t size, char wanted) {
#if defined(TEXTPEEK_AVX2_LANES)
    if (avx2_at_hand()) return wide_find_byte(block, size, wanted);
#endif
    return static_cast<const char*>(std::memchr(block, wanted, size));
}

}  // namespace textpeek
