// The output side: framed output parses and, its headers taken out, is the
// unframed output byte for byte, whatever sizes the pieces have and where
// they stand; what was written never changes with the file it came from; and
// a source that vanishes under a write is told apart from a reader that went
// away.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "platform/mapped_window.h"
#include "platform/output_channel.h"
#include "support/frames.h"
#include "support/temp_dir.h"
#include "support/vanished_mapping.h"

namespace textpeek {
namespace {

// Whatever `write` puts into a channel whose descriptor is a pipe, as read
// at its other end.
std::string through_pipe(bool framed, const std::function<void(output_channel&)>& write) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    std::string got;
    // The cases write up to several megabytes, far more than a pipe holds, so the other end has to
    // be drained while `write` runs or the writer would block for good.
    std::thread reader([&] {
        char piece[65536];
        // read() returns 0 only when the last write end is closed, so the descriptor must be
        // closed before the join below; the other way round, both sides would wait for ever.
        for (ssize_t n; (n = ::read(ends[0], piece, sizeof piece)) > 0;) got.append(piece, static_cast<std::size_t>(n));
    });
    {
        output_channel out(ends[1]);
        // Framing is switched on before the first byte is put, so the whole output is framed.
        if (framed) out.frame_content();
        write(out);
        out.flush();
    }
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    // Only the reader thread touches this string until the join, which is why no lock is needed.
    return got;
}

struct output_case {
    const char* name;
    // Called once for the unframed and once for the framed channel, so it must put the same bytes
    // each time and keep no state between calls.
    std::function<void(output_channel&, int file_fd, const std::string& file)> write;
    // What a reader of the unframed output must see.
    std::function<std::string(const std::string& file)> expected;
};

// googletest finds this by its name and argument types; without it, a case would be printed as the
// raw bytes of the struct.
void PrintTo(const output_case& c, std::ostream* os) { *os << c.name; }

class framing : public ::testing::TestWithParam<output_case> {};

TEST_P(framing, unframed_output_is_what_was_put_and_framed_output_is_it_with_headers) {
    testing::temp_dir dir;
    std::string file(3 * 1024 * 1024 + 17, 'f');
    // A feed every 97 bytes over a cycle of 23 letters repeats only after 97 * 23 = 2231 bytes.
    // That is odd, so a run misplaced by a page or another power of two shows up as different
    // text.
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i % 97 == 0 ? '\n' : 'a' + i % 23);
    int fd = ::open(dir.write("source.txt", file).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto write = [&](output_channel& out) { GetParam().write(out, fd, file); };
    std::string plain = through_pipe(false, write);
    // The unframed output is checked against the expected text first; the framed one is then held
    // to it, so an error common to both cannot pass.
    EXPECT_EQ(plain, GetParam().expected(file));
    frames::parsed framed = frames::parse(through_pipe(true, write));
    ASSERT_TRUE(framed.ok) << framed.problem;
    EXPECT_EQ(framed.partial, "");
    EXPECT_EQ(framed.unframed, plain);
    ::close(fd);
}

const std::string big(200'000, 'b');

INSTANTIATE_TEST_SUITE_P(
    pieces, framing,
    ::testing::Values(
        output_case{"end_lines_alone",
                    [](output_channel& o, int, const std::string&) {
                        o.put_end_line({"done\n"});
                        o.put_end_line({"ERROR: FILE ", "x", " NOT FOUND\n"});
                    },
                    [](const std::string&) { return std::string("done\nERROR: FILE x NOT FOUND\n"); }},
        output_case{"small_pieces_and_flushes",
                    [](output_channel& o, int, const std::string&) {
                        o.put("a");
                        o.put("bc\n");
                        o.flush();
                        // This piece has no line feed, and none is added before the end line,
                        // hence "ddone" in the expected text. The empty piece after it adds no
                        // byte.
                        o.put("d");
                        o.put_end_line({"done\n"});
                        o.put("");
                        o.put_end_line({"done\n"});
                    },
                    [](const std::string&) { return std::string("abc\nddone\ndone\n"); }},
        output_case{"pieces_larger_than_the_buffer",
                    [](output_channel& o, int, const std::string&) {
                        o.put("head\n");
                        o.put(big);
                        o.put(std::string(65536, 'c'));
                        o.put_end_line({"done\n"});
                        // These 65533 bytes and the 5 of the end line make 65538, just over 65536.
                        o.put(std::string(65536 - 3, 'e'));
                        o.put_end_line({"done\n"});  // the header no longer fits behind the content
                    },
                    [](const std::string&) {
                        return "head\n" + big + std::string(65536, 'c') + "done\n" + std::string(65536 - 3, 'e') +
                               "done\n";
                    }},
        output_case{"large_runs_from_memory_and_from_a_mapping",
                    [](output_channel& o, int fd, const std::string& file) {
                        // The window is local to this lambda and is gone before through_pipe
                        // flushes, so the channel must not need its memory any more once the
                        // lambda returns.
                        mapped_window window;
                        ASSERT_TRUE(window.map(fd, 0, file.size()));
                        o.put("before\n");
                        // Starts 5 bytes in, off any page boundary, and runs to the end of the
                        // file, whose odd 17 bytes leave the last page partly filled.
                        o.put_unchanged(window.data() + 5, file.size() - 5, output_channel::source::mapped_file);
                        o.put_unchanged(file.data(), 70'000, output_channel::source::own_memory);
                        o.put_end_line({"done\n"});
                        o.put_unchanged(window.data() + 4096, 1'500'000, output_channel::source::mapped_file);
                        o.put("after");
                        o.put_end_line({"done\n"});
                    },
                    [](const std::string& file) {
                        return "before\n" + file.substr(5) + file.substr(0, 70'000) + "done\n" +
                               file.substr(4096, 1'500'000) + "after" + "done\n";
                    }},
        output_case{"runs_one_after_the_other_with_copies_between",
                    // As a view writes a file block by block: the runs meet,
                    // and short pieces come between some of them.
                    [](output_channel& o, int, const std::string& file) {
                        std::size_t at = 0;
                        // The first three runs end at 300,000 + 262,137 + 70,000 = 632,137, where
                        // the copied piece goes in. The last two and the 10 bytes after them make
                        // the 1,800,010 expected behind it.
                        for (std::size_t run : {300'000, 262'137, 70'000, 700'000, 1'100'000}) {
                            o.put_unchanged(file.data() + at, run, output_channel::source::own_memory);
                            at += run;
                            if (run == 70'000) o.put("<copied>");
                        }
                        o.put(file.data() + at, 10);
                        o.put_end_line({"done\n"});
                    },
                    [](const std::string& file) {
                        return file.substr(0, 632'137) + "<copied>" + file.substr(632'137, 1'800'010) + "done\n";
                    }}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// What was written stays as it was written: a reader that takes the bytes
// only after the file was rewritten, or cut to nothing, still gets the bytes
// the file held at the write, however they were taken.
TEST(copies, bytes_written_do_not_change_with_the_file) {
    for (bool framed : {false, true}) {
        for (bool cut : {false, true}) {
            testing::temp_dir dir;
            std::string file(600'000, 'x');
            for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>('a' + i % 26);
            const std::string path = dir.write("changing.txt", file);
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            int ends[2];
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            // Nothing reads this pipe until the file has been changed, so all 600,000 bytes and
            // their headers must fit in it; with a smaller pipe the write below would block the
            // only thread.
            ASSERT_GE(::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
            {
                mapped_window window;
                ASSERT_TRUE(window.map(fd, 0, file.size()));
                output_channel out(ends[1]);
                if (framed) out.frame_content();
                // Pages handed to the pipe by reference instead of copied would show the later
                // change to the file when they are read.
                out.put_unchanged(window.data(), file.size(), output_channel::source::mapped_file);
                out.put_end_line({"done\n"});
                out.flush();
            }
            ::close(ends[1]);
            // The change has to fall between the flush and the first read, since that is the gap
            // being tested. The original holds only small letters, so any 'Z' that comes through
            // is from the rewritten file.
            if (cut) {
                ASSERT_EQ(::truncate(path.c_str(), 0), 0);
            } else {
                dir.write("changing.txt", std::string(file.size(), 'Z'));
            }
            std::string got;
            char piece[65536];
            for (ssize_t n; (n = ::read(ends[0], piece, sizeof piece)) > 0;) got.append(piece, static_cast<std::size_t>(n));
            ::close(ends[0]);
            ::close(fd);
            if (framed) {
                frames::parsed parsed = frames::parse(got);
                ASSERT_TRUE(parsed.ok) << parsed.problem;
                got = parsed.unframed;
            }
            // The 5 bytes are "done\n". Size and content are checked apart, and the content as a
            // plain truth value, so a failure does not print 600,000 bytes.
            ASSERT_EQ(got.size(), file.size() + 5) << "framed " << framed << ", cut " << cut;
            EXPECT_TRUE(got == file + "done\n") << "framed " << framed << ", cut " << cut;
        }
    }
}

TEST(framing, chunks_are_exact_on_a_small_answer) {
    std::string got = through_pipe(true, [](output_channel& o) {
        o.put("hello ");
        o.put("world\n");
        o.put_end_line({"done\n"});
        o.put_end_line({"ERROR: UNKNOWN COMMAND\n"});
    });
    // The two pieces are joined in one chunk of 6 + 6 = 12 bytes. End lines stand outside the
    // count and have no header of their own.
    EXPECT_EQ(got, "#12\nhello world\ndone\nERROR: UNKNOWN COMMAND\n");
}

TEST(vanished_source, a_write_from_a_page_the_file_lost_reports_the_source_not_the_reader) {
    testing::vanished_mapping window(64);
    ASSERT_TRUE(window.ok());
    int sink = ::memfd_create("output", MFD_CLOEXEC);
    {
        output_channel out(sink);
        // Small enough to be still waiting in the channel when the next write fails; it must come
        // out all the same.
        out.put("held\n");
        // Too large for the buffer: it is written straight from the mapping.
        EXPECT_FALSE(out.put_unchanged(window.data(), 32 * page_size(), output_channel::source::mapped_file));
        // Succeeds because the failure before concerned the source alone: the channel still takes
        // and writes what follows.
        EXPECT_TRUE(out.put_unchanged("plain", 5, output_channel::source::own_memory));
        out.put_end_line({"done\n"});
        out.flush();
    }
    char written[32] = {};
    // Three pieces of 5 bytes make 15. The read asks for up to 32, so a count of 15 also shows
    // that nothing of the lost pages reached the output, and the zeros left in the array end the
    // string for the next check.
    EXPECT_EQ(::pread(sink, written, sizeof written, 0), 15);
    EXPECT_STREQ(written, "held\nplaindone\n");
    ::close(sink);
}

}  // namespace
}  // namespace textpeek
