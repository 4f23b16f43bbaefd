/*
 * Counts line feeds and turns a line's number into an offset. count_feeds takes the AVX2 path
 * where it is built in and at hand, else std::count; past_nth_feed uses it to skip whole pieces,
 * then walks the remaining bytes with memchr.
 */
#include "views/feed_count.h"

#include <algorithm>
#include <cstring>

#include "views/wide_lanes.h"

namespace textpeek {

namespace {

std::uint64_t count_feeds_plainly(const char* block, std::size_t size) {
    return static_cast<std::uint64_t>(std::count(block, block + size, '\n'));
}

}  // namespace

#if defined(TEXTPEEK_AVX2_LANES)
TEXTPEEK_BEGIN_AVX2
namespace {

inline std::uint64_t feeds_in_step(const char* at, __m256i feed) {
    // Each matching byte sets one bit of a 32-bit mask, so the four popcounts add up to the feeds
    // in 128 bytes.
    auto lane = [&](int i) {
        __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 * i));
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, feed)));
    };
    return static_cast<std::uint64_t>(__builtin_popcount(lane(0)) + __builtin_popcount(lane(1)) +
                                      __builtin_popcount(lane(2)) + __builtin_popcount(lane(3)));
}

std::uint64_t count_feeds_avx2(const char* block, std::size_t size) {
    constexpr std::size_t step = 128;
    const __m256i feed = _mm256_set1_epi8('\n');
    // Rounded down to whole steps: a size of 1000 gives 128, so the lanes cover 512 bytes and the
    // plain count takes the last 488.
    const std::size_t quarter = size / 4 / step * step;
    std::uint64_t sums[4] = {0, 0, 0, 0};
    for (std::size_t at = 0; at < quarter; at += step) {
        sums[0] += feeds_in_step(block + at, feed);
        sums[1] += feeds_in_step(block + quarter + at, feed);
        sums[2] += feeds_in_step(block + 2 * quarter + at, feed);
        sums[3] += feeds_in_step(block + 3 * quarter + at, feed);
    }
    return sums[0] + sums[1] + sums[2] + sums[3] + count_feeds_plainly(block + 4 * quarter, size - 4 * quarter);
}

}  // namespace
TEXTPEEK_END_AVX2
#endif

std::uint64_t count_feeds(const char* block, std::size_t size) {
#if defined(TEXTPEEK_AVX2_LANES)
    if (avx2_at_hand()) return count_feeds_avx2(block, size);
#endif
    return count_feeds_plainly(block, size);
}

// Called once per search for a line, in the block where it lies: the count
// goes by pieces, and only the last piece is walked feed by feed.
std::size_t past_nth_feed(const char* block, std::size_t size, std::uint64_t nth) {
    constexpr std::size_t piece = 4096;
    std::size_t at = 0;
    while (size - at > piece) {
        std::uint64_t here = count_feeds(block + at, piece);
        // With nth at 5 and 3 feeds here, the piece is passed and nth becomes 2; on equality the
        // wanted feed lies in this piece.
        if (here >= nth) break;
        nth -= here;
        at += piece;
    }
    while (at < size) {
        const void* feed = std::memchr(block + at, '\n', size - at);
        if (feed == nullptr) break;
        at = static_cast<std::size_t>(static_cast<const char*>(feed) - block) + 1;
        if (--nth == 0) return at;
    }
    // A feed in the last byte gives size, so size + 1 stays distinct.
    return size + 1;
}

}  // namespace textpeek
