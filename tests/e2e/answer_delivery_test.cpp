// How answers reach a reader, end to end through real pipes: what was
// written never changes with the file afterwards; a listing is whole however
// standard output's flags are set; a reader that goes away ends the run; and
// a finished answer never waits behind the next command's work.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "e2e/server_process.h"
#include "support/digest.h"
#include "support/frames.h"
#include "support/numbered_lines.h"
#include "support/temp_dir.h"

namespace textpeek::testing {
namespace {

using namespace std::chrono_literals;

constexpr int reader_gone_status = 3;

// Lines `first` to `last` (from 1) of `text`, whose lines are all short.
std::string lines_of(const std::string& text, std::size_t first, std::size_t last) {
    std::size_t from = 0;
    for (std::size_t line = 1; line < first; ++line) from = text.find('\n', from) + 1;
    std::size_t to = from;
    for (std::size_t line = first; line <= last && to < text.size(); ++line) to = text.find('\n', to) + 1;
    return text.substr(from, to - from);
}

std::string read_to_end(int fd) {
    std::string got;
    char piece[65536];
    for (ssize_t n; (n = ::read(fd, piece, sizeof piece)) > 0;) got.append(piece, static_cast<std::size_t>(n));
    return got;
}

enum class change { rewritten_in_place, truncated };

struct copy_case {
    const char* name;
    std::string command;
    std::size_t first_line, last_line;  // of the file, what the answer holds
};

void PrintTo(const copy_case& c, std::ostream* os) { *os << c.name; }

class answers_are_copies : public ::testing::TestWithParam<copy_case> {};

// The whole answer lies in the pipe, unread, when the server has ended; only
// then does the file change, and only then is the answer read.
TEST_P(answers_are_copies, the_reader_gets_what_the_file_held_when_it_was_written) {
    const copy_case& c = GetParam();
    temp_dir dir;
    const std::string content = numbered_lines(600'000);  // about 13 MiB
    const std::string path = dir.write("big.txt", content);
    const std::string expected = lines_of(content, c.first_line, c.last_line) + "done\n";
    ASSERT_LT(expected.size(), 900u * 1024);
    for (bool framed : {false, true}) {
        for (change how : {change::rewritten_in_place, change::truncated}) {
            SCOPED_TRACE(std::string(framed ? "framed, " : "plain, ") +
                         (how == change::truncated ? "truncated" : "rewritten"));
            dir.write("big.txt", content);
            live_server server(dir.path().string(), framed ? std::vector<std::string>{"--framed"} : std::vector<std::string>{});
            ASSERT_GE(::fcntl(server.output_fd(), F_SETPIPE_SZ, 1 << 20), 1 << 20);
            server.send(c.command + "\nq\n");
            ASSERT_EQ(server.wait(20s), 0);
            if (how == change::truncated) {
                ASSERT_EQ(::truncate(path.c_str(), 0), 0);
            } else {
                int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                const std::string other(content.size(), 'Z');
                ASSERT_EQ(::write(fd, other.data(), other.size()), static_cast<ssize_t>(other.size()));
                ::close(fd);
            }
            std::string got = read_to_end(server.output_fd());
            if (framed) {
                frames::parsed parsed = frames::parse(got);
                ASSERT_TRUE(parsed.ok) << parsed.problem;
                got = parsed.unframed;
            }
            EXPECT_EQ(size_and_digest(got), size_and_digest(expected));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    commands, answers_are_copies,
    ::testing::Values(copy_case{"whole_file_start", "s 1 to 35000 of big.txt", 1, 35'000},
                      copy_case{"range", "s 30000 to 60000 of big.txt", 30'000, 60'000},
                      copy_case{"section", "e 'line 500000 of' to 'line 530000 of' of big.txt", 500'000, 530'000},
                      copy_case{"section_to_the_end", "e 'line 570001 of' to 'EOF' of big.txt", 570'001, 600'000}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// A folder whose listing is larger than a pipe holds, listed while the
// reader holds back, so that writes to a non-blocking standard output meet
// a full pipe.
TEST(listings, are_whole_when_standard_output_is_non_blocking) {
    temp_dir dir;
    std::filesystem::create_directory(dir.path() / "many");
    for (int i = 0; i < 1500; ++i) dir.write("many/file-with-a-rather-long-name-for-a-listing-" + std::to_string(i) + ".txt", "x");
    for (bool framed : {false, true}) {
        SCOPED_TRACE(framed ? "framed" : "plain");
        const std::vector<std::string> args = framed ? std::vector<std::string>{"--framed"} : std::vector<std::string>{};
        const run_result blocking = run_program(TEXTPEEK_BINARY, args, "d many\n", dir.path().string());
        ASSERT_GT(blocking.out.size(), 100'000u);
        live_server server(dir.path().string(), args, true);
        server.send("d many\nq\n");
        std::this_thread::sleep_for(300ms);  // lets the pipe fill up first
        const std::string got = server.read_until([](const std::string& so_far) { return so_far.ends_with("\ndone\n"); }, 20s);
        EXPECT_EQ(server.wait(10s), 0);
        const std::string unframed = framed ? frames::parse(got).unframed : got;
        const std::string expected = framed ? frames::parse(blocking.out).unframed : blocking.out;
        EXPECT_EQ(size_and_digest(unframed), size_and_digest(expected));
    }
}

struct gone_case {
    const char* name;
    std::string command;  // sent before the reader goes; empty: the server is idle
};

void PrintTo(const gone_case& c, std::ostream* os) { *os << c.name; }

class a_reader_that_goes_away : public ::testing::TestWithParam<gone_case> {};

TEST_P(a_reader_that_goes_away, ends_the_run_soon_with_its_own_status) {
    temp_dir dir;
    dir.write("big.txt", numbered_lines(1'000'000));
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    int fifo_writer = ::open((dir.path() / "fifo").c_str(), O_RDWR | O_CLOEXEC);  // a writer that never writes
    ASSERT_GE(fifo_writer, 0);
    for (bool framed : {false, true}) {
        SCOPED_TRACE(framed ? "framed" : "plain");
        live_server server(dir.path().string(), framed ? std::vector<std::string>{"--framed"} : std::vector<std::string>{});
        if (!GetParam().command.empty()) server.send(GetParam().command + "\n");
        std::this_thread::sleep_for(50ms);  // lets the command get going
        server.close_output();
        EXPECT_EQ(server.wait(10s), reader_gone_status);
    }
    ::close(fifo_writer);
}

INSTANTIATE_TEST_SUITE_P(
    while_it, a_reader_that_goes_away,
    ::testing::Values(gone_case{"writes_a_large_file", "l big.txt"},
                      gone_case{"writes_an_endless_device", "l /dev/urandom"},
                      gone_case{"writes_nothing_of_an_endless_device", "l /dev/zero"},
                      gone_case{"searches_an_endless_device", "f 'x' in /dev/zero"},
                      gone_case{"waits_on_a_fifo_that_gives_nothing", "l fifo"},
                      gone_case{"waits_for_the_next_command", ""}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// Commands sent in one go, the second one long or endless: the first answer
// arrives whole while the second is still at work.
TEST(pipelined_commands, a_finished_answer_does_not_wait_behind_the_next_one) {
    temp_dir dir;
    dir.write("small.txt", "a\nb\nc\nd\n");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    int fifo_writer = ::open((dir.path() / "fifo").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fifo_writer, 0);
    for (const char* second : {"f 'x' in /dev/zero", "l fifo"}) {
        for (bool framed : {false, true}) {
            SCOPED_TRACE(std::string(second) + (framed ? ", framed" : ", plain"));
            live_server server(dir.path().string(), framed ? std::vector<std::string>{"--framed"} : std::vector<std::string>{});
            server.send(std::string("s 1 to 3 of small.txt\n") + second + "\n");
            EXPECT_EQ(server.read_until("done\n", 10s), framed ? "#6\na\nb\nc\ndone\n" : "a\nb\nc\ndone\n");
            server.close_output();
            EXPECT_EQ(server.wait(10s), reader_gone_status);
        }
    }
    ::close(fifo_writer);
}

}  // namespace
}  // namespace textpeek::testing
