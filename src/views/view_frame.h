#pragma once
// The frame every file view shares: open the file or answer that it cannot
// be opened; let the view's rule read and write records; close the file; end
// the answer with the completion line.
#include <string_view>

#include "views/answer_lines.h"
#include "views/record_stream.h"

namespace textpeek {

template <typename Rule>
void run_file_view(record_stream& stream, std::string_view file, Rule rule) {
    if (!stream.open(file)) {
        write_file_not_found(stream.out(), file);
        return;
    }
    rule(stream);
    stream.close();
    write_done(stream.out());
}

}  // namespace textpeek
