#pragma once
// The three file views. Each answers with the records it selects and the
// completion line, or with the open-failure line alone.
#include <cstdint>
#include <string_view>

namespace textpeek {

class record_stream;

// Records `first` to `last`, both included; a `last` of 65535 runs to the
// end of the file however many records it has.
void show_range(record_stream& stream, std::string_view file, std::uint16_t first, std::uint16_t last);

// The first record holding `text`.
void find_first(record_stream& stream, std::string_view file, std::string_view text);

// From the first record holding `start_text` to the next record holding
// `end_text`, or to the end of the file when the end text is "EOF".
void extract_section(record_stream& stream, std::string_view file, std::string_view start_text,
                     std::string_view end_text);

}  // namespace textpeek
