#include "platform/mapped_window.h"

#include <csetjmp>
#include <csignal>
#include <sys/mman.h>
#include <unistd.h>

namespace textpeek {

bool mapped_window::map(int fd, std::uint64_t offset, std::size_t length) {
    unmap();
    void* at = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(offset));
    if (at == MAP_FAILED) return false;
    data_ = static_cast<const char*>(at);
    size_ = length;
    offset_ = offset;
    return true;
}

void mapped_window::unmap() {
    if (data_ != nullptr) {
        ::munmap(const_cast<char*>(data_), size_);
        data_ = nullptr;
        size_ = 0;
        offset_ = 0;
    }
}

std::size_t page_size() {
    static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

namespace {

sigjmp_buf* guarded_scan = nullptr;

void on_bus_error(int signal_number) {
    if (guarded_scan != nullptr) siglongjmp(*guarded_scan, 1);
    // Not ours: die of it as the process would have.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// SA_NODEFER leaves SIGBUS unblocked while the handler runs, so the jump out
// of it needs no saved signal mask, and arming the guard costs no syscall.
void install_bus_error_handler() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = on_bus_error;
        action.sa_flags = SA_NODEFER;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, nullptr) == 0;
    }();
    (void)installed;
}

}  // namespace

bool run_guarded(void (*scan)(void*), void* context) {
    install_bus_error_handler();
    sigjmp_buf* outer = guarded_scan;
    sigjmp_buf landing;
    if (sigsetjmp(landing, 0) != 0) {
        guarded_scan = outer;
        return false;
    }
    guarded_scan = &landing;
    scan(context);
    guarded_scan = outer;
    return true;
}

}  // namespace textpeek
