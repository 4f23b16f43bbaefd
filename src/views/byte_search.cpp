#include "views/byte_search.h"

#include <cstdint>
#include <cstring>

#include "views/four_way_scan.h"
#include "views/wide_lanes.h"

namespace textpeek {

namespace {

const char* find_plainly(const char* block, std::size_t size, char wanted) {
    return static_cast<const char*>(std::memchr(block, wanted, size));
}

#if defined(TEXTPEEK_AVX2_LANES)
TEXTPEEK_BEGIN_AVX2
// Whether the 128 bytes from `from` (64-byte aligned) hold the byte.
[[gnu::target("avx2")]] inline bool step_holds(const char* from, __m256i wanted) {
    auto lane = [&](std::size_t at) {
        return _mm256_cmpeq_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(from + at)), wanted);
    };
    const __m256i any = _mm256_or_si256(_mm256_or_si256(lane(0), lane(32)), _mm256_or_si256(lane(64), lane(96)));
    return !_mm256_testz_si256(any, any);
}

[[gnu::target("avx2")]] const char* find_in_four_ways(const char* block, std::size_t size, char wanted) {
    // The bytes before the first 64-byte line, so that no load splits a line.
    const std::size_t head = (64 - reinterpret_cast<std::uintptr_t>(block) % 64) % 64;
    if (const char* found = find_plainly(block, head, wanted)) return found;
    const char* const lined_up = block + head;
    const __m256i lanes = _mm256_set1_epi8(wanted);
    const std::size_t place = first_of_four_ways(
        size - head, [&](std::size_t at) { return step_holds(lined_up + at, lanes); },
        [&](std::size_t from, std::size_t to) {
            const char* found = find_plainly(lined_up + from, to - from, wanted);
            return found == nullptr ? not_a_place : static_cast<std::size_t>(found - lined_up);
        });
    return place == not_a_place ? nullptr : lined_up + place;
}
TEXTPEEK_END_AVX2
#endif

}  // namespace

const char* find_byte(const char* block, std::size_t size, char wanted) {
#if defined(TEXTPEEK_AVX2_LANES)
    static const bool has_avx2 = __builtin_cpu_supports("avx2");
    if (has_avx2 && size >= four_way_least) return find_in_four_ways(block, size, wanted);
#endif
    return find_plainly(block, size, wanted);
}

}  // namespace textpeek
