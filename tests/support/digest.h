#pragma once
// Large answers are compared by size and digest, so that a failure prints a
// line, not megabytes.
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

namespace textpeek::testing {

// FNV-1a, 64 bits: not for security, only to tell two byte strings apart.
inline std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// "SIZE bytes, digest HEX": equal for equal strings, short for large ones.
inline std::string size_and_digest(std::string_view bytes) {
    std::ostringstream text;
    text << bytes.size() << " bytes, digest " << std::hex << fnv1a(bytes);
    return text.str();
}

}  // namespace textpeek::testing
