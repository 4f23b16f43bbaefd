#include "platform/console_input.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "platform/output_channel.h"

namespace textpeek {

namespace {
// A pending line longer than this cannot fit the limit even once a carriage
// return before its line feed is dropped.
constexpr std::size_t longest_kept = command_line_limit + 1;
}  // namespace

line_status console_input::next_line(std::string_view& line) {
    bool discarding = false;
    std::size_t scanned = start_;
    for (;;) {
        const char* feed = static_cast<const char*>(
            std::memchr(buffer_ + scanned, '\n', end_ - scanned));
        if (feed != nullptr) {
            auto feed_at = static_cast<std::size_t>(feed - buffer_);
            std::size_t length = feed_at - start_;
            const char* text = buffer_ + start_;
            start_ = feed_at + 1;
            if (discarding) return line_status::too_long;
            if (length > 0 && text[length - 1] == '\r') --length;
            if (length > command_line_limit) return line_status::too_long;
            line = std::string_view(text, length);
            return line_status::line;
        }
        if (at_end_) {
            std::size_t length = end_ - start_;
            const char* text = buffer_ + start_;
            start_ = end_;
            if (discarding) return line_status::too_long;
            if (length == 0) return line_status::end_of_input;
            if (length > command_line_limit) return line_status::too_long;
            line = std::string_view(text, length);
            return line_status::line;
        }
        if (end_ - start_ > longest_kept) {
            discarding = true;
            start_ = end_ = 0;
        } else if (start_ > 0) {
            std::memmove(buffer_, buffer_ + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
        scanned = end_;
        if (!read_more()) at_end_ = true;
    }
}

bool console_input::read_more() {
    out_.flush();
    // Waiting for the next command, a reader that goes away still ends the run.
    out_.wait_for_input(fd_);
    for (;;) {
        ssize_t got = ::read(fd_, buffer_ + end_, capacity - end_);
        if (got > 0) {
            end_ += static_cast<std::size_t>(got);
            return true;
        }
        if (got == 0) return false;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd input{fd_, POLLIN, 0};
            if (::poll(&input, 1, -1) < 0 && errno != EINTR) return false;
            continue;
        }
        return false;  // a read error ends the input as its end does
    }
}

}  // namespace textpeek
