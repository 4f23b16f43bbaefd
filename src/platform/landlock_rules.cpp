#include "platform/landlock_rules.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace textpeek {

namespace {

// The system's linux/landlock.h may be older than the kernel, so the few
// structures and rights used here are spelled out, each with the ABI version
// that brought it.
struct ruleset_attr {
    std::uint64_t handled_access_fs;
    std::uint64_t handled_access_net;  // ABI 4
    std::uint64_t scoped;              // ABI 6
};

struct __attribute__((packed)) path_beneath_attr {
    std::uint64_t allowed_access;
    std::int32_t parent_fd;
};

constexpr std::uint32_t create_ruleset_version = 1U << 0;
constexpr int rule_path_beneath = 1;

constexpr std::uint64_t fs_execute = 1ULL << 0;
constexpr std::uint64_t fs_write_file = 1ULL << 1;
constexpr std::uint64_t fs_read_file = 1ULL << 2;
constexpr std::uint64_t fs_read_dir = 1ULL << 3;
constexpr std::uint64_t fs_remove_dir = 1ULL << 4;
constexpr std::uint64_t fs_remove_file = 1ULL << 5;
constexpr std::uint64_t fs_make_char = 1ULL << 6;
constexpr std::uint64_t fs_make_dir = 1ULL << 7;
constexpr std::uint64_t fs_make_reg = 1ULL << 8;
constexpr std::uint64_t fs_make_sock = 1ULL << 9;
constexpr std::uint64_t fs_make_fifo = 1ULL << 10;
constexpr std::uint64_t fs_make_block = 1ULL << 11;
constexpr std::uint64_t fs_make_sym = 1ULL << 12;
constexpr std::uint64_t fs_refer = 1ULL << 13;     // ABI 2
constexpr std::uint64_t fs_truncate = 1ULL << 14;  // ABI 3
constexpr std::uint64_t fs_ioctl_dev = 1ULL << 15; // ABI 5

constexpr std::uint64_t net_bind_tcp = 1ULL << 0;     // ABI 4
constexpr std::uint64_t net_connect_tcp = 1ULL << 1;  // ABI 4

constexpr std::uint64_t scope_abstract_unix_socket = 1ULL << 0;  // ABI 6
constexpr std::uint64_t scope_signal = 1ULL << 1;                // ABI 6

// Everything that changes the file system: never granted anywhere.
std::uint64_t changing_rights(int abi) {
    std::uint64_t rights = fs_write_file | fs_remove_dir | fs_remove_file | fs_make_char | fs_make_dir |
                           fs_make_reg | fs_make_sock | fs_make_fifo | fs_make_block | fs_make_sym;
    if (abi >= 2) rights |= fs_refer;
    if (abi >= 3) rights |= fs_truncate;
    // textpeek gives no device a command; files opened before (a terminal)
    // keep theirs.
    if (abi >= 5) rights |= fs_ioctl_dev;
    return rights;
}

class descriptor {
public:
    explicit descriptor(int fd) : fd_(fd) {}
    ~descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string with_errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

int landlock_abi_version() {
    long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, create_ruleset_version);
    return version > 0 ? static_cast<int>(version) : 0;
}

bool restrict_with_landlock(int abi, const std::vector<read_grant>& grants, std::string& cause) {
    if (abi < 1) {
        cause = "this kernel gives no Landlock";
        return false;
    }
    const bool confined_reading = !grants.empty();
    ruleset_attr attr{};
    attr.handled_access_fs = changing_rights(abi);
    if (confined_reading) attr.handled_access_fs |= fs_execute | fs_read_file | fs_read_dir;
    std::size_t attr_size = sizeof attr.handled_access_fs;
    if (abi >= 4) {
        attr.handled_access_net = net_bind_tcp | net_connect_tcp;
        attr_size = offsetof(ruleset_attr, scoped);
    }
    if (abi >= 6) {
        // No abstract UNIX socket outside, and no signal to a process
        // outside: textpeek needs neither.
        attr.scoped = scope_abstract_unix_socket | scope_signal;
        attr_size = sizeof attr;
    }
    descriptor ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, attr_size, 0U)));
    if (ruleset.get() < 0) {
        cause = with_errno("Landlock refused the ruleset");
        return false;
    }
    for (const read_grant& grant : grants) {
        descriptor where(::open(grant.path.c_str(), O_PATH | O_CLOEXEC));
        if (where.get() < 0) continue;
        path_beneath_attr rule{};
        rule.allowed_access = fs_read_file;
        if (grant.run) rule.allowed_access |= fs_execute;
        // A rule for a file takes only the rights a file has.
        struct stat about;
        if (grant.list && ::fstat(where.get(), &about) == 0 && S_ISDIR(about.st_mode)) {
            rule.allowed_access |= fs_read_dir;
        }
        rule.parent_fd = where.get();
        if (::syscall(SYS_landlock_add_rule, ruleset.get(), rule_path_beneath, &rule, 0U) != 0) {
            cause = with_errno(("Landlock refused the rule for " + grant.path).c_str());
            return false;
        }
    }
    // Needed to restrict without privileges, and right anyway: nothing the
    // process starts may gain rights by its file's mode.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        cause = with_errno("no_new_privs");
        return false;
    }
    if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0U) != 0) {
        cause = with_errno("Landlock refused to restrict the process");
        return false;
    }
    return true;
}

}  // namespace textpeek
