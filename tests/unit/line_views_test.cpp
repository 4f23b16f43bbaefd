// The line views against a plain model of lines, on files whose lines,
// characters and matches land across block and window edges (in the
// small-block build, everywhere), taken each way a file can be taken, and
// from a stream, which cannot be read again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "mcp/json_text.h"
#include "support/temp_dir.h"
#include "views/line_index.h"
#include "views/line_stream.h"
#include "views/line_views.h"

namespace textpeek {
namespace {

using testing::temp_dir;

// Each line keeps its feed, and bytes after the last feed make a line of their own. "a\nb" and
// "a\nb\n" both give two lines, and empty content gives none, so a closing feed does not start
// another line.
std::vector<std::string> split_lines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < content.size()) {
        std::size_t feed = content.find('\n', at);
        std::size_t end = feed == std::string::npos ? content.size() : feed + 1;
        lines.push_back(content.substr(at, end - at));
        at = end;
    }
    return lines;
}

// `bytes` counts the text before escaping, so a line feed is one byte here though it takes two
// characters in `json`. The models hold this count, not the length of `json`, against their byte
// bounds.
struct encoded {
    std::string json;
    std::uint64_t bytes;
};

// The sink is static and shared by all calls, so each call empties it and sets its room anew; a
// bound from an earlier call would otherwise cut this text. Ending the piece settles a character
// left unfinished at the end of the bytes, which becomes a replacement character.
encoded encode(std::string_view bytes, std::uint64_t room = UINT64_MAX) {
    static json_text text;
    text.clear();
    text.set_room(room);
    text.put(bytes.data(), bytes.size());
    text.end_piece();
    return {std::string(text.json()), text.bytes()};
}

struct lines_model {
    std::string json;
    lines_read read;
};

// Takes whole lines from the 1-based `start` until `count` lines are taken, the next would pass
// `max_bytes`, or the content ends. `start` must be at least 1, since the index is `start - 1` in
// unsigned arithmetic.
lines_model model_read_lines(const std::string& content, std::uint64_t start, std::uint64_t count,
                             std::uint64_t max_bytes) {
    const auto lines = split_lines(content);
    lines_model model;
    std::uint64_t used = 0;
    for (std::uint64_t i = start - 1; i < lines.size() && model.read.lines < count; ++i) {
        encoded line = encode(lines[i]);
        if (used + line.bytes <= max_bytes) {
            model.json += line.json;
            used += line.bytes;
            ++model.read.lines;
            continue;
        }
        // Only a first line that does not fit is cut, so a call gives something even under a small
        // bound. It counts as a line given, and `next` names the line after it: the rest of the
        // cut line is not offered again.
        if (model.read.lines == 0) {
            model.json = encode(lines[i], max_bytes).json;
            model.read.lines = 1;
            model.read.cut = true;
            if (start < lines.size()) model.read.next = start + 1;
        } else {
            model.read.next = start + model.read.lines;
        }
        return model;
    }
    // Reached when the count is met or the lines run out. Of three lines read from 1, a count of 2
    // leaves `next` at 3, while a count of 3 would make it 4, past the end, so it stays unset.
    if (start + model.read.lines <= lines.size()) model.read.next = start + model.read.lines;
    return model;
}

struct section_model {
    std::string json;
    section_read read;
};

// The feed is taken off first, so a text that contains a feed cannot match at a line's end.
bool holds(const std::string& line, const std::string& text) {
    std::string bare = line;
    if (!bare.empty() && bare.back() == '\n') bare.pop_back();
    return bare.find(text) != std::string::npos;
}

