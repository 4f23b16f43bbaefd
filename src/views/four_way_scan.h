#pragma once
// Runs a search over a large block as four searches side by side, one in
// each quarter, a step at a time in each.
//
// A pass over a block that comes from memory is held back by how many cache
// lines the processor has asked for and not yet got. One pass asks for the
// lines ahead of it, as far ahead as the processor looks, and a search that
// does more work per byte sees less far ahead. Four passes at once keep four
// times as many lines on their way: over a cached file mapped in windows, a
// byte looked for this way took 0.76 to 0.88 of the time memchr took.
#include <cstddef>

namespace textpeek {

inline constexpr std::size_t four_way_step = 128;
// Below this a block is searched as one pass; splitting it gains nothing
// once the block is in the cache, and small blocks are.
inline constexpr std::size_t four_way_least = 64 * 1024;
inline constexpr std::size_t not_a_place = static_cast<std::size_t>(-1);

// The first place in [0, count) that `first_in(from, to)` gives for its
// range, or not_a_place. `may_hold(at)` says, cheaply and without fault,
// whether the step of places from `at` may hold one: false must mean none.
// The places past the four quarters' steps are searched last, as one range.
// Always inlined, so that in a caller built for wider lanes the steps are too.
template <typename MayHold, typename FirstIn>
[[gnu::always_inline]] inline std::size_t first_of_four_ways(std::size_t count, MayHold may_hold, FirstIn first_in) {
    const std::size_t quarter = count / 4 / four_way_step * four_way_step;
    for (std::size_t at = 0; at < quarter; at += four_way_step) {
        const bool held[4] = {may_hold(at), may_hold(quarter + at), may_hold(2 * quarter + at),
                              may_hold(3 * quarter + at)};
        if (!(held[0] | held[1] | held[2] | held[3])) continue;
        for (std::size_t way = 0; way < 4; ++way) {
            if (!held[way]) continue;
            const std::size_t from = way * quarter + at;
            const std::size_t place = first_in(from, from + four_way_step);
            if (place == not_a_place) continue;
            // The quarters before this one hold earlier places, and they
            // have been searched only up to this step.
            for (std::size_t earlier = 0; earlier < way; ++earlier) {
                const std::size_t before = first_in(earlier * quarter + at + four_way_step, (earlier + 1) * quarter);
                if (before != not_a_place) return before;
            }
            return place;
        }
    }
    return first_in(4 * quarter, count);
}

// A one-pass scan in four quarters notes, for each, the last step that held
// what it looks back for (not_a_place for none); this is the last of those.
inline std::size_t last_noted(const std::size_t (&noted)[4]) {
    for (std::size_t way = 4; way-- > 0;) {
        if (noted[way] != not_a_place) return noted[way];
    }
    return not_a_place;
}

}  // namespace textpeek
