/*
 * Writes a section going forward only: it finds and writes the opening record, then goes on to the
 * closing record or the file's end.
 */
#include "views/file_views.h"
#include "views/text_finder.h"
#include "views/view_frame.h"

namespace textpeek {

void extract_section(record_stream& stream, std::string_view file, std::string_view start_text,
                     std::string_view end_text) {
    // Only this exact text means the file's end; "eof" is searched for like any other text.
    const bool to_end = end_text == "EOF";
    run_file_view(stream, file, [&](record_stream& records) {
        text_finder start_finder(start_text);
        records.choose_rare_bytes(start_finder);
        if (!records.seek_record_containing(start_finder, false)) return;
        // The record that opens the section is never tested for the end text.
        records.write_current_record();
        if (to_end) {
            records.write_to_end();
            return;
        }
        text_finder end_finder(end_text);
        records.choose_rare_bytes(end_finder);
        if (records.seek_record_containing(end_finder, true)) records.write_current_record();
    });
}

}  // namespace textpeek
