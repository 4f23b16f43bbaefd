#include <csignal>
#include <unistd.h>

#include "command_loop/command_loop.h"
#include "command_loop/program_arguments.h"
#include "mcp/mcp_session.h"
#include "platform/console_input.h"
#include "platform/output_channel.h"
#include "views/line_index.h"
#include "views/line_stream.h"
#include "views/record_stream.h"

namespace {
// Long-lived and large: they live outside the stack, made once per run.
textpeek::output_channel standard_output(STDOUT_FILENO);
textpeek::console_input standard_input(STDIN_FILENO, standard_output);
textpeek::record_stream file_records(standard_output);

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
    const textpeek::argument_action action = textpeek::handle_arguments(argc, argv);
    switch (action) {
        case textpeek::argument_action::exit_ok: return 0;
        case textpeek::argument_action::exit_usage: return 2;
        case textpeek::argument_action::serve: break;
        case textpeek::argument_action::serve_framed: standard_output.frame_content(); break;
        case textpeek::argument_action::serve_mcp: break;
    }
    // A reader that goes away ends the run with its own exit status, which
    // the output side gives once the failed write says so.
    std::signal(SIGPIPE, SIG_IGN);
    if (action == textpeek::argument_action::serve_mcp) return serve_mcp();
    file_records.set_block_hook(&standard_output);
    textpeek::run_command_loop(standard_input, standard_output, file_records);
    return 0;
}
