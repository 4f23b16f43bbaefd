/*
 * Serves a file as lines out of blocks that are replaced as reading goes on. The cursor, the place
 * counted to and the place searched for the end text are separate file offsets over one held
 * buffer, and they move independently. Loops work through the held bytes, then call fetch with the
 * first byte to keep; a pointer taken from at() is good only until then. When the place counted to
 * is no longer held, a regular file is restarted there. open sets the places to zero and has to
 * come before any reading.
 */
#include "views/line_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "views/feed_count.h"
#include "views/line_index.h"
#include "views/text_finder.h"
#include "views/text_sink.h"

namespace textpeek {

namespace {
// A window taken from a mapping still holds this much that is new.
constexpr std::size_t fair_part = 4096;
}  // namespace

line_stream::line_stream(line_index& index) : blocks_(headroom, fair_part), index_(index) {}

line_stream::opened line_stream::open(std::string_view name) {
    close();
    if (!blocks_.open(name)) return opened::failed;
    struct stat about;
    regular_ = ::fstat(blocks_.file().fd(), &about) == 0 && S_ISREG(about.st_mode);
    if (regular_) {
        places_ = &index_.places_for(about);
        // count_to stops adding at most_places, so with this reserve its push_back never has to
        // move the list.
        places_->reserve(line_index::most_places);
    }
    // Nothing is held yet: with valid_from_ at the length, buffer_start equals buffer_end until
    // the first block is in.
    valid_from_ = blocks_.length();
    cursor_ = counted_to_ = feeds_counted_ = 0;
    std::size_t keep = blocks_.length();
    if (blocks_.take(keep) == block_source::taken::is_directory) {
        close();
        // Set after close, so that closing the file cannot overwrite it.
        errno = EISDIR;
        return opened::is_directory;
    }
    valid_from_ = keep;
    return opened::ok;
}

void line_stream::close() {
    blocks_.close();
    // The list belongs to the index and is only good until its next places_for call, so the
    // pointer is not kept past the file.
    places_ = nullptr;
    regular_ = false;
    ends_ = nullptr;
    end_found_ = false;
}

// `keep` must lie in the held bytes or at their end. The answer comes from comparing the buffer's
// end before and after, and a cursor left before the kept bytes is moved up to the first of them.
bool line_stream::fetch(std::uint64_t keep) {
    if (blocks_.at_end()) return false;
    // A stream's bytes cannot be read again: count them before they go.
    if (!regular_ && keep > counted_to_) count_to(keep);
    const std::uint64_t old_end = buffer_end();
    // take gets the index of the first byte to keep and gives back the index where that byte
    // stands now.
    std::size_t kept = index_of(keep);
    blocks_.take(kept);
    valid_from_ = kept;
    if (cursor_ < buffer_start()) cursor_ = buffer_start();
    return buffer_end() > old_end;
}

// Drops the held bytes and takes the first block from `offset`. False also when no byte follows
// there. The cursor goes along, so callers put it where they need it afterwards.
bool line_stream::restart_at(std::uint64_t offset) {
    std::size_t kept = 0;
    const bool restarted = blocks_.restart_at(offset, kept);
    valid_from_ = kept;
    cursor_ = buffer_end();
    if (!restarted) return false;
    return fetch(offset);
}

bool line_stream::at_end() {
    while (cursor_ >= buffer_end()) {
        // The end text may begin in the bytes not yet searched for it.
        std::uint64_t keep = buffer_end();
        // With an end text of 5 bytes and a buffer ending at 1000, the search stands at 996, and
        // bytes 996 to 999 are kept to be joined with the next block. The lower bound matters when
        // the search place is already before the held bytes.
        if (ends_ != nullptr && !end_found_) keep = std::max(std::min(keep, end_searched_to_), buffer_start());
        if (!fetch(keep)) return true;
    }
    return false;
}

bool line_stream::more_may_follow() {
    if (regular_) return !at_end();
    return cursor_ < buffer_end() || !blocks_.at_end();
}

// The bytes from counted_to_ to `to` must be held. feeds_counted_ and counted_to_ change together,
// after the index has used their old values.
void line_stream::count_to(std::uint64_t to) {
    const char* from = at(counted_to_);
    const std::size_t size = static_cast<std::size_t>(to - counted_to_);
    std::uint64_t feeds = count_feeds(from, size);
    // The index learns the places this count passes, in order.
    while (places_ != nullptr && places_->size() < line_index::most_places) {
        const std::uint64_t wanted = (places_->size() + 1) * line_index::lines_apart;
        if (feeds_counted_ + feeds < wanted || feeds_counted_ >= wanted) break;
        const std::size_t past = past_nth_feed(from, size, wanted - feeds_counted_);
        places_->push_back(counted_to_ + past);
    }
    feeds_counted_ += feeds;
    counted_to_ = to;
}

std::uint64_t line_stream::feeds_before(std::uint64_t offset) {
    while (counted_to_ < offset) {
        // A search can have passed on without counting, so the bytes to count may be gone; only a
        // regular file can go back for them.
        if (counted_to_ < buffer_start() || counted_to_ > buffer_end()) {
            if (!regular_ || !restart_at(counted_to_)) break;
        }
        if (counted_to_ == buffer_end()) {
            if (!fetch(buffer_end())) break;
            continue;
        }
        count_to(std::min(offset, buffer_end()));
    }
    // A restart may have pulled the cursor back. It ends at `offset` or beyond, or at the end of
    // the bytes if the file stops earlier.
    cursor_ = std::max(cursor_, std::min(offset, buffer_end()));
    return feeds_counted_;
}

std::uint64_t line_stream::lines_to_end() {
    bool any = false;
    char last = '\n';
    for (;;) {
        if (counted_to_ < buffer_start() || counted_to_ > buffer_end()) {
            if (!regular_ || !restart_at(counted_to_)) break;
        }
        if (buffer_end() > counted_to_) count_to(buffer_end());
        // Looked at even when nothing was left to count, so that the last byte is known if the
        // count already stood at the end.
        if (buffer_end() > buffer_start()) {
            last = *at(buffer_end() - 1);
            any = true;
        }
        cursor_ = buffer_end();
        if (!fetch(buffer_end())) break;
    }
    // A last line without a feed counts too: "a\nb" has one feed and two lines, "a\n" one feed and
    // one line, and an empty file none.
    return feeds_counted_ + (any && last != '\n' ? 1 : 0);
}

bool line_stream::go_to_line(std::uint64_t number) {
    const std::uint64_t wanted = number - 1;
    if (wanted < feeds_counted_) return false;  // only forward from where it stands
    if (places_ != nullptr) {
        const std::size_t known = std::min<std::uint64_t>(wanted / line_index::lines_apart, places_->size());
        if (known > 0 && known * line_index::lines_apart > feeds_counted_) {
            counted_to_ = (*places_)[known - 1];
            feeds_counted_ = known * line_index::lines_apart;
            if (!restart_at(counted_to_)) return false;
        }
    }
    while (feeds_counted_ < wanted) {
        if (counted_to_ < buffer_start() || counted_to_ > buffer_end()) {
            if (!regular_ || !restart_at(counted_to_)) return false;
        }
        if (counted_to_ == buffer_end()) {
            if (!fetch(buffer_end())) return false;
            continue;
        }
        const char* from = at(counted_to_);
        const std::size_t size = static_cast<std::size_t>(buffer_end() - counted_to_);
        const std::size_t past = past_nth_feed(from, size, wanted - feeds_counted_);
        // A result beyond `size` means the block has too few feeds, so all of it is counted. Going
        // through count_to lets the index learn on the way.
        count_to(past <= size ? counted_to_ + past : buffer_end());
    }
    cursor_ = counted_to_;
    return !at_end();
}

// Starts at the cursor, so earlier text can't match. The finder is held by pointer and must
// outlive the puts that use it.
void line_stream::start_end_search(const text_finder& ends) {
    ends_ = &ends;
    end_found_ = false;
    end_searched_to_ = cursor_;
}

bool line_stream::end_seen(std::uint64_t& where) const {
    if (end_found_) where = end_at_;
    return end_found_;
}

// Searches each held stretch once and stops for good at the first find, which may lie well ahead
// of the line being put.
void line_stream::search_end_in_block() {
    if (ends_ == nullptr || end_found_) return;
    const std::size_t size = ends_->text().size();
    if (end_searched_to_ < buffer_start()) end_searched_to_ = buffer_start();
    if (buffer_end() - end_searched_to_ < size) return;
    const std::size_t place = ends_->find(at(end_searched_to_), static_cast<std::size_t>(buffer_end() - end_searched_to_));
    if (place != text_finder::not_found) {
        end_found_ = true;
        end_at_ = end_searched_to_ + place;
        return;
    }
    // The last size - 1 bytes could still begin the text, so they are searched again with the next
    // block.
    end_searched_to_ = buffer_end() - size + 1;
}

// A line longer than a block goes to the sink in several pieces. On `cut` the cursor stays after
// what was put, even if the caller takes the text back out of the sink. With `ends`, `holds_end`
// must be given; it is written only for a whole line.
line_stream::put_line_result line_stream::put_line(text_sink& sink, const text_finder* ends, bool* holds_end) {
    if (at_end()) return put_line_result::no_line;
    for (;;) {
        if (ends != nullptr) search_end_in_block();
        const std::size_t size = static_cast<std::size_t>(buffer_end() - cursor_);
        const char* from = at(cursor_);
        const void* feed = std::memchr(from, '\n', size);
        const std::size_t piece = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - from) + 1 : size;
        const std::size_t taken = sink.put(from, piece);
        cursor_ += taken;
        if (taken < piece) return put_line_result::cut;
        // Without a feed, at_end takes the next block: either the line goes on there, or the file
        // has ended and the line is whole as it is.
        if (feed != nullptr || at_end()) {
            if (!sink.end_piece()) return put_line_result::cut;
            // A place in the line was searched with its block: the text holds no feed.
            if (ends != nullptr) *holds_end = end_found_ && end_at_ < cursor_;
            return put_line_result::whole;
        }
    }
}

