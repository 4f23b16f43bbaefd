// Large files taken through mapped windows must answer exactly as the plain
// reading does, wherever the text falls against block and window edges, long
// lines and the record rules; and a file that shrinks under a mapping must
// not end the process.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "platform/mapped_window.h"
#include "support/reference_views.h"
#include "support/temp_dir.h"
#include "support/vanished_mapping.h"
#include "support/view_runner.h"
#include "views/file_views.h"
#include "views/record_stream.h"

namespace textpeek {
namespace {

constexpr std::size_t line_length = 64;  // with its feed: blocks and windows end on line boundaries
constexpr std::size_t file_size = 9 * 1024 * 1024 + 100;
// About where the second mapped window begins: the first starts after the
// first 256 KiB block and spans 4 MiB; the next starts at the page that holds
// the record then at hand.
constexpr std::size_t window_edge = 256 * 1024 + 4 * 1024 * 1024;

std::string plain_file() {
    std::string line(line_length - 1, '.');
    line += '\n';
    std::string content;
    while (content.size() < file_size) content += line;
    content.resize(file_size);
    return content;
}

struct planted {
    const char* name;
    std::size_t place;
    std::string bytes;
};

class mapped_search_files : public ::testing::TestWithParam<std::vector<planted>> {};

TEST_P(mapped_search_files, answer_as_the_plain_reading) {
    std::string content = plain_file();
    for (const planted& p : GetParam()) content.replace(p.place, p.bytes.size(), p.bytes);
    testing::temp_dir dir;
    std::string file = dir.write("large.txt", content);
    // Mapped all the way, back to reading after the first window, and by
    // turns (reading, then a window mapped, then reading again).
    for (file_reading way : {file_reading::mapped, file_reading::one_window_then_read, file_reading::adaptive}) {
        testing::view_runner runner(way);
        EXPECT_EQ(runner.run([&](record_stream& s) { find_first(s, file, "NEEDLE"); }),
                  reference::find_first(content, "NEEDLE"));
        EXPECT_EQ(runner.run([&](record_stream& s) { extract_section(s, file, "NEEDLE", "...."); }),
                  reference::extract_section(content, "NEEDLE", "...."));
        EXPECT_EQ(runner.run([&](record_stream& s) { extract_section(s, file, "NEEDLE", "EOF"); }),
                  reference::extract_section(content, "NEEDLE", "EOF"));
        EXPECT_EQ(runner.run([&](record_stream& s) { show_range(s, file, 1, 65535); }),
                  reference::show_range(content, 1, 65535));
    }
}

std::vector<planted> across_the_window_edge(std::size_t shift) {
    return {{"edge", window_edge - shift, "NEEDLE"}};
}

INSTANTIATE_TEST_SUITE_P(
    places, mapped_search_files,
    ::testing::Values(
        std::vector<planted>{},  // nowhere
        std::vector<planted>{{"early", 300'000, "NEEDLE"}},
        across_the_window_edge(1), across_the_window_edge(3), across_the_window_edge(5), across_the_window_edge(6),
        across_the_window_edge(0), across_the_window_edge(64),
        std::vector<planted>{{"at the very end", file_size - 6, "NEEDLE"}},
        // A line of 6 MiB: its start lies windows back from the text, and the
        // first place lies across its 255-character grid.
        std::vector<planted>{{"long line", 1'000'000, std::string(6'000'000, 'L')},
                             {"across the grid", 1'000'000 + 255 * 20'000 - 3, "NEEDLE"},
                             {"inside a record", 1'000'000 + 255 * 20'001 + 10, "NEEDLE"}},
        // Behind a zero byte of its record first, then in a record of its own.
        std::vector<planted>{{"behind a zero", 5'000'000, std::string("\0 NEEDLE", 8)},
                             {"then clean", 7'000'000, "NEEDLE"}}),
    [](const auto& test_info) {
        std::string name = test_info.param.empty() ? "nowhere" : test_info.param.front().name;
        if (!test_info.param.empty()) name += "_" + std::to_string(test_info.param.front().place);
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

// Cut short between two steps of a view, with the window already mapped
// beyond the new end: the stream stops at what the file still holds.
TEST(mapped_reading, a_file_cut_short_under_its_window_ends_where_it_now_ends) {
    std::string content = plain_file();
    testing::temp_dir dir;
    std::string file = dir.write("large.txt", content);
    const std::size_t skipped = 20'000;  // records of 64 bytes: past the first block
    const std::size_t new_size = skipped * line_length + 300'000;
    testing::view_runner runner;
    std::string written = runner.run([&](record_stream& s) {
        ASSERT_TRUE(s.open(file));
        s.skip_records(skipped);
        ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(new_size)), 0);
        s.write_to_end();
        s.close();
    });
    EXPECT_LE(skipped * line_length + written.size(), new_size);
    EXPECT_EQ(written, content.substr(skipped * line_length, written.size()));
}

TEST(run_guarded, a_file_that_shrank_under_its_mapping_fails_the_scan_not_the_process) {
    testing::vanished_mapping window(3);
    ASSERT_TRUE(window.ok());
    struct touch {
        const char* data;
        std::size_t at;
        char seen;
    } job{window.data(), 2 * page_size(), 0};
    auto read_one = [](void* context) {
        auto* t = static_cast<touch*>(context);
        t->seen = *static_cast<const volatile char*>(t->data + t->at);
    };
    EXPECT_FALSE(run_guarded(read_one, &job));
    // The guard is armed only around a scan, and works again after a failure.
    char plain = 'y';
    job = {&plain, 0, 0};
    EXPECT_TRUE(run_guarded(read_one, &job));
    EXPECT_EQ(job.seen, 'y');
}

}  // namespace
}  // namespace textpeek
