// open_path beneath a root, on its own: no namespace around it, so every
// refusal here is the kernel's beneath-resolution and the component check.
// Each case runs in a child, since a root once set stays for the process.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/path_root.h"
#include "support/in_child.h"
#include "support/temp_dir.h"

namespace textpeek {
namespace {

namespace fs = std::filesystem;

using testing::in_child;

// Builds a tree in which the root has readable files on both sides of it, plus links that stay,
// leave by a relative target, or leave or return by an absolute one.
class beneath_root : public ::testing::Test {
protected:
    void SetUp() override {
        base = fs::canonical(dir.path()).string();
        root = base + "/root";
        fs::create_directories(root + "/sub");
        fs::create_directories(base + "/root-evil");
        std::ofstream(base + "/secret") << "secret\n";
        // The sibling's path starts with the same characters as the root's, so a check that
        // compared text without minding the separator would take it for a name beneath.
        std::ofstream(base + "/root-evil/secret") << "secret\n";
        std::ofstream(root + "/a.txt") << "a\n";
        fs::create_symlink("../secret", root + "/up");
        fs::create_symlink(base + "/secret", root + "/absolute");
        // The target lies beneath the root, yet the link is refused like the others:
        // beneath-resolution rejects an absolute link target wherever it points.
        fs::create_symlink(root + "/a.txt", root + "/absolute-inside");
        fs::create_symlink("sub", root + "/sub-link");
        fs::create_symlink("a.txt", root + "/inside");
    }
    testing::temp_dir dir;
    std::string base, root;
};

TEST_F(beneath_root, names_that_leave_fail_as_missing_files_for_every_kind_of_open) {
    int status = in_child([&] {
        // 100 stands apart from the failure counts: the loops below can add at most 57 for opens
        // and 12 for name checks.
        if (!set_path_root(root)) return 100;
        const std::string outside[] = {"../secret",
                                       base + "/secret",
                                       base + "/root-evil/secret",
                                       "../root-evil/secret",
                                       root + "/../secret",
                                       root + "-evil/secret",
                                       "sub/../../secret",
                                       "up",
                                       "absolute",
                                       "absolute-inside",
                                       "/proc/self/root" + base + "/secret",
                                       "/proc/self/cwd/secret",
                                       "/",
                                       "..",
                                       base};
        const int kinds[] = {O_RDONLY | O_NONBLOCK, O_RDONLY | O_DIRECTORY, O_PATH, O_PATH | O_NOFOLLOW};
        int failures = 0;
        for (const std::string& name : outside) {
            for (int flags : kinds) {
                // With these flags the kernel opens the link itself instead of following it, and
                // the link does lie beneath the root, so a success here would be no escape.
                if (flags == (O_PATH | O_NOFOLLOW) && (name == "up" || name.starts_with("absolute"))) continue;
                // Cleared so that ENOENT left over from the previous round can't pass for this
                // open's own answer.
                errno = 0;
                int fd = open_path(name, flags);
                if (fd >= 0 || errno != ENOENT) ++failures;
                if (fd >= 0) ::close(fd);
            }
            // The check goes by the name alone. The link names are left out because nothing in
            // their text climbs or starts at "/"; only following them leads out, which the opens
            // above cover.
            if (!path_leaves_root(name) && name != "up" && !name.starts_with("absolute")) ++failures;
        }
        return failures;
    });
    EXPECT_EQ(status, 0) << "opens that reached outside or failed otherwise than as missing";
}

TEST_F(beneath_root, names_beneath_open_with_the_flags_callers_use) {
    int status = in_child([&] {
        if (!set_path_root(root)) return 100;
        int failures = 0;
        // Compares the kind of what was opened as well as the success, so a name resolved to the
        // wrong thing counts as a failure too.
        auto opens = [&](const std::string& name, int flags, bool want_folder) {
            int fd = open_path(name, flags);
            struct stat about;
            if (fd < 0 || ::fstat(fd, &about) != 0 || S_ISDIR(about.st_mode) != want_folder) ++failures;
            if (fd >= 0) ::close(fd);
        };
        opens("a.txt", O_RDONLY | O_NONBLOCK, false);
        opens(root + "/a.txt", O_RDONLY | O_NONBLOCK, false);
        // Doubled slashes, "." and a ".." that climbs only from sub back to the root must not be
        // mistaken for leaving.
        opens(root + "//./sub/../a.txt", O_RDONLY, false);
        opens("inside", O_RDONLY | O_NONBLOCK, false);
        opens("sub-link", O_RDONLY | O_DIRECTORY, true);
        opens(root, O_RDONLY | O_DIRECTORY, true);
        opens(root + "/", O_PATH, true);
        opens(".", O_PATH, true);
        opens("inside", O_PATH, false);  // links followed
        // A name that doesn't exist and a link that leads out both count as staying, since neither
        // leaves by its own text. This is what tells an absent name from an outside one, as
        // open_path gives ENOENT for both.
        if (path_leaves_root("a.txt") || path_leaves_root("nowhere/x") || path_leaves_root("up")) ++failures;
        // A missing name beneath is missing, not outside.
        if (open_path("nowhere", O_RDONLY) >= 0 || errno != ENOENT) ++failures;
        return failures;
    });
    EXPECT_EQ(status, 0);
}

// Races open_path against a swap of its middle component, which a check of the path made before
// the open could not withstand. The file's first byte tells which folder was reached.
TEST_F(beneath_root, a_folder_swapped_for_a_link_out_in_a_loop_never_leads_out) {
    fs::create_directories(root + "/flip");
    std::ofstream(root + "/flip/data") << "inside\n";
    fs::create_directories(base + "/outside");
    std::ofstream(base + "/outside/data") << "outside\n";
    fs::create_symlink("../outside", root + "/flop");
    int status = in_child([&] {
        if (!set_path_root(root)) return 100;
        std::atomic<bool> stop{false};
        // The exchange is atomic, so "flip" exists at every moment, either as the real folder or
        // as the link to ../outside. The swapper calls the kernel directly with full paths,
        // without going through open_path.
        std::thread swapper([&] {
            while (!stop) {
                ::renameat2(AT_FDCWD, (root + "/flip").c_str(), AT_FDCWD, (root + "/flop").c_str(), RENAME_EXCHANGE);
            }
        });
        int reached_outside = 0, inside = 0;
        for (int i = 0; i < 20000; ++i) {
            int fd = open_path("flip/data", O_RDONLY);
            // Refusals are expected whenever the link stands at "flip", so they are not counted.
            if (fd < 0) continue;
            char got[16] = {};
            if (::read(fd, got, sizeof got - 1) > 0) (got[0] == 'o' ? reached_outside : inside)++;
            ::close(fd);
        }
        // Must come before the join, since the swapper loops until it sees the flag.
        stop = true;
        swapper.join();
        // Reaching outside outranks the other result. Code 2 keeps the test from passing when
        // every open was refused and the race was never tried.
        return reached_outside > 0 ? 1 : inside == 0 ? 2 : 0;
    });
    EXPECT_EQ(status, 0) << "1: an open reached outside; 2: no open went through at all";
}

// A FIFO opened for reading normally blocks until a writer comes, and none ever does here, so a
// waiting open would hang the child instead of giving ENOTDIR.
TEST(path_root, a_root_must_be_a_folder_and_is_opened_without_waiting) {
    testing::temp_dir dir;
    std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(dir.path() / "file") << "x\n";
    int status = in_child([&] {
        int failures = 0;
        if (set_path_root(fifo) || errno != ENOTDIR) ++failures;
        if (set_path_root((dir.path() / "file").string()) || errno != ENOTDIR) ++failures;
        if (set_path_root((dir.path() / "missing").string()) || errno != ENOENT) ++failures;
        // None of the three refused attempts may leave a root behind.
        if (path_root_is_set()) ++failures;
        return failures;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace textpeek
