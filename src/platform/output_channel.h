#pragma once
// Standard output as the server writes it: small pieces are gathered in a
// fixed buffer, large runs go straight to write(2), and flush() hands out all
// that is held. Callers flush before anything that may wait (a read, a child).
//
// Every byte goes out as a copy made at the moment of the write, as every
// pipe writer's does: once written, nothing the reader is still to read can
// change, whatever happens to the file it came from.
//
// An answer is content (records, a listing) followed by one end line. In the
// framed mode content goes out in chunks, a header line "#N" and then exactly
// N bytes, so that no content can ever be taken for an end line. Taking the
// headers out gives the unframed output byte for byte. The framing lives here
// alone: writers say only what is content and what ends an answer.
//
// When the reader has gone (a write fails with EPIPE, or the pipe or socket
// reports an error or hang-up) the run ends at once with
// `reader_gone_status`: nobody is left to read what the server would do.
#include <sys/uio.h>

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "platform/block_hook.h"

namespace textpeek {

inline constexpr int reader_gone_status = 3;

class output_channel final : public block_hook {
public:
    explicit output_channel(int fd) : fd_(fd) {}
    output_channel(const output_channel&) = delete;
    output_channel& operator=(const output_channel&) = delete;

    void frame_content() { framed_ = true; }

    // Where content stands: in memory of ours, or in a mapped file, whose
    // pages a file that shrinks can pull away under a write.
    enum class source { own_memory, mapped_file };

    // Whether a long run is best written straight from a mapping of its
    // file. Into a pipe or a socket it is not: the reader's copy out of the
    // pipe dominates, and measured, pages written from a block read into our
    // buffer went through faster than pages written from a mapping, whose
    // faults the writer pays on top. Framed, mapped bytes would have to be
    // copied once more (see put_framed).
    bool writes_from_mappings_well() { return !framed_ && !is_stream(); }

    // Content of an answer.
    void put(const char* data, std::size_t size) { (void)put_unchanged(data, size, source::own_memory); }
    void put(std::string_view text) { put(text.data(), text.size()); }
    // False when the bytes at `data` could no longer be read (a mapping whose
    // file shrank): the run stops there, and everything before that point
    // has gone out or is held.
    bool put_unchanged(const char* data, std::size_t size, source from);
    // The line that ends an answer, given in pieces, its line feed included.
    void put_end_line(std::initializer_list<std::string_view> pieces);

    void flush();

    // Ends the run if the reader has gone; a poll that does not wait, made
    // only where the output is a pipe or a socket.
    void end_run_if_reader_gone();
    // Waits until `input` has something to read (or has ended); a reader
    // that goes away meanwhile ends the run. What is already waiting on
    // `input` (a last `q`) is taken first. It may also return early, when
    // the output reports something that is no hang-up of a reader.
    void wait_for_input(int input);

    // Before long work, what is held goes out, and a reader that has gone
    // ends the run.
    bool before_long_work() override;
    int output_to_watch() const override { return fd_; }

private:
    enum class write_status { written, source_unreadable };
    enum class kind { unknown, stream, other };

    bool put_plain(const char* data, std::size_t size);
    bool put_framed(const char* data, std::size_t size, source from);
    // Gives the open chunk its header in the buffer, so an end line can follow.
    void close_chunk();
    // Writes every byte; a failed write drops what was held, so a full disk
    // changes nothing but what the file gets. A gone reader ends the run.
    write_status write_all(iovec* parts, int count);
    bool is_stream();

    static constexpr std::size_t capacity = 64 * 1024;
    int fd_;
    bool framed_ = false;
    bool chunk_open_ = false;
    std::size_t chunk_start_ = 0;  // where the open chunk's content begins
    kind kind_ = kind::unknown;
    std::size_t used_ = 0;
    char buffer_[capacity];
};

}  // namespace textpeek
