/*
 * Matches a command line against a scanf-like template in one pass and stores what the directives
 * take. read_by_template walks the template while a line_cursor walks the line; each directive
 * uses up the next slot, which names the field to fill. A mismatch is no error to the caller, who
 * sees it only in the fields left unfilled, so they need known values beforehand. Only a text over
 * the limit has a result of its own.
 */
#include "command_loop/template_reader.h"

#include <cstring>

namespace textpeek {

namespace {

// Holds the place reached in the line. peek and skip check nothing, so at_end has to be asked
// before either.
class line_cursor {
public:
    explicit line_cursor(std::string_view line) : line_(line) {}

    bool at_end() const { return pos_ == line_.size(); }
    char peek() const { return line_[pos_]; }
    void skip() { ++pos_; }
    void skip_white_space() {
        while (!at_end() && is_white_space(peek())) ++pos_;
    }
    // Gives a view into the line, not a copy; it is empty when the first character is already
    // refused.
    template <typename Predicate>
    std::string_view take_while(Predicate keep) {
        std::size_t from = pos_;
        while (!at_end() && keep(peek())) ++pos_;
        return line_.substr(from, pos_ - from);
    }

private:
    std::string_view line_;
    std::size_t pos_ = 0;
};

text_field* text_slot(field_slot slot, command_fields& fields) {
    switch (slot) {
        case field_slot::word_sink: return &fields.word_sink;
        case field_slot::field_a: return &fields.field_a;
        case field_slot::field_b: return &fields.field_b;
        case field_slot::field_c: return &fields.field_c;
        default: return nullptr;
    }
}

std::uint16_t* number_slot(field_slot slot, command_fields& fields) {
    switch (slot) {
        case field_slot::range_first: return &fields.range_first;
        case field_slot::range_last: return &fields.range_last;
        default: return nullptr;
    }
}

// The length is checked before the slot, so a long text fails even where the slot holds no text. A
// text of exactly field_limit characters puts its closing zero at text[field_limit]: the array
// needs one more byte than the limit.
bool store_text(std::string_view text, field_slot slot, command_fields& fields) {
    if (text.size() > field_limit) return false;
    if (text_field* field = text_slot(slot, fields)) {
        std::memcpy(field->text, text.data(), text.size());
        field->text[text.size()] = '\0';
        field->length = static_cast<std::uint8_t>(text.size());
    }
    return true;
}

// The number keeps only its low 16 bits, so the digits can be folded in
// modulo 65536 and no value, however long, overflows.
bool read_number(line_cursor& cursor, std::uint16_t& value) {
    bool negative = false;
    if (!cursor.at_end() && (cursor.peek() == '+' || cursor.peek() == '-')) {
        negative = cursor.peek() == '-';
        cursor.skip();
    }
    bool any_digit = false;
    std::uint16_t folded = 0;
    while (!cursor.at_end() && cursor.peek() >= '0' && cursor.peek() <= '9') {
        // For 65537 the value runs 6, 65, 655, 6553 and then 65537, which is kept as 1.
        folded = static_cast<std::uint16_t>(folded * 10u + static_cast<unsigned>(cursor.peek() - '0'));
        any_digit = true;
        cursor.skip();
    }
    if (!any_digit) return false;
    // Negation is modulo 65536 as well, so "-1" is stored as 65535.
    value = negative ? static_cast<std::uint16_t>(0u - folded) : folded;
    return true;
}

constexpr std::string_view up_to_quote = "[^']";

}  // namespace

template_result read_by_template(std::string_view line, std::string_view template_text,
                                 std::span<const field_slot> slots, command_fields& fields) {
    line_cursor cursor(line);
    std::size_t next_slot = 0;
    for (std::size_t t = 0; t < template_text.size(); ++t) {
        char directive = template_text[t];
        if (directive == ' ') {
            cursor.skip_white_space();
            continue;
        }
        if (directive != '%') {
            if (cursor.at_end() || cursor.peek() != directive) break;
            cursor.skip();
            continue;
        }
        if (next_slot == slots.size()) break;
        field_slot slot = slots[next_slot++];
        if (template_text.substr(t + 1, up_to_quote.size()) == up_to_quote) {
            // Moves from the '%' to the closing bracket, and the loop's own step goes past it. No
            // white space is skipped before the run, so blanks behind an opening quote belong to
            // the text. The ending quote stays in the line for the template's next character to
            // match.
            t += up_to_quote.size();
            if (cursor.at_end()) break;
            auto text = cursor.take_while([](char c) { return c != '\''; });
            if (!store_text(text, slot, fields)) return template_result::field_too_long;
            continue;
        }
        // Any kind but 'd' is read as a word, also the zero that stands for a template ending in
        // '%'.
        char kind = t + 1 < template_text.size() ? template_text[++t] : '\0';
        cursor.skip_white_space();
        if (cursor.at_end()) break;
        if (kind == 'd') {
            if (std::uint16_t* number = number_slot(slot, fields)) read_number(cursor, *number);
            continue;
        }
        auto word = cursor.take_while([](char c) { return !is_white_space(c); });
        if (!store_text(word, slot, fields)) return template_result::field_too_long;
    }
    return template_result::read;
}

}  // namespace textpeek
