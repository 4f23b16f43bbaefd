// Any bytes as standard input to the whole loop, against a few fixture files,
// once unframed and once framed: the framed output must parse, and with its
// chunk headers taken out it must be the unframed output byte for byte. The
// listing's runner is a stub, so nothing is ever started.
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "command_loop/command_loop.h"
#include "platform/console_input.h"
#include "platform/output_channel.h"
#include "support/frames.h"
#include "views/record_stream.h"

#include "fixture_file.h"

using namespace textpeek;

namespace {

char fixture_folder[] = "/tmp/textpeek-fuzz-XXXXXX";

void remove_fixtures() {
    for (const char* name : {"a", "b", "c"}) ::unlink(name);
    ::rmdir("d");
    ::chdir("/");
    ::rmdir(fixture_folder);
}

// One server run's output side, kept for the whole fuzzing run.
struct server_output {
    int fd = ::memfd_create("fuzz-output", 0);
    output_channel out{fd};
    record_stream files{out};

    std::string run(const std::string& input) {
        ::ftruncate(fd, 0);
        ::lseek(fd, 0, SEEK_SET);
        int in_fd = ::memfd_create("fuzz-input", 0);
        if (::write(in_fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) std::abort();
        ::lseek(in_fd, 0, SEEK_SET);
        auto in = std::make_unique<console_input>(in_fd, out);
        run_command_loop(*in, out, files);
        ::close(in_fd);
        std::string written(static_cast<std::size_t>(::lseek(fd, 0, SEEK_CUR)), '\0');
        if (::pread(fd, written.data(), written.size(), 0) != static_cast<ssize_t>(written.size())) std::abort();
        return written;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (::mkdtemp(fixture_folder) == nullptr || ::chdir(fixture_folder) != 0) std::abort();
    std::atexit(remove_fixtures);
    write_fixture("a", "one\ntwo error\nthree\n");
    write_fixture("b", std::string(600, 'x') + "\nEOF\n" + std::string("z\0y\n", 4));
    write_fixture("c", "no final feed");
    ::mkdir("d", 0755);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static server_output* plain = new server_output;
    static server_output* framed = [] {
        auto* output = new server_output;
        output->out.frame_content();
        return output;
    }();
    // Names stay inside the fixture folder: a name like /dev/zero or
    // /dev/stdin would make the server read forever, as it should.
    std::string input(reinterpret_cast<const char*>(data), size);
    for (char& c : input) {
        if (c == '/') c = '_';
    }
    std::string unframed = plain->run(input);
    frames::parsed parsed = frames::parse(framed->run(input));
    if (!parsed.ok || !parsed.partial.empty() || parsed.unframed != unframed) {
        std::fprintf(stderr, "framed output: %s; %zu bytes unframed, %zu plain\n", parsed.problem.c_str(),
                     parsed.unframed.size(), unframed.size());
        std::abort();
    }
    return 0;
}
