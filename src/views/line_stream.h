#pragma once
// A file as lines, on the same blocks the record views take: a line ends
// after its line feed, the last one may have none, and lines are numbered
// from 1 in 64 bits. Positions are file offsets.
//
// Lines are counted only where a number is asked for. A regular file can be
// read again, so a search passes blocks without counting them and counts
// back from the last known place when it finds something; a stream (a FIFO,
// a device) cannot, so its blocks are counted before they are let go.
// Counting fills the line index as it passes its places.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "platform/block_hook.h"
#include "views/block_source.h"

namespace textpeek {

class line_index;
class text_finder;
class text_sink;

class line_stream {
public:
    explicit line_stream(line_index& index);
    line_stream(const line_stream&) = delete;
    line_stream& operator=(const line_stream&) = delete;

    void set_block_hook(block_hook* hook) { blocks_.set_block_hook(hook); }
    void set_file_reading(file_reading way) { blocks_.set_file_reading(way); }

    enum class opened { ok, is_directory, failed };
    // `failed` leaves errno as the open left it.
    opened open(std::string_view name);
    void close();
    // A regular file, which can be read again from any offset.
    bool regular() const { return regular_; }
    int file_fd() { return blocks_.file().fd(); }

    // Runs a view's work; if a mapped page turns out to be gone (the file
    // shrank), the file ends where the work stood.
    template <typename Step>
    void guarded(Step step) {
        if (!blocks_.guarded(step)) cursor_ = buffer_end();
    }

    std::uint64_t cursor() const { return cursor_; }
    // No byte at the cursor: the file has ended there.
    bool at_end();
    // Whether more follows the cursor, asked without waiting: a stream (a
    // FIFO, a device) that has not said it ended may always give more, and
    // a regular file is simply looked at.
    bool more_may_follow();
    // Moves to the start of line `number`; false when the file has fewer.
    bool go_to_line(std::uint64_t number);
    // Line feeds before `offset`, which is at or past the last place counted
    // (or in the same line as it). May read the file again to count: the
    // cursor is then at `offset`.
    std::uint64_t feeds_before(std::uint64_t offset);
    // The lines of the file, counting on to its end from where it stands.
    std::uint64_t lines_to_end();

    enum class put_line_result { whole, cut, no_line };
    // Puts the line at the cursor into the sink and moves past what was put:
    // the whole line, or (`cut`) as much of it as fit. With `ends`, tells
    // whether the line holds that text (for a whole line).
    put_line_result put_line(text_sink& sink, const text_finder* ends = nullptr, bool* holds_end = nullptr);
    // Moves past the line the cursor is in.
    void skip_line();

    struct hit {
        std::uint64_t at;          // where the text begins
        std::uint64_t line_start;  // where its line begins
    };
    // The first place from the cursor on where the text stands. `lookback`:
    // how much before a place is still held when it is found (at most the
    // headroom), for a stream, which cannot be read again.
    bool find(const text_finder& finder, std::size_t lookback, hit& found);
    // After put_line with an end text: where the end text was seen first, if it was.
    bool end_seen(std::uint64_t& at) const;
    // Positions before this were searched for the end text without a find.
    std::uint64_t end_searched_to() const { return end_searched_to_; }
    void start_end_search(const text_finder& ends);

    // Holds the bytes from `from` to `to` (or to the end of the file) and
    // moves the cursor to `from`; a stream holds what it still can, and the
    // start it could hold is given back.
    std::uint64_t hold(std::uint64_t from, std::uint64_t to);
    // The bytes held from `from` (which is held) to the end of the block.
    std::string_view held_from(std::uint64_t from) const {
        return {blocks_.data() + index_of(from), static_cast<std::size_t>(buffer_end() - from)};
    }

    static constexpr std::size_t headroom = 64 * 1024;

private:
    std::uint64_t buffer_start() const { return blocks_.offset_of(valid_from_); }
    std::uint64_t buffer_end() const { return blocks_.offset_of(blocks_.length()); }
    std::size_t index_of(std::uint64_t offset) const { return static_cast<std::size_t>(offset - blocks_.base_offset()); }
    const char* at(std::uint64_t offset) const { return blocks_.data() + index_of(offset); }
    // Takes the next block, keeping the bytes from `keep`; false when no
    // new byte came.
    bool fetch(std::uint64_t keep);
    bool restart_at(std::uint64_t offset);
    // Counts the held feeds from the last place counted to `to`.
    void count_to(std::uint64_t to);
    void search_end_in_block();

    block_source blocks_;
    line_index& index_;
    std::vector<std::uint64_t>* places_ = nullptr;  // the index's places for this file
    bool regular_ = false;
    std::size_t valid_from_ = 0;
    std::uint64_t cursor_ = 0;
    std::uint64_t counted_to_ = 0;    // the feeds before this place are counted:
    std::uint64_t feeds_counted_ = 0;  // this many
    const text_finder* ends_ = nullptr;  // the end text looked for while lines are put
    std::uint64_t end_searched_to_ = 0;
    std::uint64_t end_at_ = 0;
    bool end_found_ = false;
};

}  // namespace textpeek
