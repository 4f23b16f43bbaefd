#include "command_loop/program_arguments.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#ifndef TEXTPEEK_VERSION
#define TEXTPEEK_VERSION "unknown"
#endif

namespace textpeek {

namespace {

constexpr std::string_view help_text =
    "Usage: textpeek [--framed | --mcp | --help | --version]\n"
    "\n"
    "A command server for looking into text files and directories. It reads one\n"
    "command per line on standard input and writes each answer on standard output.\n"
    "\n"
    "Commands (the first character picks the command):\n"
    "  l FILE                          the whole file\n"
    "  s FIRST to LAST of FILE         records FIRST to LAST (-1: to the end)\n"
    "  f 'TEXT' in FILE                the first record holding TEXT\n"
    "  e 'START' to 'END' of FILE      from the first record holding START to the\n"
    "                                  next holding END ('EOF': to the end)\n"
    "  d PATH                          ls -l of PATH (wildcards are expanded)\n"
    "  q                               end the run\n"
    "\n"
    "Answers end with \"done\", or are one of the lines\n"
    "  ERROR: FILE name NOT FOUND\n"
    "  ERROR: UNKNOWN COMMAND\n"
    "  ERROR: COMMAND TOO LONG\n"
    "\n"
    "Records are at most 255 characters; lines at most 255, words at most 79.\n"
    "\n"
    "--framed: for programs. Every byte of an answer's content (records, the\n"
    "listing) comes in chunks: a line \"#N\" (N in decimal), then exactly N bytes.\n"
    "The answer's end line follows as above. Read a line: \"#N\" means N bytes\n"
    "follow; anything else ends the answer. Taking the chunk headers out gives\n"
    "the unframed output byte for byte.\n"
    "\n"
    "--mcp: serve the Model Context Protocol on standard input and output (one\n"
    "JSON-RPC message per line), with the tools read_lines, find_text,\n"
    "read_section, list_directory and file_info, for agents and their hosts.\n"
    "\n"
    "See textpeek(1).\n";

void write_text(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

argument_action handle_arguments(int argc, char** argv) {
    if (argc < 2) return argument_action::serve;
    std::string_view first = argv[1];
    if (argc == 2 && first == "--help") {
        write_text(STDOUT_FILENO, help_text);
        return argument_action::exit_ok;
    }
    if (argc == 2 && first == "--framed") return argument_action::serve_framed;
    if (argc == 2 && first == "--mcp") return argument_action::serve_mcp;
    if (argc == 2 && first == "--version") {
        write_text(STDOUT_FILENO, "textpeek " TEXTPEEK_VERSION "\n");
        return argument_action::exit_ok;
    }
    std::string_view refused = first == "--help" || first == "--version" || first == "--framed" || first == "--mcp" ? std::string_view(argv[2]) : first;
    write_text(STDERR_FILENO, "textpeek: unknown argument '");
    write_text(STDERR_FILENO, refused);
    write_text(STDERR_FILENO, "'; see 'textpeek --help'\n");
    return argument_action::exit_usage;
}

}  // namespace textpeek
