#pragma once
// A mapped window over a file of `pages` pages of 'x' that has been cut to
// nothing since: every page of the window is gone, and reading one faults.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "platform/mapped_window.h"
#include "support/temp_dir.h"

namespace textpeek::testing {

class vanished_mapping {
public:
    explicit vanished_mapping(std::size_t pages) {
        std::string file = dir_.write("shrinking.txt", std::string(pages * page_size(), 'x'));
        fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ok_ = fd_ >= 0 && window_.map(fd_, 0, pages * page_size()) && ::truncate(file.c_str(), 0) == 0;
    }
    ~vanished_mapping() {
        window_.unmap();
        if (fd_ >= 0) ::close(fd_);
    }
    vanished_mapping(const vanished_mapping&) = delete;
    vanished_mapping& operator=(const vanished_mapping&) = delete;

    bool ok() const { return ok_; }
    const char* data() const { return window_.data(); }

private:
    temp_dir dir_;
    int fd_ = -1;
    mapped_window window_;
    bool ok_ = false;
};

}  // namespace textpeek::testing
