#pragma once
namespace textpeek {

class console_input;
class output_channel;
class record_stream;

// Reads and answers commands until `q` or the end of the input, then writes
// out whatever is still held.
void run_command_loop(console_input& in, output_channel& out, record_stream& files);

}  // namespace textpeek
