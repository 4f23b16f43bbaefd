#pragma once
// Looks for a search text in a large block at once. It only proposes places;
// whether a place lies inside one record is for the record stream to decide.
#include <cstddef>
#include <cstring>
#include <string_view>

namespace textpeek {

class text_finder {
public:
    static constexpr std::size_t not_found = static_cast<std::size_t>(-1);

    explicit text_finder(std::string_view text)
        : text_(text), can_match_(std::memchr(text.data(), '\0', text.size()) == nullptr) {}

    std::string_view text() const { return text_; }
    bool empty() const { return text_.empty(); }
    // A record is searched only up to its first zero byte, so a text that
    // holds one is never found.
    bool can_match() const { return can_match_; }

    std::size_t find(const char* block, std::size_t size) const {
        const void* hit = ::memmem(block, size, text_.data(), text_.size());
        return hit == nullptr ? not_found : static_cast<std::size_t>(static_cast<const char*>(hit) - block);
    }

private:
    std::string_view text_;
    bool can_match_;
};

}  // namespace textpeek
