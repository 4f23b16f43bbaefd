/*
 * Searches a file for a text through mapped windows of limited size, moving forward, and after a
 * hit looks backwards for the start of its line. Mapped bytes are read only in small functions run
 * by run_guarded, which take their input and leave their result in a job struct. A failed map or
 * guarded read ends the search with a default result.
 */
#include "views/mapped_search.h"

#include <algorithm>
#include <cstring>

#include "platform/mapped_window.h"
#include "views/text_finder.h"

namespace textpeek {

namespace {

// Resident memory grows by what is mapped at once, so the window is bounded.
constexpr std::size_t window_size = 4 * 1024 * 1024;

// Mappings must begin at a page boundary. The mask relies on the page size being a power of two:
// with 4,096, offset 10,000 gives 8,192.
std::uint64_t page_start(std::uint64_t offset) { return offset & ~static_cast<std::uint64_t>(page_size() - 1); }

struct find_job {
    const char* data;
    std::size_t begin;
    std::size_t end;
    const text_finder* finder;
    std::size_t hit;
};

void find_in_window(void* context) {
    auto& job = *static_cast<find_job*>(context);
    job.hit = job.finder->find(job.data + job.begin, job.end - job.begin);
    // Makes the hit count from the window's first byte instead of from `begin`; not_found has to
    // stay as it is.
    if (job.hit != text_finder::not_found) job.hit += job.begin;
}

struct feed_job {
    const char* data;
    std::size_t size;
    const char* feed;
};

void last_feed_in_window(void* context) {
    auto& job = *static_cast<feed_job*>(context);
    job.feed = static_cast<const char*>(::memrchr(job.data, '\n', job.size));
}

enum class line_start_outcome { found, failed };

// The start of the line holding `place`, looked for backwards from it, but
// not before `from`. Only a hit pays for this, once.
line_start_outcome find_line_start(int fd, std::uint64_t from, std::uint64_t place, std::uint64_t& line_start) {
    std::uint64_t end = place;
    while (end > from) {
        std::uint64_t begin = std::max(from, end > window_size ? end - window_size : 0);
        std::uint64_t window_start = page_start(begin);
        mapped_window window;
        if (!window.map(fd, window_start, static_cast<std::size_t>(end - window_start))) {
            return line_start_outcome::failed;
        }
        feed_job job{window.data() + (begin - window_start), static_cast<std::size_t>(end - begin), nullptr};
        if (!run_guarded(last_feed_in_window, &job)) return line_start_outcome::failed;
        if (job.feed != nullptr) {
            line_start = window_start + static_cast<std::uint64_t>(job.feed - window.data()) + 1;
            return line_start_outcome::found;
        }
        // A feed is a single byte, so these windows need no overlap.
        end = begin;
    }
    // With no feed in between, `from` itself is taken as the line's start.
    line_start = from;
    return line_start_outcome::found;
}

}  // namespace

// `from` must not be past `file_size`, or the unsigned difference below would wrap.
mapped_search_result search_mapped(int fd, std::uint64_t file_size, std::uint64_t from, const text_finder& finder) {
    const std::size_t text_size = finder.text().size();
    std::uint64_t search_from = from;
    while (file_size - search_from >= text_size) {
        std::uint64_t window_start = page_start(search_from);
        auto length = static_cast<std::size_t>(std::min<std::uint64_t>(window_size, file_size - window_start));
        mapped_window window;
        if (!window.map(fd, window_start, length)) return {};
        find_job job{window.data(), static_cast<std::size_t>(search_from - window_start), length, &finder,
                     text_finder::not_found};
        if (!run_guarded(find_in_window, &job)) return {};
        if (job.hit != text_finder::not_found) {
            mapped_search_result result{true, true, window_start + job.hit, from};
            // Unmapped before find_line_start maps its own window, so the two do not add up in
            // memory.
            window.unmap();
            if (find_line_start(fd, from, result.place, result.record_base) == line_start_outcome::failed) return {};
            return result;
        }
        if (window_start + length == file_size) break;
        // The next window starts early enough to hold a text cut by this one's end.
        search_from = window_start + length - (text_size - 1);
    }
    return {true, false, file_size, from};
}

}  // namespace textpeek
