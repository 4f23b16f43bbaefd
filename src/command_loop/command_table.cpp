/*
 * Ties each command letter to a template, the fields it fills and a small adapter that calls the
 * view or listing. Slots pair with the template's conversions in order, so a template and its slot
 * list must change together.
 */
#include "command_loop/command_table.h"

#include <array>

#include "directory/list_directory.h"
#include "views/file_views.h"

namespace textpeek {

namespace {

using enum field_slot;

// The largest number the 16-bit range fields can hold, so showing a file reaches no further than a
// typed range can.
constexpr std::uint16_t whole_file_last = 65535;

constexpr std::array path_slots{word_sink, field_a};
// For "e 'A' to 'B' in F", field_a gets A, field_b gets B and field_c gets F; e, to and in go to
// word_sink.
constexpr std::array section_slots{word_sink, field_a, word_sink, field_b, word_sink, field_c};
constexpr std::array find_slots{word_sink, field_a, word_sink, field_b};
constexpr std::array range_slots{word_sink, range_first, word_sink, range_last, word_sink, field_a};

void run_list_directory(command_context& c, const command_fields& f) {
    list_directory(c.out, f.field_a.view());
}
// Fields are lettered in the order typed, but the view takes the file name first, hence field_c
// leads.
void run_extract_section(command_context& c, const command_fields& f) {
    extract_section(c.files, f.field_c.view(), f.field_a.view(), f.field_b.view());
}
void run_find_first(command_context& c, const command_fields& f) {
    find_first(c.files, f.field_b.view(), f.field_a.view());
}
void run_show_file(command_context& c, const command_fields& f) {
    show_range(c.files, f.field_a.view(), 1, whole_file_last);
}
void run_show_range(command_context& c, const command_fields& f) {
    show_range(c.files, f.field_a.view(), f.range_first, f.range_last);
}

const std::array<command_row, 6> command_table{{
    {'d', "%s %s", path_slots, run_list_directory},
    {'e', "%s '%[^']' %s '%[^']' %s %s", section_slots, run_extract_section},
    {'f', "%s '%[^']' %s %s", find_slots, run_find_first},
    {'l', "%s %s", path_slots, run_show_file},
    {'q', "", {}, nullptr},
    {'s', "%s %d %s %d %s %s", range_slots, run_show_range},
}};

}  // namespace

std::span<const command_row> command_rows() { return command_table; }

const command_row* find_command(char letter) {
    for (const command_row& row : command_table) {
        if (row.letter == letter) return &row;
    }
    return nullptr;
}

}  // namespace textpeek
