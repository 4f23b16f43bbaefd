/*
 * Closes an answer with one whole line, its line feed included; a missing file's name is handed
 * over as its own piece between the fixed words.
 */
#include "views/answer_lines.h"

#include "platform/output_channel.h"

namespace textpeek {

void write_done(output_channel& out) { out.put_end_line({"done\n"}); }

void write_file_not_found(output_channel& out, std::string_view name) {
    out.put_end_line({"ERROR: FILE ", name, " NOT FOUND\n"});
}

void write_unknown_command(output_channel& out) { out.put_end_line({"ERROR: UNKNOWN COMMAND\n"}); }

void write_command_too_long(output_channel& out) { out.put_end_line({"ERROR: COMMAND TOO LONG\n"}); }

}  // namespace textpeek
