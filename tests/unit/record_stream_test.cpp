// The views on the block scanner against the same views done one record at a
// time, on files that cut records at every awkward place.
#include <gtest/gtest.h>
#include <random>
#include <string>

#include "platform/output_channel.h"
#include "support/reference_views.h"
#include "support/temp_dir.h"
#include "support/view_runner.h"
#include "views/file_views.h"
#include "views/record_stream.h"

namespace textpeek {
namespace {

using testing::view_runner;

std::string line_of(std::size_t length) { return std::string(length, 'x') + "\n"; }

struct split_case {
    const char* name;
    std::string content;
};

class record_splitting : public ::testing::TestWithParam<split_case> {};

// Each record on its own, by number, must be the record the plain reading
// gives; and the records together give the file back.
TEST_P(record_splitting, every_record_by_number) {
    testing::temp_dir dir;
    std::string file = dir.write("f.txt", GetParam().content);
    auto expected = reference::split_records(GetParam().content);
    view_runner runner;
    for (std::uint16_t n = 0; n <= expected.size() + 1; ++n) {
        std::string want = n >= 1 && n <= expected.size()
                               ? std::string(reference::up_to_zero(expected[n - 1u])) + "done\n"
                               : "done\n";
        EXPECT_EQ(runner.run([&](record_stream& s) { show_range(s, file, n, n); }), want) << "record " << n;
    }
    EXPECT_EQ(runner.run([&](record_stream& s) { show_range(s, file, 1, 65535); }),
              reference::show_range(GetParam().content, 1, 65535));
}

INSTANTIATE_TEST_SUITE_P(
    lines, record_splitting,
    ::testing::Values(split_case{"empty", ""},
                      split_case{"l254", line_of(254)},
                      split_case{"l255", line_of(255)},
                      split_case{"l256", line_of(256)},
                      split_case{"l300", line_of(300) + "next\n"},
                      split_case{"l510", line_of(510)},
                      split_case{"l509", line_of(509)},
                      split_case{"no_final_feed", "a\nb\nlast"},
                      split_case{"long_no_final_feed", std::string(600, 'y')},
                      split_case{"zero_bytes", std::string("ab\0cd\nef\n\0\nx\0", 13)},
                      split_case{"zero_in_long_line", std::string(250, 'a') + std::string("\0", 1) +
                                                          std::string(300, 'b') + "\n"},
                      split_case{"carriage_returns", "dos\r\nline\r\n\r\nlone\rcr\n"},
                      split_case{"control_z", "before\x1a" "after\n"},
                      split_case{"only_feeds", "\n\n\n"}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// Random files large enough to cross several blocks, with long lines, zero
// bytes and near-misses of the search texts. Lines longer than a few pages
// make searches note feeds as they go.
std::string random_file(std::mt19937& random, std::size_t size, std::size_t longest_line) {
    static constexpr std::string_view pieces[] = {"ab", "abc", "a", "b", "c", "\n", "\n", "\n",
                                                  std::string_view("\0", 1), "xyz", "  "};
    std::string content;
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> long_line(0, 400);
    while (content.size() < size) {
        if (long_line(random) == 0) {
            content.append(std::uniform_int_distribution<std::size_t>(200, longest_line)(random), 'q');
        }
        content += pieces[pick(random)];
    }
    return content;
}

std::string way_name(file_reading way) {
    switch (way) {
        case file_reading::adaptive: return "adaptive";
        case file_reading::mapped: return "mapped";
        case file_reading::read: return "read";
        case file_reading::one_window_then_read: return "one_window_then_read";
    }
    return "unknown";
}

// Every way of taking a large regular file (mapped windows, the read buffer,
// a window and then reading, and the choice between them) must agree with
// the plain reading.
class block_scanner_random : public ::testing::TestWithParam<file_reading> {};

TEST_P(block_scanner_random, agrees_with_plain_reading_on_random_files) {
    testing::temp_dir dir;
    std::mt19937 random(20261222);
    view_runner runner(GetParam());
    const std::string texts[] = {"abc", "q", "qqqqq", "cab", "abcab", "\nx", "", "zzz", std::string("a\0", 2), "MARK"};
    for (auto [size, longest_line] : {std::pair<std::size_t, std::size_t>{100, 3000},
                                      {5000, 3000},
                                      {700'000, 3000},
                                      {1'500'000, 400'000}}) {
        for (int round = 0; round < 3; ++round) {
            // Lines of many pages only matter where blocks are that large;
            // the build with tiny blocks would take minutes over them.
            if (longest_line > 4096 && TEXTPEEK_BLOCK_SIZE < 4096) continue;
            std::string content = random_file(random, size, longest_line);
            // A text first found late, maybe within a long line.
            content.insert(size / 2 + random() % (size / 2), "MARK");
            std::string file = dir.write("r.txt", content);
            auto records = static_cast<std::uint16_t>(reference::split_records(content).size());
            for (auto [first, last] : {std::pair<std::uint16_t, std::uint16_t>{1, 65535},
                                       {0, 3},
                                       {5, 4},
                                       {static_cast<std::uint16_t>(records / 2), static_cast<std::uint16_t>(records / 2 + 700)},
                                       {static_cast<std::uint16_t>(records - 1), 65534}}) {
                EXPECT_EQ(runner.run([&](record_stream& s) { show_range(s, file, first, last); }),
                          reference::show_range(content, first, last))
                    << "s " << first << " " << last << " size " << size;
            }
            for (const std::string& text : texts) {
                EXPECT_EQ(runner.run([&](record_stream& s) { find_first(s, file, text); }),
                          reference::find_first(content, text))
                    << "f '" << text << "' size " << size;
                for (const char* end : {"EOF", "abc", "qq", ""}) {
                    EXPECT_EQ(runner.run([&](record_stream& s) { extract_section(s, file, text, end); }),
                              reference::extract_section(content, text, end))
                        << "e '" << text << "' '" << end << "' size " << size;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ways, block_scanner_random,
                         ::testing::Values(file_reading::mapped, file_reading::read,
                                           file_reading::one_window_then_read, file_reading::adaptive),
                         [](const auto& test_info) { return way_name(test_info.param); });

TEST(block_scanner, text_beyond_a_long_line_s_255th_character_gives_its_piece) {
    testing::temp_dir dir;
    std::string content = std::string(600, 'a') + "NEEDLE" + std::string(100, 'b') + "\n";
    std::string file = dir.write("long.txt", content);
    view_runner runner;
    EXPECT_EQ(runner.run([&](record_stream& s) { find_first(s, file, "NEEDLE"); }),
              content.substr(510, 255) + "done\n");
    // Across the 255-character grid the text is in no record.
    std::string straddle = std::string(252, 'a') + "NEEDLE\n";
    file = dir.write("straddle.txt", straddle);
    EXPECT_EQ(runner.run([&](record_stream& s) { find_first(s, file, "NEEDLE"); }), "done\n");
}

TEST(block_scanner, refuses_what_is_not_a_readable_file) {
    testing::temp_dir dir;
    view_runner runner;
    for (std::string name : {dir.path().string(), (dir.path() / "missing").string(), std::string(),
                             std::string("a\0b", 3)}) {
        EXPECT_EQ(runner.run([&](record_stream& s) { show_range(s, name, 1, 65535); }),
                  "ERROR: FILE " + name + " NOT FOUND\n");
    }
}

}  // namespace
}  // namespace textpeek
