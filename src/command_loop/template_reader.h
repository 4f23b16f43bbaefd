#pragma once
// Splits a command line into fields by a scanf-like template: "%s" a word,
// "%[^']" a run of characters up to a quote, "%d" a number kept in 16 bits,
// a blank skips white space, any other character must stand in the line.
#include <cstdint>
#include <span>
#include <string_view>

#include "command_loop/command_fields.h"

namespace textpeek {

enum class field_slot : std::uint8_t { word_sink, field_a, field_b, field_c, range_first, range_last };

enum class template_result { read, field_too_long };

// Fills `fields` in the order of `slots`, one slot per directive. Reading
// stops where the line no longer fits the template or has ended; the fields
// behind that point are left as they are.
template_result read_by_template(std::string_view line, std::string_view template_text,
                                 std::span<const field_slot> slots, command_fields& fields);

inline bool is_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace textpeek
