#include "platform/read_only_file.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/path_root.h"

namespace textpeek {

bool read_only_file::open(std::string_view name) {
    close();
    // O_NONBLOCK keeps a FIFO without a writer from holding the open, and
    // lets a read that would wait say so first.
    fd_ = open_path(name, O_RDONLY | O_NONBLOCK);
    return fd_ >= 0;
}

void read_only_file::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    kind_ = kind::unknown;
}

std::uint64_t read_only_file::size() const {
    struct stat about;
    return ::fstat(fd_, &about) == 0 ? static_cast<std::uint64_t>(about.st_size) : 0;
}

bool read_only_file::seek_to(std::uint64_t offset) {
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool read_only_file::is_regular() {
    if (kind_ == kind::unknown) {
        struct stat about;
        kind_ = ::fstat(fd_, &about) == 0 && S_ISREG(about.st_mode) ? kind::regular : kind::other;
    }
    return kind_ == kind::regular;
}

read_outcome read_only_file::read_some(char* into, std::size_t capacity, std::size_t& got) {
    got = 0;
    for (;;) {
        ssize_t n = ::read(fd_, into, capacity);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return read_outcome::data;
        }
        if (n == 0) return read_outcome::end;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return read_outcome::would_wait;
        if (errno == EISDIR) return read_outcome::is_directory;
        return read_outcome::end;
    }
}

void read_only_file::wait_for_data(int output, int input) {
    // A negative descriptor is skipped by poll; events 0 still reports
    // POLLERR and POLLHUP.
    pollfd ready[3] = {{fd_, POLLIN, 0}, {output, 0, 0}, {input, POLLIN, 0}};
    while (::poll(ready, 3, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace textpeek
