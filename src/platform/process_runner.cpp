#include "platform/process_runner.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/output_channel.h"

extern char** environ;

namespace textpeek {

namespace {

// The server ignores SIGPIPE for itself; the child gets the usual default
// back so a closed reader ends it quietly, as it would from a shell.
class spawn_settings {
public:
    spawn_settings() {
        ok_ = ::posix_spawnattr_init(&attributes_) == 0;
        if (!ok_) return;
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
    }
    ~spawn_settings() {
        if (ok_) ::posix_spawnattr_destroy(&attributes_);
    }
    spawn_settings(const spawn_settings&) = delete;
    spawn_settings& operator=(const spawn_settings&) = delete;

    const posix_spawnattr_t* get() const { return ok_ ? &attributes_ : nullptr; }

private:
    posix_spawnattr_t attributes_{};
    bool ok_ = false;
};

// The child's standard output: the write end of a pipe, put in place of
// descriptor 1 in the child only.
class output_redirect {
public:
    explicit output_redirect(int fd) {
        ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
        if (ok_) ok_ = ::posix_spawn_file_actions_adddup2(&actions_, fd, STDOUT_FILENO) == 0;
    }
    ~output_redirect() { ::posix_spawn_file_actions_destroy(&actions_); }
    output_redirect(const output_redirect&) = delete;
    output_redirect& operator=(const output_redirect&) = delete;

    const posix_spawn_file_actions_t* get() const { return ok_ ? &actions_ : nullptr; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

class pipe_ends {
public:
    pipe_ends() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            read_ = ends[0];
            write_ = ends[1];
        }
    }
    ~pipe_ends() {
        close_read();
        close_write();
    }
    pipe_ends(const pipe_ends&) = delete;
    pipe_ends& operator=(const pipe_ends&) = delete;

    bool ok() const { return read_ >= 0; }
    int read_end() const { return read_; }
    int write_end() const { return write_; }
    void close_read() { close_end(read_); }
    void close_write() { close_end(write_); }

private:
    static void close_end(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int read_ = -1;
    int write_ = -1;
};

bool start(pid_t& child, const char* program, const posix_spawn_file_actions_t* actions, char* const argv[]) {
    spawn_settings settings;
    return ::posix_spawn(&child, program, actions, settings.get(), argv, environ) == 0;
}

void wait_for(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool run_and_relay_output(const char* program, char* const argv[], output_channel& out) {
    pipe_ends output;
    if (!output.ok()) return false;
    output_redirect redirect(output.write_end());
    if (redirect.get() == nullptr) return false;
    pid_t child = 0;
    if (!start(child, program, redirect.get(), argv)) return false;
    // Only the child holds the write end now, so the pipe ends when it does.
    output.close_write();
    char piece[16 * 1024];
    for (;;) {
        // Nothing of the answer waits in the server while it waits on the child.
        out.flush();
        ssize_t got = ::read(output.read_end(), piece, sizeof piece);
        if (got > 0) {
            out.put(piece, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    output.close_read();
    wait_for(child);
    return true;
}

}  // namespace textpeek
