/*
 * Checks how read_by_template takes a command line apart by a scanf-like template and puts the
 * pieces into a command_fields. Conversions and slots pair up by position, so each template stands
 * beside an array of equal length. The parameterized suites run range and find lines through it
 * and compare the stored fields, two tests do the same for section lines, and the last suite
 * checks the length limit. A line that ends early or departs from the template still counts as
 * read, with the remaining fields left empty or 0; only an overlong text is refused.
 */
#include "command_loop/template_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace textpeek {
namespace {

using enum field_slot;

constexpr std::string_view range_template = "%s %d %s %d %s %s";
// The command word and the connecting words share word_sink, each overwriting the one before. The
// order must follow the conversions: here the two numbers are the second and fourth.
constexpr std::array range_slots{word_sink, range_first, word_sink, range_last, word_sink, field_a};
constexpr std::string_view find_template = "%s '%[^']' %s %s";
constexpr std::array find_slots{word_sink, field_a, word_sink, field_b};
constexpr std::string_view section_template = "%s '%[^']' %s '%[^']' %s %s";
constexpr std::array section_slots{word_sink, field_a, word_sink, field_b, word_sink, field_c};

struct range_case {
    std::string line;
    std::uint16_t first;
    std::uint16_t last;
    std::string file;
};

class range_reading : public ::testing::TestWithParam<range_case> {};

TEST_P(range_reading, fills_numbers_and_file) {
    const range_case& c = GetParam();
    command_fields fields;
    ASSERT_EQ(read_by_template(c.line, range_template, range_slots, fields), template_result::read);
    EXPECT_EQ(fields.range_first, c.first);
    EXPECT_EQ(fields.range_last, c.last);
    EXPECT_EQ(fields.field_a.view(), c.file);
}

// Numbers keep their low 16 bits: 70000 - 65536 gives 4464, -1 gives 65535 and -70000 gives 61072.
// The twenty-digit number gives 65535, as the low bits of the largest signed 64-bit value would.
// In "s x to 20 of f.txt" both numbers fail, at "x" and at "to", so "20" lands in the file slot. A
// lone sign is used up: after "-", the "4" becomes the connecting word, the second number fails at
// "to", and "5" is the file.
INSTANTIATE_TEST_SUITE_P(
    numbers_and_words, range_reading,
    ::testing::Values(range_case{"s 10 to 20 of f.txt", 10, 20, "f.txt"},
                      range_case{"show\t10\tto\t20\tof\tf.txt", 10, 20, "f.txt"},
                      range_case{"s +5 to -1 of f", 5, 65535, "f"},
                      range_case{"s 70000 to 65536 of f", 4464, 0, "f"},
                      range_case{"s 99999999999999999999 to -70000 of f", 65535, 61072, "f"},
                      range_case{"s 12abc 3 of f", 12, 3, "f"},
                      // No digits: the number keeps 0 and reading goes on at
                      // the word, which becomes a connecting word.
                      range_case{"s x to 20 of f.txt", 0, 0, "20"},
                      range_case{"s - 4 to 5 f", 0, 0, "5"},
                      range_case{"s 1 to 3 of", 1, 3, ""},
                      range_case{"s 1 to", 1, 0, ""},
                      range_case{"s", 0, 0, ""},
                      range_case{"s 1 to 2 of a b c", 1, 2, "a"},
                      range_case{"s 1 to 2 of   ", 1, 2, ""},
                      range_case{"s\v1\fto\r2 of\x0b""f", 1, 2, "f"}));

struct quoted_case {
    std::string line;
    std::string text;
    std::string file;
};

class find_reading : public ::testing::TestWithParam<quoted_case> {};

TEST_P(find_reading, takes_quoted_text_as_it_stands) {
    const quoted_case& c = GetParam();
    command_fields fields;
    ASSERT_EQ(read_by_template(c.line, find_template, find_slots, fields), template_result::read);
    EXPECT_EQ(fields.field_a.view(), c.text);
    EXPECT_EQ(fields.field_b.view(), c.file);
}

// Empty quotes don't end the reading, whereas scanf's %[ needs at least one character. In "f'x' in
// log" the first word runs to the blank and swallows the quotes, so the template's quote meets
// "in" and reading stops. Blanks in the template also match nothing, as in "'x'in". The lengths 14
// and 3 are given because a string built from a bare literal would end at its zero byte.
INSTANTIATE_TEST_SUITE_P(
    quotes, find_reading,
    ::testing::Values(quoted_case{"f 'error' in log", "error", "log"},
                      quoted_case{"f '  two words ' in log", "  two words ", "log"},
                      quoted_case{"f '' in log", "", "log"},
                      quoted_case{"f    'x'in   log", "x", "log"},
                      // No quote where the template wants one: reading stops.
                      quoted_case{"f error in log", "", ""},
                      quoted_case{"f'x' in log", "", ""},
                      // No closing quote: the text is the rest of the line.
                      quoted_case{"f 'open ended", "open ended", ""},
                      quoted_case{"f '", "", ""},
                      quoted_case{"f 'x'", "x", ""},
                      quoted_case{"f 'x' in", "x", ""},
                      quoted_case{std::string("f 'a\0b' in n\0m", 14), std::string("a\0b", 3),
                                  std::string("n\0m", 3)},
                      quoted_case{"f '\xe9t\xe9' in caf\xe9", "\xe9t\xe9", "caf\xe9"}));

TEST(section_reading, reads_all_three_fields) {
    command_fields fields;
    ASSERT_EQ(read_by_template("e 'BEGIN' to 'END' of notes.txt", section_template, section_slots, fields),
              template_result::read);
    EXPECT_EQ(fields.field_a.view(), "BEGIN");
    EXPECT_EQ(fields.field_b.view(), "END");
    EXPECT_EQ(fields.field_c.view(), "notes.txt");
    EXPECT_EQ(fields.word_sink.view(), "of");  // the last connecting word read
}

// Had the empty start text stopped the reading, as it would in scanf, the end text and the file
// would both stay empty.
TEST(section_reading, empty_start_text_still_reads_the_rest) {
    command_fields fields;
    ASSERT_EQ(read_by_template("e '' to 'EOF' of f", section_template, section_slots, fields),
              template_result::read);
    EXPECT_EQ(fields.field_a.view(), "");
    EXPECT_EQ(fields.field_b.view(), "EOF");
    EXPECT_EQ(fields.field_c.view(), "f");
}

struct limit_case {
    std::string line;
    template_result expected;
};

class field_limits : public ::testing::TestWithParam<limit_case> {};

// The find template is enough for this, as its slots cover quoted text, the file name and the
// discarded words.
TEST_P(field_limits, refuses_any_stored_text_over_79) {
    command_fields fields;
    EXPECT_EQ(read_by_template(GetParam().line, find_template, find_slots, fields), GetParam().expected);
}

// Both sides of the limit are tried, 79 and 80 characters, for quoted text and for the file name.
// Words bound for word_sink count as stored too: "f" with 79 more letters makes 80 and is refused.
// An unclosed quote is measured to the end of the line. In the last case reading stops at "x",
// where a quote was due, so the 90 letters behind it don't matter.
INSTANTIATE_TEST_SUITE_P(
    lengths, field_limits,
    ::testing::Values(limit_case{"f '" + std::string(79, 'x') + "' in f", template_result::read},
                      limit_case{"f '" + std::string(80, 'x') + "' in f", template_result::field_too_long},
                      limit_case{"f 'x' " + std::string(80, 'w') + " f", template_result::field_too_long},
                      limit_case{"f" + std::string(79, 'w') + " 'x' in f", template_result::field_too_long},
                      limit_case{"f 'x' in " + std::string(79, 'n'), template_result::read},
                      limit_case{"f 'x' in " + std::string(80, 'n'), template_result::field_too_long},
                      limit_case{"f '" + std::string(90, 'x'), template_result::field_too_long},
                      // Text behind the point where reading stopped is never stored.
                      limit_case{"f x " + std::string(90, 'n'), template_result::read}));

}  // namespace
}  // namespace textpeek
