/*
 * Runs a program behind pipes and collects what it writes. start makes the pipes, spawns the child
 * and hands back the parent's ends, which the caller then has to close. run_program feeds the
 * input from a second thread while it polls output and error, so a full pipe on one side cannot
 * hold up the other, and waits for the child once both have ended. live_server keeps input and
 * output open between calls; its waits set pid_ to -1 once the child is reaped, and the destructor
 * goes by that.
 */
#include "e2e/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace textpeek::testing {

namespace {

struct pipe_pair {
    int read_end = -1;
    int write_end = -1;
    pipe_pair() {
        int fds[2];
        // Close-on-exec keeps the child from inheriting the write end of its own input, which
        // would hide the end of input from it; the copies made by dup2 do not carry the flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read_end = fds[0];
        write_end = fds[1];
    }
};

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// With err null the child shares the test's standard error. SIGPIPE is ignored so that writing to
// a child that has ended fails with an error instead of killing the test.
pid_t start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
            int& in, int& out, int* err, bool nonblocking_output = false) {
    ::signal(SIGPIPE, SIG_IGN);
    pipe_pair input, output, error;
    // The flag belongs to the open pipe end, not to the number, so it holds for the child's
    // descriptor 1 too.
    if (nonblocking_output) ::fcntl(output.write_end, F_SETFL, ::fcntl(output.write_end, F_GETFL) | O_NONBLOCK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.read_end, 0);
    posix_spawn_file_actions_adddup2(&actions, output.write_end, 1);
    if (err) posix_spawn_file_actions_adddup2(&actions, error.write_end, 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The child's ends are closed next in the parent: while it held output.write_end, a read of
    // output would never see the end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(input.read_end);
    ::close(output.write_end);
    ::close(error.write_end);
    if (failed != 0) throw std::runtime_error("cannot start " + program);
    in = input.write_end;
    out = output.read_end;
    if (err) {
        *err = error.read_end;
    } else {
        ::close(error.read_end);
    }
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // Short writes go round again; an error such as EPIPE, from a child that stopped reading,
        // ends the feeding quietly.
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       std::string_view input, const std::string& cwd) {
    int in = -1, out = -1, err = -1;
    pid_t pid = start(program, args, cwd, in, out, &err);
    std::thread feeder([&] {
        write_all(in, input);
        close_fd(in);
    });
    run_result result;
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    char chunk[65536];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // poll passes over a negative descriptor, so -1 retires a stream while the index still
            // matches its sink.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    feeder.join();
    result.exit_status = wait_for(pid);
    return result;
}

run_result run_server(std::string_view input, const std::string& cwd) {
    return run_program(TEXTPEEK_BINARY, {}, input, cwd);
}

live_server::live_server(const std::string& cwd, const std::vector<std::string>& args, bool nonblocking_output) {
    pid_ = start(TEXTPEEK_BINARY, args, cwd, in_, out_, nullptr, nonblocking_output);
}

live_server::~live_server() {
    // Input first: its end lets the server finish, and closing the output fails a write it may be
    // stuck in, so the wait can return.
    close_input();
    close_output();
    if (pid_ > 0) wait();
}

void live_server::send(std::string_view text) { write_all(in_, text); }

std::string live_server::read_until(std::string_view ending, std::chrono::milliseconds limit) {
    return read_until([ending](const std::string& got) { return got.ends_with(ending); }, limit);
}

std::string live_server::read_until(const std::function<bool(const std::string&)>& complete,
                                    std::chrono::milliseconds limit) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char chunk[65536];
    while (!complete(got)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{out_, POLLIN, 0};
        // A timeout or a signal goes round again, and the time left decides.
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0) break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

void live_server::close_input() { close_fd(in_); }
void live_server::close_output() { close_fd(out_); }

int live_server::wait() {
    int status = wait_for(pid_);
    pid_ = -1;
    return status;
}

int live_server::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) break;
        if (ended < 0 && errno != EINTR) return -1;
        // After the kill, wait reaps the child and sets pid_ to -1, so the destructor does not
        // wait again.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            wait();
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace textpeek::testing
