/*
 * Selects text by line number, by a text it holds, or between two texts, and puts it into a sink
 * of limited room. Each view moves the stream forward to its start, puts lines or windows until a
 * limit or the end text stops it, and works out where a next call should go on. What does not fit
 * is taken back by restoring a mark of the sink; the stream's cursor is not restored with it. The
 * work runs inside the stream's guarded call, so results go into objects outside the step. The
 * stream must be open already.
 */
#include "views/line_views.h"

#include <algorithm>
#include <cstring>

#include "views/line_stream.h"
#include "views/text_finder.h"

namespace textpeek {

namespace {

// How much before a place a search keeps from the last block: a whole match
// line (at most longest_match_text bytes) or a window's lead always stays.
constexpr std::size_t search_lookback = 4096;
constexpr std::size_t sample_size = 64 * 1024;

// Samples only the bytes already held from the cursor on, at most sample_size, and does not move
// the cursor. at_end comes first because it takes a block when none is held there.
void choose_rare_bytes(line_stream& stream, text_finder& finder) {
    if (stream.at_end()) return;
    std::string_view ahead = stream.held_from(stream.cursor());
    finder.choose_rare_bytes(ahead.substr(0, std::min(ahead.size(), sample_size)));
}

// A cursor at the start of a line puts lines while they fit whole. Gives
// the lines put; `stopped` is true when one did not fit (it was taken back,
// or is the first and came cut, as `cut` says).
struct fitted {
    std::uint64_t lines = 0;
    bool stopped = false;
    bool cut = false;
    bool end_held = false;  // the last line put holds the end text
};

fitted put_fitting_lines(line_stream& stream, text_sink& sink, std::uint64_t most, bool first_may_be_cut,
                         const text_finder* ends) {
    fitted result;
    while (result.lines < most) {
        // Marked before every line, so that one that does not fit leaves the sink as it was after
        // the last whole line.
        const text_sink::mark before = sink.save();
        bool holds_end = false;
        const auto put = stream.put_line(sink, ends, &holds_end);
        if (put == line_stream::put_line_result::no_line) break;
        if (put == line_stream::put_line_result::whole) {
            ++result.lines;
            if (holds_end) {
                result.end_held = true;
                break;
            }
            continue;
        }
        result.stopped = true;
        if (result.lines == 0 && first_may_be_cut) {
            result.cut = true;
            // The cut line counts as given, so a caller goes on with the line after it instead of
            // getting the same one again.
            result.lines = 1;
            // The rest of a line of a stream may never end (a device of zeros).
            if (stream.regular()) stream.skip_line();
        } else {
            sink.restore(before);
        }
        break;
    }
    return result;
}

}  // namespace

lines_read read_lines(line_stream& stream, text_sink& sink, std::uint64_t start, std::uint64_t count,
                      std::uint64_t max_bytes) {
    lines_read result;
    sink.set_room(max_bytes);
    stream.guarded([&] {
        if (!stream.go_to_line(start)) return;
        const fitted put = put_fitting_lines(stream, sink, count, true, nullptr);
        result.lines = put.lines;
        result.cut = put.cut;
        // A line that was taken back is known to exist; otherwise the stream is asked. With
        // `start` 10 and three whole lines put before one that did not fit, the next is 13.
        if ((put.stopped && !put.cut) || stream.more_may_follow()) result.next = start + put.lines;
    });
    return result;
}

matches_found find_text(line_stream& stream, text_sink& sink, std::string_view text, std::uint64_t start,
                        std::uint64_t max_matches, std::uint64_t max_bytes, std::vector<text_match>& matches) {
    matches_found result;
    matches.clear();
    text_finder finder(text);
    std::uint64_t used = 0;
    stream.guarded([&] {
        if (!stream.go_to_line(start)) return;
        choose_rare_bytes(stream, finder);
        // One round for each matching line: find the text, count its line number, put the whole
        // line or else a window of it, check the budget, then pass the rest of the line.
        while (matches.size() < max_matches) {
            line_stream::hit found;
            if (!stream.find(finder, search_lookback, found)) return;
            text_match match{};
            match.line = stream.feeds_before(found.line_start) + 1;
            // Counted in bytes from 1: a text at offset 120 in a line beginning at 100 is in
            // column 21.
            match.column = found.at - found.line_start + 1;
            match.begin = sink.save();
            // This room is for one match alone; max_bytes is checked further down against the sum
            // in `used`.
            sink.set_room(longest_match_text);
            bool whole = false;
            // One byte more than the limit is held, so that a line of exactly 1,024 bytes is seen
            // with its feed and a longer one is not taken for whole. A stream that no longer holds
            // the line's start gives back another offset and gets a window.
            if (found.at - found.line_start <= longest_match_text &&
                stream.hold(found.line_start, found.line_start + longest_match_text + 1) == found.line_start) {
                std::string_view line = stream.held_from(found.line_start);
                line = line.substr(0, std::min(line.size(), longest_match_text + 1));
                if (const void* feed = std::memchr(line.data(), '\n', line.size())) {
                    line = line.substr(0, static_cast<std::size_t>(static_cast<const char*>(feed) - line.data()));
                }
                whole = sink.put(line.data(), line.size()) == line.size() && sink.end_piece();
                if (!whole) sink.restore(match.begin);
            }
            if (!whole) {
                // A window that begins at a character and holds the whole occurrence.
                std::uint64_t from = std::max(found.line_start, found.at - std::min<std::uint64_t>(found.at, match_lead));
                from = std::min(stream.hold(from, found.at + text.size() + longest_match_text), found.at);
                std::string_view held = stream.held_from(from);
                auto is_continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
                // A UTF-8 character has at most three continuation bytes, so after three steps the
                // window begins at a character if the text is valid.
                for (unsigned skipped = 0; skipped < 3 && from < found.at && is_continuation(held.front()); ++skipped) {
                    ++from;
                    held.remove_prefix(1);
                }
                for (;;) {
                    std::string_view window = held.substr(0, std::min(held.size(), std::size_t{4} * longest_match_text));
                    if (const void* feed = std::memchr(window.data(), '\n', window.size())) {
                        window = window.substr(0, static_cast<std::size_t>(static_cast<const char*>(feed) - window.data()));
                    }
                    const std::size_t taken = sink.put(window.data(), window.size());
                    if (taken == window.size()) sink.end_piece();
                    // Done when the occurrence went in whole: 20 bytes at 5,000 need 276 taken
                    // from 4,744. Otherwise the window is taken back and begins one character
                    // later, until it begins at the occurrence itself and there is no lead left to
                    // give up.
                    if (from + taken >= found.at + text.size() || from == found.at) break;
                    sink.restore(match.begin);
                    ++from;
                    held.remove_prefix(1);
                    while (from < found.at && is_continuation(held.front())) {
                        ++from;
                        held.remove_prefix(1);
                    }
                }
            }
            match.cut = !whole;
            const std::uint64_t size = sink.bytes() - match.begin.bytes;
            // The first match is kept whatever its size, so that a call always moves on. A later
            // one is taken back and its own line is given as the next: with 1,500 used of 2,000, a
            // match of 600 waits.
            if (!matches.empty() && used + size > max_bytes) {
                sink.restore(match.begin);
                result.next = match.line;
                return;
            }
            used += size;
            match.end = sink.save();
            matches.push_back(match);
            // Returns the cursor to the occurrence, wherever the holds above left it. The rest of
            // the line is then passed, so a line gives one match however often it has the text.
            stream.hold(found.at, found.at);
            stream.skip_line();
        }
        // Reached only with max_matches found, which must be at least 1 for back() to have an
        // element.
        if (stream.more_may_follow()) result.next = matches.back().line + 1;
    });
    return result;
}

section_read read_section(line_stream& stream, text_sink& sink, std::string_view start_text,
                          std::optional<std::string_view> end_text, std::uint64_t max_bytes) {
    section_read result;
    sink.set_room(max_bytes);
    text_finder start_finder(start_text);
    text_finder end_finder(end_text.value_or(std::string_view("")));
    stream.guarded([&] {
        // The search begins at the stream's cursor; no line is looked up first.
        choose_rare_bytes(stream, start_finder);
        line_stream::hit found;
        // A stream cannot be read again: it keeps what a long first line needs.
        const std::size_t lookback = stream.regular() ? search_lookback : line_stream::headroom - 4096;
        if (!stream.find(start_finder, lookback, found)) return;
        result.found = true;
        result.first = stream.feeds_before(found.line_start) + 1;
        // Finding left the cursor at the text, so it goes back to the start of the line, or to the
        // earliest byte of it a stream still holds.
        stream.hold(found.line_start, found.line_start + 1);
        // Put by itself without the end text, because only a later line may end the section.
        const fitted first = put_fitting_lines(stream, sink, 1, true, nullptr);
        result.lines = first.lines;
        result.cut = first.cut;
        fitted rest;
        if (!first.cut) {
            if (end_text) {
                choose_rare_bytes(stream, end_finder);
                stream.start_end_search(end_finder);
            }
            // Shares the room the first line left. No cut is allowed here, as there is already a
            // line to give.
            rest = put_fitting_lines(stream, sink, UINT64_MAX, false, end_text ? &end_finder : nullptr);
            result.lines += rest.lines;
        }
        result.last = result.first + result.lines - 1;
        if (!first.cut && !rest.stopped) {
            result.end = result.last;  // the end line was given, or the file ended
            return;
        }
        result.next = result.last + 1;
        if (!end_text) {
            // The count may stop short if the file can't be read on, and `end` must not fall
            // before `last`.
            result.end = std::max(stream.lines_to_end(), result.last);
            return;
        }
        std::uint64_t end_at = 0;
        // The end text is searched a block at a time, so it may have been seen beyond the last
        // line that fit.
        if (!first.cut && stream.end_seen(end_at)) {
            result.end = stream.feeds_before(end_at) + 1;
            return;
        }
        if (first.cut) {
            choose_rare_bytes(stream, end_finder);
        } else {
            // Everything before this place was searched while lines were put, so the search goes
            // on from here, including a text that began in the last bytes.
            stream.hold(stream.end_searched_to(), stream.end_searched_to());
        }
        line_stream::hit ending;
        if (stream.find(end_finder, search_lookback, ending)) {
            result.end = stream.feeds_before(ending.at) + 1;
        } else {
            result.end = std::max(stream.lines_to_end(), result.last);
        }
    });
    return result;
}

}  // namespace textpeek
