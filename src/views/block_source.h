#pragma once
// How a file is taken, block after block, for every view: records and lines
// alike. A block is either read into a buffer of ours or, past the first
// blocks of a large regular file, a part of a mapped window of the file
// itself; a view sees the same bytes either way. A view says at each block
// from where it still needs the bytes it holds (its cursor, or a little
// before it); those are kept in front of the next block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#include "platform/block_hook.h"
#include "platform/mapped_window.h"
#include "platform/read_only_file.h"

namespace textpeek {

// How a large regular file is taken past its first blocks. Mapping saves the
// copy that read(2) makes, but every page it maps costs a fault; which of the
// two is cheaper depends on the machine, and on a virtual one it changes from
// minute to minute. So by default each command times both on its own file,
// by the processor time it spends, which waiting on the reader does not add to.
enum class file_reading {
    adaptive,  // read and map by turns, timing each; then keep whichever went faster
    mapped,    // map every block after the first
    read,      // read every block, as pipes are read
    one_window_then_read,  // map one window, then read on: what adaptive does when reading wins
};

// How much of a file one block holds. Tests build a second copy with tiny
// blocks and windows, so that records, lines and matches cross their edges
// everywhere.
#ifndef TEXTPEEK_BLOCK_SIZE
#define TEXTPEEK_BLOCK_SIZE (256 * 1024)
#endif
// How much of a file is mapped at once; resident memory grows by this much.
#ifndef TEXTPEEK_WINDOW_SIZE
#define TEXTPEEK_WINDOW_SIZE (4 * 1024 * 1024)
#endif

class block_source {
public:
    enum class taken { more, end, is_directory };

    // `headroom`: the most a view keeps from one block to the next while the
    // file is read (a mapped window keeps any amount without a copy).
    // `fair_part`: the least a view needs to find in a block it is given.
    block_source(std::size_t headroom, std::size_t fair_part);
    block_source(const block_source&) = delete;
    block_source& operator=(const block_source&) = delete;

    void set_block_hook(block_hook* hook) { hook_ = hook; }
    void set_file_reading(file_reading way) { way_ = way; }

    // Opens the file for reading; takes no block yet. False with errno set
    // when the name cannot be opened.
    bool open(std::string_view name);
    void close();
    bool is_open() const { return file_.fd() >= 0; }
    read_only_file& file() { return file_; }

    // Takes the next block, keeping the bytes from `keep` (an index into the
    // block now held, at most headroom() before its end while reading) in
    // front of it; `keep` is moved to where they stand now. The first block
    // of a command asks nothing of the hook; every later one does. With
    // `into_buffer` the block is read into our buffer, not mapped, from then on.
    taken take(std::size_t& keep, bool into_buffer = false);
    // Goes on from `offset` of a regular file; the next take() starts there.
    // False when the file cannot be read from there.
    bool restart_at(std::uint64_t offset, std::size_t& keep);
    // What the file still holds behind the block cannot be read any more.
    void end_here();

    // The block: data()[0] to data()[length()], with data()[0] at file
    // offset base_offset().
    const char* data() const { return data_; }
    std::size_t length() const { return length_; }
    std::uint64_t base_offset() const { return base_offset_; }
    std::uint64_t offset_of(std::size_t pos) const { return base_offset_ + pos; }
    bool at_end() const { return at_end_; }
    std::size_t headroom() const { return headroom_; }
    bool in_own_memory() const { return data_ == storage_; }

    // Runs `step` over the block; false if a mapped page turned out to be gone
    // (the file shrank): then the file is taken to end where it stands.
    template <typename Step>
    bool guarded(Step step) {
        if (source_ == source::reading) {
            step();
            return true;
        }
        if (run_guarded(step)) return true;
        end_here();
        return false;
    }

    static constexpr std::size_t block_size = TEXTPEEK_BLOCK_SIZE;
    static constexpr std::size_t window_size = TEXTPEEK_WINDOW_SIZE;

private:
    enum class source { undecided, reading, trying_reading, trying_mapping, mapping };
    // What one way of taking the file cost in its turns on trial. The first
    // turn of each is not counted: it comes out dearer, warming the way up.
    struct trial {
        std::uint64_t bytes = 0;
        std::int64_t nanoseconds = 0;
        unsigned turns = 0;
        void add(std::uint64_t more_bytes, std::int64_t more_nanoseconds) {
            if (turns++ == 0) return;
            bytes += more_bytes;
            nanoseconds += more_nanoseconds;
        }
        double cost() const { return static_cast<double>(nanoseconds) / static_cast<double>(bytes); }
    };
    struct aligned_free {
        void operator()(char* p) const { ::operator delete[](p, std::align_val_t{4096}); }
    };

    // Asks the hook whether to go on; false ends the file where it stands.
    bool may_go_on();
    taken fill_by_reading();
    taken fill_from_window();
    void choose_source();
    void judge_mapping();
    bool start_mapping();
    void start_timing();
    void restart_reading_at(std::uint64_t offset);

    // A block taken from a window: larger than a read block, as nothing is
    // copied, so that each costs its fixed share (a write, a search call)
    // less often.
    static constexpr std::size_t mapped_block_size = std::min<std::size_t>(2 * block_size, window_size / 4);
    // Where windows may start: a multiple of the pages a huge page holds, or
    // of the window itself when that is smaller (the tests' tiny windows).
    static constexpr std::size_t window_grid = std::min<std::size_t>(2 * 1024 * 1024, window_size);
    // How far before a piece of the grid a window may start and still cover
    // it and the window's size after it.
    static constexpr std::size_t window_lead_in = std::min<std::size_t>(64 * 1024, window_grid / 2);

    const std::size_t headroom_;
    const std::size_t fair_part_;
    block_hook* hook_ = nullptr;
    bool first_block_ = true;  // the command's first block is still to be taken
    read_only_file file_;
    mapped_window window_;
    file_reading way_ = file_reading::adaptive;
    source source_ = source::undecided;
    std::uint64_t timed_from_ = 0;  // the file offset, and the time, where the turn on trial began
    std::int64_t timed_since_ = 0;  // processor time, in nanoseconds
    trial reading_trial_, mapping_trial_;
    std::uint64_t mapped_file_size_ = 0;  // the size when mapping began: a file that grows is read to there
    std::unique_ptr<char[], aligned_free> owned_storage_;
    char* storage_;
    const char* data_;
    std::size_t keep_;  // the view's kept bytes, while a block is taken
    std::size_t length_;
    std::uint64_t base_offset_ = 0;  // where in the file data_[0] stands (wraps below 0 when reading)
    bool at_end_ = true;
};

}  // namespace textpeek
