#pragma once
// The frame every file view runs on: the file is taken in large blocks and
// cut into records (at most 255 characters, ending after a line feed, after
// the 255th character of a line, or at the end of the file) only where a view
// needs to know. Records are written as they stand, each only up to its first
// zero byte.
//
// How blocks are taken (read, or mapped) is the block source's part; the
// record logic sees the same bytes either way. The cursor always sits at a
// record boundary. The block holds complete records up to `horizon_`; the
// bytes behind it (less than one record) begin the next block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/block_hook.h"
#include "views/block_source.h"

namespace textpeek {

class output_channel;
class text_finder;

inline constexpr std::size_t record_limit = 255;

class record_stream {
public:
    explicit record_stream(output_channel& out) : out_(out), blocks_(headroom, record_limit) {}
    record_stream(const record_stream&) = delete;
    record_stream& operator=(const record_stream&) = delete;

    output_channel& out() { return out_; }

    // Told before every block that may mean long work; none by default.
    void set_block_hook(block_hook* hook) { blocks_.set_block_hook(hook); }

    // Tests choose a fixed way, to check each path on the same files.
    void set_file_reading(file_reading way) { blocks_.set_file_reading(way); }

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
    // Runs `step` over the block; if a mapped page turns out to be gone (the
    // file shrank), the file is taken to end where the cursor stands.
    template <typename Step>
    void guarded(Step step);

    block_source::taken fill();
    void end_here();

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

    output_channel& out_;
    block_source blocks_;
    std::size_t cursor_ = headroom;
    std::size_t horizon_ = headroom;
    std::size_t zero_free_to_ = headroom;  // the block holds no zero byte from the cursor to here
    std::size_t text_free_to_ = headroom;  // the text searched for begins nowhere from the cursor to here
    const text_finder* searching_ = nullptr;  // the text being searched for, while it is
    bool writing_ = false;  // the view writes what it passes: blocks are checked for zero bytes at once
    bool passing_on_ = false;  // the view writes what it passes, checked for zero bytes at once or not
};

}  // namespace textpeek
