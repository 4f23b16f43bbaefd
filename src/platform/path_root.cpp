#include "platform/path_root.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace textpeek {

namespace {

int root_fd = -1;
std::string root_path;

// openat2 takes only these with O_PATH; open(2) would ignore the others.
constexpr int path_only_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A rename anywhere on the system while `..` is resolved makes the kernel
// answer EAGAIN rather than risk a wrong answer. A few hundred tries ride out
// any ordinary burst; a name that still cannot be resolved is answered as
// missing, never opened some other way.
constexpr int beneath_tries = 512;

int open_plainly(const char* path, int flags) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// -1 with `left` true when the resolution would leave the root.
int open_beneath(const char* relative, int flags, bool& left) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>((flags & O_PATH) ? (flags | O_CLOEXEC) & path_only_flags
                                                            : flags | O_CLOEXEC | O_NOCTTY | O_LARGEFILE);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int tries = 0; tries < beneath_tries; ++tries) {
        long fd = ::syscall(SYS_openat2, root_fd, relative, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno == EINTR || errno == EAGAIN) continue;
        // Leaving the root (EXDEV) and a link the resolution refuses (ELOOP)
        // look like a missing file, so nothing tells what lies outside.
        if (errno == EXDEV || errno == ELOOP) {
            left = true;
            errno = ENOENT;
        }
        return -1;
    }
    left = true;
    errno = ENOENT;
    return -1;
}

// The components of `name` after the root's own, or null when `name` does
// not start with them. Repeated slashes and `.` components are skipped; `..`
// and anything else that differs refuses. The comparison can only refuse:
// what it passes on is still resolved beneath the root.
const char* after_root_components(const char* name) {
    const char* rest = name;
    const char* want = root_path.c_str();
    for (;;) {
        while (*want == '/') ++want;
        for (;;) {
            while (*rest == '/') ++rest;
            if (rest[0] == '.' && (rest[1] == '/' || rest[1] == '\0')) {
                ++rest;
                continue;
            }
            break;
        }
        if (*want == '\0') return rest;
        const char* want_end = std::strchr(want, '/');
        std::size_t length = want_end ? static_cast<std::size_t>(want_end - want) : std::strlen(want);
        if (std::strncmp(rest, want, length) != 0 || (rest[length] != '/' && rest[length] != '\0')) return nullptr;
        rest += length;
        want += length;
    }
}

// Opens `name` by open_path's rules; `left` tells a refusal for leaving the
// root from a name that is simply missing.
int open_checked(std::string_view name, int flags, bool& left) {
    char path[PATH_MAX];
    left = false;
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
    if (root_fd < 0) return open_plainly(path, flags);
    const char* relative = path;
    if (path[0] == '/') {
        relative = after_root_components(path);
        if (relative == nullptr) {
            left = true;
            errno = ENOENT;
            return -1;
        }
        if (*relative == '\0') relative = ".";
    }
    return open_beneath(relative, flags, left);
}

}  // namespace

int open_path(std::string_view name, int flags) {
    bool left;
    return open_checked(name, flags, left);
}

bool path_leaves_root(std::string_view name) {
    bool left;
    // A trailing slash follows the last link, as every program does.
    int fd = open_checked(name, name.ends_with('/') ? O_PATH : O_PATH | O_NOFOLLOW, left);
    if (fd >= 0) ::close(fd);
    return left;
}

bool set_path_root(std::string_view dir) {
    std::string name(dir);
    if (name.empty() || name.find('\0') != std::string::npos) {
        errno = ENOENT;
        return false;
    }
    // O_PATH opens no file, so a FIFO never makes this wait, and O_DIRECTORY
    // refuses anything that is no folder.
    int fd = open_plainly(name.c_str(), O_PATH | O_DIRECTORY);
    if (fd < 0) return false;
    char* resolved = ::realpath(name.c_str(), nullptr);
    if (resolved == nullptr) {
        int cause = errno;
        ::close(fd);
        errno = cause;
        return false;
    }
    if (root_fd >= 0) ::close(root_fd);
    root_fd = fd;
    root_path = resolved;
    std::free(resolved);
    return true;
}

bool path_root_is_set() { return root_fd >= 0; }

const std::string& path_root_path() { return root_path; }

int path_root_descriptor() { return root_fd; }

}  // namespace textpeek
