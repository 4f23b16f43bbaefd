#include "platform/output_channel.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace textpeek {

namespace {

// The capacity asked of a pipe we write into: the larger it is, the fewer
// times the server and its reader wait on each other.
constexpr int wanted_pipe_capacity = 1024 * 1024;

void raise_pipe_capacity(int fd) {
    int now = ::fcntl(fd, F_GETPIPE_SZ);
    for (int asked = wanted_pipe_capacity; now >= 0 && asked > now; asked /= 2) {
        if (::fcntl(fd, F_SETPIPE_SZ, asked) >= 0) return;
    }
}

constexpr std::size_t longest_header = 24;

std::size_t chunk_header(std::size_t size, char (&header)[longest_header]) {
    header[0] = '#';
    char* end = std::to_chars(header + 1, header + longest_header - 1, size).ptr;
    *end++ = '\n';
    return static_cast<std::size_t>(end - header);
}

[[noreturn]] void end_run_reader_gone() { ::_exit(reader_gone_status); }

// Somebody made our standard output non-blocking (the flags belong to the
// file description we share with our caller, so they are left as they are):
// wait until it takes more instead of losing the answer.
void wait_until_writable(int fd) {
    pollfd ready{fd, POLLOUT, 0};
    while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
    }
    if ((ready.revents & POLLERR) != 0) end_run_reader_gone();
}

}  // namespace

bool output_channel::put_unchanged(const char* data, std::size_t size, source from) {
    return framed_ ? put_framed(data, size, from) : put_plain(data, size);
}

bool output_channel::put_plain(const char* data, std::size_t size) {
    if (size <= capacity - used_) {
        std::memcpy(buffer_ + used_, data, size);
        used_ += size;
        return true;
    }
    // Straight from where the bytes stand (a mapped file, a read block): the
    // kernel copies them into the pipe now, once.
    iovec parts[2] = {{buffer_, used_}, {const_cast<char*>(data), size}};
    write_status status = write_all(parts, 2);
    used_ = 0;
    return status != write_status::source_unreadable;
}

// Small pieces join the open chunk in the buffer. A large one in memory of
// ours becomes one chunk with what the open chunk holds, and goes out from
// where it stands. A chunk's header gives its count before its bytes go
// out, so bytes in a mapped file pass through the buffer: a page that is
// pulled away then fails the copy (the caller's guard), not the chunk.
bool output_channel::put_framed(const char* data, std::size_t size, source from) {
    if (size == 0) return true;
    if (!chunk_open_) {
        chunk_open_ = true;
        chunk_start_ = used_;
    }
    if (size <= capacity - used_ || from == source::mapped_file) {
        while (size > 0) {
            if (used_ == capacity) flush();
            if (!chunk_open_) {
                chunk_open_ = true;
                chunk_start_ = used_;
            }
            std::size_t piece = std::min(size, capacity - used_);
            std::memcpy(buffer_ + used_, data, piece);
            used_ += piece;
            data += piece;
            size -= piece;
        }
        return true;
    }
    char header[longest_header];
    std::size_t header_size = chunk_header(used_ - chunk_start_ + size, header);
    iovec parts[4] = {{buffer_, chunk_start_},
                      {header, header_size},
                      {buffer_ + chunk_start_, used_ - chunk_start_},
                      {const_cast<char*>(data), size}};
    write_status status = write_all(parts, 4);
    used_ = 0;
    chunk_open_ = false;
    return status != write_status::source_unreadable;
}

void output_channel::close_chunk() {
    if (!chunk_open_) return;
    char header[longest_header];
    std::size_t header_size = chunk_header(used_ - chunk_start_, header);
    if (used_ == chunk_start_) {
        chunk_open_ = false;  // nothing was put: no empty chunk
    } else if (header_size > capacity - used_) {
        flush();
    } else {
        std::memmove(buffer_ + chunk_start_ + header_size, buffer_ + chunk_start_, used_ - chunk_start_);
        std::memcpy(buffer_ + chunk_start_, header, header_size);
        used_ += header_size;
        chunk_open_ = false;
    }
}

void output_channel::put_end_line(std::initializer_list<std::string_view> pieces) {
    close_chunk();
    for (std::string_view piece : pieces) put_plain(piece.data(), piece.size());
}

void output_channel::flush() {
    if (used_ == 0) return;
    if (chunk_open_ && used_ > chunk_start_) {
        char header[longest_header];
        std::size_t header_size = chunk_header(used_ - chunk_start_, header);
        iovec parts[3] = {{buffer_, chunk_start_}, {header, header_size},
                          {buffer_ + chunk_start_, used_ - chunk_start_}};
        write_all(parts, 3);
    } else {
        iovec part{buffer_, used_};
        write_all(&part, 1);
    }
    used_ = 0;
    chunk_open_ = false;
}

bool output_channel::is_stream() {
    if (kind_ == kind::unknown) {
        struct stat about;
        const bool known = ::fstat(fd_, &about) == 0;
        const bool pipe = known && S_ISFIFO(about.st_mode);
        kind_ = known && (pipe || S_ISSOCK(about.st_mode)) ? kind::stream : kind::other;
        if (pipe) raise_pipe_capacity(fd_);
    }
    return kind_ == kind::stream;
}

void output_channel::end_run_if_reader_gone() {
    if (!is_stream()) return;
    pollfd about{fd_, 0, 0};
    if (::poll(&about, 1, 0) > 0 && (about.revents & (POLLERR | POLLHUP)) != 0) end_run_reader_gone();
}

void output_channel::wait_for_input(int input) {
    pollfd ready[2] = {{input, POLLIN, 0}, {fd_, 0, 0}};
    while (::poll(ready, 2, -1) < 0 && errno == EINTR) {
    }
    if (ready[0].revents == 0 && ready[1].revents != 0) end_run_if_reader_gone();
}

bool output_channel::before_long_work() {
    flush();
    end_run_if_reader_gone();
    return true;
}

output_channel::write_status output_channel::write_all(iovec* parts, int count) {
    (void)is_stream();  // a pipe gets its larger capacity before the first write
    int index = 0;
    while (index < count && parts[index].iov_len == 0) ++index;
    while (index < count) {
        ssize_t written = ::writev(fd_, parts + index, count - index);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                wait_until_writable(fd_);
                continue;
            }
            if (errno == EPIPE || errno == ECONNRESET) end_run_reader_gone();
            // A page of a mapped file that is gone: the source failed, not the reader.
            return errno == EFAULT ? write_status::source_unreadable : write_status::written;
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
        while (index < count && parts[index].iov_len == 0) ++index;
    }
    return write_status::written;
}

}  // namespace textpeek
