#pragma once
// The views by lines: what they select, put into a text sink, and what the
// caller needs to say about it. The caller opens the file; the sink bounds
// the text (the views set its room from max_bytes).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "views/text_sink.h"

namespace textpeek {

class line_stream;

struct lines_read {
    std::uint64_t lines = 0;
    std::optional<std::uint64_t> next;  // the line to ask for next; none at the end of the file
    bool cut = false;                   // the one line given was cut to fit
};

// Lines `start` to `start + count - 1`, as many as fit whole; a first line
// that alone does not fit comes cut.
lines_read read_lines(line_stream& stream, text_sink& sink, std::uint64_t start, std::uint64_t count,
                      std::uint64_t max_bytes);

struct text_match {
    std::uint64_t line;
    std::uint64_t column;  // of the first occurrence, in the file's bytes, from 1
    text_sink::mark begin, end;  // its text in the sink
    bool cut;
};

inline constexpr std::size_t longest_match_text = 1024;
inline constexpr std::size_t match_lead = 256;  // how far before the occurrence a cut window may begin

struct matches_found {
    std::optional<std::uint64_t> next;  // where to go on looking; none when searched to the end
};

// The lines from `start` on that hold `text`, each given as the line or a
// window of it around the first occurrence.
matches_found find_text(line_stream& stream, text_sink& sink, std::string_view text, std::uint64_t start,
                        std::uint64_t max_matches, std::uint64_t max_bytes, std::vector<text_match>& matches);

struct section_read {
    bool found = false;
    std::uint64_t first = 0, last = 0, end = 0;
    std::optional<std::uint64_t> next;
    std::uint64_t lines = 0;
    bool cut = false;
};

// From the first line holding `start_text` to the first later one holding
// `end_text` (none: to the end of the file), fitted as read_lines fits.
section_read read_section(line_stream& stream, text_sink& sink, std::string_view start_text,
                          std::optional<std::string_view> end_text, std::uint64_t max_bytes);

}  // namespace textpeek
