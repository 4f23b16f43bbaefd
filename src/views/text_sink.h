#pragma once
// Where the line views put the bytes of a file that become text: the front
// end turns them into its own form (a JSON string), replacing what is not
// UTF-8, and bounds the text by its size after that. The views say only
// which bytes, and where a piece of text (a line, a match) ends.
#include <cstddef>
#include <cstdint>

namespace textpeek {

class text_sink {
public:
    // A place to come back to, taken between pieces.
    struct mark {
        std::size_t written;
        std::uint64_t bytes;
        std::uint64_t replaced;
    };

    // Takes the bytes as far as they fit the bound; a character is never
    // split. Fewer than `size` are taken only when the next character would
    // pass the bound, and then full() is true.
    virtual std::size_t put(const char* data, std::size_t size) = 0;
    // The piece ends here: a sequence it ends with that was begun but not
    // completed counts as one replaced character. False (and full()) when
    // that does not fit.
    virtual bool end_piece() = 0;
    virtual bool full() const = 0;
    // The bytes of text so far, after replacement.
    virtual std::uint64_t bytes() const = 0;
    virtual mark save() const = 0;
    // Everything put since the mark is taken back; the sink is no longer full.
    virtual void restore(const mark& to) = 0;
    // The most text the sink takes, counted from now.
    virtual void set_room(std::uint64_t bytes) = 0;

protected:
    text_sink() = default;
    ~text_sink() = default;
    text_sink(const text_sink&) = default;
    text_sink& operator=(const text_sink&) = default;
};

}  // namespace textpeek
