#pragma once
// A file opened for reading only, owned by this object and closed when it
// goes. Opening never creates, truncates or blocks (a FIFO with no writer
// opens at once and then reads as empty), and a read never waits unasked.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace textpeek {

enum class read_outcome { data, end, is_directory, would_wait };

class read_only_file {
public:
    read_only_file() = default;
    read_only_file(const read_only_file&) = delete;
    read_only_file& operator=(const read_only_file&) = delete;
    ~read_only_file() { close(); }

    // `name` is the name as the client gave it; one holding a zero byte names
    // nothing and fails.
    bool open(std::string_view name);
    void close();

    // Reads what is there, up to `capacity` bytes. A read error counts as the
    // end of the file; a directory is told apart so it can be refused. A file
    // that has nothing yet but may get more (a FIFO whose writer is slow, a
    // terminal) gives `would_wait` at once; wait_for_data() then waits, until
    // the file has more, or `output` reports an error or hang-up (its reader
    // went away), or `input` has something to read (-1: not watched).
    read_outcome read_some(char* into, std::size_t capacity, std::size_t& got);
    void wait_for_data(int output = -1, int input = -1);

    int fd() const { return fd_; }
    // The file's size now, or 0 when it cannot be told.
    std::uint64_t size() const;
    // Reads go on from `offset`.
    bool seek_to(std::uint64_t offset);
    // Only a regular file can hand the same bytes out again by offset.
    bool is_regular();

private:
    enum class kind { unknown, regular, other };
    int fd_ = -1;
    kind kind_ = kind::unknown;
};

}  // namespace textpeek
