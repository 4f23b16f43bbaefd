#include "platform/output_channel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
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

void output_channel::put_from_file(const char* data, std::size_t size, int file_fd, off_t file_offset) {
    if (size < splice_threshold || !goes_to_pipe()) {
        put(data, size);
        return;
    }
    flush();
    std::size_t moved = splice_out(file_fd, file_offset, size);
    if (moved < size) write_out(nullptr, 0, data + moved, size - moved);
}

bool output_channel::goes_to_pipe() {
    if (pipe_ == pipe_state::unknown) {
        struct stat about;
        pipe_ = ::fstat(fd_, &about) == 0 && S_ISFIFO(about.st_mode) ? pipe_state::pipe : pipe_state::other;
    }
    return pipe_ == pipe_state::pipe;
}

std::size_t output_channel::splice_out(int file_fd, off_t file_offset, std::size_t size) {
    std::size_t moved = 0;
    loff_t from = file_offset;
    while (moved < size) {
        ssize_t n = ::splice(file_fd, &from, fd_, nullptr, size - moved, SPLICE_F_MOVE);
        if (n > 0) {
            moved += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd_, POLLOUT, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return size;
            continue;
        }
        if (n < 0 && errno == EPIPE) return size;  // nobody reads: drop it, as a write would
        // The file shrank under us, or this pair cannot splice: write the rest.
        pipe_ = pipe_state::other;
        return moved;
    }
    return moved;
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
