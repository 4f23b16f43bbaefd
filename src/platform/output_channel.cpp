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

output_channel::~output_channel() { close_own_pipes(); }

bool output_channel::put_content(const char* data, std::size_t size) {
    put_held_tail();
    return framed_ ? put_framed(data, size) : put_plain(data, size);
}

void output_channel::put_held_tail() {
    const std::size_t size = held_size_;
    held_size_ = 0;
    if (size > 0) framed_ ? put_framed(held_tail_, size) : put_plain(held_tail_, size);
}

bool output_channel::put_plain(const char* data, std::size_t size) {
    if (size <= capacity - used_) {
        std::memcpy(buffer_ + used_, data, size);
        used_ += size;
        return true;
    }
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
    put_held_tail();
    close_chunk();
    for (std::string_view piece : pieces) put_plain(piece.data(), piece.size());
}

namespace {
// How many of `size` bytes from `file_offset` to take so that they end in the
// middle of a page; all of them when they would end before the first middle.
std::size_t to_last_mid_page(off_t file_offset, std::size_t size) {
    const off_t end = file_offset + static_cast<off_t>(size);
    const std::size_t past_mid_page = (stagger_page - to_mid_page(end)) % stagger_page;
    return past_mid_page < size ? size - past_mid_page : size;
}
}  // namespace

bool output_channel::put_from_file(const char* data, std::size_t size, int file_fd, off_t file_offset) {
    if (size < splice_threshold || file_fd < 0 || !goes_to_pipe()) return put_content(data, size);
    // A tail held from the last run goes with this one when the two meet.
    const bool joins = held_size_ > 0 && held_fd_ == file_fd && held_from_ + static_cast<off_t>(held_size_) == file_offset;
    if (!joins) put_held_tail();
    if (framed_) close_chunk();
    if (used_ > 0) flush();
    const std::size_t joined = joins ? held_size_ : 0;
    const off_t start = file_offset - static_cast<off_t>(joined);
    // The bytes after the run's last middle of a page wait for the next run.
    const std::size_t wanted = to_last_mid_page(start, joined + size);
    const std::size_t moved = framed_ ? splice_framed(file_fd, start, wanted) : splice_out(file_fd, start, wanted);
    held_size_ = 0;
    if (moved < wanted) {
        // What did not move comes from the bytes already read.
        if (moved < joined) {
            put_content(held_tail_ + moved, joined - moved);
            return put_content(data, size);
        }
        return put_content(data + (moved - joined), size - (moved - joined));
    }
    const std::size_t tail = joined + size - wanted;
    std::memcpy(held_tail_, data + size - tail, tail);
    held_fd_ = file_fd;
    held_from_ = file_offset + static_cast<off_t>(size - tail);
    held_size_ = tail;
    return true;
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

bool output_channel::open_own_pipes() {
    if (own_read_ >= 0) return true;
    if (!open_own_pipe(own_read_, own_write_, own_capacity_)) return false;
    // Framed, a chunk and its header should fit the frame pipe together,
    // though part pages may take more of its slots than their bytes fill.
    if (framed_) own_capacity_ -= own_capacity_ / 16;
    return true;
}

void output_channel::close_own_pipes() {
    for (int* end : {&own_read_, &own_write_}) {
        if (*end >= 0) ::close(*end);
        *end = -1;
    }
}

// Unframed, a run goes from the file into the relay first, and from there
// into our standard output. The splice from the file looks its pages up,
// which takes a while; made into a pipe of our own, it leaves standard
// output's lock free for the reader meanwhile.
std::size_t output_channel::splice_out(int file_fd, off_t file_offset, std::size_t size) {
    if (!open_own_pipes()) return 0;
    std::size_t moved = 0;
    std::size_t held = 0;  // spliced into the relay and not yet passed on
    loff_t from = file_offset;
    while (moved < size) {
        if (held == own_capacity_ && !pass_relay_on(held, from)) return size;
        // Filling the relay never waits: what does not fit is cut short, in
        // the middle of a page, as every splice into standard output ends.
        std::size_t asked = std::min(size - moved, own_capacity_ - held);
        if (asked < size - moved) asked = to_last_mid_page(from, asked);
        ssize_t n = ::splice(file_fd, &from, own_write_, nullptr, asked, SPLICE_F_MOVE);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && held > 0) {
            // Full of part pages before its byte count says so.
            if (!pass_relay_on(held, from)) return size;
            continue;
        }
        if (n < 0) pipe_ = pipe_state::other;  // this pair cannot splice: copy from now on
        if (n <= 0) break;                     // or the file shrank: the rest is copied
        held += static_cast<std::size_t>(n);
        moved += static_cast<std::size_t>(n);
    }
    if (held > 0 && !pass_relay_on(held, from)) return size;
    return moved;
}

// Moves all the relay holds (`held` bytes, which end at `end` in the file)
// into standard output. False when the reader is gone; the relay is then
// emptied.
bool output_channel::pass_relay_on(std::size_t& held, off_t end) {
    const std::size_t piece = held;
    held = 0;
    const bool passed = send_spliced(own_read_, 0, piece, end - static_cast<off_t>(piece));
    // What is left in the relay belongs to nobody now.
    if (!passed) close_own_pipes();
    return passed;
}

// Framed, a chunk's header goes into the frame pipe, the chunk follows it
// there straight from the file, and both reach standard output in one splice:
// each splice there may wait on the reader. Should the file give less than
// the header announced, nothing of that chunk has gone out yet: the frame
// pipe is dropped, and the rest is copied from the bytes already read.
std::size_t output_channel::splice_framed(int file_fd, off_t file_offset, std::size_t size) {
    if (!open_own_pipes()) return 0;
    std::size_t moved = 0;
    while (moved < size) {
        const off_t first = file_offset + static_cast<off_t>(moved);
        std::size_t chunk = std::min(size - moved, own_capacity_);
        if (chunk < size - moved) chunk = to_last_mid_page(first, chunk);
        char header[longest_header];
        const std::size_t header_size = chunk_header(chunk, header);
        if (::write(own_write_, header, header_size) != static_cast<ssize_t>(header_size)) {
            close_own_pipes();
            return moved;
        }
        std::size_t in = 0;
        for (loff_t from = first; in < chunk;) {
            ssize_t n = ::splice(file_fd, &from, own_write_, nullptr, chunk - in, SPLICE_F_MOVE);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) pipe_ = pipe_state::other;  // this pair cannot splice
            if (n <= 0) break;
            in += static_cast<std::size_t>(n);
        }
        if (in < chunk) {
            close_own_pipes();  // and with them the chunk and its header
            return moved;
        }
        if (!send_spliced(own_read_, header_size, header_size + chunk, first)) {
            close_own_pipes();
            return size;
        }
        moved += chunk;
    }
    return moved;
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
    put_held_tail();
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
