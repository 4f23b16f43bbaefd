#pragma once
// Standard input read in large chunks and handed out one command line at a
// time. The line feed, and one carriage return right before it, are not part
// of the line. A line longer than the limit is read to its end and thrown
// away, so its tail can never be taken for a command.
#include <cstddef>
#include <string_view>

namespace textpeek {

class output_channel;

inline constexpr std::size_t command_line_limit = 255;

enum class line_status { line, too_long, end_of_input };

class console_input {
public:
    // Everything held by `out` is written before each read of the input, so
    // no answer waits inside the server while it waits for the client.
    console_input(int fd, output_channel& out) : fd_(fd), out_(out) {}
    console_input(const console_input&) = delete;
    console_input& operator=(const console_input&) = delete;

    // On `line`, the text stays valid until the next call.
    line_status next_line(std::string_view& line);

private:
    bool read_more();

    static constexpr std::size_t capacity = 64 * 1024;
    int fd_;
    output_channel& out_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
    char buffer_[capacity];
};

}  // namespace textpeek
