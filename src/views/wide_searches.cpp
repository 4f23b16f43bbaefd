#include "views/wide_searches.h"

#if defined(TEXTPEEK_AVX2_LANES)
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "views/four_way_scan.h"
#include "views/plain_searches.h"

namespace textpeek {

TEXTPEEK_BEGIN_AVX2
namespace {

// 32 places from `at`: a lane is all ones where both probes agree. The first
// probe's load is aligned (the caller sees to it), the second's need not be.
inline __m256i agreeing_lanes(const char* first_at, const char* second_at, std::size_t at, __m256i first,
                              __m256i second) {
    auto a = _mm256_load_si256(reinterpret_cast<const __m256i*>(first_at + at));
    auto b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second_at + at));
    return _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, second));
}

// The one-pass searches go through a block 128 bytes a step, with more work
// per byte than memchr, and so see less far ahead: from memory, the
// processor's own prefetching left them 5 to 10% behind. Asking at every step
// for the bytes a kilobyte on closes most of that. (The zero-byte pass does
// less per byte and ran slower with it, and passes run side by side, which
// keep more lines on their way, gained nothing from it.) A prefetch never
// faults, so it may ask past the block's end.
inline void fetch_ahead(const char* step) {
    constexpr int distance = 1024;
    _mm_prefetch(step + distance, _MM_HINT_T0);
    _mm_prefetch(step + distance + 64, _MM_HINT_T0);
}

// `places` has a bit for every place from `at` on where both probes agree.
std::size_t confirm_places(const char* block, std::size_t at, std::uint64_t places, std::string_view text) {
    for (; places != 0; places &= places - 1) {
        std::size_t place = at + static_cast<std::size_t>(__builtin_ctzll(places));
        if (same_at(block + place, text)) return place;
    }
    return text_finder::not_found;
}

inline std::uint32_t lane_mask(__m256i lanes) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(lanes));
}

// 128 places a step: both probes compared over four 32-byte lanes each, one
// test for the common case that nothing agrees. The places before the first
// probe's bytes are aligned go the plain way, so that its loads never split
// a cache line.
std::size_t find_pair_avx2(const char* block, std::size_t size, std::string_view text, std::size_t first_probe,
                           std::size_t second_probe) {
    const std::size_t last_start = size - text.size();
    const char* const first_at = block + first_probe;
    const char* const second_at = block + second_probe;
    const std::size_t skew = (32 - reinterpret_cast<std::uintptr_t>(first_at) % 32) % 32;
    if (skew > 0) {
        std::size_t found =
            find_pair_plainly(block, 0, std::min(skew - 1, last_start), text, first_probe, second_probe);
        if (found != text_finder::not_found || skew > last_start) return found;
    }
    const __m256i first = _mm256_set1_epi8(text[first_probe]);
    const __m256i second = _mm256_set1_epi8(text[second_probe]);
    std::size_t at = skew;
    for (; at + 127 <= last_start; at += 128) {
        fetch_ahead(first_at + at);
        __m256i lanes[4] = {agreeing_lanes(first_at, second_at, at, first, second),
                            agreeing_lanes(first_at, second_at, at + 32, first, second),
                            agreeing_lanes(first_at, second_at, at + 64, first, second),
                            agreeing_lanes(first_at, second_at, at + 96, first, second)};
        __m256i any = _mm256_or_si256(_mm256_or_si256(lanes[0], lanes[1]), _mm256_or_si256(lanes[2], lanes[3]));
        if (_mm256_testz_si256(any, any)) continue;
        for (std::size_t lane = 0; lane < 4; ++lane) {
            std::size_t found = confirm_places(block, at + 32 * lane, lane_mask(lanes[lane]), text);
            if (found != text_finder::not_found) return found;
        }
    }
    for (; at + 31 <= last_start; at += 32) {
        std::size_t found =
            confirm_places(block, at, lane_mask(agreeing_lanes(first_at, second_at, at, first, second)), text);
        if (found != text_finder::not_found) return found;
    }
    return find_pair_plainly(block, at, last_start, text, first_probe, second_probe);
}

