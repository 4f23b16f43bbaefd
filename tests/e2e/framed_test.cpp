// The framed mode end to end: every session answers exactly as the unframed
// server once the chunk headers are taken out, and a client that reads
// chunks and end lines gets every answer right, however many lines "done"
// the files hold.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "e2e/server_process.h"
#include "support/frames.h"
#include "support/temp_dir.h"

namespace textpeek::testing {
namespace {

using namespace std::chrono_literals;

// Four of its lines are exactly done, the same bytes as an end line, so a reader that ignored the
// chunk sizes would end the answer too early.
const std::string script =
    "#!/bin/sh\nfor f in *.txt; do\n  echo \"$f\"\ndone\nwhile false; do\n  :\ndone\n"
    "done\ndone\n";

// Two records per number: line N is record 2N - 1 and a done follows it, so content that looks
// like an end line turns up throughout.
std::string numbered_lines(std::size_t count) {
    std::string text;
    for (std::size_t i = 1; i <= count; ++i) text += "line " + std::to_string(i) + " of the file\ndone\n";
    return text;
}

// Whole framed answers, as many as asked for.
std::function<bool(const std::string&)> answers(std::size_t count) {
    // Parses the output afresh on each call. Text cut off in mid-chunk makes parse fail, but the
    // answers completed before that stay in the result, so ok is not looked at.
    return [count](const std::string& got) {
        frames::parsed p = frames::parse(got);
        return p.answers.size() >= count;
    };
}

class framed : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("build.sh", script);
        dir.write("ends-in-done.txt", "first\nlast line done");
        dir.write("just-done.txt", "done");
        // The length 18 takes in the literal's closing zero byte, a last record that writes
        // nothing.
        dir.write("binary.bin", std::string("a\0b\ndone\0x\n\xff\xfe#12\n", 18));
        // A record #3 with abc after it looks like a chunk inside the content; parse must pass
        // over it by size.
        dir.write("long.txt", std::string(600, 'd') + "\n#3\nabc\n");
        dir.write("empty.txt", "");
    }
    run_result unframed(std::string_view input) { return run_server(input, dir.path().string()); }
    run_result framed_run(std::string_view input) {
        return run_program(TEXTPEEK_BINARY, {"--framed"}, input, dir.path().string());
    }
    // Both modes on the same session: the framed output parses, and its
    // headers taken out it is the unframed output.
    frames::parsed same_as_unframed(std::string_view input) {
        run_result plain = unframed(input);
        run_result chunked = framed_run(input);
        frames::parsed parsed = frames::parse(chunked.out);
        // EXPECT and not ASSERT, since a gtest ASSERT can stand only in a function that returns
        // void.
        EXPECT_TRUE(parsed.ok) << parsed.problem;
        EXPECT_EQ(parsed.partial, "");
        EXPECT_EQ(parsed.unframed, plain.out);
        EXPECT_EQ(chunked.err, plain.err);
        EXPECT_EQ(chunked.exit_status, 0);
        return parsed;
    }

    temp_dir dir;
};

TEST_F(framed, every_kind_of_answer_matches_the_unframed_one) {
    frames::parsed p = same_as_unframed(
        "l build.sh\nl ends-in-done.txt\nl just-done.txt\nl binary.bin\nl long.txt\nl empty.txt\n"
        "s 2 to 4 of build.sh\nf 'done' in build.sh\nf 'line' in ends-in-done.txt\nf 'nowhere' in build.sh\n"
        "e 'while' to 'done' of build.sh\ne 'for' to 'EOF' of build.sh\nl missing.txt\nX\n"
        "l " + std::string(300, 'x') + "\nf '" + std::string(90, 'y') + "' in build.sh\nd *.sh\nq\n");
    ASSERT_EQ(p.answers.size(), 17u);
    const std::string ends[] = {"done", "done", "done", "done", "done", "done", "done", "done", "done", "done",
                                "done", "done", "ERROR: FILE missing.txt NOT FOUND", "ERROR: UNKNOWN COMMAND",
                                "ERROR: COMMAND TOO LONG", "ERROR: COMMAND TOO LONG", "done"};
    for (std::size_t i = 0; i < p.answers.size(); ++i) EXPECT_EQ(p.answers[i].end, ends[i]) << "answer " << i;
    EXPECT_EQ(p.answers[0].content, script);
    EXPECT_EQ(p.answers[1].content, "first\nlast line done");
    EXPECT_EQ(p.answers[2].content, "done");
    // Each record is cut at its zero byte: a, then done without a line feed, then the third record
    // whole.
    EXPECT_EQ(p.answers[3].content, std::string("adone\xff\xfe#12\n"));
    EXPECT_EQ(p.answers[5].content, "");
    EXPECT_EQ(p.answers[7].content, "done\n");
    EXPECT_EQ(p.answers[10].content, "while false; do\n  :\ndone\n");
    for (std::size_t i = 12; i < 16; ++i) EXPECT_EQ(p.answers[i].content, "") << "an error line stands alone";
    EXPECT_NE(p.answers[16].content.find("build.sh"), std::string::npos);
}

