#include "directory/list_directory.h"

#include <cstring>

#include "platform/output_channel.h"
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

}  // namespace

void list_directory(output_channel& out, std::string_view path) {
    if (path.size() <= longest_path && std::memchr(path.data(), '\0', path.size()) == nullptr) {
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
