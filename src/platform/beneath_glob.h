#pragma once
// Wildcard expansion as the shell makes it, with every folder read and every
// name tried resolved beneath the root: a pattern cannot match, or so much as
// test, a name outside.
#include <string>
#include <vector>

namespace textpeek {

struct beneath_expansion {
    // What the listing program is given: the names matched, or the pattern
    // itself when it matches nothing beneath the root (so the listing program
    // answers it as the missing path it is).
    std::vector<std::string> operands;
    // Names and patterns that would leave the root: answered as missing
    // paths, never handed to the listing program.
    std::vector<std::string> outside;
};

// `pattern` is not empty and holds no zero byte; a root is set.
beneath_expansion expand_beneath_root(const std::string& pattern);

}  // namespace textpeek