TEST_F(framed, a_chunk_precedes_a_last_record_without_a_line_feed) {
    run_result r = framed_run("l just-done.txt\nl empty.txt\nl missing\n");
    // An empty file and an error get no chunk at all, not a #0, which parse would reject.
    EXPECT_EQ(r.out, "#4\ndonedone\ndone\nERROR: FILE missing NOT FOUND\n");
}

// Large files go through splice and mapped windows; a pipe takes them.
TEST_F(framed, large_files_and_ranges_of_them) {
    std::string big = numbered_lines(300'000);  // about 9 MiB
    // With no line feed for a million bytes, the z are cut into 3921 records of 255 and one of 145
    // plus the line feed.
    big += std::string(1'000'000, 'z') + "\nafter\n";
    dir.write("big.txt", big);
    // 250000 wraps modulo 65536 to 53392, so the range is records 1000 to 53392.
    frames::parsed p = same_as_unframed(
        "l big.txt\ns 1000 to 250000 of big.txt\ne 'line 7' to 'EOF' of big.txt\nf 'after' in big.txt\n"
        "e 'zzz' to 'after' of big.txt\nl build.sh\n");
    ASSERT_EQ(p.answers.size(), 6u);
    EXPECT_EQ(p.answers[0].content, big);
    EXPECT_EQ(p.answers[5].content, script);
}

TEST_F(framed, a_listing_of_any_size_is_framed_and_waited_for) {
    std::filesystem::create_directory(dir.path() / "many");
    for (int i = 0; i < 3000; ++i) dir.write("many/file-with-a-longish-name-" + std::to_string(i) + ".txt", "x");
    // The answer for nowhere has no content yet still an end line; the pattern fits the ten
    // numbers 10 to 19. The file asked for last must come after the whole listing.
    frames::parsed p = same_as_unframed("d many\nd nowhere\nd many/*-1?.txt\nl build.sh\n");
    ASSERT_EQ(p.answers.size(), 4u);
    EXPECT_GT(p.answers[0].content.size(), 150'000u);  // more than a pipe holds
    EXPECT_EQ(p.answers[1].content, "");               // ls complains on standard error
    EXPECT_EQ(p.answers[3].content, script);
}

TEST_F(framed, an_interactive_client_gets_each_answer_before_it_asks_again) {
    live_server server(dir.path().string(), {"--framed"});
    server.send("l build.sh\n");
    std::string first = server.read_until(answers(1), 5s);
    // The input is still open, so the server must send the answer without waiting for more
    // commands or the end of input.
    EXPECT_EQ(first, "#" + std::to_string(script.size()) + "\n" + script + "done\n");
    server.send("d *.sh\n");
    // read_until starts from an empty string on each call, so one answer is again the right number
    // to wait for.
    frames::parsed listing = frames::parse(server.read_until(answers(1), 5s));
    ASSERT_TRUE(listing.ok) << listing.problem;
    ASSERT_EQ(listing.answers.size(), 1u);
    EXPECT_NE(listing.answers[0].content.find("build.sh"), std::string::npos);
    server.send("q\n");
    EXPECT_EQ(server.wait(), 0);
}

}  // namespace
}  // namespace textpeek::testing
