// Any bytes as standard input to the whole loop, against a few fixture files.
// The listing's runner is a stub, so nothing is ever started.
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "command_loop/command_loop.h"
#include "platform/console_input.h"
#include "platform/output_channel.h"
#include "views/record_stream.h"

using namespace textpeek;

namespace {

void write_fixture(const char* name, std::string_view content) {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) std::abort();
    if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) std::abort();
    ::close(fd);
}

char fixture_folder[] = "/tmp/textpeek-fuzz-XXXXXX";

void remove_fixtures() {
    for (const char* name : {"a", "b", "c"}) ::unlink(name);
    ::rmdir("d");
    ::chdir("/");
    ::rmdir(fixture_folder);
}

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
    static int out_fd = ::open("/dev/null", O_WRONLY);
    static output_channel* out = new output_channel(out_fd);
    static record_stream* files = new record_stream(*out);
    // Names stay inside the fixture folder: a name like /dev/zero or
    // /dev/stdin would make the server read forever, as it should.
    std::string input(reinterpret_cast<const char*>(data), size);
    for (char& c : input) {
        if (c == '/') c = '_';
    }
    int in_fd = ::memfd_create("fuzz-input", 0);
    if (::write(in_fd, input.data(), size) != static_cast<ssize_t>(size)) std::abort();
    ::lseek(in_fd, 0, SEEK_SET);
    auto in = std::make_unique<console_input>(in_fd, *out);
    run_command_loop(*in, *out, *files);
    ::close(in_fd);
    return 0;
}