// The places from `from` to `to` (not included), by the one-pass search.
template <typename Search>
std::size_t first_place_in(Search search, const char* block, std::size_t from, std::size_t to, std::string_view text) {
    if (from == to) return not_a_place;
    const std::size_t found = search(block + from, to - from + text.size() - 1);
    return found == text_finder::not_found ? not_a_place : from + found;
}

// The places before the first probe's bytes are lined up on 32 bytes go
// first, so that in every quarter its loads are lined up too.
template <typename MayHold, typename Search>
std::size_t find_in_four_ways(const char* block, std::size_t size, std::string_view text, std::size_t first_probe,
                              MayHold may_hold, Search search) {
    const std::size_t places = size - text.size() + 1;
    const std::size_t head = std::min(places, (32 - reinterpret_cast<std::uintptr_t>(block + first_probe) % 32) % 32);
    if (head > 0) {
        const std::size_t found = first_place_in(search, block, 0, head, text);
        if (found != not_a_place) return found;
    }
    const char* const rest = block + head;
    const std::size_t found = first_of_four_ways(
        places - head, [&](std::size_t at) { return may_hold(rest + at); },
        [&](std::size_t from, std::size_t to) { return first_place_in(search, rest, from, to, text); });
    return found == not_a_place ? text_finder::not_found : head + found;
}

std::size_t find_pair_in_four_ways(const char* block, std::size_t size, std::string_view text, std::size_t first_probe,
                                   std::size_t second_probe) {
    const __m256i first = _mm256_set1_epi8(text[first_probe]);
    const __m256i second = _mm256_set1_epi8(text[second_probe]);
    auto may_hold = [&](const char* place) {
        const char* const first_at = place + first_probe;
        const char* const second_at = place + second_probe;
        __m256i any = _mm256_or_si256(_mm256_or_si256(agreeing_lanes(first_at, second_at, 0, first, second),
                                                      agreeing_lanes(first_at, second_at, 32, first, second)),
                                      _mm256_or_si256(agreeing_lanes(first_at, second_at, 64, first, second),
                                                      agreeing_lanes(first_at, second_at, 96, first, second)));
        return !_mm256_testz_si256(any, any);
    };
    auto search = [&](const char* from, std::size_t length) {
        return find_pair_avx2(from, length, text, first_probe, second_probe);
    };
    return find_in_four_ways(block, size, text, first_probe, may_hold, search);
}

// Whether the 128 bytes from `from` (32-byte aligned) hold the byte.
inline bool step_holds(const char* from, __m256i wanted) {
    auto lane = [&](std::size_t at) {
        return _mm256_cmpeq_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(from + at)), wanted);
    };
    const __m256i any = _mm256_or_si256(_mm256_or_si256(lane(0), lane(32)), _mm256_or_si256(lane(64), lane(96)));
    return !_mm256_testz_si256(any, any);
}

std::size_t find_by_one_probe_in_four_ways(const char* block, std::size_t size, std::string_view text,
                                           std::size_t probe) {
    const __m256i wanted = _mm256_set1_epi8(text[probe]);
    auto may_hold = [&](const char* place) { return step_holds(place + probe, wanted); };
    auto search = [&](const char* from, std::size_t length) { return find_by_one_probe(from, length, text, probe); };
    return find_in_four_ways(block, size, text, probe, may_hold, search);
}

constexpr std::size_t noting_step = 128;
struct probe_and_feed {
    bool probe, feed;
};

