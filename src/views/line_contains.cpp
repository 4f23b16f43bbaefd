/*
 * Cuts the record at its first zero byte before searching, so a record of "ab", a zero and "cd"
 * does not hold "cd".
 */
#include "views/line_contains.h"

#include <cstring>

namespace textpeek {

bool line_contains(std::string_view record, std::string_view text) {
    if (const void* zero = std::memchr(record.data(), '\0', record.size())) {
        record = record.substr(0, static_cast<std::size_t>(static_cast<const char*>(zero) - record.data()));
    }
    if (text.empty()) return true;
    return ::memmem(record.data(), record.size(), text.data(), text.size()) != nullptr;
}

}  // namespace textpeek
