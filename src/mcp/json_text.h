#pragma once
// A JSON message as it is written, with the file's bytes as JSON string
// text: escaped, each maximal ill-formed subsequence of UTF-8 replaced by one
// U+FFFD (as WHATWG's TextDecoder and Python do), never a character split,
// neither at a bound nor where the bytes come in pieces. The file text is
// bounded by its size in UTF-8 after replacement; the JSON around it is not.
//
// The message is built in one region reserved at start and touched only as
// far as it is used: no allocation while a view runs, and a view's scan may
// be abandoned midway (a mapped page gone) without leaving anything to free.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "views/text_sink.h"

namespace textpeek {

class json_text final : public text_sink {
public:
    json_text();
    ~json_text();
    json_text(const json_text&) = delete;
    json_text& operator=(const json_text&) = delete;

    // Starts a new message; gives back memory a large one touched.
    void clear();
    std::string_view json() const { return {data_, used_}; }
    std::uint64_t replaced() const { return replaced_; }

    // JSON written as it is given.
    void raw(std::string_view json);
    void raw(std::uint64_t number);
    // A JSON string (quotes included) of the bytes, replaced as file text
    // is, but not bounded and not counted.
    void string(std::string_view bytes);
    // The same without the quotes, inside a string the caller opened.
    void string_content(std::string_view bytes);
    // What another message holds, from one of its marks to another.
    void copy(const json_text& from, const mark& begin, const mark& end);

    // File text, inside a JSON string the caller opened and closes.
    std::size_t put(const char* data, std::size_t size) override;
    bool end_piece() override;
    bool full() const override { return full_; }
    std::uint64_t bytes() const override { return bytes_; }
    mark save() const override { return {used_, bytes_, replaced_}; }
    void restore(const mark& to) override;
    void set_room(std::uint64_t bytes) override { room_to_ = bytes_ + bytes; }

    // Room for any message the tools give: their bounds keep far below it.
    static constexpr std::size_t capacity = 64u * 1024 * 1024;

private:
    bool emit_replacement();
    void append(const char* data, std::size_t size);
    bool fits(std::size_t text_bytes) const { return bytes_ + text_bytes <= room_to_; }

    char* data_;
    std::size_t used_ = 0;
    std::size_t high_water_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t replaced_ = 0;
    std::uint64_t room_to_ = UINT64_MAX;
    bool full_ = false;
    unsigned char pending_[4] = {};
    unsigned pending_size_ = 0;   // bytes of a sequence begun and not yet complete
    unsigned pending_needs_ = 0;  // the size that sequence will have
};

}  // namespace textpeek
