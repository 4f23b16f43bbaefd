#pragma once
// Starts a program by its full path (never searched for along PATH or in the
// current directory) with the server's standard streams and environment, and
// waits for it to end.
namespace textpeek {

// `argv` ends with a null pointer. Returns false when the program could not be
// started; its exit status is of no interest to anyone here.
bool run_and_wait(const char* program, char* const argv[]);

}  // namespace textpeek
