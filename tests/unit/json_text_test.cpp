// File bytes as JSON string text: replacement of ill-formed UTF-8 as the
// Unicode standard recommends, escaping, and a bound that never splits a
// character, however the bytes are cut into pieces.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "mcp/json_text.h"

namespace textpeek {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

struct encoded {
    std::string json;
    std::uint64_t bytes;
    std::uint64_t replaced;
};

// Puts the bytes in pieces of `piece` bytes (0: at once), as a line view
// does at block edges, and ends the piece.
encoded encode(std::string_view bytes, std::size_t piece = 0, std::uint64_t room = UINT64_MAX) {
    static json_text text;
    text.clear();
    text.set_room(room);
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t size = piece == 0 ? bytes.size() - at : std::min(piece, bytes.size() - at);
        std::size_t taken = text.put(bytes.data() + at, size);
        if (taken < size) break;
        at += size;
    }
    if (!text.full()) text.end_piece();
    return {std::string(text.json()), text.bytes(), text.replaced()};
}

TEST(json_text, replaces_each_maximal_ill_formed_subsequence_by_one_replacement_character) {
    struct row {
        std::string bytes;
        std::string text;
        std::uint64_t replaced;
    };
    const row rows[] = {
        {"plain", "plain", 0},
        {"\xE2\x82\x41", fffd + "A", 1},          // a sequence broken off by a plain byte
        {"\xE2\x82\xAC", "\xE2\x82\xAC", 0},      // the euro sign, whole
        {"\xC0\xAF", fffd + fffd, 2},             // no sequence begins with C0
        {"\xE0\x80\x80", fffd + fffd + fffd, 3},  // overlong: E0 takes A0 to BF next
        {"\xED\xA0\x80", fffd + fffd + fffd, 3},  // a surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", 0},
        {"\xF0\x9F\x98", fffd, 1},                // cut short at the end
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, 4},  // past U+10FFFF
        {"\xF8\x88\x80\x80\x80", fffd + fffd + fffd + fffd + fffd, 5},
        {"\x80\xBF", fffd + fffd, 2},
        {"a\xE2\x82\n", "a" + fffd + "\\n", 1},   // a line feed ends a sequence too
        {"\xFF", fffd, 1},
    };
    for (const row& r : rows) {
        encoded got = encode(r.bytes);
        EXPECT_EQ(got.json, r.text) << r.bytes;
        EXPECT_EQ(got.replaced, r.replaced) << r.bytes;
    }
}

TEST(json_text, escapes_what_json_strings_cannot_hold_and_counts_the_text_not_the_escapes) {
    encoded got = encode("q\"b\\t\tn\nz\x01\x7F");
    EXPECT_EQ(got.json, "q\\\"b\\\\t\\tn\\nz\\u0001\x7F");
    EXPECT_EQ(got.bytes, 11u);
}

TEST(json_text, gives_the_same_text_whatever_pieces_the_bytes_come_in) {
    std::mt19937 random(19);
    const std::string alphabet[] = {"a", "\n", "\"", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE2\x82",
                                    "\xF0\x9F", "\x80", "\xFF", "\xED\xA0", "\x01"};
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        for (int i = 0; i < 40; ++i) bytes += alphabet[random() % std::size(alphabet)];
        const encoded whole = encode(bytes);
        for (std::size_t piece : {1, 2, 3, 5, 7}) {
            encoded pieces = encode(bytes, piece);
            ASSERT_EQ(pieces.json, whole.json) << "piece " << piece;
            ASSERT_EQ(pieces.replaced, whole.replaced);
        }
        // A bound: the text is a prefix of the whole, and never longer than the bound.
        for (std::uint64_t room : {1u, 2u, 3u, 4u, 10u, 33u}) {
            for (std::size_t piece : {0, 1, 3}) {
                encoded bounded = encode(bytes, piece, room);
                ASSERT_LE(bounded.bytes, room);
                ASSERT_EQ(whole.json.compare(0, bounded.json.size(), bounded.json), 0) << "room " << room;
            }
        }
    }
}

TEST(json_text, a_bound_stops_before_a_character_that_would_pass_it) {
    static json_text text;
    text.clear();
    text.set_room(3);
    const std::string bytes = "a\xE2\x82\xAC";  // 1 + 3 bytes
    EXPECT_EQ(text.put(bytes.data(), bytes.size()), 1u);
    EXPECT_TRUE(text.full());
    EXPECT_EQ(text.json(), "a");
    // Taken back to a mark, the sink takes text again.
    text.clear();
    text.set_room(4);
    const json_text::mark start = text.save();
    EXPECT_EQ(text.put(bytes.data(), bytes.size()), 4u);
    text.restore(start);
    EXPECT_FALSE(text.full());
    EXPECT_EQ(text.json(), "");
    EXPECT_EQ(text.bytes(), 0u);
}

}  // namespace
}  // namespace textpeek
