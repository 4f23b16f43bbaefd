#pragma once
// The tools' handlers: they read the arguments, open what they name, run the
// views and write the result object, or a result that says what is wrong.
namespace textpeek {

struct tool_call;

void run_read_lines(tool_call& call);
void run_find_text(tool_call& call);
void run_read_section(tool_call& call);
void run_list_directory(tool_call& call);
void run_file_info(tool_call& call);

}  // namespace textpeek
