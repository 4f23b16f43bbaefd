#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>

#include "command_loop/command_loop.h"
#include "command_loop/program_arguments.h"
#include "platform/confinement.h"
#include "platform/console_input.h"
#include "platform/output_channel.h"
#include "mcp/mcp_session.h"
#include "platform/path_root.h"
#include "views/line_index.h"
#include "views/line_stream.h"
#include "views/record_stream.h"

namespace {
// Long-lived and large: they live outside the stack, made once per run.
textpeek::output_channel standard_output(STDOUT_FILENO);
textpeek::console_input standard_input(STDIN_FILENO, standard_output);
textpeek::record_stream file_records(standard_output);

void say(int fd, const std::string& line) {
    std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
}

// The root is opened and the process confined before any command is read;
// a start that cannot keep its promise ends here, with one line.
bool confine(const textpeek::program_options& options) {
    if (options.has_root && !textpeek::set_path_root(options.root)) {
        say(STDERR_FILENO, "textpeek: --root '" + options.root + "': " + std::strerror(errno));
        return false;
    }
    std::string refusal;
    if (!textpeek::confine_process(options.has_root, refusal)) {
        say(STDERR_FILENO, refusal);
        return false;
    }
    return true;
}

// The front end for agents: lines, not records, and JSON-RPC, not commands.
int serve_mcp() {
    static textpeek::line_index recent_lines;
    static textpeek::line_stream file_lines(recent_lines);
    static textpeek::mcp_session session(STDIN_FILENO, standard_output, file_lines);
    session.run();
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    textpeek::program_options options = textpeek::handle_arguments(argc, argv);
    switch (options.action) {
        case textpeek::argument_action::exit_ok: return 0;
        case textpeek::argument_action::exit_usage: return 2;
        case textpeek::argument_action::report_confinement:
            say(STDOUT_FILENO, textpeek::describe_confinement(options.has_root));
            return 0;
        case textpeek::argument_action::serve: break;
    }
    if (!confine(options)) return 2;
    if (options.mode == textpeek::serve_mode::framed) standard_output.frame_content();
    // A reader that goes away ends the run with its own exit status, which
    // the output side gives once the failed write says so.
    std::signal(SIGPIPE, SIG_IGN);
    if (options.mode == textpeek::serve_mode::mcp) return serve_mcp();
    file_records.set_block_hook(&standard_output);
    textpeek::run_command_loop(standard_input, standard_output, file_records);
    return 0;
}
