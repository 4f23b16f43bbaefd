#include "platform/path_root.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>

namespace textpeek {

int open_path(std::string_view name, int flags) {
    char path[PATH_MAX];
    if (name.empty() || std::memchr(name.data(), '\0', name.size()) != nullptr) {
        errno = ENOENT;
        return -1;
    }
    if (name.size() >= sizeof path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(path, name.data(), name.size());
    path[name.size()] = '\0';
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace textpeek
