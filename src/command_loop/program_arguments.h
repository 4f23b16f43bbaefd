#pragma once
// The arguments the program takes: a mode (--framed, --mcp), --root DIR and
// --confinement, which combine with any mode, and --help and --version
// alone. Without arguments it serves commands; anything else is refused
// before a command is read.
#include <string>

namespace textpeek {

enum class argument_action { serve, report_confinement, exit_ok, exit_usage };

// How answers are written. A mode is one flag in the table in
// program_arguments.cpp.
enum class serve_mode { plain, framed, mcp };

struct program_options {
    argument_action action = argument_action::serve;
    serve_mode mode = serve_mode::plain;
    bool has_root = false;
    std::string root;  // as given; opened and checked at start
};

// Writes the help or version text, or the complaint (one line on standard
// error), and says what to do next.
program_options handle_arguments(int argc, char** argv);

}  // namespace textpeek
