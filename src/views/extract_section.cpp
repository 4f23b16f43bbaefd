#include "views/answer_lines.h"
#include "views/file_views.h"
#include "views/record_stream.h"
#include "views/text_finder.h"

namespace textpeek {

void extract_section(record_stream& stream, std::string_view file, std::string_view start_text,
                     std::string_view end_text) {
    const bool to_end = end_text == "EOF";
    if (!stream.open(file)) {
        write_file_not_found(stream.out(), file);
        return;
    }
    text_finder start_finder(start_text);
    start_finder.choose_rare_bytes(stream.sample());
    if (stream.seek_record_containing(start_finder, false)) {
        // The record that opens the section is never tested for the end text.
        stream.write_current_record();
        if (to_end) {
            stream.write_to_end();
        } else {
            text_finder end_finder(end_text);
            end_finder.choose_rare_bytes(stream.sample());
            if (stream.seek_record_containing(end_finder, true)) stream.write_current_record();
        }
    }
    stream.close();
    write_done(stream.out());
}

}  // namespace textpeek
