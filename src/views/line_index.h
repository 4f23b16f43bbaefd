#pragma once
// Where every 65,536th line of a few recently read files begins, so that a
// line deep in a file is found again without counting from its start. A
// file is known by its device, inode, size and modification time: any change
// to it drops what was known. The index is filled only as lines are counted
// anyway, in order from the file's start or from a known place.
#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace textpeek {

class line_index {
public:
    static constexpr std::uint64_t lines_apart = 65536;
    static constexpr std::size_t files_kept = 4;
    // About 8.6e9 lines of a file: 1 MiB of offsets at most for each file.
    static constexpr std::size_t most_places = 128 * 1024;

    // The places known for the file `about` describes; an emptied list when
    // it is new, or has changed. Valid until the next call.
    std::vector<std::uint64_t>& places_for(const struct stat& about);

private:
    struct file_places {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        struct timespec modified = {};
        std::uint64_t last_used = 0;
        // places[k] is where line (k + 1) * lines_apart + 1 begins.
        std::vector<std::uint64_t> places;
    };
    std::array<file_places, files_kept> files_;
    std::uint64_t uses_ = 0;
};

}  // namespace textpeek
