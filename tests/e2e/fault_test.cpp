// Bad input and hostile surroundings: every case answers exactly and the
// server goes on to the next command.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/server_process.h"
#include "support/digest.h"
#include "support/frames.h"
#include "support/numbered_lines.h"
#include "support/reference_views.h"
#include "support/temp_dir.h"

namespace textpeek::testing {
namespace {

using namespace std::chrono_literals;

// Feeds the server damaged names, odd bytes, over-long lines and files that change under it, and
// checks the exact answers. Sessions whose input is known beforehand run in one go; a live server
// is used where a test has to act between commands or during an answer, or to measure the process.
// Many sessions end with an ordinary command, whose correct answer shows that the server kept its
// place in the input. Expected text is written out or comes from the reference functions.
class faults : public ::testing::Test {
protected:
    void SetUp() override { dir.write("a.txt", "alpha\nbeta\n"); }
    run_result session(std::string_view input) { return run_server(input, dir.path().string()); }
    std::string in_dir(const char* name) const { return (dir.path() / name).string(); }

    temp_dir dir;
};

TEST_F(faults, names_that_cannot_be_read_as_files) {
    std::filesystem::create_symlink(in_dir("gone"), in_dir("dangling"));
    std::filesystem::create_directory(in_dir("folder"));
    // A device that can be read is not an error: /dev/null gives an empty answer with its end
    // line, while folders and the dangling link count as missing.
    run_result r = session("l dangling\nl folder\nf 'x' in folder\ne 'a' to 'b' of /\nl /dev/null\nl a.txt\n");
    EXPECT_EQ(r.out, "ERROR: FILE dangling NOT FOUND\nERROR: FILE folder NOT FOUND\nERROR: FILE folder NOT FOUND\n"
                     "ERROR: FILE / NOT FOUND\ndone\nalpha\nbeta\ndone\n");
}

TEST_F(faults, a_file_removed_between_two_commands) {
    std::string file = dir.write("short-lived.txt", "here\n");
    live_server server(dir.path().string());
    // Reading the file once before it is removed matters: a server that kept its content or an
    // open descriptor would go on answering from it.
    server.send("l short-lived.txt\n");
    EXPECT_EQ(server.read_until("done\n", 5s), "here\ndone\n");
    std::filesystem::remove(file);
    server.send("l short-lived.txt\n");
    EXPECT_EQ(server.read_until("\n", 5s), "ERROR: FILE short-lived.txt NOT FOUND\n");
    server.send("l a.txt\n");
    EXPECT_EQ(server.read_until("done\n", 5s), "alpha\nbeta\ndone\n");
}

TEST_F(faults, a_fifo_without_a_writer_reads_as_empty) {
    ASSERT_EQ(::mkfifo(in_dir("fifo").c_str(), 0600), 0);
    // A plain open of the fifo would block until a writer came, so the time limit on the read
    // below is what fails the test in that case.
    live_server server(dir.path().string());
    server.send("l fifo\nf 'x' in fifo\n");
    EXPECT_EQ(server.read_until("done\ndone\n", 5s), "done\ndone\n");
}

TEST_F(faults, a_fifo_with_a_writer_is_answered_as_the_data_comes) {
    ASSERT_EQ(::mkfifo(in_dir("fifo").c_str(), 0600), 0);
    // Held open for writing before the server opens it.
    int writer = ::open(in_dir("fifo").c_str(), O_RDWR | O_CLOEXEC);
    // Opened for reading and writing, a fifo does not wait for a partner on Linux, so this
    // descriptor can exist before the server runs. While it is open the server meets no end of
    // file.
    ASSERT_GE(writer, 0);
    live_server server(dir.path().string());
    server.send("l fifo\n");
    // A record has to come back before the next one is written, so a server that held its output
    // until the end of the file would time out at the first.
    for (std::string record : {std::string("first\n"), std::string("second\n"), std::string(300, 'x') + "\n"}) {
        ASSERT_EQ(::write(writer, record.data(), record.size()), static_cast<ssize_t>(record.size()));
        EXPECT_EQ(server.read_until("\n", 5s), record);
    }
    ::close(writer);
    // Closing the only writer gives the server its end of file, and the end line follows.
    EXPECT_EQ(server.read_until("done\n", 5s), "done\n");
}

TEST_F(faults, binary_files_are_answered_as_records) {
    std::string every_byte;
    // Three rounds make 768 bytes with line feeds at offsets 10, 266 and 522, hence four records,
    // the last without a feed. All byte values thus occur inside a record or as its end.
    for (int round = 0; round < 3; ++round) {
        for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    }
    // The text searched for stands behind 10485760 other bytes of the same record, so a search
    // that gives up early or handles a long record in separate pieces shows.
    std::string ten_mib_line = std::string(10u << 20, 'w') + "END\n";
    std::string no_feed(5000, 'n');
    // The explicit length keeps the zero bytes, at which the literal would otherwise end. The file
    // closes with 700 zeros and no line feed.
    std::string zeros = std::string("\0\0\n\0", 4) + "after\n" + std::string(700, '\0');
    struct {
        const char* name;
        const std::string& content;
    } files[] = {{"bytes.bin", every_byte}, {"ten.txt", ten_mib_line}, {"nofeed.txt", no_feed}, {"zeros.bin", zeros}};
    std::string input, expected;
    for (const auto& f : files) {
        dir.write(f.name, f.content);
        input += std::string("l ") + f.name + "\nf 'END' in " + f.name + "\ne 'n' to 'EOF' of " + f.name + "\n";
        // The range up to 65535 covers these files whole, since none has more than four records.
        expected += reference::show_range(f.content, 1, 65535) + reference::find_first(f.content, "END") +
                    reference::extract_section(f.content, "n", "EOF");
    }
    run_result r = session(input);
    EXPECT_EQ(r.out.size(), expected.size());
    // Compared inside a truth check, so that a failure does not print more than ten MiB; the sizes
    // compared before it give a first hint.
    EXPECT_TRUE(r.out == expected);
}

TEST_F(faults, command_lines_of_every_byte_value) {
    std::string input, expected;
    for (int b = 0; b < 256; ++b) {
        char c = static_cast<char>(b);
        // A line feed would end the line early and q would end the session, which leaves 254
        // commands. Capital letters are among them and get the unknown command answer.
        if (c == '\n' || c == 'q') continue;
        input += std::string(1, c) + " nofile\n";
        switch (c) {
            case 'l': expected += "ERROR: FILE nofile NOT FOUND\n"; break;
            case 's':  // reading stops at the number: no file name
            case 'f':  // or at the missing quote
            case 'e': expected += "ERROR: FILE  NOT FOUND\n"; break;
            // The complaint about the missing path goes to standard error, so only the end line
            // shows here.
            case 'd': expected += "done\n"; break;
            default: expected += "ERROR: UNKNOWN COMMAND\n";
        }
    }
    // Unbalanced quotes, tabs, a zero byte inside a word, CR LF.
    input += "f 'alpha\n";                        // the text runs to the end; no file
    // Tabs separate words as blanks do, and the carriage return before the feed is not taken into
    // the file name: a.txt is found.
    input += "f\t'beta'\tin\ta.txt\r\n";
    input += "e 'alpha' 'beta' of a.txt\n";       // a connecting word missing: "of" is the end text's place
    input += std::string("l a.txt\0x\n", 10);
    input += "f ''' in a.txt\n";  // empty text; then ' is the connecting word
    // The name is reported with its zero byte and the x behind it, 30 bytes in all, rather than
    // cut down to a.txt, which exists and would have been printed.
    expected += "ERROR: FILE  NOT FOUND\nbeta\ndone\nERROR: FILE  NOT FOUND\n" +
                std::string("ERROR: FILE a.txt\0x NOT FOUND\n", 30) + "ERROR: FILE in NOT FOUND\n";
    run_result r = session(input);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.exit_status, 0);
}

TEST_F(faults, over_long_lines_never_run_their_tail) {
    std::string input, expected;
    for (std::size_t length : {256u, 257u, 300u, 4096u, 65535u, 65536u, 65537u, 1u << 20}) {
        // Padding, then what would be a command if the line were cut.
        std::string line = "l a.txt" + std::string(length - 7 - 8, ' ') + "\nl a.txt";
        // Taking the feed out joins both commands into one line. For length 256 that is 7 bytes,
        // 241 blanks and 7 bytes, 255 together, and the x put in front makes it 256 before the
        // closing feed. If the server read the rest of a cut line as a new one, a.txt would be
        // printed.
        line.erase(line.find('\n'), 1);
        ASSERT_EQ(line.size(), length - 1);
        input += "x" + line + "\n";
        expected += "ERROR: COMMAND TOO LONG\n";
    }
    // These lines are only 93, 120 and 82 bytes long, far shorter than those above, and are
    // refused for the length of a quoted text or of the path.
    input += "f '" + std::string(80, 'x') + "' in a.txt\n";
    input += "e 'a' to '" + std::string(100, 'y') + "' of a.txt\n";
    input += "d " + std::string(80, 'p') + "\n";
    expected += "ERROR: COMMAND TOO LONG\nERROR: COMMAND TOO LONG\nERROR: COMMAND TOO LONG\n";
    input += "l a.txt\n";
    expected += "alpha\nbeta\ndone\n";
    EXPECT_EQ(session(input).out, expected);
}

// Counts what the server holds: open descriptors, resident memory, children.
struct process_usage {
    std::size_t descriptors = 0;
    long resident_kib = 0;
    std::string children;
};

// Reads the figures from /proc, so the process must still be running. Descriptors are counted by
// the entries in its fd folder; resident size is the number after "VmRSS:", where the conversion
// stops at the unit.
process_usage usage_of(pid_t pid) {
    process_usage usage;
    for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        ++usage.descriptors;
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) usage.resident_kib = std::stol(line.substr(6));
    }
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    // The file lists the child process numbers of the main thread on one line; a listing's process
    // that was left unreaped would still appear in it.
    std::getline(children, usage.children);
    return usage;
}

