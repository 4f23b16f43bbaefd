#pragma once
// What writing a block needs to know: where its first zero byte is (a record
// is written only up to it) and where the last line feed before that is
// (where complete records end).
#include <cstddef>

namespace textpeek {

struct zero_and_feed {
    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t first_zero;  // `size` when the block holds none
    std::size_t last_feed;   // the last line feed before first_zero, or none
};

zero_and_feed find_zero_and_last_feed(const char* block, std::size_t size);

}  // namespace textpeek
