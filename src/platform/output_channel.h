#pragma once
// Standard output as the server writes it: small pieces are gathered in a
// fixed buffer, large runs go straight to write(2), and flush() hands out all
// that is held. Callers flush before anything that may wait (a read, a child).
#include <cstddef>
#include <string_view>

namespace textpeek {

class output_channel {
public:
    explicit output_channel(int fd) : fd_(fd) {}
    output_channel(const output_channel&) = delete;
    output_channel& operator=(const output_channel&) = delete;

    void put(const char* data, std::size_t size);
    void put(std::string_view text) { put(text.data(), text.size()); }
    void flush();

private:
    // Writes every byte or gives up on a hard error; what was held is dropped
    // either way, so a closed reader changes nothing but what it sees.
    void write_out(const char* first, std::size_t first_size, const char* second,
                   std::size_t second_size);

    static constexpr std::size_t capacity = 64 * 1024;
    int fd_;
    std::size_t used_ = 0;
    char buffer_[capacity];
};

}  // namespace textpeek
