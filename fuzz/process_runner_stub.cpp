// Stands in for starting a program: the fuzzers must never run anything.
#include "platform/process_runner.h"

namespace textpeek {

bool run_and_wait(const char*, char* const[]) { return true; }

}  // namespace textpeek
