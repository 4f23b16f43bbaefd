#include "views/record_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/output_channel.h"
#include "views/line_contains.h"
#include "views/text_finder.h"
#include "views/zero_and_feed.h"

namespace textpeek {

bool record_stream::open(std::string_view name) {
    close();
    if (!blocks_.open(name)) return false;
    cursor_ = blocks_.length();
    if (fill() == block_source::taken::is_directory) {
        close();
        return false;
    }
    return true;
}

void record_stream::close() {
    blocks_.close();
    end_here();
}

template <typename Step>
void record_stream::guarded(Step step) {
    if (!blocks_.guarded(step)) end_here();
}

// What the file still holds behind the cursor cannot be read any more.
void record_stream::end_here() {
    blocks_.end_here();
    cursor_ = horizon_ = zero_free_to_ = text_free_to_ = blocks_.length();
}

block_source::taken record_stream::fill() {
    // What a view writes goes out from a block read into our buffer where
    // that is cheaper than writing from a mapping.
    const bool read_into_buffer = passing_on_ && !out_.writes_from_mappings_well();
    block_source::taken result = blocks_.take(cursor_, read_into_buffer);
    find_horizon();
    return result;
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
        zero_and_feed found = find_zero_and_last_feed(blocks_.data() + cursor_, blocks_.length() - cursor_);
        zero_free_to_ = cursor_ + found.first_zero;
        if (zero_free_to_ == blocks_.length() && found.last_feed != zero_and_feed::none) {
            line_start = cursor_ + found.last_feed + 1;
        }
    }
    if (blocks_.at_end()) {
        horizon_ = blocks_.length();
        return;
    }
    if (zero_free_to_ < blocks_.length()) line_start = last_line_start();
    horizon_ = line_start + record_limit * ((blocks_.length() - line_start) / record_limit);
}

// Where the block's last line begins; the cursor when the block holds no feed.
// A search that can note feeds as it goes looks for its text at once where
// the last line is long: there the search back for the feed would cross the
// whole block, and the search for the text would cross it again.
std::size_t record_stream::last_line_start() {
    constexpr std::size_t near_the_end = 4096;
    const std::size_t size = blocks_.length() - cursor_;
    const char* const from = blocks_.data() + cursor_;
    auto after = [this](const void* feed) { return static_cast<std::size_t>(static_cast<const char*>(feed) - blocks_.data()) + 1; };
    if (size > near_the_end) {
        if (const void* near = ::memrchr(from + size - near_the_end, '\n', near_the_end)) return after(near);
        if (searching_ != nullptr && searching_->notes_feeds_in_passing()) {
            text_finder::place_and_feed found = searching_->find_noting_last_feed(from, size);
            text_free_to_ = found.place == text_finder::not_found ? blocks_.length() : cursor_ + found.place;
            if (const void* later = ::memrchr(blocks_.data() + text_free_to_, '\n', blocks_.length() - text_free_to_)) return after(later);
            return found.last_feed == text_finder::not_found ? cursor_ : cursor_ + found.last_feed + 1;
        }
    }
    const void* last = ::memrchr(from, '\n', size);
    return last == nullptr ? cursor_ : after(last);
}

bool record_stream::ensure_records() {
    while (cursor_ == horizon_) {
        if (blocks_.at_end()) return false;
        fill();
    }
    return true;
}

std::size_t record_stream::record_start_containing(std::size_t pos, std::size_t boundary) const {
    std::size_t line_start = boundary;
    if (const void* feed = ::memrchr(blocks_.data() + boundary, '\n', pos - boundary)) {
        line_start = static_cast<std::size_t>(static_cast<const char*>(feed) - blocks_.data()) + 1;
    }
    return line_start + record_limit * ((pos - line_start) / record_limit);
}

std::size_t record_stream::record_end(std::size_t start) const {
    std::size_t longest = std::min(record_limit, horizon_ - start);
    if (const void* feed = std::memchr(blocks_.data() + start, '\n', longest)) {
        return static_cast<std::size_t>(static_cast<const char*>(feed) - blocks_.data()) + 1;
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
        const void* zero = std::memchr(blocks_.data() + checked, '\0', to - checked);
        if (zero == nullptr) return write_unchanged(from, to);
        auto zero_at = static_cast<std::size_t>(static_cast<const char*>(zero) - blocks_.data());
        if (!write_unchanged(from, zero_at)) return false;
        from = record_end(record_start_containing(zero_at, from));
    }
    return true;
}

bool record_stream::write_unchanged(std::size_t from, std::size_t to) {
    const auto where = blocks_.in_own_memory() ? output_channel::source::own_memory : output_channel::source::mapped_file;
    return out_.put_unchanged(blocks_.data() + from, to - from, where);
}

std::uint64_t record_stream::advance_records(std::uint64_t wanted, bool write) {
    std::uint64_t passed = 0;
    std::size_t pos = cursor_;
    while (passed < wanted && pos < horizon_) {
        std::size_t line_end = horizon_;
        if (const void* feed = std::memchr(blocks_.data() + pos, '\n', horizon_ - pos)) {
            line_end = static_cast<std::size_t>(static_cast<const char*>(feed) - blocks_.data()) + 1;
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
        std::size_t hit = finder.find(blocks_.data() + from, horizon_ - from);
        if (hit == text_finder::not_found) break;
        std::size_t start = record_start_containing(from + hit, cursor_);
        std::size_t end = record_end(start);
        if (line_contains({blocks_.data() + start, end - start}, finder.text())) return move_to(start, write_passed);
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
    guarded([&] { finder.choose_rare_bytes({blocks_.data() + cursor_, std::min(blocks_.length() - cursor_, sample_limit)}); });
}

}  // namespace textpeek