// Finds the section's first and last lines, joins them and lets `model_read_lines` apply the byte
// bound, then shifts its line numbers back to those of the file. When no line holds `start_text`,
// the result stays as it was made, with nothing found.
section_model model_read_section(const std::string& content, const std::string& start_text,
                                 const std::optional<std::string>& end_text, std::uint64_t max_bytes) {
    const auto lines = split_lines(content);
    section_model model;
    std::size_t first = 0;
    while (first < lines.size() && !holds(lines[first], start_text)) ++first;
    if (first == lines.size()) return model;
    // The end is looked for from the line after the first, so a line holding both texts opens the
    // section without closing it.
    std::size_t end = first + 1;
    while (end < lines.size() && !(end_text && holds(lines[end], *end_text))) ++end;
    // Without an end text, or when no later line holds it, the section runs to the last line of
    // the file. If the first line is itself the last, this brings `end` back to `first` and the
    // section is one line.
    if (end == lines.size()) --end;
    const std::uint64_t count = end - first + 1;
    std::string section;
    for (std::size_t i = first; i <= end; ++i) section += lines[i];
    lines_model fitted = model_read_lines(section, 1, count, max_bytes);
    model.json = fitted.json;
    model.read.found = true;
    model.read.first = first + 1;
    // `end` is where the section ends in the file, and `last` is the last line actually given.
    // They differ when the bound stops the text early.
    model.read.end = end + 1;
    model.read.lines = fitted.read.lines;
    model.read.last = first + fitted.read.lines;
    model.read.cut = fitted.read.cut;
    if (fitted.read.cut || fitted.read.lines < count) model.read.next = model.read.last + 1;
    return model;
}

struct match_model {
    std::uint64_t line, column;
    std::string json;
};

// Lines of at most 1024 bytes only: their match text is the line.
std::vector<match_model> model_find(const std::string& content, const std::string& text, std::uint64_t start,
                                    std::uint64_t max_matches, std::uint64_t max_bytes, std::optional<std::uint64_t>& next) {
    const auto lines = split_lines(content);
    std::vector<match_model> matches;
    std::uint64_t used = 0;
    next.reset();
    for (std::uint64_t i = start - 1; i < lines.size(); ++i) {
        std::string bare = lines[i];
        if (!bare.empty() && bare.back() == '\n') bare.pop_back();
        std::size_t at = bare.find(text);
        if (at == std::string::npos) continue;
        if (matches.size() == max_matches) {
            next = matches.back().line + 1;
            return matches;
        }
        encoded line = encode(bare);
        // Here `next` is the line of the match left out, as the lines before it are already known
        // to hold no match. The first match is exempt from the bound, so a line of 80 bytes is
        // still given whole under a bound of 64.
        if (!matches.empty() && used + line.bytes > max_bytes) {
            next = i + 1;
            return matches;
        }
        used += line.bytes;
        matches.push_back({i + 1, at + 1, line.json});
    }
    // The list filled up and no match followed. `next` is set all the same while lines remain
    // after the last match, which gives the same answer as the early return above.
    if (matches.size() == max_matches && matches.back().line < lines.size()) next = matches.back().line + 1;
    return matches;
}

// One open file and what the views give for it.
class line_files : public ::testing::TestWithParam<file_reading> {
protected:
    // The way of reading comes from the test's parameter and is set before the file is opened, so
    // every test of this fixture runs once for each way.
    line_stream& open(const std::string& path) {
        stream_.set_file_reading(GetParam());
        EXPECT_EQ(stream_.open(path), line_stream::opened::ok) << path;
        return stream_;
    }

    // The sink is emptied before each call, as it is shared by all calls of a test, and its text
    // is copied out into the result because the next call empties it again.
    lines_model read(const std::string& path, std::uint64_t start, std::uint64_t count, std::uint64_t max_bytes) {
        sink_.clear();
        lines_read got = read_lines(open(path), sink_, start, count, max_bytes);
        stream_.close();
        return {std::string(sink_.json()), got};
    }

    section_model section(const std::string& path, const std::string& start_text,
                          const std::optional<std::string>& end_text, std::uint64_t max_bytes) {
        sink_.clear();
        std::optional<std::string_view> ends;
        if (end_text) ends = *end_text;
        section_read got = read_section(open(path), sink_, start_text, ends, max_bytes);
        stream_.close();
        return {std::string(sink_.json()), got};
    }

