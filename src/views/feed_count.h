#pragma once
// Counting line feeds, the floor of finding a line by its number: over
// AVX2's lanes in four quarters side by side (see four_way_scan.h), which
// keeps enough of a block on its way from memory to count at its speed.
#include <cstddef>
#include <cstdint>

namespace textpeek {

// The line feeds in the block.
std::uint64_t count_feeds(const char* block, std::size_t size);

// The offset just past the `nth` line feed of the block (1 for the first),
// or size + 1 when the block holds fewer.
std::size_t past_nth_feed(const char* block, std::size_t size, std::uint64_t nth);

}  // namespace textpeek
