#include "views/answer_lines.h"
#include "views/file_views.h"
#include "views/record_stream.h"
#include "views/text_finder.h"

namespace textpeek {

void find_first(record_stream& stream, std::string_view file, std::string_view text) {
    if (!stream.open(file)) {
        write_file_not_found(stream.out(), file);
        return;
    }
    text_finder finder(text);
    finder.choose_rare_bytes(stream.sample());
    if (stream.seek_record_containing(finder, false)) stream.write_current_record();
    stream.close();
    write_done(stream.out());
}

}  // namespace textpeek
