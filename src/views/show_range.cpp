#include "views/answer_lines.h"
#include "views/file_views.h"
#include "views/record_stream.h"

namespace textpeek {

namespace {
constexpr std::uint16_t to_the_end = 65535;
}

void show_range(record_stream& stream, std::string_view file, std::uint16_t first, std::uint16_t last) {
    if (!stream.open(file)) {
        write_file_not_found(stream.out(), file);
        return;
    }
    // There is no record 0: a range from 0 starts at the first record.
    std::uint64_t from = first == 0 ? 1 : first;
    if (last == to_the_end) {
        stream.skip_records(from - 1);
        stream.write_to_end();
    } else if (from <= last) {
        stream.skip_records(from - 1);
        stream.write_records(last - from + 1);
    }
    stream.close();
    write_done(stream.out());
}

}  // namespace textpeek