    std::vector<match_model> find(const std::string& path, const std::string& text, std::uint64_t start,
                                  std::uint64_t max_matches, std::uint64_t max_bytes, std::optional<std::uint64_t>& next) {
        sink_.clear();
        std::vector<text_match> found;
        // Room for 1000 matches, the most that any test calling this helper asks for.
        found.reserve(1000);
        next = find_text(open(path), sink_, text, start, max_matches, max_bytes, found).next;
        stream_.close();
        std::vector<match_model> matches;
        for (const text_match& m : found) {
            // All match texts lie in the one sink. The `written` values of the two marks are
            // places in its JSON text, so their difference is the length with escapes, unlike the
            // `bytes` values, which count the text itself.
            matches.push_back({m.line, m.column, std::string(sink_.json().substr(m.begin.written, m.end.written - m.begin.written))});
            EXPECT_FALSE(m.cut);
        }
        return matches;
    }

    temp_dir dir_;
    // `stream_` is built on `index_`, so the index must be declared first: members are made in
    // this order and destroyed in the reverse one.
    line_index index_;
    line_stream stream_{index_};
    json_text sink_;
};

// Lines of every length around the tiny blocks, characters of every size,
// ill-formed bytes, empty lines, and a last line without a feed.
std::string varied_lines(unsigned seed, std::size_t count) {
    // A fixed seed gives the same content on each run, so a failure can be repeated.
    std::mt19937 random(seed);
    const std::string pieces[] = {"a", "b", "key", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE2\x82", "\xFF", "\t", "\"", "\\"};
    std::string content;
    for (std::size_t line = 0; line < count; ++line) {
        // From 0 to 22 pieces of at most four bytes each, so a line's text can reach 88 bytes.
        // That is more than the smallest bound of 64 the tests use, which lets single lines be
        // cut.
        const std::size_t length = random() % 23;
        for (std::size_t i = 0; i < length; ++i) content += pieces[random() % std::size(pieces)];
        content += '\n';
    }
    // The last line also ends in the first two bytes of a three-byte character, so the end of the
    // file has to settle an unfinished character.
    content += "tail without a feed \xE2\x82";
    return content;
}

TEST_P(line_files, read_lines_gives_what_the_model_gives_from_every_start_and_bound) {
    const std::string content = varied_lines(7, 120);
    const std::string path = dir_.write("varied.txt", content);
    const auto lines = split_lines(content);
    // The content has 121 lines, and the starts run to 123, so the last two ask for lines past the
    // end.
    for (std::uint64_t start = 1; start <= lines.size() + 2; ++start) {
        for (std::uint64_t max_bytes : {64u, 100u, 257u, 65536u}) {
            for (std::uint64_t count : {std::uint64_t{1}, std::uint64_t{5}, UINT64_MAX}) {
                lines_model want = model_read_lines(content, start, count, max_bytes);
                lines_model got = read(path, start, count, max_bytes);
                ASSERT_EQ(got.json, want.json) << start << " " << count << " " << max_bytes;
                ASSERT_EQ(got.read.lines, want.read.lines) << start << " " << count << " " << max_bytes;
                ASSERT_EQ(got.read.next, want.read.next) << start << " " << count << " " << max_bytes;
                ASSERT_EQ(got.read.cut, want.read.cut) << start << " " << count << " " << max_bytes;
            }
        }
    }
}

TEST_P(line_files, the_edges_of_a_file_have_no_lines_to_spare) {
    struct row {
        std::string content;
        std::uint64_t start;
        std::uint64_t lines;
        std::optional<std::uint64_t> next;
    };
    // The expected values are written out here instead of coming from the model, which makes these
    // rows a check that does not rest on `split_lines`. A start just past the last line gives no
    // lines and no next line, not an error.
    const row rows[] = {
        {"", 1, 0, std::nullopt},
        {"\n", 1, 1, std::nullopt},
        {"\n", 2, 0, std::nullopt},
        {"no feed", 1, 1, std::nullopt},
        {"a\nb", 2, 1, std::nullopt},
        {"a\nb\n", 3, 0, std::nullopt},
        {"a\nb\n", 1, 2, std::nullopt},
    };
    for (const row& r : rows) {
        const std::string path = dir_.write("edge.txt", r.content);
        lines_model got = read(path, r.start, UINT64_MAX, 65536);
        EXPECT_EQ(got.read.lines, r.lines) << r.content;
        EXPECT_EQ(got.read.next, r.next) << r.content;
    }
}

