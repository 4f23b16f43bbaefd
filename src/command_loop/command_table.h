#pragma once
// One row per command letter: how its line is read and who answers it.
#include <span>
#include <string_view>

#include "command_loop/command_fields.h"
#include "command_loop/template_reader.h"

namespace textpeek {

class output_channel;
class record_stream;

struct command_context {
    output_channel& out;
    record_stream& files;
};

using command_handler = void (*)(command_context&, const command_fields&);

struct command_row {
    char letter;
    std::string_view template_text;
    std::span<const field_slot> slots;
    command_handler handler;  // null for the quit command
};

// The row for a line's first character, or null when it names no command.
const command_row* find_command(char letter);

// Every row, for tools that check all of them.
std::span<const command_row> command_rows();

}  // namespace textpeek
