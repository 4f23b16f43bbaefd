#include "views/record_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/output_channel.h"
#include "views/line_contains.h"
#include "views/mapped_search.h"
#include "views/text_finder.h"

namespace textpeek {

bool record_stream::open(std::string_view name) {
    if (!file_.open(name)) return false;
    cursor_ = horizon_ = length_ = headroom;
    headroom_offset_ = 0;
    at_end_ = false;
    if (fill() == fill_result::is_directory) {
        file_.close();
        return false;
    }
    return true;
}

record_stream::fill_result record_stream::fill() {
    std::size_t tail = length_ - cursor_;
    std::memmove(storage_ + headroom - tail, storage_ + cursor_, tail);
    headroom_offset_ += length_ - headroom;
    cursor_ = headroom - tail;
    length_ = headroom;
    // Nothing of an answer may wait in the server while it waits on a read.
    out_.flush();
    std::size_t got = 0;
    read_outcome outcome = file_.read_some(storage_ + headroom, block_size, got);
    if (outcome == read_outcome::data) {
        length_ += got;
        find_horizon();
        return fill_result::more;
    }
    at_end_ = true;
    horizon_ = length_;
    return outcome == read_outcome::is_directory ? fill_result::is_directory : fill_result::end;
}

// Records up to the last line start, and whole 255-character pieces of the
// line after it, are complete. The rest waits for the next block.
void record_stream::find_horizon() {
    std::size_t line_start = cursor_;
    if (const void* feed = ::memrchr(storage_ + cursor_, '\n', length_ - cursor_)) {
        line_start = static_cast<std::size_t>(static_cast<const char*>(feed) - storage_) + 1;
    }
    horizon_ = line_start + record_limit * ((length_ - line_start) / record_limit);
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
    if (const void* feed = ::memrchr(storage_ + boundary, '\n', pos - boundary)) {
        line_start = static_cast<std::size_t>(static_cast<const char*>(feed) - storage_) + 1;
    }
    return line_start + record_limit * ((pos - line_start) / record_limit);
}

std::size_t record_stream::record_end(std::size_t start) const {
    std::size_t longest = std::min(record_limit, horizon_ - start);
    if (const void* feed = std::memchr(storage_ + start, '\n', longest)) {
        return static_cast<std::size_t>(static_cast<const char*>(feed) - storage_) + 1;
    }
    return start + longest;
}

void record_stream::move_to(std::size_t pos, bool write) {
    if (write) write_span(cursor_, pos);
    cursor_ = pos;
}

// Writes whole records in one piece; only a record holding a zero byte is
// cut there, and the rest of it is passed over.
void record_stream::write_span(std::size_t from, std::size_t to) {
    while (from < to) {
        const void* zero = std::memchr(storage_ + from, '\0', to - from);
        if (zero == nullptr) {
            write_unchanged(from, to);
            return;
        }
        auto zero_at = static_cast<std::size_t>(static_cast<const char*>(zero) - storage_);
        out_.put(storage_ + from, zero_at - from);
        from = record_end(record_start_containing(zero_at, from));
    }
}

void record_stream::write_unchanged(std::size_t from, std::size_t to) {
    // Asking whether the file is regular costs a syscall; only a run long
    // enough to be spliced needs to know.
    if (to - from >= output_channel::splice_threshold && file_.is_regular()) {
        auto offset = static_cast<off_t>(headroom_offset_ + from - headroom);
        out_.put_from_file(storage_ + from, to - from, file_.fd(), offset);
    } else {
        out_.put(storage_ + from, to - from);
    }
}

std::uint64_t record_stream::advance_records(std::uint64_t wanted, bool write) {
    std::uint64_t passed = 0;
    std::size_t pos = cursor_;
    while (passed < wanted && pos < horizon_) {
        std::size_t line_end = horizon_;
        if (const void* feed = std::memchr(storage_ + pos, '\n', horizon_ - pos)) {
            line_end = static_cast<std::size_t>(static_cast<const char*>(feed) - storage_) + 1;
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
    while (count > 0 && ensure_records()) count -= advance_records(count, false);
}

void record_stream::write_records(std::uint64_t count) {
    while (count > 0 && ensure_records()) count -= advance_records(count, true);
}

void record_stream::write_to_end() {
    while (ensure_records()) move_to(horizon_, true);
}

void record_stream::skip_ahead_mapped(const text_finder& finder) {
    constexpr std::uint64_t worth_mapping = 8 * 1024 * 1024;
    if (at_end_ || !finder.can_match() || finder.empty() || !file_.is_regular()) return;
    const std::uint64_t from = cursor_offset();
    const std::uint64_t size = file_.size();
    if (size < from || size - from < worth_mapping) return;
    mapped_search_result found = search_mapped(file_.fd(), size, from, finder);
    if (!found.completed) return;  // read on as usual
    if (!found.found) {
        // Nowhere in the file as it stood: nothing more to read.
        cursor_ = horizon_ = length_;
        at_end_ = true;
        return;
    }
    // Go on from the record that holds the place; the usual search there
    // decides whether the text really stands inside one record.
    std::uint64_t record_start =
        found.record_base + record_limit * ((found.place - found.record_base) / record_limit);
    if (record_start > from) restart_at(record_start);
}

void record_stream::restart_at(std::uint64_t offset) {
    if (!file_.seek_to(offset)) return;
    cursor_ = horizon_ = length_ = headroom;
    headroom_offset_ = offset;
    fill();
}

bool record_stream::seek_record_containing(const text_finder& finder, bool write_passed) {
    if (!write_passed) skip_ahead_mapped(finder);
    while (ensure_records()) {
        if (finder.empty()) return true;
        std::size_t from = cursor_;
        while (finder.can_match() && from < horizon_) {
            std::size_t hit = finder.find(storage_ + from, horizon_ - from);
            if (hit == text_finder::not_found) break;
            std::size_t start = record_start_containing(from + hit, cursor_);
            std::size_t end = record_end(start);
            if (line_contains({storage_ + start, end - start}, finder.text())) {
                move_to(start, write_passed);
                return true;
            }
            // The place lies across a record boundary or behind a zero byte;
            // no later place in this record can do better.
            move_to(end, write_passed);
            from = end;
        }
        move_to(horizon_, write_passed);
    }
    return false;
}

void record_stream::write_current_record() { move_to(record_end(cursor_), true); }

std::string_view record_stream::sample() const {
    constexpr std::size_t sample_limit = 64 * 1024;
    return {storage_ + cursor_, std::min(length_ - cursor_, sample_limit)};
}

}  // namespace textpeek
