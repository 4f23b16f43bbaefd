#include "views/text_finder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace textpeek {
namespace {

std::size_t expected_place(std::string_view block, std::string_view text) {
    std::size_t at = block.find(text);
    return at == std::string_view::npos ? text_finder::not_found : at;
}

// Blocks of every length around the lane widths, with the text planted at
// every kind of place (start, lane edges, the very end) and near-misses that
// share one or both probe bytes.
TEST(text_finder, finds_the_first_place_like_a_plain_search) {
    std::mt19937 random(7);
    const std::string texts[] = {"ab", "ba", "aaa", "abcab", "LAST LINE MARKER", "error warning info debug request",
                                 std::string("x\xff", 2), std::string(40, 'a') + "b"};
    for (const std::string& text : texts) {
        for (bool sampled : {false, true}) {
            text_finder finder(text);
            if (sampled) finder.choose_rare_bytes("aaaaaaaaab r e w");
            for (std::size_t size = 0; size < 200; ++size) {
                for (int round = 0; round < 6; ++round) {
                    std::string block(size, 'a');
                    for (char& c : block) c = "abr e\n"[random() % 6];
                    if (round > 0 && size >= text.size()) {
                        std::size_t at = random() % (size - text.size() + 1);
                        block.replace(at, text.size(), text.substr(0, text.size() - (round % 2)));
                    }
                    ASSERT_EQ(finder.find(block.data(), block.size()), expected_place(block, text))
                        << "text '" << text << "' size " << size << " round " << round;
                }
            }
        }
    }
}

// Blocks of long lines with few feeds, some in the first bytes (before the
// first place the probe byte is looked at) and some on 64-byte edges, the
// text planted or cut short; both ways of finding agree with plain searches.
TEST(text_finder, notes_the_last_feed_before_what_it_finds) {
    std::mt19937 random(8);
    const std::string rare_sample(65536, 'y');  // every byte of the texts is rare in it
    for (const std::string& text : {std::string("q"), std::string("zq"), std::string("LAST LINE MARKER"),
                                    std::string(30, 'z') + "q"}) {
        for (bool alone : {true, false}) {
            text_finder finder(text);
            if (alone) finder.choose_rare_bytes(rare_sample);
            if (!alone && text.size() > 1) {
                EXPECT_FALSE(finder.notes_feeds_in_passing());
            }
            for (std::size_t size : {0u, 1u, 40u, 63u, 64u, 65u, 127u, 128u, 200u, 640u, 1000u, 4133u}) {
                for (int round = 0; round < 40; ++round) {
                    std::string block(size, 'y');
                    for (int feeds = round % 3; feeds > 0 && size > 0; --feeds) {
                        std::size_t at = round % 4 == 0 ? random() % std::min<std::size_t>(size, 40) : random() % size;
                        block[round % 5 == 0 ? at - at % 64 : at] = '\n';
                    }
                    if (round % 2 == 1 && size >= text.size()) {
                        std::size_t at = random() % (size - text.size() + 1);
                        block.replace(at, text.size(), text.substr(0, text.size() - (round % 4 == 3)));
                    }
                    const std::size_t place = expected_place(block, text);
                    const std::size_t before = std::string_view(block).substr(0, place == text_finder::not_found ? size : place).rfind('\n');
                    text_finder::place_and_feed got = finder.find_noting_last_feed(block.data(), block.size());
                    ASSERT_EQ(got.place, place) << "text '" << text << "' size " << size << " round " << round;
                    ASSERT_EQ(got.last_feed, before == std::string::npos ? text_finder::not_found : before)
                        << "text '" << text << "' size " << size << " round " << round;
                }
            }
        }
    }
}

TEST(text_finder, one_byte_and_missing_texts) {
    text_finder one("q");
    EXPECT_EQ(one.find("abcq", 4), 3u);
    EXPECT_EQ(one.find("abc", 3), text_finder::not_found);
    text_finder longer("abcdef");
    EXPECT_EQ(longer.find("abc", 3), text_finder::not_found);
    EXPECT_FALSE(text_finder(std::string_view("a\0", 2)).can_match());
}

}  // namespace
}  // namespace textpeek
