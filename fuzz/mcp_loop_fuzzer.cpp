// Any bytes as standard input to the MCP loop, against a few fixture files:
// no crash, every line of output one JSON-RPC answer, and never more answers
// than lines that came in.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "mcp/mcp_session.h"
#include "platform/output_channel.h"
#include "views/line_index.h"
#include "views/line_stream.h"

#include "fixture_file.h"

using namespace textpeek;

namespace {

// mkdtemp fills in the X's in place, so this must be a writable array; afterwards it holds the
// real path for chdir and rmdir.
char fixture_folder[] = "/tmp/textpeek-mcp-fuzz-XXXXXX";

// Names are relative to the fixture folder, the working directory since start-up. d/e has to go
// before d, because rmdir takes only an empty directory.
void remove_fixtures() {
    for (const char* name : {"a", "b", "c", "f", "d/e"}) ::unlink(name);
    ::rmdir("d");
    ::chdir("/");
    ::rmdir(fixture_folder);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (::mkdtemp(fixture_folder) == nullptr || ::chdir(fixture_folder) != 0) std::abort();
    // \xE2\x82 opens a three-byte UTF-8 character that the A (\x41) cuts short.
    write_fixture("a", "one\ntwo \xE2\x82\x41 three\nfour\n");
    // A 300-byte line, bytes that are never valid UTF-8 beside a valid four-byte character, an
    // empty line, and a last line without a feed.
    write_fixture("b", std::string(300, 'x') + "\n\xFF\xC0 needle \xF0\x9F\x98\x80\n\nlast");
    write_fixture("c", "");
    ::mkdir("d", 0755);
    write_fixture("d/e", "e\n");
    ::mkfifo("f", 0644);  // no writer: it reads as empty
    std::atexit(remove_fixtures);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int in = ::memfd_create("fuzz-input", 0);
    const int out_fd = ::memfd_create("fuzz-output", 0);
    if (::write(in, data, size) != static_cast<ssize_t>(size)) std::abort();
    ::lseek(in, 0, SEEK_SET);
    {
        auto out = std::make_unique<output_channel>(out_fd);
        // Kept from one input to the next, while the stream and session are made anew.
        static line_index index;
        line_stream lines(index);
        mcp_session session(in, *out, lines);
        session.run();
    }
    std::string written(static_cast<std::size_t>(::lseek(out_fd, 0, SEEK_END)), '\0');
    if (::pread(out_fd, written.data(), written.size(), 0) != static_cast<ssize_t>(written.size())) std::abort();
    ::close(in);
    ::close(out_fd);

    std::size_t lines_in = 0;
    for (std::size_t i = 0; i < size; ++i) lines_in += data[i] == '\n';
    // A last line without a feed counts too: "a\nb" gives 2, "a\n" gives 1.
    if (size > 0 && data[size - 1] != '\n') ++lines_in;
    std::size_t answers = 0;
    std::size_t at = 0;
    while (at < written.size()) {
        const std::size_t feed = written.find('\n', at);
        if (feed == std::string::npos) std::abort();  // every answer ends with its line feed
        // With exceptions off, bad JSON comes back as a discarded value, which the next check
        // catches.
        const auto answer = nlohmann::json::parse(written.begin() + static_cast<long>(at),
                                                  written.begin() + static_cast<long>(feed), nullptr, false);
        if (answer.is_discarded() || !answer.is_object() || answer["jsonrpc"] != "2.0") std::abort();
        // Equal means both or neither is present; JSON-RPC wants exactly one.
        if (!answer.contains("id") || (answer.contains("result") == answer.contains("error"))) std::abort();
        ++answers;
        at = feed + 1;
    }
    // Fewer is fine, as notifications get no answer.
    if (answers > lines_in) std::abort();
    return 0;
}
