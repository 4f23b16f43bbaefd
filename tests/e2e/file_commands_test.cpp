// The file commands end to end: one server run answers a whole session and
// the output is compared byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "e2e/server_process.h"
#include "support/temp_dir.h"

namespace textpeek::testing {
namespace {

// Every test gets a fixture and folder of its own, so big.txt from one test is not there for the
// next.
class file_commands : public ::testing::Test {
protected:
    void SetUp() override {
        // No line feed at the end, so an answer with this record runs into the end line: fivedone.
        dir.write("a.txt", "one\ntwo error\nthree\nfour error\nfive");
        // The text EOF in a body line shows whether case counts: a section up to 'eof' must run
        // past it.
        dir.write("sections.txt", "intro\nBEGIN first\nbody EOF here\nEND first\nBEGIN second\nEND second\n");
        dir.write("empty.txt", "");
        dir.write("zero.txt", std::string("ab\0cd\nef\n", 9));
        dir.write("dos.txt", "one\r\ntwo\r\n");
        // 300 x and the line feed make two records, of 255 and 46 bytes.
        dir.write("long.txt", std::string(300, 'x') + "\nshort\n");
    }
    run_result session(std::string_view input) { return run_server(input, dir.path().string()); }

    temp_dir dir;
};

TEST_F(file_commands, answer_every_command_in_one_run) {
    run_result r = session(
        "l a.txt\n"
        "list empty.txt\n"
        "s 2 to 3 of a.txt\n"
        "s 0 to 1 of a.txt\n"
        "s 4 to 2 of a.txt\n"
        "s 4 to 99 of a.txt\n"
        "s -3 to 9 of a.txt\n"
        "s 6 to 9 of a.txt\n"
        "f 'error' in a.txt\n"
        "f 'ERROR' in a.txt\n"
        "f 'five' in a.txt\n"
        "f 'o e' in a.txt\n"
        "e 'BEGIN' to 'END' of sections.txt\n"
        "e 'second' to 'EOF' of sections.txt\n"
        "e 'first' to 'first' of sections.txt\n"
        "e 'BEGIN' to 'eof' of sections.txt\n"
        "e 'nowhere' to 'END' of sections.txt\n"
        "e 'intro' to 'nowhere' of sections.txt\n"
        "l missing.txt\n"
        "f 'x' in missing.txt\n"
        "e 'x' to 'y' of missing.txt\n"
        "s 1 to 2 of .\n"
        "q\n");
    // One literal for each command before q, which adds nothing. The start -3 wraps modulo 65536
    // to 65533, past the five records, so the answer is a bare done. From 'first' to 'first' runs
    // on to END first, as the opening record is not tested for the end.
    EXPECT_EQ(r.out,
              "one\ntwo error\nthree\nfour error\nfivedone\n"
              "done\n"
              "two error\nthree\ndone\n"
              "one\ndone\n"
              "done\n"
              "four error\nfivedone\n"
              "done\n"
              "done\n"
              "two error\ndone\n"
              "done\n"
              "fivedone\n"
              "two error\ndone\n"
              "BEGIN first\nbody EOF here\nEND first\ndone\n"
              "BEGIN second\nEND second\ndone\n"
              "BEGIN first\nbody EOF here\nEND first\ndone\n"
              "BEGIN first\nbody EOF here\nEND first\nBEGIN second\nEND second\ndone\n"
              "done\n"
              "intro\nBEGIN first\nbody EOF here\nEND first\nBEGIN second\nEND second\ndone\n"
              "ERROR: FILE missing.txt NOT FOUND\n"
              "ERROR: FILE missing.txt NOT FOUND\n"
              "ERROR: FILE missing.txt NOT FOUND\n"
              "ERROR: FILE . NOT FOUND\n");
    // Missing files are reported on standard output, as the command's answer.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, 0);
}

TEST_F(file_commands, records_are_written_as_the_bytes_stand) {
    run_result r = session(
        "l zero.txt\n"
        "f 'cd' in zero.txt\n"
        "f 'ef' in zero.txt\n"
        "l dos.txt\n"
        "f 'two\r' in dos.txt\n"
        "s 2 to 2 of long.txt\n"
        "s 1 to 2 of long.txt\n"
        "f 'short' in long.txt\n");
    // A record is written up to its zero byte, so ab loses its line feed and ef follows at once;
    // 'cd', behind that byte, is not found.
    EXPECT_EQ(r.out, "abef\ndone\n"
                     "done\n"
                     "ef\ndone\n"
                     "one\r\ntwo\r\ndone\n"
                     "two\r\ndone\n"  // a CR inside the quotes is part of the text
                     + std::string(45, 'x') + "\ndone\n" + std::string(300, 'x') + "\ndone\n" + "short\ndone\n");
}

TEST_F(file_commands, whole_file_past_record_65535) {
    std::string big;
    for (int i = 1; i <= 70'000; ++i) big += "line " + std::to_string(i) + "\n";
    dir.write("big.txt", big);
    run_result r = session("l big.txt\ns 1 to -1 of big.txt\ns 65535 to 65535 of big.txt\ns 69999 to 70000 of big.txt\n");
    std::string tail_from_65535 = big.substr(big.find("line 65535\n"));
    EXPECT_EQ(r.out, big + "done\n" + big + "done\n" + tail_from_65535 + "done\n" +
                         // 69999 and 70000 are read modulo 65536: records 4463 to 4464
                         "line 4463\nline 4464\ndone\n");
}

TEST_F(file_commands, fields_start_fresh_for_every_command) {
    run_result r = session(
        "f 'two' in a.txt\n"
        "f 'x'\n"
        "s 2 to 3 of a.txt\n"
        "s 1 to\n"
        "s x to 20 of a.txt\n"
        "e 'one' to 'two' of a.txt\n"
        "e 'one'\n");
    // A command without a name must not reuse a.txt from the one before, hence the empty name in
    // the error.
    EXPECT_EQ(r.out,
              "two error\ndone\n"
              "ERROR: FILE  NOT FOUND\n"
              "two error\nthree\ndone\n"
              "ERROR: FILE  NOT FOUND\n"
              "ERROR: FILE 20 NOT FOUND\n"
              "one\ntwo error\ndone\n"
              "ERROR: FILE  NOT FOUND\n");
}

TEST_F(file_commands, names_that_are_no_readable_file) {
    // The length is counted out because the name holds a zero byte, which would end a plain
    // literal early; the 29 below does the same.
    std::string with_zero("l a\0.txt\n", 9);
    run_result r = session(with_zero + "l\nl " + dir.path().string() + "\nl /dev/null\n");
    // /dev/null reads as empty and gets a bare done; a folder is answered like a missing file.
    EXPECT_EQ(r.out, std::string("ERROR: FILE a\0.txt NOT FOUND\n", 29) + "ERROR: FILE  NOT FOUND\n" +
                         "ERROR: FILE " + dir.path().string() + " NOT FOUND\n" + "done\n");
}

}  // namespace
}  // namespace textpeek::testing
