// The arguments: --help, --version, --framed, and a refusal of anything else
// before any command is read.
#include <gtest/gtest.h>

#include "e2e/server_process.h"

namespace textpeek::testing {
namespace {

// Each test runs the program to its end and checks its output and exit status. Here the output is
// searched for fragments rather than compared whole, so the wording and layout around them may
// change as long as they survive.
TEST(arguments, help_lists_the_commands_and_answers) {
    run_result r = run_program(TEXTPEEK_BINARY, {"--help"}, "l /etc/hostname\n");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    for (const char* part : {"Usage: textpeek", "l FILE", "s FIRST", "f 'TEXT'", "e 'START'", "d PATH", "q ",
                             "done", "ERROR: FILE name NOT FOUND", "ERROR: UNKNOWN COMMAND", "--framed", "\"#N\""}) {
        EXPECT_NE(r.out.find(part), std::string::npos) << part;
    }
}

TEST(arguments, version_is_the_project_version) {
    run_result r = run_program(TEXTPEEK_BINARY, {"--version"}, "");
    EXPECT_EQ(r.out, "textpeek " TEXTPEEK_VERSION "\n");
    EXPECT_EQ(r.exit_status, 0);
}

TEST(arguments, anything_else_is_refused_and_no_command_is_read) {
    for (std::vector<std::string> args : {std::vector<std::string>{"-x"}, {"file.txt"}, {"--help", "extra"}, {"--framed", "x"}, {""}}) {
        run_result r = run_program(TEXTPEEK_BINARY, args, "l /etc/hostname\n");
        // The last argument is the one refused: for --help extra the error names 'extra', and as
        // the output must be empty, the valid --help before it prints nothing either.
        std::string named = args.size() == 2 ? args[1] : args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "textpeek: unknown argument '" + named + "'; see 'textpeek --help'\n");
        EXPECT_EQ(r.exit_status, 2);
    }
}

}  // namespace
}  // namespace textpeek::testing
