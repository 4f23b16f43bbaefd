#pragma once
#include <string_view>

namespace textpeek {

class output_channel;

// Lists `path` with `ls -l` through /bin/sh, which expands a wildcard pattern
// in it and nothing else, then writes the completion line whatever happened.
void list_directory(output_channel& out, std::string_view path);

}  // namespace textpeek
