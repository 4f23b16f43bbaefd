#include "directory/list_directory.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/beneath_glob.h"
#include "platform/output_channel.h"
#include "platform/path_root.h"
#include "platform/process_runner.h"
#include "views/answer_lines.h"

namespace textpeek {

namespace {

// The path reaches the shell as its first positional parameter and is used
// unquoted with field splitting off: pathname expansion is the only thing
// the shell does with it. No character in it can start, chain or redirect a
// command, and "--" keeps a leading '-' from being read as an option. An
// empty path expands to no argument at all, which lists the current folder.
constexpr const char* shell = "/bin/sh";
constexpr const char* listing_script = "IFS=; exec ls -l -- $1";
constexpr std::size_t longest_path = 79;

// With a root, the pattern is expanded here, beneath the root, and `ls` is
// given only names that stay beneath it, with no shell between: a name the
// shell could widen again never reaches it. `ls -l` follows no link it is
// given, and it runs where nothing outside the root exists but the system's
// programs and libraries, which Landlock lets it run but not list.
constexpr const char* lister = "/bin/ls";

// What `ls` says of a missing path, said of a path outside the root, so the
// two look alike on standard error too.
void say_missing(const std::string& name) {
    bool plain = name.find('\'') == std::string::npos;
    std::string line = "ls: cannot access " + std::string(plain ? "'" : "\"") + name + (plain ? "'" : "\"") +
                       ": No such file or directory\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

void list_beneath_root(output_channel& out, const std::string& path) {
    std::vector<std::string> operands;
    if (!path.empty()) {
        beneath_expansion expanded = expand_beneath_root(path);
        for (const std::string& name : expanded.outside) say_missing(name);
        // Nothing left to list is no reason to list the root instead.
        if (expanded.operands.empty()) return;
        operands = std::move(expanded.operands);
    }
    char name[] = "ls";
    char long_form[] = "-l";
    char no_more_options[] = "--";
    std::vector<char*> argv{name, long_form, no_more_options};
    for (std::string& operand : operands) argv.push_back(operand.data());
    argv.push_back(nullptr);
    out.flush();
    run_and_relay_output(lister, argv.data(), out);
}

}  // namespace

void list_directory(output_channel& out, std::string_view path) {
    if (path.size() <= longest_path && std::memchr(path.data(), '\0', path.size()) == nullptr &&
        path_root_is_set()) {
        list_beneath_root(out, std::string(path));
    } else if (path.size() <= longest_path && std::memchr(path.data(), '\0', path.size()) == nullptr) {
        char path_argument[longest_path + 1];
        std::memcpy(path_argument, path.data(), path.size());
        path_argument[path.size()] = '\0';
        char shell_name[] = "sh";
        char command_flag[] = "-c";
        char script[64];
        std::strcpy(script, listing_script);
        char* const argv[] = {shell_name, command_flag, script, shell_name, path_argument, nullptr};
        // What we hold must stand before the listing.
        out.flush();
        run_and_relay_output(shell, argv, out);
    }
    write_done(out);
}

}  // namespace textpeek
