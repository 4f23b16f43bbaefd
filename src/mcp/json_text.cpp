/*
 * Builds a JSON message in one mapped region and turns file bytes into well-formed string text on
 * the way. put copies plain runs, escapes what JSON needs escaped and holds back an unfinished
 * UTF-8 sequence until a later call completes it or end_piece replaces it. raw and copy append
 * without touching the text counters, while put counts each character against the room set for it.
 * Once a character does not fit, full_ stops further text until restore or clear.
 */
#include "mcp/json_text.h"

#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace textpeek {

namespace {

// Touched memory beyond this is given back once a message is done.
constexpr std::size_t kept_touched = 2 * 1024 * 1024;

// U+FFFD in UTF-8: three bytes, the size emit_replacement counts against the room.
constexpr char replacement[] = "\xEF\xBF\xBD";

// The size of the sequence a lead byte begins; 0 for a byte no sequence begins with.
unsigned sequence_size(unsigned char lead) {
    // C0 and C1 are left out because they could only begin overlong forms, and F5 and above would
    // pass U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether `next` may follow the sequence begun so far (Unicode's table of
// well-formed byte sequences: the second byte's range depends on the lead).
bool continues(const unsigned char* begun, unsigned size, unsigned char next) {
    unsigned char low = 0x80, high = 0xBF;
    // Only the second byte has a narrowed range: it shuts out overlong forms (E0, F0), surrogates
    // (ED) and values above U+10FFFF (F4).
    if (size == 1) {
        switch (begun[0]) {
            case 0xE0: low = 0xA0; break;
            case 0xED: high = 0x9F; break;
            case 0xF0: low = 0x90; break;
            case 0xF4: high = 0x8F; break;
            default: break;
        }
    }
    return next >= low && next <= high;
}

}  // namespace

json_text::json_text() {
    void* region = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // Without the region no message can be written, and a constructor has no result to report that
    // with.
    if (region == MAP_FAILED) std::abort();
    data_ = static_cast<char*>(region);
}

json_text::~json_text() { ::munmap(data_, capacity); }

void json_text::clear() {
    if (used_ > high_water_) high_water_ = used_;
    // The mapping itself stays, so data_ remains valid; the pages given back read as zero when
    // next touched. madvise needs a page-aligned start, which kept_touched has to keep to if it is
    // changed.
    if (high_water_ > kept_touched) {
        ::madvise(data_ + kept_touched, high_water_ - kept_touched, MADV_DONTNEED);
        high_water_ = kept_touched;
    }
    used_ = 0;
    bytes_ = replaced_ = 0;
    room_to_ = UINT64_MAX;
    full_ = false;
    pending_size_ = 0;
}

void json_text::append(const char* data, std::size_t size) {
    // Written as a subtraction because used_ never exceeds capacity, while used_ + size could
    // wrap.
    if (size > capacity - used_) std::abort();  // the tools' bounds keep far from this
    std::memcpy(data_ + used_, data, size);
    used_ += size;
}

void json_text::raw(std::string_view json) { append(json.data(), json.size()); }

void json_text::raw(std::uint64_t number) {
    // The largest 64-bit value has 20 digits, so to_chars cannot run out of room.
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    append(digits, static_cast<std::size_t>(end - digits));
}

void json_text::string(std::string_view bytes) {
    append("\"", 1);
    string_content(bytes);
    append("\"", 1);
}

void json_text::string_content(std::string_view bytes) {
    // Text written here goes through put, which counts and bounds, so the counters are set aside
    // and put back afterwards. A sequence that file text left unfinished would be dropped, so
    // end_piece has to come before this call.
    const std::uint64_t kept_bytes = bytes_, kept_replaced = replaced_, kept_room = room_to_;
    const bool kept_full = full_;
    room_to_ = UINT64_MAX;
    full_ = false;
    pending_size_ = 0;
    put(bytes.data(), bytes.size());
    end_piece();
    bytes_ = kept_bytes;
    replaced_ = kept_replaced;
    room_to_ = kept_room;
    full_ = kept_full;
}

void json_text::copy(const json_text& from, const mark& begin, const mark& end) {
    // Bytes go over as already escaped, and this message's own text counters do not move. The end
    // mark must not lie before the begin mark.
    append(from.data_ + begin.written, end.written - begin.written);
}

// room_to_ stays as it is: it is an absolute bound, so going back to a smaller byte count frees
// that much room again. The mark must come from the current message.
void json_text::restore(const mark& to) {
    used_ = to.written;
    bytes_ = to.bytes;
    replaced_ = to.replaced;
    full_ = false;
    pending_size_ = 0;
}

bool json_text::emit_replacement() {
    if (!fits(3)) {
        full_ = true;
        return false;
    }
    append(replacement, 3);
    bytes_ += 3;
    ++replaced_;
    return true;
}

// Returns how many of the given bytes were taken, those held in pending_ included. Less than size
// means that the room ran out.
std::size_t json_text::put(const char* data, std::size_t size) {
    if (full_) return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    std::size_t at = 0;
    unsigned begun_here = 0;  // of the pending sequence, the bytes from this call
    while (at < size) {
        const unsigned char c = bytes[at];
        if (pending_size_ > 0) {
            if (continues(pending_, pending_size_, c)) {
                pending_[pending_size_++] = c;
                ++begun_here;
                ++at;
                if (pending_size_ < pending_needs_) continue;
                // The sequence is measured whole, so it is written entirely or not at all.
                if (!fits(pending_size_)) {
                    full_ = true;
                    break;
                }
                append(reinterpret_cast<const char*>(pending_), pending_size_);
                bytes_ += pending_size_;
                pending_size_ = 0;
                begun_here = 0;
                continue;
            }
            // The sequence broke off: what it had is one replacement, and
            // this byte starts afresh.
            if (!emit_replacement()) break;
            pending_size_ = 0;
            begun_here = 0;
            continue;
        }
        if (c < 0x80) {
            // A run of plain characters goes in one copy.
            std::size_t run = at;
            while (run < size && bytes[run] >= 0x20 && bytes[run] < 0x80 && bytes[run] != '"' && bytes[run] != '\\') ++run;
            if (run > at) {
                // bytes_ never passes room_to_, so this cannot wrap. Plain characters are one byte
                // each, so a run may be cut anywhere.
                const std::uint64_t room = room_to_ - bytes_;
                const std::size_t wanted = run - at;
                const std::size_t count = wanted < room ? wanted : static_cast<std::size_t>(room);
                append(data + at, count);
                bytes_ += count;
                at += count;
                if (count < wanted) {
                    full_ = true;
                    return at;
                }
                continue;
            }
            // Only a quote, a backslash or a control character gets here. It counts as one byte of
            // text, however long its escape is.
            if (!fits(1)) {
                full_ = true;
                break;
            }
            char escaped[6] = {'\\', 0, 0, 0, 0, 0};
            std::size_t length = 2;
            switch (c) {
                case '"': escaped[1] = '"'; break;
                case '\\': escaped[1] = '\\'; break;
                case '\n': escaped[1] = 'n'; break;
                case '\r': escaped[1] = 'r'; break;
                case '\t': escaped[1] = 't'; break;
                case '\b': escaped[1] = 'b'; break;
                case '\f': escaped[1] = 'f'; break;
                default: {
                    constexpr char hex[] = "0123456789abcdef";
                    escaped[1] = 'u';
                    escaped[2] = '0';
                    escaped[3] = '0';
                    escaped[4] = hex[c >> 4];
                    escaped[5] = hex[c & 15];
                    length = 6;
                }
            }
            append(escaped, length);
            ++bytes_;
            ++at;
            continue;
        }
        const unsigned needs = sequence_size(c);
        if (needs == 0) {
            if (!emit_replacement()) break;
            ++at;
            continue;
        }
        pending_[0] = c;
        pending_size_ = 1;
        pending_needs_ = needs;
        begun_here = 1;
        ++at;
    }
    if (full_) {
        // Stopped at the bound: the character that did not fit is not taken,
        // nor the part of it given before.
        full_ = true;
        pending_size_ = 0;
        // With room for 4 bytes, "ab" and a three-byte character stop with at = 5 and begun_here =
        // 3, so 2 is returned. Bytes held from an earlier call are not subtracted, since that call
        // already reported them as taken.
        return at - begun_here;
    }
    return at;
}

// Called where the text really ends, as put cannot know whether more bytes will complete the
// sequence. False means that the text, or its last replacement, did not fit.
bool json_text::end_piece() {
    if (full_) return false;
    if (pending_size_ == 0) return true;
    if (!emit_replacement()) return false;
    pending_size_ = 0;
    return true;
}

}  // namespace textpeek
