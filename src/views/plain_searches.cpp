/*
 * Byte-level forward searches for a text and a backward one for a line feed, all stateless, with
 * offsets counted from the block's start.
 */
#include "views/plain_searches.h"

namespace textpeek {

std::size_t find_pair_plainly(const char* block, std::size_t from, std::size_t last_start, std::string_view text,
                              std::size_t first_probe, std::size_t second_probe) {
    const char first = text[first_probe], second = text[second_probe];
    // Does not run at all when the wide loops have already passed `last_start`.
    for (std::size_t at = from; at <= last_start; ++at) {
        if (block[at + first_probe] == first && block[at + second_probe] == second && same_at(block + at, text)) {
            return at;
        }
    }
    return text_finder::not_found;
}

std::size_t find_by_one_probe(const char* block, std::size_t size, std::string_view text, std::size_t probe) {
    // Needs text.size() <= size, or the subtraction wraps.
    const char* const last_start = block + (size - text.size());
    const char wanted = text[probe];
    for (const char* from = block + probe; from <= last_start + probe;) {
        // The + 1 takes in the last probe position: size 10, text 3, probe 2 scans 8 bytes,
        // offsets 2 to 9.
        const void* hit = std::memchr(from, wanted, static_cast<std::size_t>(last_start + probe - from) + 1);
        if (hit == nullptr) break;
        const char* place = static_cast<const char*>(hit) - probe;
        if (same_at(place, text)) return static_cast<std::size_t>(place - block);
        // Goes on one byte, not a whole text, so overlapping places are still tried.
        from = static_cast<const char*>(hit) + 1;
    }
    return text_finder::not_found;
}

std::size_t last_feed_in(const char* block, std::size_t from, std::size_t to) {
    // For a reversed range `to - from` would wrap, hence the test first.
    const void* feed = from < to ? ::memrchr(block + from, '\n', to - from) : nullptr;
    return feed == nullptr ? text_finder::not_found : static_cast<std::size_t>(static_cast<const char*>(feed) - block);
}

}  // namespace textpeek
