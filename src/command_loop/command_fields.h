#pragma once
// The fields a command line is read into. They live for the whole run and are
// lent to one handler at a time.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace textpeek {

inline constexpr std::size_t field_limit = 79;

// A word or quoted text of at most 79 characters. A zero byte is an ordinary
// character here, so the length is kept beside the text.
struct text_field {
    char text[field_limit + 1] = {};
    std::uint8_t length = 0;

    std::string_view view() const { return {text, length}; }
    void clear() {
        text[0] = '\0';
        length = 0;
    }
};

struct command_fields {
    text_field word_sink;  // the command word and connecting words; never read
    text_field field_a;
    text_field field_b;
    text_field field_c;
    std::uint16_t range_first = 0;
    std::uint16_t range_last = 0;

    // Every command starts from empty texts and zero numbers, so nothing an
    // earlier command read can leak into a later one.
    void clear() {
        word_sink.clear();
        field_a.clear();
        field_b.clear();
        field_c.clear();
        range_first = 0;
        range_last = 0;
    }
};

}  // namespace textpeek
