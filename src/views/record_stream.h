#pragma once
// The frame every file view runs on: the file is taken in large blocks and
// cut into records (at most 255 characters, ending after a line feed, after
// the 255th character of a line, or at the end of the file) only where a view
// needs to know. Records are written as they stand, each only up to its first
// zero byte.
//
// A block is either read into a buffer of ours or, past the first block of a
// large regular file, a part of a mapped window of the file itself; the
// record logic sees the same bytes either way. The cursor always sits at a
// record boundary. The block holds complete records up to `horizon_`; the
// bytes behind it (less than one record) begin the next block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/mapped_window.h"
#include "platform/read_only_file.h"
#include "platform/block_hook.h"

namespace textpeek {

class output_channel;
class text_finder;

inline constexpr std::size_t record_limit = 255;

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
// blocks and windows, so that records and matches cross their edges everywhere.
#ifndef TEXTPEEK_BLOCK_SIZE
#define TEXTPEEK_BLOCK_SIZE (256 * 1024)
#endif
// How much of a file is mapped at once; resident memory grows by this much.
#ifndef TEXTPEEK_WINDOW_SIZE
#define TEXTPEEK_WINDOW_SIZE (4 * 1024 * 1024)
#endif

class record_stream {
public:
    explicit record_stream(output_channel& out) : out_(out) {}
    record_stream(const record_stream&) = delete;
    record_stream& operator=(const record_stream&) = delete;

    output_channel& out() { return out_; }

    // Told before every block that may mean long work; none by default.
    void set_block_hook(block_hook* hook) { hook_ = hook; }

    // Tests choose a fixed way, to check each path on the same files.
    void set_file_reading(file_reading way) { way_ = way; }

    // Opens the file and reads its first block. False when the name cannot
    // be opened as a file for reading (a directory included).
    bool open(std::string_view name);
    void close();

    void skip_records(std::uint64_t count);
    void write_records(std::uint64_t count);
    void write_to_end();

    // Moves to the first record, from the cursor on, that holds the text,
    // writing or skipping the records passed over. False at the end of the
    // file. On true the cursor is at the start of that record.
    bool seek_record_containing(const text_finder& finder, bool write_passed);
    // Writes the record at the cursor and moves past it.
    void write_current_record();

    // Lets the finder judge which of its bytes are rare in what lies ahead.
    void choose_rare_bytes(text_finder& finder);

private:
    enum class fill_result { more, end, is_directory };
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

    // Runs `step` over the block; if a mapped page turns out to be gone (the
    // file shrank), the file is taken to end where the cursor stands.
    template <typename Step>
    void guarded(Step step);

    fill_result fill();
    // Asks the hook whether to go on; false ends the file where it stands.
    bool may_go_on();
    fill_result fill_by_reading();
    fill_result fill_from_window();
    void choose_source();
    void judge_mapping();
    bool start_mapping();
    void start_timing();
    void restart_reading_at(std::uint64_t offset);
    void end_here();
    std::uint64_t offset_of(std::size_t pos) const { return base_offset_ + pos; }

    bool ensure_records();
    // Sets horizon_ for the block just taken.
    void find_horizon();
    std::size_t last_line_start();
    std::uint64_t advance_records(std::uint64_t wanted, bool write);
    std::size_t record_start_containing(std::size_t pos, std::size_t boundary) const;
    std::size_t record_end(std::size_t start) const;
    bool move_to(std::size_t pos, bool write);
    bool find_in_block(const text_finder& finder, bool write_passed);
    bool write_span(std::size_t from, std::size_t to);
    bool write_unchanged(std::size_t from, std::size_t to);

    static constexpr std::size_t headroom = 256;  // room for a carried tail
    static constexpr std::size_t block_size = TEXTPEEK_BLOCK_SIZE;
    static constexpr std::size_t window_size = TEXTPEEK_WINDOW_SIZE;
    // A block taken from a window: larger than a read block, as nothing is
    // copied, so that each costs its fixed share (a splice, a search call)
    // less often; but small enough that its run, spliced into a pipe, fits
    // the pipe's slots in one go, part pages and all.
    static constexpr std::size_t mapped_block_size = std::min<std::size_t>(2 * block_size, window_size / 4);
    // Where windows may start: a multiple of the pages a huge page holds, or
    // of the window itself when that is smaller (the tests' tiny windows).
    static constexpr std::size_t window_grid = std::min<std::size_t>(2 * 1024 * 1024, window_size);
    // How far before a piece of the grid a window may start and still cover
    // it and the window's size after it.
    static constexpr std::size_t window_lead_in = std::min<std::size_t>(64 * 1024, window_grid / 2);

    output_channel& out_;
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
    const char* data_ = storage_;         // the block: data_[cursor_] to data_[length_]
    std::size_t cursor_ = headroom;
    std::size_t horizon_ = headroom;
    std::size_t zero_free_to_ = headroom;  // the block holds no zero byte from the cursor to here
    std::size_t text_free_to_ = headroom;  // the text searched for begins nowhere from the cursor to here
    const text_finder* searching_ = nullptr;  // the text being searched for, while it is
    bool writing_ = false;  // the view writes what it passes: blocks are checked for zero bytes at once
    bool passing_on_ = false;  // the view writes what it passes, checked for zero bytes at once or not
    std::size_t length_ = headroom;
    std::uint64_t base_offset_ = 0;  // where in the file data_[0] stands (wraps below 0 when reading)
    bool at_end_ = true;
    alignas(4096) char storage_[headroom + block_size];
};

}  // namespace textpeek
