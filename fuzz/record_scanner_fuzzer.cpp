// Any bytes as a file, with texts and a range from the input: every view on
// the block scanner must answer exactly as the plain record-at-a-time reading,
// and line_contains must agree with it on every record.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/reference_views.h"
#include "support/view_runner.h"
#include "views/file_views.h"
#include "views/line_contains.h"
#include "views/record_stream.h"
#include "views/text_finder.h"

using namespace textpeek;

namespace {

struct harness {
    int file_fd = ::memfd_create("fuzz-file", 0);
    std::string file_name = "/proc/self/fd/" + std::to_string(file_fd);
    testing::view_runner mapped_runner{file_reading::mapped};
    testing::view_runner reading_runner{file_reading::read};
    testing::view_runner switching_runner{file_reading::one_window_then_read};

    void set_file(std::string_view content) {
        ::ftruncate(file_fd, 0);
        ::pwrite(file_fd, content.data(), content.size(), 0);
    }
    // The answer by every way of taking the file, which must agree.
    template <typename View>
    std::string answer(View view) {
        std::string mapped = mapped_runner.run(view);
        if (reading_runner.run(view) != mapped || switching_runner.run(view) != mapped) {
            std::fprintf(stderr, "mapped, read and switching answers differ\n");
            std::abort();
        }
        return mapped;
    }
};

void expect_same(const std::string& got, const std::string& want) {
    if (got != want) {
        std::fprintf(stderr, "scanner wrote %zu bytes, plain reading %zu\n", got.size(), want.size());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    static harness* h = new harness;
    std::size_t text_size = data[0] % 32;
    std::size_t split = data[1];
    auto first = static_cast<std::uint16_t>(data[2] | (data[3] << 8));
    auto last = static_cast<std::uint16_t>(data[4] | (data[5] << 8));
    std::string_view rest(reinterpret_cast<const char*>(data) + 6, size - 6);
    if (text_size > rest.size()) text_size = rest.size();
    std::string_view text = rest.substr(0, text_size);
    std::string_view file = rest.substr(text_size);
    std::string_view start_text = text.substr(0, std::min(split % 16, text.size()));
    std::string_view end_text = (split & 0x80) ? std::string_view("EOF") : text.substr(start_text.size());

    h->set_file(file);
    const std::string& name = h->file_name;
    expect_same(h->answer([&](record_stream& s) { show_range(s, name, first, last); }),
                reference::show_range(file, first, last));
    expect_same(h->answer([&](record_stream& s) { show_range(s, name, 1, 65535); }),
                reference::show_range(file, 1, 65535));
    expect_same(h->answer([&](record_stream& s) { find_first(s, name, text); }), reference::find_first(file, text));
    expect_same(h->answer([&](record_stream& s) { extract_section(s, name, start_text, end_text); }),
                reference::extract_section(file, start_text, end_text));
    for (std::string_view record : reference::split_records(file)) {
        if (line_contains(record, text) != reference::contains(record, text)) std::abort();
    }
    // The block search on its own, over the whole input as one block: it
    // must propose exactly the first place a plain search finds.
    if (!text.empty()) {
        text_finder finder(text);
        finder.choose_rare_bytes(file.substr(0, split * 7));
        std::size_t want = file.find(text);
        std::size_t got = finder.find(file.data(), file.size());
        if ((want == std::string_view::npos ? text_finder::not_found : want) != got) std::abort();
    }
    return 0;
}
