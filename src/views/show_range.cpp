#include "views/file_views.h"
#include "views/view_frame.h"

namespace textpeek {

namespace {
constexpr std::uint16_t to_the_end = 65535;
}

void show_range(record_stream& stream, std::string_view file, std::uint16_t first, std::uint16_t last) {
    run_file_view(stream, file, [first, last](record_stream& records) {
        // There is no record 0: a range from 0 starts at the first record.
        std::uint64_t from = first == 0 ? 1 : first;
        if (last == to_the_end) {
            records.skip_records(from - 1);
            records.write_to_end();
        } else if (from <= last) {
            records.skip_records(from - 1);
            records.write_records(last - from + 1);
        }
    });
}

}  // namespace textpeek
