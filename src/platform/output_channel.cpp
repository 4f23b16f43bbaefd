#include "platform/output_channel.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace textpeek {

namespace {

// The capacity asked of a pipe we write long runs into: the larger it is, the
// fewer times a splice has to wait for the reader.
constexpr int wanted_pipe_capacity = 1024 * 1024;

void raise_pipe_capacity(int fd) {
    int now = ::fcntl(fd, F_GETPIPE_SZ);
    for (int asked = wanted_pipe_capacity; now >= 0 && asked > now; asked /= 2) {
        if (::fcntl(fd, F_SETPIPE_SZ, asked) >= 0) return;
    }
}

constexpr std::size_t longest_header = 24;

std::size_t chunk_header(std::size_t size, char (&header)[longest_header]) {
    header[0] = '#';
    char* end = std::to_chars(header + 1, header + longest_header - 1, size).ptr;
    *end++ = '\n';
    return static_cast<std::size_t>(end - header);
}

bool wait_until_writable(int fd) {
    pollfd ready{fd, POLLOUT, 0};
    return ::poll(&ready, 1, -1) >= 0 || errno == EINTR;
}

// A reader that reads a pipe into a page-aligned buffer (cat, dd and most
// programs do) copies spliced file pages about three times slower when each
// page lands at the same place in a page of its buffer: source and target
// addresses then agree in their low 12 bits, which the processor takes for a
// conflict between the loads and stores of the copy. That happens to every
// read that begins at a page-aligned file offset, and the reads after it keep
// the step while the pipe stays full. A read begins where the last one ended,
// or where the pipe ran empty: at the end of one of our splices. So those are
// made to end in the middle of a page. Only the chunking changes, never a byte.
constexpr std::size_t stagger_page = 4096;
constexpr std::size_t close_to_page_start = 64;

bool lines_up_with_page(off_t file_offset) {
    const auto in_page = static_cast<std::size_t>(file_offset) % stagger_page;
    return in_page < close_to_page_start || in_page > stagger_page - close_to_page_start;
}

// Bytes from `file_offset` to the next middle of a page.
std::size_t to_mid_page(off_t file_offset) {
    const auto in_page = static_cast<std::size_t>(file_offset) % stagger_page;
    const std::size_t mid = stagger_page / 2;
    return in_page < mid ? mid - in_page : stagger_page + mid - in_page;
}

// Bytes waiting in a pipe; 0 when that cannot be told.
std::size_t queued_in(int fd) {
    int queued = 0;
    return ::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

// After a lead went in: if the pipe held nothing before it, the reader ran
// dry at the lead's start, and must now take the lead alone. Waits a moment
// at most for that. Bytes before the lead are read through without a stop.
void let_reader_take_lead(int fd, std::size_t lead) {
    if (queued_in(fd) > lead) return;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    while (queued_in(fd) > 0 && std::chrono::steady_clock::now() < give_up) {
    }
}

}  // namespace

output_channel::~output_channel() { close_relay(); }

bool output_channel::put_content(const char* data, std::size_t size) {
    return framed_ ? put_framed(data, size) : put_plain(data, size);
}

bool output_channel::put_plain(const char* data, std::size_t size) {
    if (size <= capacity - used_) {
        std::memcpy(buffer_ + used_, data, size);
        used_ += size;
        return true;
    }
    // Spliced bytes still in the relay come before what is written now.
    if (relay_held_ > 0) pass_relay_on(false);
    write_status status = write_out(buffer_, used_, data, size);
    used_ = 0;
    return status != write_status::source_unreadable;
}

// Content always passes through the buffer, so a chunk's header is written
// only once its bytes are at hand and the count it gives always holds.
bool output_channel::put_framed(const char* data, std::size_t size) {
    while (size > 0) {
        if (used_ == capacity) flush();
        if (!chunk_open_) {
            chunk_open_ = true;
            chunk_start_ = used_;
        }
        std::size_t piece = std::min(size, capacity - used_);
        std::memcpy(buffer_ + used_, data, piece);
        used_ += piece;
        data += piece;
        size -= piece;
    }
    return true;
}

void output_channel::close_chunk() {
    if (!chunk_open_) return;
    char header[longest_header];
    std::size_t header_size = chunk_header(used_ - chunk_start_, header);
    if (used_ == chunk_start_) {
        chunk_open_ = false;  // nothing was put: no empty chunk
    } else if (header_size > capacity - used_) {
        flush();
    } else {
        std::memmove(buffer_ + chunk_start_ + header_size, buffer_ + chunk_start_, used_ - chunk_start_);
        std::memcpy(buffer_ + chunk_start_, header, header_size);
        used_ += header_size;
        chunk_open_ = false;
    }
}

void output_channel::put_end_line(std::initializer_list<std::string_view> pieces) {
    close_chunk();
    for (std::string_view piece : pieces) put_plain(piece.data(), piece.size());
}

bool output_channel::put_from_file(const char* data, std::size_t size, int file_fd, off_t file_offset) {
    if (size < splice_threshold || file_fd < 0 || !goes_to_pipe()) return put_content(data, size);
    if (framed_) close_chunk();
    // What is held goes before the run; a run spliced before it stays in the
    // relay, to go on with this one.
    if (used_ > 0) flush();
    std::size_t moved = splice_out(file_fd, file_offset, size);
    // Spliced pages show the file as it is when they are read, not as it was:
    // a file cut short meanwhile zeroes the page it now ends in. So the run
    // goes on at once, but for the few bytes after its last middle of a page.
    if (relay_held_ > 0) pass_relay_on(true);
    // What did not move comes from the bytes already read.
    return moved == size || put_content(data + moved, size - moved);
}

bool output_channel::goes_to_pipe() {
    if (pipe_ == pipe_state::unknown) {
        struct stat about;
        pipe_ = ::fstat(fd_, &about) == 0 && S_ISFIFO(about.st_mode) ? pipe_state::pipe : pipe_state::other;
        if (pipe_ == pipe_state::pipe) raise_pipe_capacity(fd_);
    }
    return pipe_ == pipe_state::pipe;
}

namespace {
// A pipe of ours: filling it never waits, emptying it waits as a write to our
// standard output would. Its capacity is raised as far as allowed.
bool open_own_pipe(int& read_end, int& write_end, std::size_t& capacity) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) & ~O_NONBLOCK);
    raise_pipe_capacity(ends[1]);
    int got = ::fcntl(ends[1], F_GETPIPE_SZ);
    if (got <= 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    read_end = ends[0];
    write_end = ends[1];
    capacity = static_cast<std::size_t>(got);
    return true;
}
}  // namespace

