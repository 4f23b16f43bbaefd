#include "views/zero_and_feed.h"

#include <cstring>

#include "views/byte_search.h"
#include "views/wide_lanes.h"

namespace textpeek {

namespace {

std::size_t offset_in(const char* block, const void* found, std::size_t otherwise) {
    return found == nullptr ? otherwise : static_cast<std::size_t>(static_cast<const char*>(found) - block);
}

// Forward first, so the pass that may come from memory runs the way the
// processor prefetches; the search back for the feed then runs over bytes
// just brought into the cache, and is short unless the line is long.
zero_and_feed find_with_library_searches(const char* block, std::size_t size) {
    const std::size_t first_zero = offset_in(block, find_byte(block, size, '\0'), size);
    return {first_zero, offset_in(block, ::memrchr(block, '\n', first_zero), zero_and_feed::none)};
}

#if defined(TEXTPEEK_AVX2_LANES)
// One forward pass for both, for a block whose last line is long: there the
// search back would cross the whole block a second time. It only notes which
// 128 bytes held the last feed; the exact places are found at the end. A
// step reads four lanes and asks each question with one mask, so that it
// keeps up with the cache it reads from.
[[gnu::target("avx2")]] zero_and_feed find_in_one_pass(const char* block, std::size_t size) {
    constexpr std::size_t step = 128;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i feed = _mm256_set1_epi8('\n');
    std::size_t at = 0;
    std::size_t feed_seen_at = zero_and_feed::none;  // the start of the last step that held a feed
    for (; at + step <= size; at += step) {
        const char* const from = block + at;
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 64));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 96));
        // Most steps hold neither: the smallest byte of the four lanes is
        // above a line feed (and so above a zero byte) wherever they hold none.
        const __m256i least = _mm256_min_epu8(_mm256_min_epu8(a, b), _mm256_min_epu8(c, d));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(least, feed), least)) == 0) continue;
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(least, zero)) != 0) break;
        const __m256i feeds = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, feed), _mm256_cmpeq_epi8(b, feed)),
                                              _mm256_or_si256(_mm256_cmpeq_epi8(c, feed), _mm256_cmpeq_epi8(d, feed)));
        feed_seen_at = _mm256_movemask_epi8(feeds) != 0 ? at : feed_seen_at;
    }
    const std::size_t first_zero = offset_in(block, std::memchr(block + at, '\0', size - at), size);
    std::size_t last_feed = offset_in(block, ::memrchr(block + at, '\n', first_zero - at), zero_and_feed::none);
    if (last_feed == zero_and_feed::none && feed_seen_at != zero_and_feed::none) {
        last_feed = offset_in(block, ::memrchr(block + feed_seen_at, '\n', step), zero_and_feed::none);
    }
    return {first_zero, last_feed};
}
#endif

}  // namespace

zero_and_feed find_zero_and_last_feed(const char* block, std::size_t size) {
#if defined(TEXTPEEK_AVX2_LANES)
    // Most lines are short, so the block's last feed is among its last bytes.
    constexpr std::size_t near_the_end = 4096;
    static const bool has_avx2 = __builtin_cpu_supports("avx2");
    if (has_avx2 && size > near_the_end && ::memrchr(block + size - near_the_end, '\n', near_the_end) == nullptr) {
        return find_in_one_pass(block, size);
    }
#endif
    return find_with_library_searches(block, size);
}

}  // namespace textpeek