// Whether the 128 bytes from `from` hold the probe byte, and a line feed.
// The four lanes are read once and each question is asked with one mask.
inline probe_and_feed look_at_step(const char* from, __m256i wanted) {
    const __m256i feed = _mm256_set1_epi8('\n');
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 64));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 96));
    const __m256i any_probe =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, wanted), _mm256_cmpeq_epi8(b, wanted)),
                        _mm256_or_si256(_mm256_cmpeq_epi8(c, wanted), _mm256_cmpeq_epi8(d, wanted)));
    const __m256i any_feed = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, feed), _mm256_cmpeq_epi8(b, feed)),
                                             _mm256_or_si256(_mm256_cmpeq_epi8(c, feed), _mm256_cmpeq_epi8(d, feed)));
    return {lane_mask(any_probe) != 0, lane_mask(any_feed) != 0};
}

// The first place whose probe byte stands in the step from `at` and where
// the whole text stands, or not_found.
std::size_t place_in_step(const char* block, std::size_t at, std::string_view text, std::size_t probe, __m256i wanted) {
    for (std::size_t lane = 0; lane < noting_step; lane += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + at + lane));
        for (std::uint32_t places = lane_mask(_mm256_cmpeq_epi8(bytes, wanted)); places != 0; places &= places - 1) {
            const std::size_t place = at + lane + static_cast<std::size_t>(std::countr_zero(places)) - probe;
            if (same_at(block + place, text)) return place;
        }
    }
    return text_finder::not_found;
}

// The one-probe search with line feeds looked for in the same pass: it only
// notes which 128 bytes last held one, and finds the exact feed at the end.
// Each step reads its four lanes once and asks two questions of them, with
// one mask each, so that it keeps up with the cache it reads from.
text_finder::place_and_feed find_by_one_probe_noting_feeds(const char* block, std::size_t size, std::string_view text,
                                                           std::size_t probe) {
    const std::size_t last_start = size - text.size();
    const __m256i wanted = _mm256_set1_epi8(text[probe]);
    std::size_t feed_seen_at = text_finder::not_found;  // the start of the last step before `at` with a feed
    // Where the place found must begin the search back for its feed.
    auto found_at = [&](std::size_t place) -> text_finder::place_and_feed {
        const std::size_t from = feed_seen_at != text_finder::not_found && feed_seen_at < place ? feed_seen_at : 0;
        return {place, last_feed_in(block, from, place)};
    };
    std::size_t at = probe;  // where the probe byte is looked for
    for (; at + noting_step <= last_start + probe + 1; at += noting_step) {
        fetch_ahead(block + at);
        const probe_and_feed seen = look_at_step(block + at, wanted);
        if (seen.probe) {
            const std::size_t place = place_in_step(block, at, text, probe, wanted);
            if (place != text_finder::not_found) return found_at(place);
        }
        if (seen.feed) feed_seen_at = at;
    }
    const std::size_t rest_size = size - (at - probe);
    const std::size_t rest = rest_size < text.size() ? text_finder::not_found
                                                     : find_by_one_probe(block + at - probe, rest_size, text, probe);
    if (rest != text_finder::not_found) return found_at(at - probe + rest);
    std::size_t last_feed = last_feed_in(block, at, size);
    if (last_feed == text_finder::not_found && feed_seen_at != text_finder::not_found) {
        last_feed = last_feed_in(block, feed_seen_at, feed_seen_at + noting_step);
    }
    // The bytes before the first probe place were not looked at.
    if (last_feed == text_finder::not_found) last_feed = last_feed_in(block, 0, std::min(probe, size));
    return {text_finder::not_found, last_feed};
}

