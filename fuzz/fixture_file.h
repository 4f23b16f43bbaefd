#pragma once
// The fixture files a fuzz target reads, written once at its start; any
// failure there ends the run, as nothing could be fuzzed without them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

inline void write_fixture(const char* name, std::string_view content) {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) std::abort();
    if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) std::abort();
    ::close(fd);
}