TEST_P(line_files, a_long_first_line_comes_cut_at_a_character_and_the_next_line_follows) {
    std::string long_line;
    for (int i = 0; i < 700; ++i) long_line += "\xE2\x82\xAC";  // 2100 bytes of three-byte characters
    const std::string path = dir_.write("long.txt", "short\n" + long_line + "\nafter\n");
    lines_model got = read(path, 2, UINT64_MAX, 100);
    EXPECT_TRUE(got.read.cut);
    EXPECT_EQ(got.read.lines, 1u);
    EXPECT_EQ(got.read.next, 3u);
    EXPECT_EQ(got.json, long_line.substr(0, 99));  // 33 whole characters: the 34th would pass 100
    // Given after a line that fit, it is not cut but left for the next call.
    got = read(path, 1, UINT64_MAX, 100);
    EXPECT_FALSE(got.read.cut);
    EXPECT_EQ(got.read.lines, 1u);
    EXPECT_EQ(got.read.next, 2u);
}

TEST_P(line_files, find_text_gives_the_lines_and_columns_the_model_gives) {
    const std::string content = varied_lines(11, 150);
    const std::string path = dir_.write("varied.txt", content);
    for (const std::string text : {"a", "key", "ab", "\xE2\x82\xAC", "\xE2\x82", "\t\"", "tail", "nowhere"}) {
        for (std::uint64_t start : {1u, 2u, 40u, 151u, 400u}) {
            for (std::uint64_t max_matches : {1u, 3u, 1000u}) {
                for (std::uint64_t max_bytes : {64u, 65536u}) {
                    std::optional<std::uint64_t> want_next, got_next;
                    auto want = model_find(content, text, start, max_matches, max_bytes, want_next);
                    auto got = find(path, text, start, max_matches, max_bytes, got_next);
                    ASSERT_EQ(got.size(), want.size()) << text << " " << start << " " << max_matches;
                    for (std::size_t i = 0; i < got.size(); ++i) {
                        ASSERT_EQ(got[i].line, want[i].line) << text;
                        ASSERT_EQ(got[i].column, want[i].column) << text;
                        ASSERT_EQ(got[i].json, want[i].json) << text;
                    }
                    ASSERT_EQ(got_next, want_next) << text << " " << start << " " << max_matches;
                }
            }
        }
    }
}

TEST_P(line_files, a_match_in_a_long_line_is_a_window_that_holds_the_occurrence) {
    std::string line(5000, 'x');
    // The text is replaced by as many bytes, so the line stays 5000 long and the occurrence begins
    // at offset 3000, which is column 3001 counted from 1.
    line.replace(3000, 6, "needle");
    line[2800] = '\xE2';  // a character of the window's lead may be cut off, never split
    line[2801] = '\x82';
    line[2802] = '\xAC';
    const std::string path = dir_.write("long.txt", "one\n" + line + "\n");
    sink_.clear();
    std::vector<text_match> found;
    found.reserve(4);
    matches_found result = find_text(open(path), sink_, "needle", 1, 5, 65536, found);
    stream_.close();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].line, 2u);
    EXPECT_EQ(found[0].column, 3001u);
    EXPECT_TRUE(found[0].cut);
    std::string text(sink_.json().substr(found[0].begin.written, found[0].end.written - found[0].begin.written));
    // The length is bounded in bytes of text before escaping, so it is taken from the marks'
    // `bytes` and not from the size of the JSON slice.
    EXPECT_LE(found[0].end.bytes - found[0].begin.bytes, longest_match_text);
    const std::size_t at = text.find("needle");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LE(at, match_lead);
    EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos);  // nothing was split into a replacement
    EXPECT_EQ(result.next, std::nullopt);
}

