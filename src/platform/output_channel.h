#pragma once
// Standard output as the server writes it: small pieces are gathered in a
// fixed buffer, large runs go straight to write(2) or are spliced from their
// file, and flush() hands out all that is held. Callers flush before anything
// that may wait (a read, a child).
//
// An answer is content (records, a listing) followed by one end line. In the
// framed mode content goes out in chunks, a header line "#N" and then exactly
// N bytes, so that no content can ever be taken for an end line. Taking the
// headers out gives the unframed output byte for byte. The framing lives here
// alone: writers say only what is content and what ends an answer.
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace textpeek {

class output_channel {
public:
    explicit output_channel(int fd) : fd_(fd) {}
    ~output_channel();
    output_channel(const output_channel&) = delete;
    output_channel& operator=(const output_channel&) = delete;

    void frame_content() { framed_ = true; }

    // Content of an answer.
    void put(const char* data, std::size_t size) { (void)put_content(data, size); }
    void put(std::string_view text) { put(text.data(), text.size()); }
    // The line that ends an answer, given in pieces, its line feed included.
    void put_end_line(std::initializer_list<std::string_view> pieces);

    // Runs shorter than this are copied even into a pipe: splicing them costs
    // more than it saves.
    static constexpr std::size_t splice_threshold = 64 * 1024;
    // Content that stands unchanged in a regular file at `file_offset` (pass
    // -1 as `file_fd` for any other source). Into a pipe, a long run is moved
    // from the file with splice(2) and never copied through this process.
    // False when the bytes at `data` could no longer be read (a mapping whose
    // file shrank): the run stops there.
    bool put_from_file(const char* data, std::size_t size, int file_fd, off_t file_offset);

    // Whether a child process may write its output straight to our standard
    // output; when not, its output must come through put().
    bool child_may_write_directly() const { return !framed_; }

    void flush();

private:
    enum class write_status { written, dropped, source_unreadable };

    bool put_content(const char* data, std::size_t size);
    bool put_plain(const char* data, std::size_t size);
    bool put_framed(const char* data, std::size_t size);
    // Gives the open chunk its header in the buffer, so an end line can follow.
    void close_chunk();
    // Writes every byte or gives up on a hard error; what was held is dropped
    // either way, so a closed reader changes nothing but what it sees.
    write_status write_out(const char* first, std::size_t first_size, const char* second,
                           std::size_t second_size);
    write_status write_all(iovec* parts, int count);

    // The held tail of the last spliced run goes out, as a copy, before
    // anything else is put.
    void put_held_tail();
    // How many bytes were moved from the file into standard output; stops
    // early where splicing does not work (the file ended sooner, or this pair
    // cannot splice). A gone reader counts as all moved.
    std::size_t splice_out(int file_fd, off_t file_offset, std::size_t size);
    std::size_t splice_framed(int file_fd, off_t file_offset, std::size_t size);
    bool pass_relay_on(std::size_t& held, off_t end);
    bool send_spliced(int from, std::size_t ahead, std::size_t total, off_t first);
    bool open_own_pipes();
    void close_own_pipes();
    bool goes_to_pipe();

    static constexpr std::size_t capacity = 64 * 1024;
    static constexpr std::size_t longest_tail = 4096;
    enum class pipe_state { unknown, pipe, other };
    int fd_;
    bool framed_ = false;
    bool chunk_open_ = false;
    std::size_t chunk_start_ = 0;  // where the open chunk's content begins
    pipe_state pipe_ = pipe_state::unknown;
    // Our own pipe between a file and standard output: the relay unframed,
    // the frame pipe (where a chunk meets its header) framed.
    int own_read_ = -1;
    int own_write_ = -1;
    std::size_t own_capacity_ = 0;  // the most one splice should move through it
    // The last bytes of a spliced run, after its last middle of a page, wait
    // to go out with the next run of the same file, so that it begins mid
    // page. They are kept as a copy too, for when they cannot go with it.
    int held_fd_ = -1;
    off_t held_from_ = 0;
    std::size_t held_size_ = 0;
    char held_tail_[longest_tail];
    std::size_t used_ = 0;
    char buffer_[capacity];
};

}  // namespace textpeek
