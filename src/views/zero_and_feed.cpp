#include "views/zero_and_feed.h"

#include <cstring>

namespace textpeek {

// Forward first, so the pass that may come from memory runs the way the
// processor prefetches; the search back for the feed then runs over bytes
// just brought into the cache, and is short unless the line is long. Both
// library searches beat one loop that looks for both bytes at once.
zero_and_feed find_zero_and_last_feed(const char* block, std::size_t size) {
    const void* zero = std::memchr(block, '\0', size);
    std::size_t first_zero = zero == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(zero) - block);
    const void* feed = ::memrchr(block, '\n', first_zero);
    return {first_zero,
            feed == nullptr ? zero_and_feed::none : static_cast<std::size_t>(static_cast<const char*>(feed) - block)};
}

}  // namespace textpeek
