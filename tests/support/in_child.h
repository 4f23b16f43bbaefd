#pragma once
// Runs a piece of a test in a child process, so that what it does to itself
// (kernel rules it takes on, a fault) cannot touch the test.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace textpeek::testing {

// `body`'s result is the child's exit status; 255 when it did not exit.
inline int in_child(const std::function<int()>& body) {
    pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

}  // namespace textpeek::testing
