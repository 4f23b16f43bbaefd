#pragma once
// The searches over AVX2's 32-byte lanes, for machines that have them (the
// caller asks). Blocks of 64 KiB and more are searched in four quarters side
// by side (see four_way_scan.h). Places are as text_finder gives them.
#include <cstddef>
#include <string_view>

#include "views/text_finder.h"
#include "views/wide_lanes.h"

#if defined(TEXTPEEK_AVX2_LANES)
namespace textpeek {

// memchr.
const char* wide_find_byte(const char* block, std::size_t size, char wanted);
// Two probe bytes compared over the lanes; the whole text where both agree.
std::size_t wide_find_pair(const char* block, std::size_t size, std::string_view text, std::size_t first_probe,
                           std::size_t second_probe);
// One probe byte, rare enough to be looked for alone.
std::size_t wide_find_by_one_probe(const char* block, std::size_t size, std::string_view text, std::size_t probe);
// The same, noting the line feeds it passes, for find_noting_last_feed.
text_finder::place_and_feed wide_find_noting_feeds(const char* block, std::size_t size, std::string_view text,
                                                   std::size_t probe);

}  // namespace textpeek
#endif