bool output_channel::open_relay() {
    if (relay_read_ >= 0) return true;
    if (!open_own_pipe(relay_read_, relay_write_, relay_capacity_)) return false;
    std::size_t frame_capacity = 0;
    if (framed_ && !open_own_pipe(frame_read_, frame_write_, frame_capacity)) {
        close_relay();
        return false;
    }
    // Framed, a chunk and its header should fit the frame pipe together,
    // though part pages may take more of its slots than their bytes fill.
    if (framed_) {
        relay_capacity_ = std::min(relay_capacity_, frame_capacity);
        relay_capacity_ -= relay_capacity_ / 16;
    }
    return true;
}

void output_channel::close_relay() {
    for (int* end : {&relay_read_, &relay_write_, &frame_read_, &frame_write_}) {
        if (*end >= 0) ::close(*end);
        *end = -1;
    }
    relay_held_ = 0;
}

// A run goes from the file into a pipe of our own first, and from there into
// our standard output (put_from_file passes it on at once, all but a short
// tail). What the relay holds is known before it goes out, so a chunk header
// gives the count that really moved, and a file that ends sooner than it did
// when its bytes were read is noticed before anything is announced.
std::size_t output_channel::splice_out(int file_fd, off_t file_offset, std::size_t size) {
    if (!open_relay()) return 0;
    // The relay holds one stretch of the file, so that its pages' offsets are
    // known when it is passed on.
    if (relay_held_ > 0 && file_offset != relay_from_ + static_cast<off_t>(relay_held_) && !pass_relay_on(false)) {
        return size;
    }
    std::size_t moved = 0;
    loff_t from = file_offset;
    while (moved < size) {
        if (relay_held_ == relay_capacity_ && !pass_relay_on(true)) return size;
        if (relay_held_ == 0) relay_from_ = from;
        // Filling the relay never waits: what does not fit is cut short.
        ssize_t n = ::splice(file_fd, &from, relay_write_, nullptr, std::min(size - moved, relay_capacity_ - relay_held_),
                             SPLICE_F_MOVE);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && relay_held_ > 0) {
            // Full of part pages before its byte count says so.
            if (!pass_relay_on(true)) return size;
            continue;
        }
        if (n < 0) pipe_ = pipe_state::other;  // this pair cannot splice: copy from now on
        if (n <= 0) return moved;              // or the file shrank: copy the rest
        relay_held_ += static_cast<std::size_t>(n);
        moved += static_cast<std::size_t>(n);
    }
    return moved;
}

// Moves what the relay holds into standard output, framed as one chunk. The
// reader may empty the pipe before the next chunk comes and then begins a
// read at it; so when the relay is only making room, its last bytes after the
// middle of a page stay for the next chunk, which then starts mid-page.
// False when the reader is gone; the relay is then emptied.
bool output_channel::pass_relay_on(bool keep_tail) {
    std::size_t piece = relay_held_;
    if (keep_tail) {
        const off_t end = relay_from_ + static_cast<off_t>(relay_held_);
        const std::size_t past_mid_page = (stagger_page - to_mid_page(end)) % stagger_page;
        if (past_mid_page < piece) piece -= past_mid_page;
    }
    const off_t first = relay_from_;
    relay_held_ -= piece;
    relay_from_ += static_cast<off_t>(piece);
    const bool passed = framed_ ? pass_framed(piece, first) : send_spliced(relay_read_, 0, piece, first);
    // What is left in the relay belongs to nobody now.
    if (!passed) close_relay();
    return passed;
}

