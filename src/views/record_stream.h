#pragma once
// The frame every file view runs on: the file is read in large blocks and
// cut into records (at most 255 characters, ending after a line feed, after
// the 255th character of a line, or at the end of the file) only where a view
// needs to know. Records are written as they stand, each only up to its first
// zero byte.
//
// The cursor always sits at a record boundary. The block holds complete
// records up to `horizon_`; the bytes behind it (less than one record) are
// carried to the front when the next block is read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/read_only_file.h"

namespace textpeek {

class output_channel;
class text_finder;

inline constexpr std::size_t record_limit = 255;

// How much of a file one read asks for. Tests build a second copy with tiny
// blocks, so that records and matches cross block edges everywhere.
#ifndef TEXTPEEK_BLOCK_SIZE
#define TEXTPEEK_BLOCK_SIZE (256 * 1024)
#endif

class record_stream {
public:
    explicit record_stream(output_channel& out) : out_(out) {}
    record_stream(const record_stream&) = delete;
    record_stream& operator=(const record_stream&) = delete;

    output_channel& out() { return out_; }

    // Opens the file and reads its first block. False when the name cannot
    // be opened as a file for reading (a directory included).
    bool open(std::string_view name);
    void close() { file_.close(); }

    void skip_records(std::uint64_t count);
    void write_records(std::uint64_t count);
    void write_to_end();

    // Moves to the first record, from the cursor on, that holds the text,
    // writing or skipping the records passed over. False at the end of the
    // file. On true the cursor is at the start of that record.
    bool seek_record_containing(const text_finder& finder, bool write_passed);
    // Writes the record at the cursor and moves past it.
    void write_current_record();

    // What is read of the file from the cursor on, at most a few pages: a
    // sample to judge which bytes are rare in it.
    std::string_view sample() const;

private:
    enum class fill_result { more, end, is_directory };

    fill_result fill();
    std::uint64_t cursor_offset() const { return headroom_offset_ + cursor_ - headroom; }
    // Lets a search skip the part of a large file that cannot hold the text,
    // without reading it through the block.
    void skip_ahead_mapped(const text_finder& finder);
    void restart_at(std::uint64_t offset);
    bool ensure_records();
    void find_horizon();
    std::uint64_t advance_records(std::uint64_t wanted, bool write);
    std::size_t record_start_containing(std::size_t pos, std::size_t boundary) const;
    std::size_t record_end(std::size_t start) const;
    void move_to(std::size_t pos, bool write);
    void write_span(std::size_t from, std::size_t to);
    void write_unchanged(std::size_t from, std::size_t to);

    static constexpr std::size_t headroom = 256;  // room for a carried tail
    static constexpr std::size_t block_size = TEXTPEEK_BLOCK_SIZE;

    output_channel& out_;
    read_only_file file_;
    std::size_t cursor_ = headroom;
    std::size_t horizon_ = headroom;
    std::size_t length_ = headroom;
    std::uint64_t headroom_offset_ = 0;  // where in the file storage_[headroom] stands
    bool at_end_ = true;
    alignas(4096) char storage_[headroom + block_size];
};

}  // namespace textpeek
