// Blocks large enough to be searched in four quarters side by side, against
// plain searches. What is looked for is planted where the quarters' edges
// fall and where their steps begin and end, in the bytes before the first
// aligned step and after the last quarter, and in two quarters at once, the
// later quarter's place at an earlier step than the earlier one's. Blocks
// start at every alignment, so the quarters' edges move.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "views/byte_search.h"
#include "views/text_finder.h"
#include "views/zero_and_feed.h"

namespace textpeek {
namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

struct block_case {
    std::size_t size;
    std::size_t alignment;  // bytes past a 64-byte line where the block starts
};

const block_case cases[] = {{65536, 0}, {65536 + 129, 1}, {200'003, 31}, {300'001, 33}, {1 << 20, 63}};

// Places where the quarters' edges and steps may fall, whatever the head.
std::vector<std::size_t> edgy_places(std::size_t size, std::mt19937& random) {
    std::vector<std::size_t> places = {0, 1, 31, 32, 127, 128, 129, size - 1, size - 129, size - 600};
    for (std::size_t quarter = 1; quarter <= 4; ++quarter) {
        const std::size_t edge = quarter * size / 4;
        for (int near = 0; near < 6; ++near) places.push_back(edge - 700 + random() % 1400);
    }
    return places;
}

class planted_block {
public:
    planted_block(const block_case& c, char filler) : storage_(c.size + 128, filler), size_(c.size) {
        auto misalignment = reinterpret_cast<std::uintptr_t>(storage_.data()) % 64;
        start_ = (64 - misalignment + c.alignment) % 64;
    }
    char* data() { return storage_.data() + start_; }
    std::string_view view() { return {data(), size_}; }
    std::size_t size() const { return size_; }
    void put(std::size_t at, std::string_view bytes) {
        at = std::min(at, size_ - bytes.size());
        std::copy(bytes.begin(), bytes.end(), data() + at);
    }

private:
    std::vector<char> storage_;
    std::size_t size_;
    std::size_t start_ = 0;
};

std::size_t plain_place(std::string_view block, std::string_view text) {
    std::size_t at = block.find(text);
    return at == std::string_view::npos ? none : at;
}

std::size_t plain_last_feed(std::string_view block, std::size_t before) {
    std::size_t at = block.substr(0, before).rfind('\n');
    return at == std::string_view::npos ? none : at;
}

TEST(four_way_scan, finds_the_first_place_like_a_plain_search) {
    std::mt19937 random(21);
    std::string common;
    while (common.size() < 40000) common += "error warning info ";
    // A rare byte looked for alone, a pair of common ones, a lone byte.
    const std::pair<std::string, std::string> texts_and_samples[] = {
        {"NOSUCHTEXT", std::string(40000, 'x')}, {"error warning info", common}, {"Q", ""}};
    for (const block_case& c : cases) {
        for (const auto& [text, sample] : texts_and_samples) {
            text_finder finder(text);
            finder.choose_rare_bytes(sample);
            for (int round = 0; round < 24; ++round) {
                // Filler rich in the text's bytes, so the probes agree often.
                planted_block block(c, 'x');
                for (std::size_t at = 0; at < block.size(); at += 1 + random() % 7) {
                    block.data()[at] = "error winfo"[random() % 11];
                }
                std::vector<std::size_t> places = edgy_places(block.size(), random);
                for (int planted = round % 3; planted > 0; --planted) {
                    block.put(places[random() % places.size()], text.substr(0, text.size() - (round % 4 == 3)));
                }
                SCOPED_TRACE("text '" + text + "' size " + std::to_string(c.size) + " round " + std::to_string(round));
                EXPECT_EQ(finder.find(block.data(), block.size()), plain_place(block.view(), text));
                if (finder.notes_feeds_in_passing()) {
                    for (int feeds = round % 5; feeds > 0; --feeds) block.put(places[random() % places.size()], "\n");
                    const std::size_t place = plain_place(block.view(), text);
                    text_finder::place_and_feed got = finder.find_noting_last_feed(block.data(), block.size());
                    EXPECT_EQ(got.place, place);
                    EXPECT_EQ(got.last_feed, plain_last_feed(block.view(), place == none ? block.size() : place));
                }
            }
        }
    }
}

TEST(four_way_scan, an_earlier_quarter_wins_over_an_earlier_step) {
    for (const block_case& c : cases) {
        planted_block block(c, 'x');
        // The third quarter's place lies at its first step; the first
        // quarter's near its end.
        block.put(c.size / 2 + 200, "Q");
        block.put(c.size / 4 - 200, "Q");
        EXPECT_EQ(find_byte(block.data(), block.size(), 'Q'), block.data() + c.size / 4 - 200) << c.size;
        text_finder finder("NOSUCHTEXT");
        block.put(c.size / 2 + 300, "NOSUCHTEXT");
        block.put(c.size / 4 - 300, "NOSUCHTEXT");
        finder.choose_rare_bytes(block.view().substr(0, 4096));
        EXPECT_EQ(finder.find(block.data(), block.size()), c.size / 4 - 300) << c.size;
    }
}

TEST(four_way_scan, zero_and_feed_agree_with_plain_searches) {
    std::mt19937 random(22);
    for (const block_case& c : cases) {
        for (int round = 0; round < 40; ++round) {
            planted_block block(c, 'x');
            std::vector<std::size_t> places = edgy_places(block.size(), random);
            for (int count = 0; count < 4; ++count) block.put(random() % c.size, "\t\x01");  // below a feed
            for (int feeds = round % 4; feeds > 0; --feeds) block.put(places[random() % places.size()], "\n");
            if (round % 3 == 0) block.put(places[random() % places.size()], std::string_view("\0", 1));
            // Half the rounds end in short lines, which take the library searches.
            if (round % 2 == 1) {
                for (std::size_t at = c.size - 4096; at < c.size; at += 80) block.put(at, "\n");
            }
            std::string_view view = block.view();
            const std::size_t zero = view.find('\0');
            const std::size_t first_zero = zero == std::string_view::npos ? c.size : zero;
            zero_and_feed got = find_zero_and_last_feed(block.data(), block.size());
            SCOPED_TRACE("size " + std::to_string(c.size) + " round " + std::to_string(round));
            EXPECT_EQ(got.first_zero, first_zero);
            EXPECT_EQ(got.last_feed, plain_last_feed(view, first_zero));
        }
    }
}

}  // namespace
}  // namespace textpeek