TEST_P(line_files, read_section_gives_what_the_model_gives) {
    std::string content;
    for (int i = 1; i <= 60; ++i) content += (i % 7 == 0 ? "BEGIN " : i % 11 == 0 ? "END " : "") + std::string(i % 13, 'z') + "\n";
    const std::string path = dir_.write("sections.txt", content);
    const std::optional<std::string> ends[] = {std::string("END"), std::nullopt, std::string("never")};
    for (const std::string start_text : {"BEGIN", "END", "absent"}) {
        for (const auto& end_text : ends) {
            for (std::uint64_t max_bytes : {64u, 65536u}) {
                section_model want = model_read_section(content, start_text, end_text, max_bytes);
                section_model got = section(path, start_text, end_text, max_bytes);
                ASSERT_EQ(got.json, want.json) << start_text;
                ASSERT_EQ(got.read.found, want.read.found);
                // For a section that is not found, only the text and the `found` flag are
                // compared.
                if (!want.read.found) continue;
                ASSERT_EQ(got.read.first, want.read.first) << start_text;
                ASSERT_EQ(got.read.last, want.read.last) << start_text;
                ASSERT_EQ(got.read.end, want.read.end) << start_text << " " << max_bytes;
                ASSERT_EQ(got.read.next, want.read.next) << start_text;
                ASSERT_EQ(got.read.cut, want.read.cut);
                ASSERT_EQ(got.read.lines, want.read.lines);
            }
        }
    }
}

// All four ways of reading are held to the same models, so the choice of one must not show in any
// result.
INSTANTIATE_TEST_SUITE_P(ways, line_files,
                         ::testing::Values(file_reading::adaptive, file_reading::mapped, file_reading::read,
                                           file_reading::one_window_then_read));

