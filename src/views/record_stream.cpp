#include "views/record_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/cpu_clock.h"
#include "platform/output_channel.h"
#include "views/line_contains.h"
#include "views/text_finder.h"
#include "views/zero_and_feed.h"

namespace textpeek {

bool record_stream::open(std::string_view name) {
    close();
    if (!file_.open(name)) return false;
    // storage_[headroom] holds the file's first byte.
    base_offset_ = 0 - static_cast<std::uint64_t>(headroom);
    at_end_ = false;
    first_block_ = true;
    if (fill() == fill_result::is_directory) {
        close();
        return false;
    }
    return true;
}

void record_stream::close() {
    file_.close();
    end_here();
    source_ = source::undecided;
    reading_trial_ = {};
    mapping_trial_ = {};
}

template <typename Step>
void record_stream::guarded(Step step) {
    if (source_ == source::reading) {
        step();
        return;
    }
    if (!run_guarded(step)) end_here();
}

// What the file still holds behind the cursor cannot be read any more.
void record_stream::end_here() {
    window_.unmap();
    data_ = storage_;
    cursor_ = horizon_ = length_ = zero_free_to_ = text_free_to_ = headroom;
    at_end_ = true;
}

bool record_stream::may_go_on() {
    if (hook_ == nullptr || hook_->before_long_work()) return true;
    end_here();
    return false;
}

record_stream::fill_result record_stream::fill() {
    // A command that ends within its first block is small work: its answer
    // may wait in the buffer with the answers of the commands around it.
    if (!first_block_ && !may_go_on()) return fill_result::end;
    first_block_ = false;
    // What a view writes goes out from a block read into our buffer where
    // that is cheaper than writing from a mapping.
    if (passing_on_ && source_ != source::reading && !out_.writes_from_mappings_well()) {
        restart_reading_at(offset_of(cursor_));
    }
    if (source_ == source::undecided || source_ == source::trying_reading) choose_source();
    if (source_ == source::trying_mapping) judge_mapping();
    const bool mapped = source_ == source::mapping || source_ == source::trying_mapping;
    return mapped ? fill_from_window() : fill_by_reading();
}

namespace {
// The first blocks are read untimed: they warm up the buffer and the
// processor's clock. Then reading and mapping take turns, a window's worth
// of the file each, and each turn is timed. What a stretch of a file costs
// either way depends on how the page cache holds it, which changes along
// the file, so the two ways are timed on stretches side by side, and over
// several of them.
constexpr std::size_t blocks_warming_up = 16;
constexpr unsigned turns_each = 6;
}  // namespace

// Called at each block while the file is read and the way is open.
void record_stream::choose_source() {
    if (offset_of(length_) == 0) return;
    if (way_ == file_reading::adaptive) {
        if (source_ == source::undecided) {
            if (offset_of(cursor_) < blocks_warming_up * block_size) return;
            start_timing();
            source_ = source::trying_reading;
            return;
        }
        if (offset_of(cursor_) - timed_from_ < window_size) return;
        reading_trial_.add(offset_of(cursor_) - timed_from_, cpu_time_ns() - timed_since_);
    }
    if (way_ == file_reading::read || !start_mapping()) {
        source_ = source::reading;
        return;
    }
    if (way_ == file_reading::mapped) {
        source_ = source::mapping;
        return;
    }
    start_timing();
    source_ = source::trying_mapping;
}

// Called at each block while mapping is on trial. After a window's worth,
// reading takes its turn again, or the trial is over: mapping is kept only
// if it was not slower than reading.
void record_stream::judge_mapping() {
    const std::uint64_t at = offset_of(cursor_);
    if (at - timed_from_ < window_size) return;
    restart_reading_at(at);  // its unmapping is part of what mapping costs
    if (way_ == file_reading::one_window_then_read) return;
    mapping_trial_.add(at - timed_from_, cpu_time_ns() - timed_since_);
    if (mapping_trial_.turns < turns_each) {
        start_timing();
        source_ = source::trying_reading;
    } else if (mapping_trial_.cost() <= reading_trial_.cost()) {
        source_ = source::mapping;
    }
}

void record_stream::start_timing() {
    timed_from_ = offset_of(cursor_);
    timed_since_ = cpu_time_ns();
}

bool record_stream::start_mapping() {
    if (!file_.is_regular()) return false;
    const std::uint64_t size = file_.size();
    const std::uint64_t read_to = offset_of(length_);
    if (size <= read_to || size - read_to <= block_size) return false;
    mapped_file_size_ = size;
    return true;
}

record_stream::fill_result record_stream::fill_by_reading() {
    std::size_t tail = length_ - cursor_;
    std::memmove(storage_ + headroom - tail, data_ + cursor_, tail);
    base_offset_ += cursor_ - (headroom - tail);
    data_ = storage_;
    cursor_ = headroom - tail;
    length_ = headroom;
    // A read that starts within a page (after a switch from mapping, or a
    // seek) is cut short at a page's end, so that the reads after it start
    // on pages again: the kernel copies a whole page at a time far faster
    // when the page and the buffer are lined up the same way in the cache.
    const std::uint64_t into_page = offset_of(length_) - page_start(offset_of(length_));
    const std::size_t wanted = block_size > into_page ? block_size - static_cast<std::size_t>(into_page) : block_size;
    std::size_t got = 0;
    read_outcome outcome = file_.read_some(storage_ + headroom, wanted, got);
    while (outcome == read_outcome::would_wait) {
        // Nothing of an answer may wait in the server while it waits on a read.
        out_.flush();
        if (!may_go_on()) return fill_result::end;
        file_.wait_for_data(hook_ ? hook_->output_to_watch() : -1, hook_ ? hook_->input_to_watch() : -1);
        outcome = file_.read_some(storage_ + headroom, wanted, got);
    }
    if (outcome == read_outcome::data) length_ += got;
    at_end_ = outcome != read_outcome::data;
    find_horizon();
    if (outcome == read_outcome::is_directory) return fill_result::is_directory;
    return at_end_ ? fill_result::end : fill_result::more;
}

// The next block runs a block further than the last one ended, but not past
// the window while a fair part of a block is left in it. Then the window
// moves on, starting at or before the cursor, so the carried tail is never
// copied. Windows cover the file's 2 MiB pieces whole: the page cache often
// holds a file in such pieces, and the kernel maps one with one entry (one
// fault, not 512) only when a window covers all of it. A window that starts
// just before a piece (as one does after its last block) starts at the page
// that holds the cursor and covers the pieces after it.
record_stream::fill_result record_stream::fill_from_window() {
    const std::uint64_t cursor_at = offset_of(cursor_);
    std::uint64_t end_at = std::min<std::uint64_t>(mapped_file_size_, offset_of(length_) + mapped_block_size);
    const std::uint64_t window_end = window_.offset() + window_.size();
    // Cut short, a block still holds new bytes and a whole record.
    const std::uint64_t fair_part = std::max<std::uint64_t>(mapped_block_size / 4, record_limit);
    if (window_.mapped() && end_at > window_end && window_end > offset_of(length_) &&
        window_end - cursor_at >= fair_part) {
        end_at = window_end;
    }
    if (!window_.mapped() || end_at > window_end) {
        const std::uint64_t grid_after = (cursor_at + window_grid - 1) / window_grid * window_grid;
        std::uint64_t start = page_start(cursor_at);
        std::uint64_t end = grid_after + window_size;
        if (grid_after - start > window_lead_in) {
            start = page_start(cursor_at - cursor_at % window_grid);
            end = start + window_size;
        }
        end = std::min(mapped_file_size_, std::max(end, end_at));
        if (!window_.map(file_.fd(), start, static_cast<std::size_t>(end - start))) {
            restart_reading_at(cursor_at);
            return fill_by_reading();
        }
    }
    data_ = window_.data();
    base_offset_ = window_.offset();
    cursor_ = static_cast<std::size_t>(cursor_at - base_offset_);
    length_ = static_cast<std::size_t>(end_at - base_offset_);
    at_end_ = end_at == mapped_file_size_;
    find_horizon();
    return fill_result::more;
}

// Reading takes over from a record boundary: mapping lost, or failed.
void record_stream::restart_reading_at(std::uint64_t offset) {
    source_ = source::reading;
    // Still on the first block, the buffer holds the tail and the file is
    // read up to its end: reading simply goes on.
    if (data_ != storage_) {
        window_.unmap();
        data_ = storage_;
        cursor_ = length_ = headroom;
        base_offset_ = offset - headroom;
        if (!file_.seek_to(offset)) end_here();
    }
}

// Records up to the last line start, and whole 255-character pieces of the
// line after it, are complete; at the end of the file, all are. The rest
// waits for the next block. A view that writes needs the block's zero bytes
// too, and then the last feed is looked for only before the first of them.
void record_stream::find_horizon() {
    zero_free_to_ = cursor_;
    text_free_to_ = cursor_;
    std::size_t line_start = cursor_;
    if (writing_) {
        zero_and_feed found = find_zero_and_last_feed(data_ + cursor_, length_ - cursor_);
        zero_free_to_ = cursor_ + found.first_zero;
        if (zero_free_to_ == length_ && found.last_feed != zero_and_feed::none) {
            line_start = cursor_ + found.last_feed + 1;
        }
    }
    if (at_end_) {
        horizon_ = length_;
        return;
    }
    if (zero_free_to_ < length_) line_start = last_line_start();
    horizon_ = line_start + record_limit * ((length_ - line_start) / record_limit);
}

// Where the block's last line begins; the cursor when the block holds no feed.
// A search that can note feeds as it goes looks for its text at once where
// the last line is long: there the search back for the feed would cross the
// whole block, and the search for the text would cross it again.
std::size_t record_stream::last_line_start() {
    constexpr std::size_t near_the_end = 4096;
    const std::size_t size = length_ - cursor_;
    const char* const from = data_ + cursor_;
    auto after = [this](const void* feed) { return static_cast<std::size_t>(static_cast<const char*>(feed) - data_) + 1; };
    if (size > near_the_end) {
        if (const void* near = ::memrchr(from + size - near_the_end, '\n', near_the_end)) return after(near);
        if (searching_ != nullptr && searching_->notes_feeds_in_passing()) {
            text_finder::place_and_feed found = searching_->find_noting_last_feed(from, size);
            text_free_to_ = found.place == text_finder::not_found ? length_ : cursor_ + found.place;
            if (const void* later = ::memrchr(data_ + text_free_to_, '\n', length_ - text_free_to_)) return after(later);
            return found.last_feed == text_finder::not_found ? cursor_ : cursor_ + found.last_feed + 1;
        }
    }
    const void* last = ::memrchr(from, '\n', size);
    return last == nullptr ? cursor_ : after(last);
}

bool record_stream::ensure_records() {
    while (cursor_ == horizon_) {
        if (at_end_) return false;
        fill();
    }
    return true;
}

std::size_t record_stream::record_start_containing(std::size_t pos, std::size_t boundary) const {
    std::size_t line_start = boundary;
    if (const void* feed = ::memrchr(data_ + boundary, '\n', pos - boundary)) {
        line_start = static_cast<std::size_t>(static_cast<const char*>(feed) - data_) + 1;
    }
    return line_start + record_limit * ((pos - line_start) / record_limit);
}

std::size_t record_stream::record_end(std::size_t start) const {
    std::size_t longest = std::min(record_limit, horizon_ - start);
    if (const void* feed = std::memchr(data_ + start, '\n', longest)) {
        return static_cast<std::size_t>(static_cast<const char*>(feed) - data_) + 1;
    }
    return start + longest;
}

bool record_stream::move_to(std::size_t pos, bool write) {
    if (write && !write_span(cursor_, pos)) {
        end_here();
        return false;
    }
    cursor_ = pos;
    return true;
}

// Writes whole records in one piece; only a record holding a zero byte is
// cut there, and the rest of it is passed over.
bool record_stream::write_span(std::size_t from, std::size_t to) {
    if (to <= zero_free_to_) return write_unchanged(from, to);
    while (from < to) {
        const std::size_t checked = std::clamp(zero_free_to_, from, to);
        const void* zero = std::memchr(data_ + checked, '\0', to - checked);
        if (zero == nullptr) return write_unchanged(from, to);
        auto zero_at = static_cast<std::size_t>(static_cast<const char*>(zero) - data_);
        if (!write_unchanged(from, zero_at)) return false;
        from = record_end(record_start_containing(zero_at, from));
    }
    return true;
}

bool record_stream::write_unchanged(std::size_t from, std::size_t to) {
    const auto where = data_ == storage_ ? output_channel::source::own_memory : output_channel::source::mapped_file;
    return out_.put_unchanged(data_ + from, to - from, where);
}

std::uint64_t record_stream::advance_records(std::uint64_t wanted, bool write) {
    std::uint64_t passed = 0;
    std::size_t pos = cursor_;
    while (passed < wanted && pos < horizon_) {
        std::size_t line_end = horizon_;
        if (const void* feed = std::memchr(data_ + pos, '\n', horizon_ - pos)) {
            line_end = static_cast<std::size_t>(static_cast<const char*>(feed) - data_) + 1;
        }
        std::uint64_t in_line = (line_end - pos + record_limit - 1) / record_limit;
        if (in_line > wanted - passed) {
            pos += static_cast<std::size_t>(record_limit * (wanted - passed));
            passed = wanted;
            break;
        }
        passed += in_line;
        pos = line_end;
    }
    move_to(pos, write);
    return passed;
}

void record_stream::skip_records(std::uint64_t count) {
    guarded([&] {
        while (count > 0 && ensure_records()) count -= advance_records(count, false);
    });
}

void record_stream::write_records(std::uint64_t count) {
    writing_ = passing_on_ = true;
    guarded([&] {
        while (count > 0 && ensure_records()) count -= advance_records(count, true);
    });
    writing_ = passing_on_ = false;
}

void record_stream::write_to_end() {
    writing_ = passing_on_ = true;
    guarded([&] {
        while (ensure_records()) move_to(horizon_, true);
    });
    writing_ = passing_on_ = false;
}

// Looks for the text over the block at once; only a place it proposes is
// checked against the record rules.
bool record_stream::find_in_block(const text_finder& finder, bool write_passed) {
    std::size_t from = std::max(cursor_, text_free_to_);
    while (finder.can_match() && from < horizon_) {
        std::size_t hit = finder.find(data_ + from, horizon_ - from);
        if (hit == text_finder::not_found) break;
        std::size_t start = record_start_containing(from + hit, cursor_);
        std::size_t end = record_end(start);
        if (line_contains({data_ + start, end - start}, finder.text())) return move_to(start, write_passed);
        // The place lies across a record boundary or behind a zero byte;
        // no later place in this record can do better.
        if (!move_to(end, write_passed)) return false;
        from = end;
    }
    move_to(horizon_, write_passed);
    return false;
}

bool record_stream::seek_record_containing(const text_finder& finder, bool write_passed) {
    bool found = false;
    // What a block's fill found out about an earlier text says nothing of this one.
    text_free_to_ = cursor_;
    searching_ = &finder;
    passing_on_ = write_passed;
    guarded([&] {
        while (!found && ensure_records()) found = finder.empty() || find_in_block(finder, write_passed);
    });
    searching_ = nullptr;
    passing_on_ = false;
    return found;
}

void record_stream::write_current_record() {
    guarded([&] { move_to(record_end(cursor_), true); });
}

void record_stream::choose_rare_bytes(text_finder& finder) {
    constexpr std::size_t sample_limit = 64 * 1024;
    guarded([&] { finder.choose_rare_bytes({data_ + cursor_, std::min(length_ - cursor_, sample_limit)}); });
}

}  // namespace textpeek
