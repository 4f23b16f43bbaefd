/*
 * Turns the command line into one program_options value and writes the text that --help, --version
 * or a refusal calls for. handle_arguments first settles --help and --version standing alone, then
 * walks the arguments from left to right, looking modes up in a table and storing the root as
 * given. A refusal goes through one helper, which complains on standard error and sets the action
 * to exit_usage. Nothing here opens the root or ends the process; the caller acts on the returned
 * action.
 */
#include "command_loop/program_arguments.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#ifndef TEXTPEEK_VERSION
// Has to be a string literal, since handle_arguments joins it to its neighbours at compile time.
#define TEXTPEEK_VERSION "unknown"
#endif

namespace textpeek {

namespace {

// Written out as it stands for --help. The mode table does not feed it, so a new flag has to be
// described here as well.
constexpr std::string_view help_text =
    "Usage: textpeek [--framed | --mcp] [--root DIR] [--confinement]\n"
    "       textpeek --help | --version\n"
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
    "--root DIR: every name is opened beneath DIR, as the kernel resolves it; a\n"
    "name outside (\"..\", a link out, an absolute path elsewhere) is answered as\n"
    "a missing file, and \"d\" lists nothing outside. Refused (exit status 2)\n"
    "when DIR is no folder or the kernel lacks Landlock or user namespaces.\n"
    "In every mode the kernel (Landlock, where there is one) forbids writing,\n"
    "creating, removing or renaming anything, and TCP.\n"
    "--confinement: print what this kernel gives (none, read-only, or read-only\n"
    "beneath a root) and exit.\n"
    "\n"
    "See textpeek(1).\n";

// A write may take only part of the text, so what was taken is cut off the front and the rest is
// tried again. An interrupted call is repeated; after another error the rest is dropped, and the
// caller is not told.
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

struct mode_flag {
    std::string_view flag;
    serve_mode mode;
};
// Each mode flag; a new mode is one line here.
constexpr mode_flag mode_flags[] = {
    {"--framed", serve_mode::framed},
    {"--mcp", serve_mode::mcp},
};

// Compares the whole argument, so "--framed=1" finds nothing. The pointer leads into the constant
// table and stays valid; null lets handle_arguments try its other flags.
const mode_flag* find_mode(std::string_view argument) {
    for (const mode_flag& flag : mode_flags) {
        if (flag.flag == argument) return &flag;
    }
    return nullptr;
}

// Hands back the object it was given, so that a caller can complain and return in one statement.
// Settings read before the complaint stay in it; only the action marks the refusal.
program_options& refused(program_options& options, std::string_view complaint) {
    write_text(STDERR_FILENO, complaint);
    options.action = argument_action::exit_usage;
    return options;
}

}  // namespace

// The first fault met is the one complained of, but company for --help or --version is judged
// after the loop: "--help --bogus" is refused for the unknown argument.
program_options handle_arguments(int argc, char** argv) {
    program_options options;
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        write_text(STDOUT_FILENO, help_text);
        options.action = argument_action::exit_ok;
        return options;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        write_text(STDOUT_FILENO, "textpeek " TEXTPEEK_VERSION "\n");
        options.action = argument_action::exit_ok;
        return options;
    }
    // Needed beside options.mode, whose default, plain, cannot show whether a flag was given. The
    // same mode given twice is refused too.
    bool mode_given = false;
    std::string_view stands_alone;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (const mode_flag* flag = find_mode(argument)) {
            if (mode_given) return refused(options, "textpeek: one mode only; see 'textpeek --help'\n");
            mode_given = true;
            options.mode = flag->mode;
        } else if (argument == "--root" || argument.starts_with("--root=")) {
            // Asks has_root and not whether root is empty, because "--root=" stores an empty name
            // and still counts as given.
            if (options.has_root) return refused(options, "textpeek: --root given twice; see 'textpeek --help'\n");
            if (argument == "--root") {
                // As the last argument, --root has no value to take. Otherwise the next one is
                // taken whatever it looks like: "--root --mcp" names a folder "--mcp" and selects
                // no mode.
                if (i + 1 == argc) return refused(options, "textpeek: --root needs a folder; see 'textpeek --help'\n");
                argument = argv[++i];
            } else {
                argument.remove_prefix(std::string_view("--root=").size());
            }
            options.has_root = true;
            options.root = argument;
        } else if (argument == "--confinement") {
            // Does not return at once: the arguments behind it are still checked, and a root or
            // mode on either side is kept with the action.
            options.action = argument_action::report_confinement;
        } else if (argument == "--help" || argument == "--version") {
            if (stands_alone.empty()) stands_alone = argument;
        } else {
            write_text(STDERR_FILENO, "textpeek: unknown argument '");
            write_text(STDERR_FILENO, argument);
            return refused(options, "'; see 'textpeek --help'\n");
        }
    }
    // Everything else was known: only --help or --version with company.
    if (!stands_alone.empty()) {
        write_text(STDERR_FILENO, "textpeek: ");
        write_text(STDERR_FILENO, stands_alone);
        return refused(options, " takes no other argument; see 'textpeek --help'\n");
    }
    return options;
}

}  // namespace textpeek
