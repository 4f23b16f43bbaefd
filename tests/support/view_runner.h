/*
 * Collects a view's output through an output_channel and a record_stream that write to a memfd.
 * run empties the memfd, calls the view, flushes the channel and reads the bytes back, so one
 * runner can serve several views in turn.
 */
#pragma once
// Runs one file view with its output going to an in-memory file, and hands
// back exactly what it wrote.
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/output_channel.h"
#include "views/record_stream.h"

namespace textpeek::testing {

class view_runner {
public:
    explicit view_runner(file_reading way = file_reading::mapped)
        : fd_(::memfd_create("view-output", MFD_CLOEXEC)),
          out_(std::make_unique<output_channel>(fd_)),
          stream_(std::make_unique<record_stream>(*out_)) {
        stream_->set_file_reading(way);
    }
    ~view_runner() { ::close(fd_); }
    view_runner(const view_runner&) = delete;
    view_runner& operator=(const view_runner&) = delete;

    template <typename View>
    std::string run(View view) {
        ::ftruncate(fd_, 0);
        ::lseek(fd_, 0, SEEK_SET);
        view(*stream_);
        out_->flush();
        // The flush must come first: the file position then gives the number of bytes written.
        std::string written(static_cast<std::size_t>(::lseek(fd_, 0, SEEK_CUR)), '\0');
        if (::pread(fd_, written.data(), written.size(), 0) != static_cast<ssize_t>(written.size())) written.clear();
        return written;
    }

private:
    // Declared in the order of construction: the channel takes fd_ and the stream takes the
    // channel.
    int fd_;
    std::unique_ptr<output_channel> out_;
    std::unique_ptr<record_stream> stream_;
};

}  // namespace textpeek::testing