void line_stream::skip_line() {
    while (!at_end()) {
        const std::size_t size = static_cast<std::size_t>(buffer_end() - cursor_);
        if (const void* feed = std::memchr(at(cursor_), '\n', size)) {
            cursor_ += static_cast<std::size_t>(static_cast<const char*>(feed) - at(cursor_)) + 1;
            return;
        }
        cursor_ = buffer_end();
    }
}

// Looks for the text block by block while remembering where the current line began, as that may be
// long gone when the text is found. If no feed is met, the line is taken to start at the cursor
// the search began with. Without a find the cursor is left at the end.
bool line_stream::find(const text_finder& finder, std::size_t lookback, hit& found) {
    const std::size_t size = finder.text().size();
    const std::uint64_t began = cursor_;
    std::uint64_t line_start = cursor_;  // of the line the search stands in, as far as it has looked
    std::uint64_t from = cursor_;
    std::uint64_t feeds_seen_to = cursor_;
    for (;;) {
        from = std::max(from, buffer_start());
        if (buffer_end() >= from + size) {
            const std::size_t place = finder.find(at(from), static_cast<std::size_t>(buffer_end() - from));
            if (place != text_finder::not_found) {
                found.at = from + place;
                // The text holds no feed, so none stands between a place
                // in the bytes kept from the last block and that block's end.
                const std::uint64_t lower = std::max(began, buffer_start());
                const void* feed = ::memrchr(at(lower), '\n', static_cast<std::size_t>(found.at - lower));
                found.line_start =
                    feed ? lower + static_cast<std::size_t>(static_cast<const char*>(feed) - at(lower)) + 1 : line_start;
                cursor_ = found.at;
                return true;
            }
            from = buffer_end() - size + 1;
        }
        // Where the last line of this block begins, before the block goes.
        const std::uint64_t low = std::max(std::max(began, buffer_start()), feeds_seen_to);
        if (buffer_end() > low) {
            if (const void* feed = ::memrchr(at(low), '\n', static_cast<std::size_t>(buffer_end() - low))) {
                line_start = low + static_cast<std::size_t>(static_cast<const char*>(feed) - at(low)) + 1;
            }
        }
        feeds_seen_to = buffer_end();
        cursor_ = buffer_end();
        // Keeps the line's start if it is within `lookback`, else just `lookback` bytes. With
        // 4,096 and a buffer ending at 1,000,000, a line begun at 999,000 is kept whole, while one
        // begun at 900,000 is kept from 995,904.
        std::uint64_t keep = std::max(line_start, buffer_end() - std::min<std::uint64_t>(lookback, buffer_end()));
        // Never later than `from`, or a text lying across two blocks would be lost.
        keep = std::max(std::min(keep, from), buffer_start());
        if (!fetch(keep)) return false;
    }
}

// The start given back can differ from `from`: later when a stream has let those bytes go, or the
// end of the file when `from` is past it. Callers compare it before trusting their offsets.
std::uint64_t line_stream::hold(std::uint64_t from, std::uint64_t to) {
    if (from < buffer_start()) {
        if (!regular_ || !restart_at(from)) from = buffer_start();
    }
    while (from >= buffer_end()) {
        if (!fetch(buffer_end())) {
            cursor_ = buffer_end();
            return buffer_end();
        }
    }
    // Each fetch keeps everything from `from`, so the held stretch grows until it reaches `to` or
    // no new byte comes. It can end short of `to`.
    while (buffer_end() < to && fetch(from)) {
    }
    cursor_ = from;
    return from;
}

}  // namespace textpeek
