#pragma once
// The few arguments the program takes: --help, --version, --framed and --mcp.
// Without arguments it serves commands; anything else is refused before a
// command is read.
namespace textpeek {

enum class argument_action { serve, serve_framed, serve_mcp, exit_ok, exit_usage };

// Writes the help or version text, or the complaint, and says what to do next.
argument_action handle_arguments(int argc, char** argv);

}  // namespace textpeek
