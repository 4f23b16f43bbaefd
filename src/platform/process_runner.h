#pragma once
// Starts a program by its full path (never searched for along PATH or in the
// current directory) with the server's environment and standard input and
// error, and waits for it to end.
namespace textpeek {

class output_channel;

// `argv` ends with a null pointer. What the program writes to its standard
// output comes through a pipe of ours and is handed to `out` as content,
// piece by piece as it arrives: the program never shares our standard
// output, whose flags (a caller may have made it non-blocking) are not ours
// to change and would make a program that meets EAGAIN give up. Returns
// false when it could not be started; its exit status is of no interest to
// anyone here.
bool run_and_relay_output(const char* program, char* const argv[], output_channel& out);

}  // namespace textpeek
