#include "views/text_finder.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "views/byte_search.h"
#include "views/plain_searches.h"
#include "views/wide_searches.h"

namespace textpeek {

namespace {

using byte = unsigned char;

#if defined(__GNUC__)
typedef byte sixteen_lanes __attribute__((vector_size(16)));

// Compares both probe bytes for 16 places at a time using the compiler's
// vector types; each lane of the result is 0xFF where both agree. Reading the
// lanes back as words puts the first place in the lowest byte, which holds on
// little-endian machines only (others take the plain loop).
std::size_t find_pair_in_16_lanes(const char* block, std::size_t size, std::string_view text,
                                  std::size_t first_probe, std::size_t second_probe) {
    const std::size_t last_start = size - text.size();
    const sixteen_lanes first = sixteen_lanes{} + static_cast<byte>(text[first_probe]);
    const sixteen_lanes second = sixteen_lanes{} + static_cast<byte>(text[second_probe]);
    std::size_t at = 0;
    for (; at + 15 <= last_start; at += 16) {
        sixteen_lanes a, b;
        std::memcpy(&a, block + at + first_probe, 16);
        std::memcpy(&b, block + at + second_probe, 16);
        auto agree = (a == first) & (b == second);
        std::uint64_t mask[2];
        std::memcpy(mask, &agree, 16);
        if ((mask[0] | mask[1]) == 0) continue;
        for (std::size_t w = 0; w < 2; ++w) {
            for (std::uint64_t bits = mask[w]; bits != 0;) {
                auto lowest = static_cast<unsigned>(__builtin_ctzll(bits));  // a lane is 8 set bits
                std::size_t place = at + w * 8 + lowest / 8;
                if (same_at(block + place, text)) return place;
                bits &= ~(0xFFull << lowest);
            }
        }
    }
    return find_pair_plainly(block, at, last_start, text, first_probe, second_probe);
}
#endif

std::size_t find_pair(const char* block, std::size_t size, std::string_view text, std::size_t first_probe,
                      std::size_t second_probe) {
#if defined(TEXTPEEK_AVX2_LANES)
    if (avx2_at_hand()) return wide_find_pair(block, size, text, first_probe, second_probe);
#endif
#if defined(__GNUC__)
    if constexpr (std::endian::native == std::endian::little) {
        return find_pair_in_16_lanes(block, size, text, first_probe, second_probe);
    }
#endif
    return find_pair_plainly(block, 0, size - text.size(), text, first_probe, second_probe);
}

// Each place memchr stops at costs about as much as scanning a few hundred
// bytes; a byte seen at most once in this many is rare enough to look for alone.
constexpr std::size_t rare_byte_spacing = 4096;

std::size_t find_by_rare_byte(const char* block, std::size_t size, std::string_view text, std::size_t probe) {
#if defined(TEXTPEEK_AVX2_LANES)
    if (avx2_at_hand()) return wide_find_by_one_probe(block, size, text, probe);
#endif
    return find_by_one_probe(block, size, text, probe);
}

}  // namespace

text_finder::text_finder(std::string_view text)
    : text_(text),
      can_match_(std::memchr(text.data(), '\0', text.size()) == nullptr),
      second_probe_(text.empty() ? 0 : text.size() - 1) {}

void text_finder::choose_rare_bytes(std::string_view sample) {
    if (text_.size() < 2) return;
    std::array<std::uint32_t, 256> seen{};
    for (char c : sample) ++seen[static_cast<byte>(c)];
    auto rarity = [&](std::size_t at) { return seen[static_cast<byte>(text_[at])]; };
    std::size_t rarest = 0;
    for (std::size_t at = 1; at < text_.size(); ++at) {
        if (rarity(at) < rarity(rarest)) rarest = at;
    }
    // The second probe: the rarest other byte value, or failing that (a text
    // of one repeated byte) the place farthest from the first.
    std::size_t other = rarest == 0 ? text_.size() - 1 : 0;
    bool other_differs = false;
    for (std::size_t at = 0; at < text_.size(); ++at) {
        if (at == rarest) continue;
        bool differs = text_[at] != text_[rarest];
        if ((differs && !other_differs) || (differs == other_differs && rarity(at) < rarity(other))) {
            other = at;
            other_differs = differs;
        }
    }
    first_probe_ = rarest;
    second_probe_ = other;
    first_probe_alone_ = rarity(rarest) * rare_byte_spacing <= sample.size();
}

std::size_t text_finder::find(const char* block, std::size_t size) const {
    if (text_.size() > size) return not_found;
    if (text_.size() == 1) {
        const char* hit = find_byte(block, size, text_[0]);
        return hit == nullptr ? not_found : static_cast<std::size_t>(hit - block);
    }
    if (first_probe_alone_) return find_by_rare_byte(block, size, text_, first_probe_);
    return find_pair(block, size, text_, first_probe_, second_probe_);
}

}  // namespace textpeek

namespace textpeek {

bool text_finder::notes_feeds_in_passing() const {
#if defined(TEXTPEEK_AVX2_LANES)
    return avx2_at_hand() && !text_.empty() && (text_.size() == 1 || first_probe_alone_);
#else
    return false;
#endif
}

text_finder::place_and_feed text_finder::find_noting_last_feed(const char* block, std::size_t size) const {
#if defined(TEXTPEEK_AVX2_LANES)
    if (notes_feeds_in_passing() && text_.size() <= size) {
        return wide_find_noting_feeds(block, size, text_, text_.size() == 1 ? 0 : first_probe_);
    }
#endif
    const std::size_t place = find(block, size);
    return {place, last_feed_in(block, 0, place == not_found ? size : place)};
}

}  // namespace textpeek
