// Any bytes as a command line, read by every row's template: no read past the
// line, no field past its limit, and every field a piece of the line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "command_loop/command_table.h"
#include "command_loop/template_reader.h"

using namespace textpeek;

namespace {

void check_field(const text_field& field, std::string_view line) {
    if (field.length > field_limit || field.text[field.length] != '\0') std::abort();
    if (field.length > 0 && ::memmem(line.data(), line.size(), field.text, field.length) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that any read past the end of the line is caught.
    std::unique_ptr<char[]> copy(new char[size]);
    std::memcpy(copy.get(), data, size);
    std::string_view line(copy.get(), size);
    for (const command_row& row : command_rows()) {
        command_fields fields;
        fields.clear();
        template_result result = read_by_template(line, row.template_text, row.slots, fields);
        for (const text_field* field : {&fields.word_sink, &fields.field_a, &fields.field_b, &fields.field_c}) {
            check_field(*field, line);
        }
        // A line with no run of more than 79 characters without white space
        // (a word) or without a quote (a quoted text) cannot hold an
        // over-long field.
        if (result == template_result::field_too_long) {
            std::size_t run = 0, longest = 0;
            for (char c : line) {
                run = is_white_space(c) ? 0 : run + 1;
                if (run > longest) longest = run;
            }
            std::size_t quoted = 0, longest_quoted = 0;
            for (char c : line) {
                quoted = c == '\'' ? 0 : quoted + 1;
                if (quoted > longest_quoted) longest_quoted = quoted;
            }
            if (longest <= field_limit && longest_quoted <= field_limit) std::abort();
        }
    }
    return 0;
}
