// The start's decision from what the kernel gives, and the kernel's read-only
// wall itself: a child restricted by the very rules the server uses tries to
// change the file system and to use TCP, and the kernel refuses each try.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/confinement.h"
#include "platform/landlock_rules.h"
#include "support/in_child.h"
#include "support/temp_dir.h"

namespace textpeek {
namespace {

namespace fs = std::filesystem;

// With a root, both Landlock and namespaces are needed and the lack of either refuses the start;
// without one, a kernel that has no Landlock just lowers the level to none.
TEST(confinement_choice, with_a_root_anything_less_than_the_whole_promise_refuses_the_start) {
    struct row {
        bool root;
        int abi;
        bool namespaces;
        confinement_level level;
        const char* refusal_names;  // empty: the start goes on
    };
    // With both missing, the refusal names Landlock. Without a root, namespaces do not count:
    // {false, 3, false} is still read_only.
    const row rows[] = {
        {true, 11, true, confinement_level::read_only_beneath_root, ""},
        {true, 1, true, confinement_level::read_only_beneath_root, ""},
        {true, 0, true, confinement_level::none, "Landlock"},
        {true, 0, false, confinement_level::none, "Landlock"},
        {true, 11, false, confinement_level::none, "namespaces"},
        {false, 11, true, confinement_level::read_only, ""},
        {false, 3, false, confinement_level::read_only, ""},
        {false, 0, false, confinement_level::none, ""},
    };
    for (const row& r : rows) {
        confinement_choice c = choose_confinement(r.root, r.abi, r.namespaces);
        EXPECT_EQ(c.level, r.level) << r.root << " " << r.abi << " " << r.namespaces;
        if (*r.refusal_names == '\0') {
            EXPECT_EQ(c.refusal, "") << r.root << " " << r.abi;
        } else {
            EXPECT_NE(c.refusal.find(r.refusal_names), std::string::npos) << c.refusal;
            // rfind from position 0 can match only at the front, so this tests the prefix; the
            // next check keeps the message to one line.
            EXPECT_EQ(c.refusal.rfind("textpeek: ", 0), 0u) << c.refusal;
            EXPECT_EQ(c.refusal.find('\n'), std::string::npos);
        }
    }
}

using testing::in_child;

// Counts EACCES alone: a call that failed for another reason, such as ENOENT, proves nothing about
// the wall. errno must still be that of the call.
bool refused(int result) { return result < 0 && errno == EACCES; }

// Lays out two sibling folders before the rules apply, as a restricted child could no longer make
// them; where the kernel has no Landlock the tests are skipped.
class read_only_wall : public ::testing::Test {
protected:
    void SetUp() override {
        abi = landlock_abi_version();
        if (abi < 1) GTEST_SKIP() << "this kernel gives no Landlock";
        base = dir.path().string();
        fs::create_directories(base + "/inside/folder");
        fs::create_directories(base + "/outside");
        std::ofstream(base + "/inside/file") << "inside\n";
        std::ofstream(base + "/outside/file") << "outside\n";
    }
    testing::temp_dir dir;
    std::string base;
    int abi = 0;
};

// Every change: each try that the kernel does not refuse sets a bit.
int try_every_change(const std::string& base, int abi, int open_before) {
    int failures = 0;
    const std::string file = base + "/inside/file";
    // The system call is made as the argument, so refused reads errno directly after it.
    auto expect_refused = [&](int bit, int result) {
        if (!refused(result)) failures |= 1 << bit;
    };
    expect_refused(0, ::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    expect_refused(1, ::open((base + "/inside/new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    // Were this let through, the file would be gone and the rename below would fail with ENOENT,
    // which sets its bit as well.
    expect_refused(2, ::unlink(file.c_str()));
    expect_refused(3, ::rename(file.c_str(), (base + "/inside/renamed").c_str()));
    expect_refused(4, ::mkdir((base + "/inside/made").c_str(), 0700));
    expect_refused(5, ::rmdir((base + "/inside/folder").c_str()));
    expect_refused(6, ::symlink("file", (base + "/inside/link").c_str()));
    // Landlock may refuse a link with EXDEV instead of EACCES, so both count as refused.
    if (::link(file.c_str(), (base + "/inside/hard").c_str()) == 0 || (errno != EACCES && errno != EXDEV)) {
        failures |= 1 << 7;
    }
    expect_refused(8, ::mkfifo((base + "/inside/fifo").c_str(), 0600));
    // Landlock rules truncate from ABI 3 and TCP bind and connect from ABI 4; an older kernel
    // would let these through.
    if (abi >= 3) expect_refused(9, ::truncate(file.c_str(), 0));
    if (abi >= 4) {
        int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        any.sin_port = htons(1);
        expect_refused(10, ::bind(tcp, reinterpret_cast<sockaddr*>(&any), sizeof any));
        // With nothing listening on the port, an unruled connect would fail with ECONNREFUSED,
        // which does not pass for a refusal.
        expect_refused(11, ::connect(tcp, reinterpret_cast<sockaddr*>(&any), sizeof any));
        ::close(tcp);
    }
    // What was open before keeps working.
    if (::write(open_before, "kept\n", 5) != 5) failures |= 1 << 12;
    return failures;
}

TEST_F(read_only_wall, refuses_every_change_and_lets_everything_be_read) {
    // Opened before the rules: Landlock checks a file when it is opened, so this descriptor stays
    // writable.
    int log = ::open((base + "/log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    int status = in_child([&] {
        std::string cause;
        // No grants are passed, so changes are ruled but reading is not. The rules cannot be
        // lifted from a process again, hence the child.
        if (!restrict_with_landlock(abi, {}, cause)) return 100;
        int failures = try_every_change(base, abi, log);
        // Reading stays free everywhere, and so does running a program.
        if (::open((base + "/outside/file").c_str(), O_RDONLY | O_CLOEXEC) < 0) failures |= 1 << 13;
        if (::access("/bin/sh", X_OK) != 0) failures |= 1 << 14;
        return failures;
    });
    ::close(log);
    EXPECT_EQ(status, 0) << "a bit for each change the kernel let through";
    // Looked up from the unrestricted parent, on the file system itself, whatever the child
    // reported.
    EXPECT_TRUE(fs::exists(base + "/inside/file"));
    EXPECT_FALSE(fs::exists(base + "/inside/new"));
    std::ifstream kept(base + "/log");
    std::string line;
    std::getline(kept, line);
    EXPECT_EQ(line, "kept");
}

TEST_F(read_only_wall, with_grants_reads_only_beneath_them_and_lists_only_where_granted) {
    int log = ::open((base + "/log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    int status = in_child([&] {
        std::string cause;
        // inside is granted with listing, /usr without it; the folder base that holds inside has
        // no grant.
        if (!restrict_with_landlock(abi, {{base + "/inside", false, true}, {"/usr", true, false}}, cause)) return 100;
        int failures = try_every_change(base, abi, log);
        if (::open((base + "/inside/file").c_str(), O_RDONLY | O_CLOEXEC) < 0) failures |= 1 << 13;
        // A grant reaches what lies beneath its folder, this subfolder too.
        if (::open((base + "/inside/folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) < 0) failures |= 1 << 14;
        if (!refused(::open((base + "/outside/file").c_str(), O_RDONLY | O_CLOEXEC))) failures |= 1 << 15;
        // A grant does not reach upwards: the parent of a granted folder stays closed.
        if (!refused(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))) failures |= 1 << 16;
        // The system's folders may be read and run from, not listed.
        if (::open("/usr/bin/ls", O_RDONLY | O_CLOEXEC) < 0) failures |= 1 << 17;
        if (!refused(::open("/usr/bin", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) failures |= 1 << 18;
        return failures;
    });
    ::close(log);
    EXPECT_EQ(status, 0) << "a bit for each thing the kernel let through or refused wrongly";
}

}  // namespace
}  // namespace textpeek
