#pragma once
// A read-only view of part of a regular file, mapped into memory and owned by
// this object. Reading a mapped page that the file no longer has (it shrank
// after it was mapped) raises SIGBUS; scans over the view therefore run
// through run_guarded, which turns that into an ordinary failure.
#include <cstddef>
#include <cstdint>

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

    const char* data() const { return data_; }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

// Runs `scan(context)`. False when it touched a page the file no longer has;
// the scan is then abandoned midway, so it must hold nothing that needs
// cleaning up (plain searches over memory, no objects with destructors).
bool run_guarded(void (*scan)(void*), void* context);

std::size_t page_size();

}  // namespace textpeek
