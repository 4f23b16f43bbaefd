#include "views/block_source.h"

#include <cstring>

#include "platform/cpu_clock.h"

namespace textpeek {

block_source::block_source(std::size_t headroom, std::size_t fair_part)
    : headroom_(headroom),
      fair_part_(fair_part),
      owned_storage_(static_cast<char*>(::operator new[](headroom + block_size, std::align_val_t{4096}))),
      storage_(owned_storage_.get()),
      data_(storage_),
      keep_(headroom),
      length_(headroom) {}

bool block_source::open(std::string_view name) {
    close();
    if (!file_.open(name)) return false;
    // storage_[headroom] holds the file's first byte.
    base_offset_ = 0 - static_cast<std::uint64_t>(headroom_);
    at_end_ = false;
    first_block_ = true;
    return true;
}

void block_source::close() {
    file_.close();
    end_here();
    source_ = source::undecided;
    reading_trial_ = {};
    mapping_trial_ = {};
}

void block_source::end_here() {
    // Offsets keep their meaning: the empty block stands where the kept bytes did.
    base_offset_ = offset_of(keep_) - headroom_;
    window_.unmap();
    data_ = storage_;
    keep_ = length_ = headroom_;
    at_end_ = true;
}

bool block_source::may_go_on() {
    if (hook_ == nullptr || hook_->before_long_work()) return true;
    end_here();
    return false;
}

block_source::taken block_source::take(std::size_t& keep, bool into_buffer) {
    keep_ = keep;
    taken result = taken::end;
    // A command that ends within its first block is small work: its answer
    // may wait in the buffer with the answers of the commands around it.
    if (first_block_ || may_go_on()) {
        first_block_ = false;
        if (into_buffer && source_ != source::reading) restart_reading_at(offset_of(keep_));
        if (source_ == source::undecided || source_ == source::trying_reading) choose_source();
        if (source_ == source::trying_mapping) judge_mapping();
        const bool mapped = source_ == source::mapping || source_ == source::trying_mapping;
        result = mapped ? fill_from_window() : fill_by_reading();
    }
    keep = keep_;
    return result;
}

bool block_source::restart_at(std::uint64_t offset, std::size_t& keep) {
    window_.unmap();
    data_ = storage_;
    keep_ = length_ = headroom_;
    base_offset_ = offset - headroom_;
    at_end_ = false;
    // Reading, once chosen, stays: a view runs unguarded from then on.
    if (source_ != source::reading) {
        source_ = source::undecided;
        reading_trial_ = {};
        mapping_trial_ = {};
    }
    keep = keep_;
    if (file_.is_regular() && file_.seek_to(offset)) return true;
    end_here();
    keep = keep_;
    return false;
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
void block_source::choose_source() {
    if (offset_of(length_) == 0) return;
    if (way_ == file_reading::adaptive) {
        if (source_ == source::undecided) {
            if (offset_of(keep_) < blocks_warming_up * block_size) return;
            start_timing();
            source_ = source::trying_reading;
            return;
        }
        if (offset_of(keep_) - timed_from_ < window_size) return;
        reading_trial_.add(offset_of(keep_) - timed_from_, cpu_time_ns() - timed_since_);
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
void block_source::judge_mapping() {
    const std::uint64_t at = offset_of(keep_);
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

void block_source::start_timing() {
    timed_from_ = offset_of(keep_);
    timed_since_ = cpu_time_ns();
}

bool block_source::start_mapping() {
    if (!file_.is_regular()) return false;
    const std::uint64_t size = file_.size();
    const std::uint64_t read_to = offset_of(length_);
    if (size <= read_to || size - read_to <= block_size) return false;
    mapped_file_size_ = size;
    return true;
}

block_source::taken block_source::fill_by_reading() {
    std::size_t tail = length_ - keep_;
    std::memmove(storage_ + headroom_ - tail, data_ + keep_, tail);
    base_offset_ += keep_ - (headroom_ - tail);
    data_ = storage_;
    keep_ = headroom_ - tail;
    length_ = headroom_;
    // A read that starts within a page (after a switch from mapping, or a
    // seek) is cut short at a page's end, so that the reads after it start
    // on pages again: the kernel copies a whole page at a time far faster
    // when the page and the buffer are lined up the same way in the cache.
    const std::uint64_t into_page = offset_of(length_) - page_start(offset_of(length_));
    const std::size_t wanted = block_size > into_page ? block_size - static_cast<std::size_t>(into_page) : block_size;
    std::size_t got = 0;
    read_outcome outcome = file_.read_some(storage_ + headroom_, wanted, got);
    while (outcome == read_outcome::would_wait) {
        // The hook hands out what is held before the server waits on a read.
        if (!may_go_on()) return taken::end;
        file_.wait_for_data(hook_ ? hook_->output_to_watch() : -1, hook_ ? hook_->input_to_watch() : -1);
        outcome = file_.read_some(storage_ + headroom_, wanted, got);
    }
    if (outcome == read_outcome::data) length_ += got;
    at_end_ = outcome != read_outcome::data;
    if (outcome == read_outcome::is_directory) return taken::is_directory;
    return at_end_ ? taken::end : taken::more;
}

// The next block runs a block further than the last one ended, but not past
// the window while a fair part of a block is left in it. Then the window
// moves on, starting at or before the kept bytes, so they are never copied.
// Windows cover the file's 2 MiB pieces whole: the page cache often holds a
// file in such pieces, and the kernel maps one with one entry (one fault,
// not 512) only when a window covers all of it. A window that starts just
// before a piece (as one does after its last block) starts at the page that
// holds the kept bytes and covers the pieces after it.
block_source::taken block_source::fill_from_window() {
    const std::uint64_t keep_at = offset_of(keep_);
    std::uint64_t end_at = std::min<std::uint64_t>(mapped_file_size_, offset_of(length_) + mapped_block_size);
    const std::uint64_t window_end = window_.offset() + window_.size();
    // Cut short, a block still holds new bytes and a fair part.
    const std::uint64_t fair_part = std::max<std::uint64_t>(mapped_block_size / 4, fair_part_);
    if (window_.mapped() && end_at > window_end && window_end > offset_of(length_) &&
        window_end - keep_at >= fair_part) {
        end_at = window_end;
    }
    if (!window_.mapped() || end_at > window_end) {
        const std::uint64_t grid_after = (keep_at + window_grid - 1) / window_grid * window_grid;
        std::uint64_t start = page_start(keep_at);
        std::uint64_t end = grid_after + window_size;
        if (grid_after - start > window_lead_in) {
            start = page_start(keep_at - keep_at % window_grid);
            end = start + window_size;
        }
        end = std::min(mapped_file_size_, std::max(end, end_at));
        if (!window_.map(file_.fd(), start, static_cast<std::size_t>(end - start))) {
            restart_reading_at(keep_at);
            return fill_by_reading();
        }
    }
    data_ = window_.data();
    base_offset_ = window_.offset();
    keep_ = static_cast<std::size_t>(keep_at - base_offset_);
    length_ = static_cast<std::size_t>(end_at - base_offset_);
    at_end_ = end_at == mapped_file_size_;
    return taken::more;
}

// Reading takes over from the kept bytes: mapping lost, or failed.
void block_source::restart_reading_at(std::uint64_t offset) {
    source_ = source::reading;
    // Still on the first block, the buffer holds the tail and the file is
    // read up to its end: reading simply goes on.
    if (data_ != storage_) {
        window_.unmap();
        data_ = storage_;
        keep_ = length_ = headroom_;
        base_offset_ = offset - headroom_;
        if (!file_.seek_to(offset)) end_here();
    }
}

}  // namespace textpeek
