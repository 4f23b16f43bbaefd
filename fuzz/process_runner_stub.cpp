// Stands in for starting a program: the fuzzers must never run anything.
// It writes no listing, so framed and unframed runs still compare.
#include "platform/process_runner.h"

namespace textpeek {

bool run_and_relay_output(const char*, char* const[], output_channel&) { return true; }

}  // namespace textpeek
