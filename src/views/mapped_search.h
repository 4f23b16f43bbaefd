#pragma once
// Finds where a text first stands in the rest of a regular file without
// copying the file: it is mapped in bounded windows and searched there. The
// record rules are not applied here; the caller reads on from the record
// that holds the place and decides.
#include <cstdint>

namespace textpeek {

class text_finder;

struct mapped_search_result {
    bool completed = false;  // false: the file could not be mapped, or shrank; read it instead
    bool found = false;      // false with completed: the text stands nowhere in the rest of the file
    std::uint64_t place = 0;
    // Where the line holding `place` starts, or `from` when that line began
    // before it: a point from which 255-character records are counted.
    std::uint64_t record_base = 0;
};

// `from` must be a record boundary of the file.
mapped_search_result search_mapped(int fd, std::uint64_t file_size, std::uint64_t from, const text_finder& finder);

}  // namespace textpeek
