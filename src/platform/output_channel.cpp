#include "platform/output_channel.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/uio.h>

namespace textpeek {

void output_channel::put(const char* data, std::size_t size) {
    if (size <= capacity - used_) {
        std::memcpy(buffer_ + used_, data, size);
        used_ += size;
        return;
    }
    write_out(buffer_, used_, data, size);
    used_ = 0;
}

void output_channel::flush() {
    if (used_ == 0) return;
    write_out(buffer_, used_, nullptr, 0);
    used_ = 0;
}

void output_channel::write_out(const char* first, std::size_t first_size, const char* second,
                               std::size_t second_size) {
    iovec parts[2] = {{const_cast<char*>(first), first_size},
                      {const_cast<char*>(second), second_size}};
    int index = first_size == 0 ? 1 : 0;
    int count = second_size == 0 ? 1 : 2;
    while (index < count) {
        ssize_t written = ::writev(fd_, parts + index, count - index);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Somebody made our standard output non-blocking: wait until
                // it can take more instead of losing the answer.
                pollfd ready{fd_, POLLOUT, 0};
                if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return;
                continue;
            }
            return;
        }
        auto done = static_cast<std::size_t>(written);
        while (index < count && done >= parts[index].iov_len) {
            done -= parts[index].iov_len;
            ++index;
        }
        if (index < count) {
            parts[index].iov_base = static_cast<char*>(parts[index].iov_base) + done;
            parts[index].iov_len -= done;
        }
    }
}

}  // namespace textpeek
