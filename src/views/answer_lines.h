#pragma once
// The answer lines that close an answer, so a client knows where it ends.
#include <string_view>

namespace textpeek {

class output_channel;

void write_done(output_channel& out);
void write_file_not_found(output_channel& out, std::string_view name);
void write_unknown_command(output_channel& out);
void write_command_too_long(output_channel& out);

}  // namespace textpeek
