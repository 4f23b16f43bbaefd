#include "platform/root_namespace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/path_root.h"

namespace textpeek {

namespace {

// Debian keeps programs and libraries beneath /usr, the others are links to
// it; other systems keep real folders there. Whichever is there is taken as
// it stands: a link as a link, a folder mounted read-only.
constexpr const char* system_folders[] = {"/usr", "/bin", "/sbin", "/lib", "/lib64", "/lib32", "/libx32"};
// The loader's cache, and what `ls -l` reads to name owners and local times.
constexpr const char* system_files[] = {"/etc/ld.so.cache", "/etc/nsswitch.conf", "/etc/passwd", "/etc/group",
                                        "/etc/localtime"};
// Where the new tree is built before it becomes the root; any folder does,
// since the tmpfs mounted there is seen only in this namespace (the root
// itself, should neither be there).
constexpr const char* building_places[] = {"/tmp", "/mnt"};

std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

bool write_file(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// A process in the new namespace cannot give itself more than its own ids;
// root, the usual case here, keeps every id as it is (so `ls -l` names every
// owner) when a child left outside writes the maps, as root may.
bool map_ids_from_outside(pid_t inside, int ready_pipe) {
    char go;
    if (::read(ready_pipe, &go, 1) != 1) return false;
    std::string proc = "/proc/" + std::to_string(inside);
    if (::geteuid() == 0) {
        return write_file(proc + "/uid_map", "0 0 4294967295\n") && write_file(proc + "/gid_map", "0 0 4294967295\n");
    }
    return write_file(proc + "/setgroups", "deny") &&
           write_file(proc + "/uid_map", std::to_string(::geteuid()) + " " + std::to_string(::geteuid()) + " 1\n") &&
           write_file(proc + "/gid_map", std::to_string(::getegid()) + " " + std::to_string(::getegid()) + " 1\n");
}

bool enter_namespaces(std::string& cause) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        cause = failed("pipe");
        return false;
    }
    pid_t self = ::getpid();
    pid_t helper = ::fork();
    if (helper < 0) {
        cause = failed("fork");
        ::close(ready[0]);
        ::close(ready[1]);
        return false;
    }
    if (helper == 0) {
        ::close(ready[1]);
        ::_exit(map_ids_from_outside(self, ready[0]) ? 0 : 1);
    }
    ::close(ready[0]);
    bool entered = ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
    if (!entered) cause = failed("no user and mount namespace");
    // The helper reads nothing and fails when the namespace was not made.
    if (entered) (void)!::write(ready[1], "g", 1);
    ::close(ready[1]);
    int status = 0;
    while (::waitpid(helper, &status, 0) < 0 && errno == EINTR) {
    }
    if (entered && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        entered = false;
        cause = "the user namespace's ids could not be mapped";
    }
    return entered;
}

unsigned long carried_mount_flags(const char* path) {
    struct statvfs about;
    if (::statvfs(path, &about) != 0) return 0;
    unsigned long flags = 0;
    if (about.f_flag & ST_NOSUID) flags |= MS_NOSUID;
    if (about.f_flag & ST_NODEV) flags |= MS_NODEV;
    if (about.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
    if (about.f_flag & ST_NOATIME) flags |= MS_NOATIME;
    if (about.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
    if (about.f_flag & ST_RELATIME) flags |= MS_RELATIME;
    return flags;
}

// Mounts what `source` (an open descriptor) is at `target`, read-only. The
// descriptor's /proc name reaches it even once the tmpfs hides its path.
bool bind_read_only(int source, const std::string& target, std::string& cause) {
    std::string from = "/proc/self/fd/" + std::to_string(source);
    if (::mount(from.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        cause = failed("cannot mount " + target);
        return false;
    }
    // Landlock already forbids every write; read-only here is one wall more.
    unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV | carried_mount_flags(target.c_str());
    (void)::mount(nullptr, target.c_str(), nullptr, flags, nullptr);
    return true;
}

bool make_folders(const std::string& base, const std::string& path) {
    std::string made = base;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t next = path.find('/', at + 1);
        if (next == std::string::npos) next = path.size();
        made += path.substr(at, next - at);
        if (::mkdir(made.c_str(), 0755) != 0 && errno != EEXIST) return false;
        at = next;
    }
    return true;
}

bool is_within(const std::string& path, const std::string& folder) {
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

class descriptor {
public:
    explicit descriptor(int fd) : fd_(fd) {}
    ~descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    descriptor(descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Copies `host` into the tree at `base`: a link as the same link, a folder
// or file mounted read-only. Missing: nothing. True when the root, found
// within a real folder copied, needs no mount of its own.
bool copy_in(const std::string& base, const char* host, bool folder, bool& holds_root, std::string& cause) {
    struct stat about;
    if (::lstat(host, &about) != 0) return true;
    std::string target = base + host;
    if (S_ISLNK(about.st_mode)) {
        char link[4096];
        ssize_t length = ::readlink(host, link, sizeof link - 1);
        if (length < 0) return true;
        link[length] = '\0';
        if (::symlink(link, target.c_str()) != 0) {
            cause = failed("cannot make " + target);
            return false;
        }
        return true;
    }
    if (folder != S_ISDIR(about.st_mode)) return true;
    descriptor source(::open(host, O_PATH | O_CLOEXEC));
    if (source.get() < 0) return true;
    if (folder) {
        if (::mkdir(target.c_str(), 0755) != 0) {
            cause = failed("cannot make " + target);
            return false;
        }
        if (is_within(path_root_path(), host)) holds_root = true;
    } else {
        descriptor place(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (place.get() < 0) {
            cause = failed("cannot make " + target);
            return false;
        }
    }
    return bind_read_only(source.get(), target, cause);
}

bool build_tree(const std::string& base, std::string& cause) {
    if (::mount("tmpfs", base.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
        cause = failed("cannot mount a tmpfs");
        return false;
    }
    bool root_held = false;
    for (const char* folder : system_folders) {
        if (!copy_in(base, folder, true, root_held, cause)) return false;
    }
    if (::mkdir((base + "/etc").c_str(), 0755) != 0) {
        cause = failed("cannot make /etc");
        return false;
    }
    for (const char* file : system_files) {
        if (!copy_in(base, file, false, root_held, cause)) return false;
    }
    if (root_held) return true;
    // Last, so that a root within /etc covers the files copied there.
    if (!make_folders(base, path_root_path())) {
        cause = failed("cannot make " + path_root_path());
        return false;
    }
    return bind_read_only(path_root_descriptor(), base + path_root_path(), cause);
}

bool become_root(const std::string& base, std::string& cause) {
    std::string old = base + "/.old";
    if (::mkdir(old.c_str(), 0700) != 0 || ::syscall(SYS_pivot_root, base.c_str(), old.c_str()) != 0) {
        cause = failed("cannot make the new tree the root");
        return false;
    }
    if (::chdir("/") != 0 || ::umount2("/.old", MNT_DETACH) != 0) {
        cause = failed("cannot let go of the old root");
        return false;
    }
    ::rmdir("/.old");
    (void)::mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr);
    return true;
}

// A descriptor opened before the namespace names a mount of the old one,
// which cannot be mounted from here: the root is opened again, and must be
// the same folder.
bool reopen_root_here(std::string& cause) {
    struct stat before, after;
    if (::fstat(path_root_descriptor(), &before) != 0 || !set_path_root(path_root_path()) ||
        ::fstat(path_root_descriptor(), &after) != 0) {
        cause = failed("cannot open the root again");
        return false;
    }
    if (before.st_dev != after.st_dev || before.st_ino != after.st_ino) {
        cause = "the root was replaced while textpeek started";
        return false;
    }
    return true;
}

void drop_capabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    (void)::syscall(SYS_capset, &header, none);
}

}  // namespace

std::vector<read_grant> listing_program_grants() {
    std::vector<read_grant> grants;
    for (const char* folder : system_folders) grants.push_back({folder, true, false});
    for (const char* file : system_files) grants.push_back({file, false, false});
    return grants;
}

bool enter_root_namespace(std::string& cause) {
    if (!path_root_is_set()) {
        cause = "no root";
        return false;
    }
    // The root itself: nothing lies outside it to hide.
    if (path_root_path() == "/") return true;
    if (!enter_namespaces(cause)) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        cause = failed("cannot make the mounts private");
        return false;
    }
    if (!reopen_root_here(cause)) return false;
    std::string base = path_root_path();
    for (const char* place : building_places) {
        struct stat about;
        if (::stat(place, &about) == 0 && S_ISDIR(about.st_mode)) {
            base = place;
            break;
        }
    }
    if (!build_tree(base, cause) || !become_root(base, cause)) return false;
    std::string root = path_root_path();
    if (::chdir(root.c_str()) != 0 || !set_path_root(root)) {
        cause = failed("cannot open the root in the new tree");
        return false;
    }
    drop_capabilities();
    return true;
}

bool root_namespace_available() {
    pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) ::_exit(::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace textpeek
