#include "views/zero_and_feed.h"

#include <cstdint>
#include <cstring>

// TEXTPEEK_NO_AVX2 leaves out the 32-byte lanes, so that tests can run the
// plain form that other machines use.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(TEXTPEEK_NO_AVX2)
#define TEXTPEEK_AVX2_LANES 1
#include <immintrin.h>
#endif

namespace textpeek {

namespace {

// Two library searches: the second only over what the first passed.
zero_and_feed find_plainly(const char* block, std::size_t size) {
    const void* zero = std::memchr(block, '\0', size);
    std::size_t first_zero = zero == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(zero) - block);
    const void* feed = ::memrchr(block, '\n', first_zero);
    return {first_zero,
            feed == nullptr ? zero_and_feed::none : static_cast<std::size_t>(static_cast<const char*>(feed) - block)};
}

#if defined(TEXTPEEK_AVX2_LANES)
[[gnu::target("avx2")]] inline std::uint64_t lanes_equal(const char* at, __m256i wanted) {
    auto low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    auto high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, wanted))) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, wanted))))
               << 32;
}

// 64 bytes a step; the last feed seen is kept as the step's base and mask,
// and only worked out at the end.
[[gnu::target("avx2")]] zero_and_feed find_with_avx2(const char* block, std::size_t size) {
    const __m256i zeros = _mm256_setzero_si256();
    const __m256i feeds = _mm256_set1_epi8('\n');
    std::size_t feed_base = 0;
    std::uint64_t feed_mask = 0;
    std::size_t at = 0;
    for (; at + 64 <= size; at += 64) {
        std::uint64_t zero_mask = lanes_equal(block + at, zeros);
        std::uint64_t feed_here = lanes_equal(block + at, feeds);
        if (zero_mask != 0) {
            auto zero_at = static_cast<unsigned>(__builtin_ctzll(zero_mask));
            std::uint64_t before = feed_here & ((std::uint64_t{1} << zero_at) - 1);
            if (before != 0) {
                feed_base = at;
                feed_mask = before;
            }
            return {at + zero_at, feed_mask == 0 ? zero_and_feed::none
                                                 : feed_base + 63 - static_cast<std::size_t>(__builtin_clzll(feed_mask))};
        }
        if (feed_here != 0) {
            feed_base = at;
            feed_mask = feed_here;
        }
    }
    zero_and_feed rest = find_plainly(block + at, size - at);
    if (rest.last_feed != zero_and_feed::none) return {at + rest.first_zero, at + rest.last_feed};
    return {at + rest.first_zero,
            feed_mask == 0 ? zero_and_feed::none : feed_base + 63 - static_cast<std::size_t>(__builtin_clzll(feed_mask))};
}
#endif

}  // namespace

zero_and_feed find_zero_and_last_feed(const char* block, std::size_t size) {
#if defined(TEXTPEEK_AVX2_LANES)
    static const bool has_avx2 = __builtin_cpu_supports("avx2");
    if (has_avx2) return find_with_avx2(block, size);
#endif
    return find_plainly(block, size);
}

}  // namespace textpeek
