/*
 * Lets glob(3) do the wildcard matching but replaces its five file system calls, so each folder it
 * opens and each name it stats goes through open_path. expand_beneath_root wraps one such run in
 * an expansion object, then sorts what comes back into operands or outside with path_leaves_root.
 * A pattern without wildcards skips the run and is only sorted.
 */
#include "platform/beneath_glob.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/path_root.h"

namespace textpeek {

namespace {

// A null return makes glob pass over the folder, since GLOB_ERR is not set. fdopendir takes over
// the descriptor only when it succeeds, so after a failure it is closed here.
void* open_folder(const char* name) {
    int fd = open_path(name, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return nullptr;
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) ::close(fd);
    return folder;
}

void* next_entry(void* folder) { return ::readdir(static_cast<DIR*>(folder)); }

void close_folder(void* folder) { ::closedir(static_cast<DIR*>(folder)); }

// O_PATH needs no read permission on the file and does not wait on a FIFO. With O_NOFOLLOW a final
// symbolic link is described itself, not its target.
int stat_through(const char* name, struct stat* about, int flags) {
    int fd = open_path(name, O_PATH | flags);
    if (fd < 0) return -1;
    int result = ::fstat(fd, about);
    ::close(fd);
    return result;
}

int stat_link(const char* name, struct stat* about) { return stat_through(name, about, O_NOFOLLOW); }

int stat_target(const char* name, struct stat* about) { return stat_through(name, about, 0); }

class expansion {
public:
    explicit expansion(const std::string& pattern) {
        found_.gl_opendir = open_folder;
        found_.gl_readdir = reinterpret_cast<struct dirent* (*)(void*)>(next_entry);
        found_.gl_closedir = close_folder;
        found_.gl_lstat = stat_link;
        found_.gl_stat = stat_target;
        outcome_ = ::glob(pattern.c_str(), GLOB_ALTDIRFUNC, nullptr, &found_);
    }
    ~expansion() { ::globfree(&found_); }
    expansion(const expansion&) = delete;
    expansion& operator=(const expansion&) = delete;

    bool matched() const { return outcome_ == 0; }
    std::size_t count() const { return found_.gl_pathc; }
    const char* name(std::size_t i) const { return found_.gl_pathv[i]; }

private:
    glob_t found_{};
    int outcome_ = GLOB_NOMATCH;
};

}  // namespace

beneath_expansion expand_beneath_root(const std::string& pattern) {
    beneath_expansion result;
    // No wildcard: the shell would pass it on as it stands, and so does this.
    if (pattern.find_first_of("*?[\\") == std::string::npos) {
        (path_leaves_root(pattern) ? result.outside : result.operands).push_back(pattern);
        return result;
    }
    expansion names(pattern);
    // Taken on any failure of glob, not just when nothing matches.
    if (!names.matched()) {
        (path_leaves_root(pattern) ? result.outside : result.operands).push_back(pattern);
        return result;
    }
    // Each name is tried once more as the listing program will take it; one
    // that would now leave the root is not handed on.
    for (std::size_t i = 0; i < names.count(); ++i) {
        std::string name = names.name(i);
        (path_leaves_root(name) ? result.outside : result.operands).push_back(std::move(name));
    }
    return result;
}

}  // namespace textpeek