TEST_F(faults, a_hundred_thousand_commands_leak_nothing) {
    dir.write("end.txt", "END OF BATCH\n");
    auto batch = [](std::size_t count) {
        std::string commands;
        for (std::size_t i = 0; i < count; ++i) {
            if (i % 2 == 0) {
                commands += "l missing-" + std::to_string(i % 7) + "\n";
            } else if (i % 1000 == 1) {
                // This case must come before the test of i % 4: with i = 1001, for example, both
                // hold. In 100000 commands there are 50000 missing files, 100 listings, 24900
                // ranges and 25000 searches.
                commands += "d a.txt\n";
            } else if (i % 4 == 1) {
                commands += "s 1 to 1 of a.txt\n";
            } else {
                commands += "f 'beta' in a.txt\n";
            }
        }
        // The text of end.txt occurs in no other answer, so seeing it with its end line means the
        // whole batch has been answered.
        return commands + "l end.txt\n";
    };
    live_server server(dir.path().string());
    auto run_batch = [&](const std::string& commands) {
        // Sent from a second thread because the answers have to be read meanwhile. Otherwise the
        // server could block on a full output pipe and stop reading, and the sender would then
        // block on a full input pipe.
        std::thread feeder([&] { server.send(commands); });
        std::string answers;
        while (!answers.ends_with("END OF BATCH\ndone\n")) {
            std::string more = server.read_until("END OF BATCH\ndone\n", 60s);
            // An empty read means nothing more is coming in time; leaving the loop lets the
            // caller's check fail instead of trying forever.
            if (more.empty()) break;
            answers += more;
        }
        feeder.join();
        return answers;
    };
    // The first batch is long enough for its answers to fill the output
    // buffer, which answers to a batch gather in: every page the server
    // uses in steady state has been touched by then.
    ASSERT_TRUE(run_batch(batch(5'000)).ends_with("END OF BATCH\ndone\n"));
    process_usage after_first = usage_of(server.pid());
    ASSERT_TRUE(run_batch(batch(100'000)).ends_with("END OF BATCH\ndone\n"));
    process_usage after_many = usage_of(server.pid());
    // Equality, not a limit: with 100 listings and many thousand opened files in between, even a
    // rare leak would raise the count.
    EXPECT_EQ(after_many.descriptors, after_first.descriptors);
    EXPECT_EQ(after_many.children, "");
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed blocks in quarantine (each listing's start
    // frees one), so resident size says nothing there; its leak check, which
    // fails the server's exit status below, does.
#else
    EXPECT_LE(after_many.resident_kib, after_first.resident_kib + 64) << "resident memory grew";
#endif
    server.send("q\n");
    EXPECT_EQ(server.wait(), 0);
}

struct file_state {
    std::string bytes;
    std::filesystem::file_time_type modified;
    // Compares content and time of change together, so a file rewritten with the same bytes would
    // be noticed as well.
    bool operator==(const file_state&) const = default;
};

// Reading the file here does not move its time of last change, so taking the state has no effect
// on the later comparison.
file_state state_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return {bytes.str(), std::filesystem::last_write_time(path)};
}

TEST_F(faults, files_read_stay_as_they_were_and_nothing_goes_to_standard_error) {
    std::string lines = dir.write("lines.txt", numbered_lines(1000));
    std::string binary = dir.write("binary.bin", std::string("\0\x1a\r\n\xff", 5));
    file_state lines_before = state_of(lines), binary_before = state_of(binary);
    run_result r = session("l lines.txt\ns 10 to 20 of lines.txt\nf '999' in lines.txt\n"
                           "e 'line 5 ' to 'EOF' of lines.txt\nl binary.bin\nf 'x' in binary.bin\nd *.txt\nq\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_TRUE(state_of(lines) == lines_before);
    EXPECT_TRUE(state_of(binary) == binary_before);
}

}  // namespace
}  // namespace textpeek::testing

namespace textpeek::testing {
namespace {

// A file cut short while its answer is being written, in either mode: the
// answer stops at what the file still holds, its end line follows (in the
// framed mode every chunk still holds the count it gave), and the server
// reads on.
class a_file_that_shrinks_while_it_is_written : public ::testing::TestWithParam<bool> {};

TEST_P(a_file_that_shrinks_while_it_is_written, ends_its_answer_and_the_server_reads_on) {
    const bool framed = GetParam();
    temp_dir dir;
    dir.write("a.txt", "alpha\nbeta\n");
    std::string content = numbered_lines(1'500'000);
    std::string file = dir.write("big.txt", content);
    live_server server(dir.path().string(), framed ? std::vector<std::string>{"--framed"} : std::vector<std::string>{});
    server.send("l big.txt\n");
    // A megabyte received means the answer is under way. From here the test stops reading until
    // the file is cut, so the server can only run ahead by what the pipe and its buffers hold.
    std::string got = server.read_until([](const std::string& so_far) { return so_far.size() >= (1u << 20); }, 10s);
    ASSERT_GE(got.size(), 1u << 20);
    // The cut falls at 2097252 bytes, beyond the megabyte already awaited and 100 bytes past a
    // page boundary, so the last page of the file is only partly filled.
    ASSERT_EQ(::truncate(file.c_str(), 2 * 1024 * 1024 + 100), 0);
    // In the framed mode the answer is complete once the parser finds one with its end; in the
    // plain mode the end line has to be the last thing received.
    auto answered = [framed](const std::string& so_far) {
        return framed ? !frames::parse(so_far).answers.empty() : so_far.ends_with("done\n");
    };
    // The predicate is given only what this call has read, so the earlier part is put in front:
    // frames can only be parsed from the beginning.
    got += server.read_until([&](const std::string& more) { return answered(got + more); }, 20s);
    std::string content_seen = got;
    if (framed) {
        frames::parsed p = frames::parse(got);
        ASSERT_TRUE(p.ok) << p.problem;
        ASSERT_EQ(p.answers.size(), 1u);
        EXPECT_EQ(p.answers[0].end, "done");
        content_seen = p.answers[0].content;
    } else {
        ASSERT_TRUE(got.ends_with("done\n"));
        // Drops the five bytes of the end line, leaving the content alone.
        content_seen.resize(got.size() - 5);
    }
    // Whatever it got is what the file held there, and nothing else.
    EXPECT_EQ(size_and_digest(content_seen), size_and_digest(std::string_view(content).substr(0, content_seen.size())));
    server.send("l a.txt\nq\n");
    // In the framed mode the count comes first: 6 bytes for alpha and 5 for beta, with their line
    // feeds, make 11.
    EXPECT_EQ(server.read_until("done\n", 5s), framed ? "#11\nalpha\nbeta\ndone\n" : "alpha\nbeta\ndone\n");
    EXPECT_EQ(server.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(modes, a_file_that_shrinks_while_it_is_written, ::testing::Values(false, true),
                         [](const auto& test_info) { return std::string(test_info.param ? "framed" : "plain"); });

}  // namespace
}  // namespace textpeek::testing
