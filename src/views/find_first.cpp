/*
 * Writes the first record that holds the text and looks no further; when none holds it, no record
 * is written.
 */
#include "views/file_views.h"
#include "views/text_finder.h"
#include "views/view_frame.h"

namespace textpeek {

void find_first(record_stream& stream, std::string_view file, std::string_view text) {
    run_file_view(stream, file, [text](record_stream& records) {
        text_finder finder(text);
        records.choose_rare_bytes(finder);
        if (records.seek_record_containing(finder, false)) records.write_current_record();
    });
}

}  // namespace textpeek
