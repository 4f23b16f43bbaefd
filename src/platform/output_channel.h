#pragma once
// Standard output as the server writes it: small pieces are gathered in a
// fixed buffer, large runs go straight to write(2), and flush() hands out all
// that is held. Callers flush before anything that may wait (a read, a child).
#include <sys/types.h>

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
    // Runs shorter than this are copied even into a pipe: splicing them costs
    // more than it saves.
    static constexpr std::size_t splice_threshold = 64 * 1024;
    // The same, for bytes that stand unchanged in a regular file at
    // `file_offset`: into a pipe, a long run is moved from the file with
    // splice(2) and never copied through this process.
    void put_from_file(const char* data, std::size_t size, int file_fd, off_t file_offset);
    void flush();

private:
    // Writes every byte or gives up on a hard error; what was held is dropped
    // either way, so a closed reader changes nothing but what it sees.
    void write_out(const char* first, std::size_t first_size, const char* second,
                   std::size_t second_size);

    // How many bytes were moved; stops early where splicing does not work.
    std::size_t splice_out(int file_fd, off_t file_offset, std::size_t size);
    bool goes_to_pipe();

    static constexpr std::size_t capacity = 64 * 1024;
    enum class pipe_state { unknown, pipe, other };
    int fd_;
    pipe_state pipe_ = pipe_state::unknown;
    std::size_t used_ = 0;
    char buffer_[capacity];
};

}  // namespace textpeek
