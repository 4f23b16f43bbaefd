#pragma once
// Looks for a search text in a large block at once. It only proposes places;
// whether a place lies inside one record is for the record stream to decide.
//
// When one byte of the text is rare in a sample of the file, memchr looks for
// it alone: that runs at the speed of memory. Otherwise two bytes of the text,
// the rarest, are compared at once over wide lanes of the block; only where
// both agree is the whole text compared. A rare pair makes the whole-text
// compare rare too, however common the text's other bytes are.
#include <cstddef>
#include <string_view>

namespace textpeek {

class text_finder {
public:
    static constexpr std::size_t not_found = static_cast<std::size_t>(-1);

    explicit text_finder(std::string_view text);

    std::string_view text() const { return text_; }
    bool empty() const { return text_.empty(); }
    // A record is searched only up to its first zero byte, so a text that
    // holds one is never found.
    bool can_match() const { return can_match_; }

    // Chooses the two bytes to look for by how often they stand in `sample`
    // (the start of the file); without a sample the ends of the text are used.
    void choose_rare_bytes(std::string_view sample);

    // The offset of the first place the text stands in the block, or not_found.
    std::size_t find(const char* block, std::size_t size) const;

    // Whether find_noting_last_feed makes one pass of the block, not two.
    bool notes_feeds_in_passing() const;
    struct place_and_feed {
        std::size_t place;      // as find gives it
        std::size_t last_feed;  // the last line feed before the place (or the end), or not_found
    };
    // find, and the last line feed before what it gives: for a block whose
    // last line is long, where finding that feed alone would be a pass of its own.
    place_and_feed find_noting_last_feed(const char* block, std::size_t size) const;

private:
    std::string_view text_;
    bool can_match_;
    std::size_t first_probe_ = 0;   // offsets in the text of the two bytes
    std::size_t second_probe_ = 0;  // compared over the block
    bool first_probe_alone_ = false;  // the first is rare enough for memchr
};

}  // namespace textpeek
