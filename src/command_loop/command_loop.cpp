/*
 * Takes input a line at a time, picks a table row by the first character, reads the line into
 * fields by that row's template and hands them to its handler. Over-long, empty and unknown lines
 * are answered here and the loop goes on; the quit row or the end of input leads to the final
 * flush.
 */
#include "command_loop/command_loop.h"

#include "command_loop/command_fields.h"
#include "command_loop/command_table.h"
#include "command_loop/template_reader.h"
#include "platform/console_input.h"
#include "platform/output_channel.h"
#include "views/answer_lines.h"

namespace textpeek {

void run_command_loop(console_input& in, output_channel& out, record_stream& files) {
    command_context context{out, files};
    command_fields fields;
    bool quit_requested = false;
    while (!quit_requested) {
        std::string_view command_line;
        line_status status = in.next_line(command_line);
        if (status == line_status::end_of_input) break;
        if (status == line_status::too_long) {
            write_command_too_long(out);
            continue;
        }
        const command_row* row = command_line.empty() ? nullptr : find_command(command_line.front());
        if (row == nullptr) {
            write_unknown_command(out);
            continue;
        }
        if (row->handler == nullptr) {
            quit_requested = true;
            continue;
        }
        fields.clear();
        // Only an over-long field stops a command; after any other result the handler runs, and
        // fields not filled stay empty or zero.
        if (read_by_template(command_line, row->template_text, row->slots, fields) ==
            template_result::field_too_long) {
            write_command_too_long(out);
            continue;
        }
        row->handler(context, fields);
    }
    out.flush();
}

}  // namespace textpeek
