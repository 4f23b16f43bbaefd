#pragma once
// The searches that need no wide lanes. The wide searches hand them the
// ranges that do not fill a step. Places are offsets in the block, or
// text_finder::not_found.
#include <cstddef>
#include <cstring>
#include <string_view>

#include "views/text_finder.h"

namespace textpeek {

inline bool same_at(const char* place, std::string_view text) {
    return std::memcmp(place, text.data(), text.size()) == 0;
}

// The places from `from` to `last_start`, both included, byte by byte: the
// last few places of a block, and all where wide lanes are not to be had.
std::size_t find_pair_plainly(const char* block, std::size_t from, std::size_t last_start, std::string_view text,
                              std::size_t first_probe, std::size_t second_probe);

// memchr for the probe byte, and the whole text compared where it stops.
std::size_t find_by_one_probe(const char* block, std::size_t size, std::string_view text, std::size_t probe);

// The last line feed from `from` to `to` (not included).
std::size_t last_feed_in(const char* block, std::size_t from, std::size_t to);

}  // namespace textpeek
