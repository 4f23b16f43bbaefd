#include "platform/read_only_file.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace textpeek {

bool read_only_file::open(std::string_view name) {
    close();
    char path[PATH_MAX];
    if (name.empty() || name.size() >= sizeof path ||
        std::memchr(name.data(), '\0', name.size()) != nullptr) {
        return false;
    }
    std::memcpy(path, name.data(), name.size());
    path[name.size()] = '\0';
    // O_NONBLOCK keeps a FIFO without a writer from holding the open; it is
    // taken off again at the first read that would wait.
    do {
        fd_ = ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    } while (fd_ < 0 && errno == EINTR);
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
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            int flags = ::fcntl(fd_, F_GETFL);
            if (flags >= 0 && ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) == 0) continue;
            return read_outcome::end;
        }
        if (errno == EISDIR) return read_outcome::is_directory;
        return read_outcome::end;
    }
}

}  // namespace textpeek
