// Blocks large enough for the four-way searches, made from the input: its
// bytes repeated over 64 to 320 KiB at any alignment, with a text from the
// input planted at places the input chooses. Every search must give what a
// plain search gives: the first place of the text (with and without a sample
// to choose probes from), the last line feed before it, the first zero byte
// and the last feed before that, and the first place of one byte.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "views/byte_search.h"
#include "views/text_finder.h"
#include "views/zero_and_feed.h"

using namespace textpeek;

namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

std::size_t plain_last_feed(std::string_view block, std::size_t before) {
    std::size_t at = block.substr(0, before).rfind('\n');
    return at == std::string_view::npos ? none : at;
}

void expect(bool same, const char* what) {
    if (!same) {
        std::fprintf(stderr, "%s differs from the plain search\n", what);
        std::abort();
    }
}

void check_text(std::string_view block, std::string_view text, bool sampled) {
    text_finder finder(text);
    if (sampled) finder.choose_rare_bytes(block.substr(0, 65536));
    std::size_t want = block.find(text);
    if (want == std::string_view::npos || !finder.can_match()) want = none;
    if (!finder.can_match()) return;
    expect(finder.find(block.data(), block.size()) == want, "find");
    text_finder::place_and_feed got = finder.find_noting_last_feed(block.data(), block.size());
    expect(got.place == want, "find_noting_last_feed's place");
    expect(got.last_feed == plain_last_feed(block, want == none ? block.size() : want), "find_noting_last_feed's feed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    const std::size_t text_size = 1 + data[0] % 40;
    const std::size_t block_size = 65536 + (static_cast<std::size_t>(data[1] | (data[2] << 8)) % 4) * 65536 +
                                   static_cast<std::size_t>(data[3]) * 7;
    const std::size_t alignment = data[4] % 64;
    const std::size_t planted_at[2] = {static_cast<std::size_t>(data[5]) * block_size / 256,
                                       static_cast<std::size_t>(data[6]) * block_size / 256};
    std::string_view rest(reinterpret_cast<const char*>(data) + 7, size - 7);
    std::string_view text = rest.substr(0, std::min(text_size, rest.size()));
    std::string_view pattern = rest.substr(text.size());
    if (text.empty()) return 0;

    static std::vector<char> storage(64 + 5 * 65536 + 256 * 7 + 64);
    const auto misalignment = reinterpret_cast<std::uintptr_t>(storage.data()) % 64;
    char* const block = storage.data() + (64 - misalignment + alignment) % 64;
    for (std::size_t at = 0; at < block_size; ++at) block[at] = pattern.empty() ? 'x' : pattern[at % pattern.size()];
    for (std::size_t at : planted_at) {
        std::copy(text.begin(), text.end(), block + std::min(at, block_size - text.size()));
    }
    const std::string_view view(block, block_size);

    check_text(view, text, false);
    check_text(view, text, true);

    const std::size_t zero = view.find('\0');
    const std::size_t first_zero = zero == std::string_view::npos ? block_size : zero;
    zero_and_feed found = find_zero_and_last_feed(block, block_size);
    expect(found.first_zero == first_zero, "first zero");
    expect(found.last_feed == plain_last_feed(view, first_zero), "last feed before the zero");

    const std::size_t byte_at = view.find(text[0]);
    const char* got = find_byte(block, block_size, text[0]);
    expect(byte_at == std::string_view::npos ? got == nullptr : got == block + byte_at, "find_byte");
    return 0;
}
