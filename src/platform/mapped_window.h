#pragma once
// A read-only view of part of a regular file, mapped into memory and owned by
// this object. Reading a mapped page that the file no longer has (it shrank
// after it was mapped) raises SIGBUS; every read of a mapping therefore runs
// inside run_guarded, which turns that into an ordinary failure.
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace textpeek {

class mapped_window {
public:
    mapped_window() = default;
    mapped_window(const mapped_window&) = delete;
    mapped_window& operator=(const mapped_window&) = delete;
    ~mapped_window() { unmap(); }

    // Maps `length` bytes from `offset`, which must be a multiple of the page
    // size. False when the file cannot be mapped.
    bool map(int fd, std::uint64_t offset, std::size_t length);
    void unmap();

    bool mapped() const { return data_ != nullptr; }
    const char* data() const { return data_; }
    std::uint64_t offset() const { return offset_; }
    std::size_t size() const { return size_; }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t offset_ = 0;
};

// Runs `scan(context)`. False when it touched a page the file no longer has;
// the scan is then abandoned midway, so everything it runs must be plain code
// that owns nothing needing cleanup (no objects with destructors on the way)
// and must leave its state valid between any two memory reads.
bool run_guarded(void (*scan)(void*), void* context);

template <typename Scan>
bool run_guarded(Scan& scan) {
    return run_guarded([](void* context) { (*static_cast<Scan*>(context))(); }, &scan);
}

std::size_t page_size();
inline std::uint64_t page_start(std::uint64_t offset) {
    return offset & ~static_cast<std::uint64_t>(page_size() - 1);
}

}  // namespace textpeek
