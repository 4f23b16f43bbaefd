#pragma once
// Drives the built server as a client does: through pipes on its standard
// input, output and error.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace textpeek::testing {

struct run_result {
    std::string out;
    std::string err;
    int exit_status = -1;  // -1 when it did not exit normally
};

// Starts `program` with `args` in folder `cwd` (empty: this one), feeds it
// all of `input`, closes its input and collects everything until it ends.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       std::string_view input, const std::string& cwd = "");

// The server with no arguments.
run_result run_server(std::string_view input, const std::string& cwd = "");

// A server kept running between commands, for tests that talk to it step by
// step.
class live_server {
public:
    // `nonblocking_output`: the server's standard output is a pipe end made
    // non-blocking, as event-loop clients often leave it.
    explicit live_server(const std::string& cwd = "", const std::vector<std::string>& args = {},
                         bool nonblocking_output = false);
    ~live_server();
    live_server(const live_server&) = delete;
    live_server& operator=(const live_server&) = delete;

    void send(std::string_view text);
    // Reads until the output read since the last call ends with `ending`, or
    // the time is up; returns what was read.
    std::string read_until(std::string_view ending, std::chrono::milliseconds limit);
    // Reads until what was read since the last call satisfies `complete`.
    std::string read_until(const std::function<bool(const std::string&)>& complete, std::chrono::milliseconds limit);
    void close_input();
    void close_output();
    // Waits for the server to end and gives its exit status.
    int wait();
    // The same, but no longer than `limit`: a server still running then is
    // killed, and -2 is returned.
    int wait(std::chrono::milliseconds limit);
    // Our end of the server's standard output.
    int output_fd() const { return out_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

}  // namespace textpeek::testing