// The same in four quarters side by side (see four_way_scan.h), each noting
// its own last feed. Where a quarter finds the text, the block is taken
// again in one pass, which gives the first place and its feed; a block is
// so searched at most twice, and only when it holds the text.
text_finder::place_and_feed find_by_one_probe_noting_feeds_in_four_ways(const char* block, std::size_t size,
                                                                        std::string_view text, std::size_t probe) {
    const std::size_t quarter = (size - text.size() + 1) / 4 / noting_step * noting_step;
    const __m256i wanted = _mm256_set1_epi8(text[probe]);
    std::size_t feed_seen_at[4] = {not_a_place, not_a_place, not_a_place, not_a_place};
    for (std::size_t at = 0; at < quarter; at += noting_step) {
        const char* const from = block + probe + at;
        const probe_and_feed seen[4] = {look_at_step(from, wanted), look_at_step(from + quarter, wanted),
                                        look_at_step(from + 2 * quarter, wanted),
                                        look_at_step(from + 3 * quarter, wanted)};
        for (std::size_t way = 0; way < 4; ++way) {
            const std::size_t step_at = probe + way * quarter + at;
            if (seen[way].probe && place_in_step(block, step_at, text, probe, wanted) != text_finder::not_found) {
                return find_by_one_probe_noting_feeds(block, size, text, probe);
            }
            if (seen[way].feed) feed_seen_at[way] = step_at;
        }
    }
    // The places after the quarters; the bytes they begin with were also
    // the last quarter's.
    const std::size_t rest_at = 4 * quarter;
    text_finder::place_and_feed rest{text_finder::not_found, text_finder::not_found};
    if (size - rest_at >= text.size()) {
        rest = find_by_one_probe_noting_feeds(block + rest_at, size - rest_at, text, probe);
    } else {
        rest.last_feed = last_feed_in(block + rest_at, 0, size - rest_at);
    }
    const std::size_t place = rest.place == text_finder::not_found ? text_finder::not_found : rest_at + rest.place;
    if (rest.last_feed != text_finder::not_found) return {place, rest_at + rest.last_feed};
    if (const std::size_t step_at = last_noted(feed_seen_at); step_at != not_a_place) {
        return {place, last_feed_in(block, step_at, step_at + noting_step)};
    }
    return {place, last_feed_in(block, 0, std::min(probe, size))};
}

}  // namespace

const char* wide_find_byte(const char* block, std::size_t size, char wanted) {
    if (size < four_way_least) return static_cast<const char*>(std::memchr(block, wanted, size));
    // The bytes before the first 64-byte line, so that no load splits a line.
    const std::size_t head = (64 - reinterpret_cast<std::uintptr_t>(block) % 64) % 64;
    if (const void* found = std::memchr(block, wanted, head)) return static_cast<const char*>(found);
    const char* const lined_up = block + head;
    const __m256i lanes = _mm256_set1_epi8(wanted);
    const std::size_t place = first_of_four_ways(
        size - head, [&](std::size_t at) { return step_holds(lined_up + at, lanes); },
        [&](std::size_t from, std::size_t to) {
            const char* found = static_cast<const char*>(std::memchr(lined_up + from, wanted, to - from));
            return found == nullptr ? not_a_place : static_cast<std::size_t>(found - lined_up);
        });
    return place == not_a_place ? nullptr : lined_up + place;
}

std::size_t wide_find_pair(const char* block, std::size_t size, std::string_view text, std::size_t first_probe,
                           std::size_t second_probe) {
    if (size >= four_way_least) return find_pair_in_four_ways(block, size, text, first_probe, second_probe);
    return find_pair_avx2(block, size, text, first_probe, second_probe);
}

std::size_t wide_find_by_one_probe(const char* block, std::size_t size, std::string_view text, std::size_t probe) {
    if (size >= four_way_least) return find_by_one_probe_in_four_ways(block, size, text, probe);
    return find_by_one_probe(block, size, text, probe);
}

text_finder::place_and_feed wide_find_noting_feeds(const char* block, std::size_t size, std::string_view text,
                                                   std::size_t probe) {
    if (size >= four_way_least) return find_by_one_probe_noting_feeds_in_four_ways(block, size, text, probe);
    return find_by_one_probe_noting_feeds(block, size, text, probe);
}
TEXTPEEK_END_AVX2

}  // namespace textpeek
#endif
