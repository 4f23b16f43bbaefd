// The search for a block's first zero byte and the last line feed before it,
// against the plain searches: on short blocks with zeros and feeds anywhere,
// and on long blocks whose last line is long (they take the one-pass scan),
// with a few zeros and feeds on and around its 128-byte steps, and tabs and
// other bytes below a line feed that the scan must look past.
#include "views/zero_and_feed.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace textpeek {
namespace {

TEST(zero_and_feed, agrees_with_the_plain_searches) {
    std::mt19937 random(11);
    for (std::size_t size = 0; size < 300; ++size) {
        for (int round = 0; round < 20; ++round) {
            std::string block(size, 'x');
            // Rounds differ in how often feeds and zeros stand in the block.
            for (char& c : block) {
                auto roll = random() % 64;
                c = roll < static_cast<unsigned>(round % 5) ? '\0' : roll < 8u + static_cast<unsigned>(round) ? '\n' : 'x';
            }
            std::size_t zero = block.find('\0');
            std::size_t want_zero = zero == std::string::npos ? size : zero;
            std::size_t feed = std::string_view(block).substr(0, want_zero).rfind('\n');
            zero_and_feed got = find_zero_and_last_feed(block.data(), block.size());
            ASSERT_EQ(got.first_zero, want_zero) << "size " << size << " round " << round;
            ASSERT_EQ(got.last_feed, feed == std::string::npos ? zero_and_feed::none : feed)
                << "size " << size << " round " << round;
        }
    }
}

void expect_plain_answer(const std::string& block, const std::string& label) {
    std::size_t zero = block.find('\0');
    std::size_t want_zero = zero == std::string::npos ? block.size() : zero;
    std::size_t feed = std::string_view(block).substr(0, want_zero).rfind('\n');
    zero_and_feed got = find_zero_and_last_feed(block.data(), block.size());
    ASSERT_EQ(got.first_zero, want_zero) << label;
    ASSERT_EQ(got.last_feed, feed == std::string::npos ? zero_and_feed::none : feed) << label;
}

TEST(zero_and_feed, a_long_last_line_gives_the_same_answer) {
    std::mt19937 random(12);
    for (std::size_t size : {4097u, 4160u, 4161u, 5000u, 8255u, 65536u, 300'001u}) {
        for (int round = 0; round < 200; ++round) {
            std::string block(size, 'x');
            // Feeds and zeros before the last 4096 bytes, some on a step's edge.
            auto place = [&] {
                std::size_t at = random() % (size - 4096);
                return round % 3 == 0 ? at - at % 128 + (round % 2 == 0 ? 0 : 127) : at;
            };
            for (char low : {'\t', '\x01', '\x0b'}) {
                for (int count = round % 6; count > 0; --count) block[random() % size] = low;
            }
            for (int feeds = round % 4; feeds > 0; --feeds) block[std::min(place(), size - 4097)] = '\n';
            if (round % 5 < 2) block[std::min(place(), size - 4097)] = '\0';
            if (round % 7 == 0) block[size - 1 - random() % 4096] = '\0';  // a zero in the last line
            expect_plain_answer(block, "size " + std::to_string(size) + " round " + std::to_string(round));
        }
    }
}

}  // namespace
}  // namespace textpeek
