// The output side: framed output parses and, its headers taken out, is the
// unframed output byte for byte, whatever sizes the pieces have and whether
// they are copied or spliced; and a source that vanishes under a write is
// told apart from a reader that went away.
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
    std::thread reader([&] {
        char piece[65536];
        for (ssize_t n; (n = ::read(ends[0], piece, sizeof piece)) > 0;) got.append(piece, static_cast<std::size_t>(n));
    });
    {
        output_channel out(ends[1]);
        if (framed) out.frame_content();
        write(out);
        out.flush();
    }
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    return got;
}

struct output_case {
    const char* name;
    std::function<void(output_channel&, int file_fd, const std::string& file)> write;
    // What a reader of the unframed output must see.
    std::function<std::string(const std::string& file)> expected;
};

void PrintTo(const output_case& c, std::ostream* os) { *os << c.name; }

class framing : public ::testing::TestWithParam<output_case> {};

TEST_P(framing, unframed_output_is_what_was_put_and_framed_output_is_it_with_headers) {
    testing::temp_dir dir;
    std::string file(3 * 1024 * 1024 + 17, 'f');
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i % 97 == 0 ? '\n' : 'a' + i % 23);
    int fd = ::open(dir.write("source.txt", file).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto write = [&](output_channel& out) { GetParam().write(out, fd, file); };
    std::string plain = through_pipe(false, write);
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
                        o.put(std::string(65536 - 3, 'e'));
                        o.put_end_line({"done\n"});  // the header no longer fits behind the content
                    },
                    [](const std::string&) {
                        return "head\n" + big + std::string(65536, 'c') + "done\n" + std::string(65536 - 3, 'e') +
                               "done\n";
                    }},
        output_case{"spliced_runs",
                    [](output_channel& o, int fd, const std::string& file) {
                        o.put("before\n");
                        o.put_from_file(file.data() + 5, file.size() - 5, fd, 5);
                        o.put_from_file(file.data(), 70'000, fd, 0);
                        o.put_end_line({"done\n"});
                        o.put_from_file(file.data() + 4096, 1'500'000, fd, 4096);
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
                    [](output_channel& o, int fd, const std::string& file) {
                        std::size_t at = 0;
                        for (std::size_t run : {300'000, 262'137, 70'000, 700'000, 1'100'000}) {
                            o.put_from_file(file.data() + at, run, fd, static_cast<off_t>(at));
                            at += run;
                            if (run == 70'000) o.put("<copied>");
                        }
                        o.put(file.data() + at, 10);
                        o.put_end_line({"done\n"});
                    },
                    [](const std::string& file) {
                        return file.substr(0, 632'137) + "<copied>" + file.substr(632'137, 1'800'010) + "done\n";
                    }},
        output_case{"a_splice_cut_short_by_the_end_of_the_file",
                    [](output_channel& o, int fd, const std::string& file) {
                        // The file ends 100 bytes in; the rest comes from the bytes at hand.
                        std::string at_hand = file.substr(file.size() - 100) + std::string(100'000, 'h');
                        o.put_from_file(at_hand.data(), at_hand.size(), fd, static_cast<off_t>(file.size() - 100));
                        o.put_end_line({"done\n"});
                    },
                    [](const std::string& file) {
                        return file.substr(file.size() - 100) + std::string(100'000, 'h') + "done\n";
                    }}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// The last bytes of a spliced run wait to go out with the next one. When the
// file is cut short meanwhile, before those bytes, they still go out as they
// were read, and the next run comes from the bytes at hand.
TEST(framing, a_held_tail_outlives_a_file_cut_short_before_it) {
    for (bool framed : {false, true}) {
        testing::temp_dir dir;
        std::string file(300'000, 'x');
        for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>('a' + i % 26);
        const std::string path = dir.write("cut.txt", file);
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string at_hand(100'000, 'h');
        std::string got = through_pipe(framed, [&](output_channel& o) {
            o.put_from_file(file.data(), 100'000, fd, 0);
            ASSERT_EQ(::truncate(path.c_str(), 99'000), 0);  // inside the run's last page
            o.put_from_file(at_hand.data(), at_hand.size(), fd, 100'000);
            o.put_end_line({"done\n"});
        });
        const std::string expected = file.substr(0, 100'000) + at_hand + "done\n";
        if (framed) {
            frames::parsed parsed = frames::parse(got);
            ASSERT_TRUE(parsed.ok) << parsed.problem;
            EXPECT_EQ(parsed.unframed, expected);
        } else {
            EXPECT_EQ(got, expected);
        }
        ::close(fd);
    }
}

TEST(framing, chunks_are_exact_on_a_small_answer) {
    std::string got = through_pipe(true, [](output_channel& o) {
        o.put("hello ");
        o.put("world\n");
        o.put_end_line({"done\n"});
        o.put_end_line({"ERROR: UNKNOWN COMMAND\n"});
    });
    EXPECT_EQ(got, "#12\nhello world\ndone\nERROR: UNKNOWN COMMAND\n");
}

TEST(vanished_source, a_write_from_a_page_the_file_lost_reports_the_source_not_the_reader) {
    testing::vanished_mapping window(64);
    ASSERT_TRUE(window.ok());
    int sink = ::memfd_create("output", MFD_CLOEXEC);
    {
        output_channel out(sink);
        out.put("held\n");
        // Too large for the buffer: it is written straight from the mapping.
        EXPECT_FALSE(out.put_from_file(window.data(), 32 * page_size(), -1, 0));
        EXPECT_TRUE(out.put_from_file("plain", 5, -1, 0));
        out.put_end_line({"done\n"});
        out.flush();
    }
    char written[32] = {};
    EXPECT_EQ(::pread(sink, written, sizeof written, 0), 15);
    EXPECT_STREQ(written, "held\nplaindone\n");
    ::close(sink);
}

}  // namespace
}  // namespace textpeek