// The header and the chunk meet in a second pipe of ours, so that they reach
// standard output in one splice: each splice there may wait on the reader.
bool output_channel::pass_framed(std::size_t piece, off_t first) {
    char header[longest_header];
    std::size_t in_frame = chunk_header(piece, header);
    std::size_t ahead = in_frame;  // header bytes before the content in the frame pipe
    if (::write(frame_write_, header, in_frame) != static_cast<ssize_t>(in_frame)) return false;
    for (std::size_t left = piece;;) {
        ssize_t n = left == 0 ? 0 : ::splice(relay_read_, nullptr, frame_write_, nullptr, left, SPLICE_F_MOVE);
        if (n < 0 && errno == EINTR) continue;
        // Nothing moved into an empty frame pipe: our own pipes failed.
        if (left > 0 && n <= 0 && (n == 0 || errno != EAGAIN || in_frame == 0)) return false;
        if (n > 0) {
            left -= static_cast<std::size_t>(n);
            in_frame += static_cast<std::size_t>(n);
        }
        // Full before all of the chunk went in (part pages take whole slots): what is in goes on first.
        if (!send_spliced(frame_read_, ahead, in_frame, first)) return false;
        first += static_cast<off_t>(in_frame - ahead);
        in_frame = ahead = 0;
        if (left == 0) return true;
    }
}

// Splices `total` bytes from our pipe `from` into standard output: `ahead`
// bytes of a header, then content that stands at `first` in the file. A
// chunk whose first byte would land at the start of a read lined up with its
// page begins with a short lead, alone.
bool output_channel::send_spliced(int from, std::size_t ahead, std::size_t total, off_t first) {
    const bool lead = total > ahead && lines_up_with_page(first - static_cast<off_t>(ahead));
    std::size_t asked = lead ? std::min(total, ahead + to_mid_page(first)) : total;
    for (std::size_t sent = 0; sent < total;) {
        ssize_t out = ::splice(from, nullptr, fd_, nullptr, asked, SPLICE_F_MOVE);
        if (out > 0) {
            // A full pipe takes only whole pages; a reader that empties it
            // before the next splice would read on from a page start. The
            // next splice is short, to end mid-page.
            const bool cut_at_page = static_cast<std::size_t>(out) < asked && sent + static_cast<std::size_t>(out) > ahead;
            if (lead && sent == 0) let_reader_take_lead(fd_, static_cast<std::size_t>(out));
            sent += static_cast<std::size_t>(out);
            const off_t next = first + static_cast<off_t>(sent - std::min(sent, ahead));
            asked = cut_at_page ? std::min(total - sent, to_mid_page(next)) : total - sent;
        } else if (out < 0 && errno == EINTR) {
        } else if (out < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_writable(fd_)) {
        } else {
            return false;
        }
    }
    return true;
}

void output_channel::flush() {
    if (relay_held_ > 0) pass_relay_on(false);
    if (used_ == 0) return;
    if (chunk_open_ && used_ > chunk_start_) {
        char header[longest_header];
        std::size_t header_size = chunk_header(used_ - chunk_start_, header);
        iovec parts[3] = {{buffer_, chunk_start_}, {header, header_size},
                          {buffer_ + chunk_start_, used_ - chunk_start_}};
        write_all(parts, 3);
    } else {
        write_out(buffer_, used_, nullptr, 0);
    }
    used_ = 0;
    chunk_open_ = false;
}

output_channel::write_status output_channel::write_out(const char* first, std::size_t first_size,
                                                       const char* second, std::size_t second_size) {
    iovec parts[2] = {{const_cast<char*>(first), first_size}, {const_cast<char*>(second), second_size}};
    return write_all(parts, 2);
}

output_channel::write_status output_channel::write_all(iovec* parts, int count) {
    int index = 0;
    while (index < count && parts[index].iov_len == 0) ++index;
    while (index < count) {
        ssize_t written = ::writev(fd_, parts + index, count - index);
        if (written < 0) {
            if (errno == EINTR) continue;
            // Somebody made our standard output non-blocking: wait until it
            // can take more instead of losing the answer.
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_writable(fd_)) continue;
            // A page of a mapped file that is gone: the source failed, not the reader.
            return errno == EFAULT ? write_status::source_unreadable : write_status::dropped;
        }
        auto done = static_cast<std::size_t>(written);
        while (index < count && done >= parts[index].iov_len) {
            done -= parts[index].iov_len;
            ++index;
        }
        if (index < count) {
            parts[index].iov_base = static_cast<char*>(parts[index].iov_base) + done;
            parts[index].iov_len -= done;
        }
        while (index < count && parts[index].iov_len == 0) ++index;
    }
    return write_status::written;
}

}  // namespace textpeek
