// The one-pass scan for a block's first zero byte and the last line feed
// before it, against the plain searches, on blocks of every length around the
// lane width with zeros and feeds at every kind of place.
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

}  // namespace
}  // namespace textpeek
