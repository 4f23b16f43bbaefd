#include "views/zero_and_feed.h"

#include <cstring>

#include "views/byte_search.h"
#include "views/four_way_scan.h"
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
TEXTPEEK_BEGIN_AVX2
constexpr std::size_t step = 128;
enum class step_holds { neither, a_feed, a_zero };

// What the 128 bytes from `from` hold. Most steps hold neither: the smallest
// byte of the four lanes is above a line feed (and so above a zero byte)
// wherever they hold none. Each question is asked with one mask.
inline step_holds look_at_step(const char* from) {
    const __m256i feed = _mm256_set1_epi8('\n');
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 64));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 96));
    const __m256i least = _mm256_min_epu8(_mm256_min_epu8(a, b), _mm256_min_epu8(c, d));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(least, feed), least)) == 0) return step_holds::neither;
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(least, _mm256_setzero_si256())) != 0) return step_holds::a_zero;
    const __m256i feeds = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, feed), _mm256_cmpeq_epi8(b, feed)),
                                          _mm256_or_si256(_mm256_cmpeq_epi8(c, feed), _mm256_cmpeq_epi8(d, feed)));
    return _mm256_movemask_epi8(feeds) != 0 ? step_holds::a_feed : step_holds::neither;
}

// The last feed in the step from `step_at`, which holds one.
std::size_t feed_in_step(const char* block, std::size_t step_at) {
    return offset_in(block, ::memrchr(block + step_at, '\n', step), zero_and_feed::none);
}

// One forward pass for both, for a block whose last line is long: there the
// search back would cross the whole block a second time. It only notes which
// 128 bytes held the last feed; the exact places are found at the end.
zero_and_feed find_in_one_pass(const char* block, std::size_t size) {
    std::size_t at = 0;
    std::size_t feed_seen_at = zero_and_feed::none;  // the start of the last step that held a feed
    for (; at + step <= size; at += step) {
        const step_holds held = look_at_step(block + at);
        if (held == step_holds::a_zero) break;
        if (held == step_holds::a_feed) feed_seen_at = at;
    }
    const std::size_t first_zero = offset_in(block, std::memchr(block + at, '\0', size - at), size);
    std::size_t last_feed = offset_in(block, ::memrchr(block + at, '\n', first_zero - at), zero_and_feed::none);
    if (last_feed == zero_and_feed::none && feed_seen_at != zero_and_feed::none) {
        last_feed = feed_in_step(block, feed_seen_at);
    }
    return {first_zero, last_feed};
}

// The same in four quarters side by side (see four_way_scan.h), each noting
// its own last feed. A zero byte is rare in text; where a quarter meets one,
// the block is taken again in one pass, which stops at the first.
zero_and_feed find_in_four_ways(const char* block, std::size_t size) {
    const std::size_t quarter = size / 4 / step * step;
    std::size_t feed_seen_at[4] = {not_a_place, not_a_place, not_a_place, not_a_place};
    for (std::size_t at = 0; at < quarter; at += step) {
        const step_holds held[4] = {look_at_step(block + at), look_at_step(block + quarter + at),
                                    look_at_step(block + 2 * quarter + at), look_at_step(block + 3 * quarter + at)};
        for (std::size_t way = 0; way < 4; ++way) {
            if (held[way] == step_holds::a_zero) return find_in_one_pass(block, size);
            if (held[way] == step_holds::a_feed) feed_seen_at[way] = way * quarter + at;
        }
    }
    zero_and_feed rest = find_in_one_pass(block + 4 * quarter, size - 4 * quarter);
    const std::size_t first_zero = 4 * quarter + rest.first_zero;
    if (rest.last_feed != zero_and_feed::none) return {first_zero, 4 * quarter + rest.last_feed};
    const std::size_t step_at = last_noted(feed_seen_at);
    return {first_zero, step_at == not_a_place ? zero_and_feed::none : feed_in_step(block, step_at)};
}
TEXTPEEK_END_AVX2
#endif

}  // namespace

zero_and_feed find_zero_and_last_feed(const char* block, std::size_t size) {
#if defined(TEXTPEEK_AVX2_LANES)
    // Most lines are short, so the block's last feed is among its last bytes.
    constexpr std::size_t near_the_end = 4096;
    if (avx2_at_hand() && size > near_the_end && ::memrchr(block + size - near_the_end, '\n', near_the_end) == nullptr) {
        return size >= four_way_least ? find_in_four_ways(block, size) : find_in_one_pass(block, size);
    }
#endif
    return find_with_library_searches(block, size);
}

}  // namespace textpeek