// A pipe, opened by name as a client names a FIFO: it can be read only once.
TEST(line_stream, a_stream_is_counted_as_it_goes_and_gives_the_same_lines_and_matches) {
    const std::string content = varied_lines(3, 200);
    const auto lines = split_lines(content);
    line_index index;
    line_stream stream(index);
    json_text sink;
    // Fills a new pipe and closes its writing end before anything is read, so the reader meets an
    // end after the last byte. The caller keeps `ends[0]` open until the stream is closed.
    auto open_pipe = [&](int (&ends)[2]) {
        ASSERT_EQ(::pipe(ends), 0);
        // Nothing reads while the pipe is being filled, so the content must fit in the pipe's
        // buffer, 65,536 bytes by default on Linux; a larger write would block for good.
        ASSERT_LT(content.size(), 60000u);
        ASSERT_EQ(::write(ends[1], content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::close(ends[1]);
        ASSERT_EQ(stream.open("/proc/self/fd/" + std::to_string(ends[0])), line_stream::opened::ok);
        EXPECT_FALSE(stream.regular());
    };
    int ends[2];
    open_pipe(ends);
    sink.clear();
    lines_read read = read_lines(stream, sink, 150, 3, 65536);
    stream.close();
    ::close(ends[0]);
    EXPECT_EQ(sink.json(), model_read_lines(content, 150, 3, 65536).json);
    EXPECT_EQ(read.next, 153u);

    // The first pipe has been read from and cannot be rewound, so the search gets a new one with
    // the same content.
    open_pipe(ends);
    sink.clear();
    std::vector<text_match> found;
    found.reserve(10);
    find_text(stream, sink, "key", 100, 2, 65536, found);
    stream.close();
    ::close(ends[0]);
    std::optional<std::uint64_t> next;
    auto want = model_find(content, "key", 100, 2, 65536, next);
    ASSERT_EQ(found.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(found[i].line, want[i].line);
}

TEST(line_index, a_deep_line_is_found_again_from_the_index_and_a_changed_file_drops_it) {
    temp_dir dir;
    auto numbered = [](int offset) {
        std::string content;
        for (int i = 1; i <= 200000; ++i) content += std::to_string(100000 + (i * 7 + offset) % 900000) + "\n";
        return content;
    };
    const std::string first = numbered(0);
    const std::string path = dir.write("deep.txt", first);
    line_index index;
    line_stream stream(index);
    json_text sink;
    // Opens the file anew for each line, with the same stream and index, so places noted by one
    // call are there for the next.
    auto line_at = [&](std::uint64_t number) {
        sink.clear();
        EXPECT_EQ(stream.open(path), line_stream::opened::ok);
        read_lines(stream, sink, number, 1, 65536);
        stream.close();
        return std::string(sink.json());
    };
    // Asks the index with what `stat` says of the file at this moment, so places noted for an
    // earlier state of it are not what is being asked for.
    auto places = [&] {
        struct stat about;
        ::stat(path.c_str(), &about);
        return index.places_for(about).size();
    };
    EXPECT_EQ(line_at(150001), encode(split_lines(first)[150000]).json);
    EXPECT_EQ(places(), 2u);  // lines 65,537 and 131,073 passed on the way
    EXPECT_EQ(line_at(150001), encode(split_lines(first)[150000]).json);
    EXPECT_EQ(line_at(140000), encode(split_lines(first)[139999]).json);
    // The same size, other lines: the modification time tells them apart.
    const std::string second = numbered(3);
    ASSERT_EQ(second.size(), first.size());
    dir.write("deep.txt", second);
    // The access time is left alone and the modification time is set to a fixed value long past.
    // Otherwise two writes in quick succession could carry the same time on a coarse clock.
    struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(line_at(150001), encode(split_lines(second)[150000]).json);
}

}  // namespace
}  // namespace textpeek

namespace textpeek {
namespace {

// Truncates the file before the view's third block of long work: the mapped
// pages past the new end are gone by the time the view reads them.
class truncating_hook final : public block_hook {
public:
    truncating_hook(std::string path, off_t size) : path_(std::move(path)), size_(size) {}
    bool before_long_work() override {
        // The count passes 3 once, so the file is cut once for each hook. A second cut needs a new
        // hook.
        if (++calls_ == 3) {
            EXPECT_EQ(::truncate(path_.c_str(), size_), 0);
        }
        return true;
    }

private:
    std::string path_;
    off_t size_;
    int calls_ = 0;
};

// Reading a mapped page that lies wholly past the end of its file raises SIGBUS, so the view has
// to come through that and treat the new end as the end of the lines.
TEST(line_views, a_file_cut_short_under_its_mapping_ends_the_view_where_it_now_ends) {
    temp_dir dir;
    std::string content;
    for (int i = 0; content.size() < 4 * 1024 * 1024; ++i) content += "line " + std::to_string(i) + " of many\n";
    content += "the last line\n";
    for (int round = 0; round < 2; ++round) {
        // Written again in each round, since the round before left the file at 64 KiB.
        const std::string path = dir.write("shrinking.txt", content);
        truncating_hook hook(path, 64 * 1024);
        line_index index;
        line_stream stream(index);
        stream.set_file_reading(file_reading::mapped);
        stream.set_block_hook(&hook);
        json_text sink;
        ASSERT_EQ(stream.open(path), line_stream::opened::ok);
        if (round == 0) {
            std::vector<text_match> found;
            found.reserve(2);
            // The only occurrence was in the last line, which went with the cut, so the search
            // ends with no match and no line to go on from.
            EXPECT_EQ(find_text(stream, sink, "the last line", 1, 1, 65536, found).next, std::nullopt);
            EXPECT_TRUE(found.empty());
        } else {
            EXPECT_EQ(read_lines(stream, sink, 300000, 5, 65536).lines, 0u);
        }
        stream.close();
    }
}

}  // namespace
}  // namespace textpeek
