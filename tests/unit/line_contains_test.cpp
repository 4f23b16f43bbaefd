/*
 * Checks one search function against a table of records: each row gives a record, the text looked
 * for and the answer expected, and the parameterised test makes one call per row and prints both
 * strings when the answer differs.
 */
#include "views/line_contains.h"

#include <gtest/gtest.h>

#include <string>

namespace textpeek {
namespace {

struct contains_case {
    std::string record;
    std::string text;
    bool expected;
};

class line_contains_cases : public ::testing::TestWithParam<contains_case> {};

TEST_P(line_contains_cases, matches_bytes_exactly) {
    const contains_case& c = GetParam();
    EXPECT_EQ(line_contains(c.record, c.text), c.expected) << c.record << " / " << c.text;
}

// A zero byte ends what is searched: "error" behind the zero of the 13-byte record is not found,
// while "error" in front of one is. Those records give their lengths because std::string would
// otherwise stop at the zero itself.
INSTANTIATE_TEST_SUITE_P(
    cases, line_contains_cases,
    ::testing::Values(contains_case{"an error here\n", "error", true},
                      contains_case{"an error here\n", "ERROR", false},
                      contains_case{"ends with error\n", "error", true},
                      contains_case{"ends with error\n", "error\n", true},
                      contains_case{"error", "error", true},
                      contains_case{"err", "error", false},
                      contains_case{"", "x", false},
                      contains_case{"", "", true},
                      contains_case{"anything\n", "", true},
                      contains_case{std::string("before\0error\n", 13), "error", false},
                      contains_case{std::string("err\0or\n", 7), "error", false},
                      contains_case{std::string("error\0\n", 7), "error", true},
                      contains_case{std::string("\0\n", 2), "", true},
                      contains_case{"caf\xc3\xa9 \xff\n", "\xc3\xa9 \xff", true},
                      contains_case{"aaab", "aab", true}));

}  // namespace
}  // namespace textpeek
