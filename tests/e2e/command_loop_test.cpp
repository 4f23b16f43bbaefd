// How the server reads its command lines, end to end through pipes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/server_process.h"
#include "support/temp_dir.h"

namespace textpeek::testing {
namespace {

using namespace std::chrono_literals;

// Runs command lines through the server in a fresh folder whose a.txt holds two lines, so an
// answer shows which lines were picked. Most tests hand over the whole input at once through
// session and compare everything that came back, which also proves that nothing was answered after
// a quit. The last one talks to a live server instead, because only there can it be seen when an
// answer arrives.
class command_lines : public ::testing::Test {
protected:
    void SetUp() override { dir.write("a.txt", "alpha\nbeta\n"); }
    run_result session(std::string_view input) { return run_server(input, dir.path().string()); }

    temp_dir dir;
};

constexpr std::string_view unknown = "ERROR: UNKNOWN COMMAND\n";
constexpr std::string_view too_long = "ERROR: COMMAND TOO LONG\n";

TEST_F(command_lines, first_character_selects_the_command) {
    // Five lines are unknown: Q, the empty line, the one with a leading space, x and L, so case
    // counts and blanks are not skipped. The l after "quit now" must leave no answer.
    run_result r = session("list a.txt\nQ\n\n l a.txt\nx a.txt\nL a.txt\nsee 2 to 2 of a.txt\n"
                           "look\ta.txt\nfind 'beta' in a.txt\nquit now\nl a.txt\n");
    EXPECT_EQ(r.out, "alpha\nbeta\ndone\n" + std::string(unknown) + std::string(unknown) + std::string(unknown) +
                         std::string(unknown) + std::string(unknown) + "beta\ndone\n" + "alpha\nbeta\ndone\n" +
                         "beta\ndone\n");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(command_lines, end_of_input_ends_the_run_like_q) {
    EXPECT_EQ(session("l a.txt\n").exit_status, 0);
    run_result no_feed = session("l a.txt");  // a last line without its line feed still runs
    EXPECT_EQ(no_feed.out, "alpha\nbeta\ndone\n");
    EXPECT_EQ(no_feed.exit_status, 0);
    run_result nothing = session("");
    EXPECT_EQ(nothing.out, "");
    EXPECT_EQ(nothing.exit_status, 0);
}

TEST_F(command_lines, crlf_lines_lose_only_the_cr_before_the_feed) {
    run_result r = session("l a.txt\r\ns 1 to 1 of a.txt\r\nf 'beta' in a.txt\r\r\nq\r\n");
    // With two CRs the second stays, and is white space after the file name.
    EXPECT_EQ(r.out, "alpha\nbeta\ndone\nalpha\ndone\nbeta\ndone\n");
}

TEST_F(command_lines, over_long_lines_are_refused_whole) {
    // "l a.txt" is 7 characters, so 248 spaces make 255, the longest line accepted, and 249 make
    // 256. The 255 are also sent with a CR, which must not count towards the length.
    std::string fits_255 = "l a.txt" + std::string(248, ' ');
    std::string long_256 = "l a.txt" + std::string(249, ' ');
    // Starts with q, yet must be refused and not end the run: the lines after it still get their
    // answers.
    std::string quit_300 = "q" + std::string(299, 'x');
    std::string megabyte;
    while (megabyte.size() < (1u << 20)) megabyte += "l a.txt ";
    // These two lines are far below 255 characters; it is the single 80-character field or word
    // that gets them refused.
    std::string field_80 = "l " + std::string(80, 'n');
    std::string word_80 = std::string(80, 'f') + " 'a' in a.txt";
    run_result r = session(fits_255 + "\n" + fits_255 + "\r\n" + long_256 + "\n" + quit_300 + "\n" + megabyte +
                           "\n" + field_80 + "\n" + word_80 + "\n" + "q" + std::string(200, ' ') + "\n" +
                           "l a.txt\n");
    std::string whole = "alpha\nbeta\ndone\n";
    EXPECT_EQ(r.out, whole + whole + std::string(too_long) + std::string(too_long) + std::string(too_long) +
                         std::string(too_long) + std::string(too_long));
    EXPECT_EQ(r.exit_status, 0);
}

TEST_F(command_lines, a_long_line_at_the_end_of_input_is_refused) {
    // No line feed ever comes, so the end of input has to bring the one refusal.
    run_result r = session("l a.txt\n" + std::string(100'000, 'l'));
    EXPECT_EQ(r.out, "alpha\nbeta\ndone\n" + std::string(too_long));
}

TEST_F(command_lines, answers_are_not_held_back) {
    // Each answer is read before the next command is sent, with the input still open, so output
    // kept back until more input or the end would fail here.
    live_server server(dir.path().string());
    server.send("l a.txt\n");
    EXPECT_EQ(server.read_until("done\n", 5s), "alpha\nbeta\ndone\n");
    server.send("X\n");
    EXPECT_EQ(server.read_until("\n", 5s), unknown);
    server.send("l missing\n");
    EXPECT_EQ(server.read_until("\n", 5s), "ERROR: FILE missing NOT FOUND\n");
    server.send("d a.txt\n");
    EXPECT_TRUE(server.read_until("done\n", 5s).ends_with("a.txt\ndone\n"));
    server.send("q\n");
    EXPECT_EQ(server.wait(), 0);
}

}  // namespace
}  // namespace textpeek::testing
