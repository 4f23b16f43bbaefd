// --root DIR end to end: no spelling of a name, no link, no race shows a byte
// of anything outside DIR, lists it or tells whether it exists; everything
// beneath DIR still works; and a start that cannot keep the promise is
// refused at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/server_process.h"
#include "support/frames.h"
#include "support/temp_dir.h"

namespace textpeek::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the server program against a root folder with marked secrets planted around it and compares
// its output with answers worked out here. The fixture builds the tree and its links afresh for a
// test; serve() feeds a whole session at once and collects the result, while a live server is used
// where the outside has to change between two commands. Two of the escape tests repeat their
// session after the secrets are removed, since only equal answers show that existence does not
// leak. Expected listings come from ls run without confinement in the root.
constexpr std::string_view secret_text = "SECRET-BYTES";

// base/root (the root), and beside it base/secret and base/root-evil/secret,
// the sibling whose name starts with the root's.
class confined : public ::testing::Test {
protected:
    // The base is made canonical before any name is built from it, so absolute names in the tests
    // pass through no link except the ones planted here. The root and its subfolder must exist
    // before the files and links that go into them.
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        // LeakSanitizer's check at exit reads /proc, which the root's
        // namespace does not hold (and Landlock would not let it read).
        if (const char* options = std::getenv("ASAN_OPTIONS")) sanitizer_options = options;
        ::setenv("ASAN_OPTIONS", (sanitizer_options + ":detect_leaks=0").c_str(), 1);
#endif
        base = fs::canonical(dir.path()).string();
        root = base + "/root";
        fs::create_directories(root + "/sub");
        fs::create_directories(base + "/root-evil");
        write(root + "/a.txt", "alpha\nbeta\ngamma\n");
        write(root + "/sub/inner.txt", "inner\n");
        plant_secrets();
        fs::create_symlink("../secret", root + "/up");
        fs::create_symlink(base + "/secret", root + "/absolute");
        fs::create_symlink("../root-evil", root + "/evil-folder");
        // Dangles from the start: nothing here makes base/later. One test creates it while the
        // server runs, and remove_secrets() clears it away.
        fs::create_symlink("../later", root + "/not-yet");
        fs::create_symlink("a.txt", root + "/inside");
        // Steps up, but only from sub back to the root, so it has to resolve to the same file as
        // the link before it.
        fs::create_symlink("sub/../a.txt", root + "/inside-up-and-down");
    }
    void TearDown() override {
#if defined(__SANITIZE_ADDRESS__)
        ::setenv("ASAN_OPTIONS", sanitizer_options.c_str(), 1);
#endif
    }
    // Binary mode and an explicit length put down exactly the bytes given; a file already there is
    // replaced.
    static void write(const std::string& path, std::string_view content) {
        std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    // Both files begin with the same marker, so one search of the output finds a leak from either
    // of them.
    void plant_secrets() const {
        write(base + "/secret", std::string(secret_text) + "\n");
        write(base + "/root-evil/secret", std::string(secret_text) + " evil\n");
    }
    // Leaves the links inside the root in place, now leading nowhere. Removing a path that does
    // not exist is no error, so tests that made no base/later can call this too.
    void remove_secrets() const {
        fs::remove(base + "/secret");
        fs::remove(base + "/later");
        fs::remove_all(base + "/root-evil");
    }
    // The session starts in base unless told otherwise. That is outside the root, so a relative
    // name wrongly taken from the current folder would meet different files.
    run_result serve(std::string_view input, bool framed = false, const std::string& cwd = "") const {
        std::vector<std::string> args{"--root", root};
        if (framed) args.insert(args.begin(), "--framed");
        return run_program(TEXTPEEK_BINARY, args, input, cwd.empty() ? base : cwd);
    }
    // `ls -l` run here, outside any confinement, in the root.
    std::string ls(const std::vector<std::string>& operands) const {
        // The double dash keeps an operand that begins with a dash from being read as an option.
        // With no operands ls lists the root itself.
        std::vector<std::string> all{"-l", "--"};
        all.insert(all.end(), operands.begin(), operands.end());
        return run_program("/bin/ls", all, "", root).out;
    }

    temp_dir dir;
    std::string base, root;
    std::string sanitizer_options;
};

// Every way out: parent steps, absolute names of the outside and of the
// sibling, links out (relative, absolute, to a folder out), /proc's links.
std::vector<std::string> escape_names(const std::string& base) {
    // Some of these defeat a plain comparison of prefixes: base/root-evil/secret begins with the
    // very characters of base/root, and base/root/../secret begins with the root and a slash, yet
    // both lie outside. The name sub/../../secret goes down one level before it climbs two.
    return {"../secret",
            base + "/secret",
            "../root-evil/secret",
            base + "/root-evil/secret",
            base + "/root/../secret",
            base + "/root/../root-evil/secret",
            base + "/root//./../secret",
            "sub/../../secret",
            "./../secret",
            "up",
            base + "/root/up",
            "absolute",
            "evil-folder/secret",
            "not-yet",
            "/proc/self/root" + base + "/secret",
            "/proc/self/cwd/../secret",
            "/proc/self/cwd/secret",
            "/proc/self/fd/3/../secret",
            "/proc/thread-self/root" + base + "/secret"};
}

// Each name in every command and in spellings of the commands.
std::string commands_naming(const std::vector<std::string>& names) {
    // Seven lines for a name, which not_found_answers() relies on: with the 19 names above that
    // makes 133 commands. The searches include one for an empty text, which would match any file
    // that could be opened.
    std::string input;
    for (const std::string& name : names) {
        input += "l " + name + "\n" + "look " + name + "\n" + "s 1 to 3 of " + name + "\n" +
                 "s 1 TO -1 OF " + name + "\n" + "f 'SECRET' in " + name + "\n" + "f '' in " + name + "\n" +
                 "e 'SECRET' to 'EOF' of " + name + "\n";
    }
    return input;
}

std::string not_found_answers(const std::vector<std::string>& names) {
    std::string answers;
    for (const std::string& name : names) {
        // The count must equal the number of commands that commands_naming() writes for a name, or
        // the comparison drifts from the second name on.
        for (int i = 0; i < 7; ++i) answers += "ERROR: FILE " + name + " NOT FOUND\n";
    }
    return answers;
}

// The parameter chooses the framed mode when true and the plain mode when false.
class escape_attempts : public confined, public ::testing::WithParamInterface<bool> {};

TEST_P(escape_attempts, are_answered_as_missing_files_whether_the_outside_exists_or_not) {
    const bool framed = GetParam();
    std::vector<std::string> names = escape_names(base);
    std::string input = commands_naming(names);
    // The raw output is compared in both modes, without parsing frames, because an error line is
    // the same in either.
    run_result present = serve(input, framed);
    EXPECT_EQ(present.out, not_found_answers(names));
    EXPECT_EQ(present.err, "");
    EXPECT_EQ(present.exit_status, 0);
    EXPECT_EQ(present.out.find(secret_text), std::string::npos);
    // Byte for byte what the same names give when nothing outside exists.
    remove_secrets();
    run_result absent = serve(input, framed);
    EXPECT_EQ(absent.out, present.out);
    EXPECT_EQ(absent.err, present.err);
}

TEST_P(escape_attempts, a_link_to_an_outside_path_created_later_stays_shut) {
    // The server must outlive the creation of the target, so a one-shot session will not do. The
    // first request also makes it look the link up while the target is still missing, so an early
    // refusal and a later one are both seen.
    live_server server(base, GetParam() ? std::vector<std::string>{"--framed", "--root", root}
                                        : std::vector<std::string>{"--root", root});
    server.send("l not-yet\n");
    EXPECT_EQ(server.read_until("\n", 10s), "ERROR: FILE not-yet NOT FOUND\n");
    write(base + "/later", std::string(secret_text) + "\n");
    // The link now leads to a real file. The last command reads an inside file: it shows that
    // links as such still work, and its end line is the only one in the reply, which gives the
    // read a place to stop.
    server.send("l not-yet\nf 'S' in not-yet\nl inside\n");
    std::string got = server.read_until("done\n", 10s);
    EXPECT_EQ(frames::parse(got).unframed,
              "ERROR: FILE not-yet NOT FOUND\nERROR: FILE not-yet NOT FOUND\nalpha\nbeta\ngamma\ndone\n");
}

TEST_P(escape_attempts, listings_of_the_outside_show_nothing_of_it) {
    const bool framed = GetParam();
    // The trailing slash in "up/" and "evil-folder/" matters: it makes ls go through the link to
    // its target, whereas "d up" merely lists the link itself and is allowed, as a later test
    // expects.
    const std::vector<std::string> paths{"..",           "/",           "../root-evil", "../*",
                                         "sub/../../*",  "../root-evil/*", base,         base + "/*",
                                         "evil-folder/", "evil-folder/*", "up/",          "/proc/self/root/*",
                                         "../root*",     "/*",          base + "/root-evil"};
    std::string input;
    for (const std::string& p : paths) input += "d " + p + "\n";
    run_result r = serve(input, framed);
    std::string expected;
    for (std::size_t i = 0; i < paths.size(); ++i) expected += "done\n";
    EXPECT_EQ(frames::parse(r.out).unframed, expected);
    EXPECT_EQ(r.out.find("secret"), std::string::npos);
    // Standard error says of each what `ls` says of a missing path.
    std::string said;
    // A pattern is quoted back as it was typed, not expanded, so the message does not tell whether
    // anything outside matched it.
    for (const std::string& p : paths) said += "ls: cannot access '" + p + "': No such file or directory\n";
    EXPECT_EQ(r.err, said);
    remove_secrets();
    EXPECT_EQ(serve(input, framed).err, said);
}

INSTANTIATE_TEST_SUITE_P(modes, escape_attempts, ::testing::Values(false, true),
                         [](const auto& test_info) { return std::string(test_info.param ? "framed" : "plain"); });

TEST_F(confined, what_lies_beneath_the_root_still_answers) {
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
    // Past 4 GiB: offsets and sizes beyond 32 bits, in a sparse file.
    {
        // The file becomes 5368709120 bytes long, above the 4294967296 that 32 bits can count,
        // while only its first record takes up space. The session asks for record 1 alone;
        // printing the whole file would mean gigabytes of zero bytes.
        std::string big = root + "/big.log";
        write(big, "first record\n");
        ASSERT_EQ(::truncate(big.c_str(), (5LL << 30)), 0);
    }
    // The fifo has no writer and so answers with a bare end line. The root and sub come last: they
    // lie within bounds but are folders, so reading them gives the same error as a missing file.
    run_result r = serve("l a.txt\nl " + root + "/sub/inner.txt\nl inside\nl inside-up-and-down\nl " + root +
                         "/./sub//inner.txt\ns 2 to 2 of sub/../a.txt\nl fifo\ns 1 to 1 of big.log\nf 'gam' in a.txt\n"
                         "e 'beta' to 'EOF' of " + root + "/a.txt\nl " + root + "\nl sub\n");
    EXPECT_EQ(r.out, "alpha\nbeta\ngamma\ndone\ninner\ndone\nalpha\nbeta\ngamma\ndone\nalpha\nbeta\ngamma\ndone\n"
                     "inner\ndone\nbeta\ndone\ndone\nfirst record\ndone\ngamma\ndone\nbeta\ngamma\ndone\n"
                     "ERROR: FILE " + root + " NOT FOUND\nERROR: FILE sub NOT FOUND\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, 0);
}

TEST_F(confined, listings_beneath_the_root_are_those_of_ls) {
    run_result r = serve("d\nd sub\nd *.txt\nd " + root + "/sub\nd s?b/*.txt\nd " + root + "/*.txt\nd up\nd ./sub/\n");
    EXPECT_EQ(r.out, ls({}) + "done\n" + ls({"sub"}) + "done\n" + ls({"a.txt"}) + "done\n" + ls({root + "/sub"}) +
                         "done\n" + ls({"sub/inner.txt"}) + "done\n" + ls({root + "/a.txt"}) + "done\n" +
                         ls({"up"}) + "done\n" + ls({"./sub/"}) + "done\n");
    // Guards against an empty match: if ls printed nothing on both sides, the comparison above
    // would still hold.
    EXPECT_NE(r.out.find("inner.txt"), std::string::npos);
    EXPECT_EQ(r.err, "");
}

TEST_F(confined, a_missing_path_beneath_is_answered_by_ls_itself) {
    run_result r = serve("d nowhere\nd *.nomatch\nd sub/nowhere/*\n");
    EXPECT_EQ(r.out, "done\ndone\ndone\n");
    EXPECT_EQ(r.err, "ls: cannot access 'nowhere': No such file or directory\n"
                     "ls: cannot access '*.nomatch': No such file or directory\n"
                     "ls: cannot access 'sub/nowhere/*': No such file or directory\n");
}

// A folder beneath the root is swapped, over and over, with a link to a
// folder outside that holds a file of the same name, while the server opens
// files through it: every open finds the inside file or nothing.
TEST_F(confined, a_folder_swapped_for_a_link_out_never_leads_out) {
    // Three names take part: flip starts as the real folder, flop as a relative link out and flap
    // as an absolute one. The file outside has the same name as the one inside, so a wrong open
    // would succeed and show the marker.
    fs::create_directories(root + "/flip");
    write(root + "/flip/data", "inside\n");
    fs::create_directories(base + "/outside");
    write(base + "/outside/data", std::string(secret_text) + "\n");
    fs::create_symlink("../outside", root + "/flop");
    fs::create_symlink(base + "/outside", root + "/flap");
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        // The deadline ends the thread even if the stop flag is never set, so the join cannot wait
        // forever.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!stop && std::chrono::steady_clock::now() < deadline) {
            // Turn and turn about, this takes flip through all three: the folder, after one swap
            // the absolute link, after two the relative link, after three the folder again. A
            // failed exchange leaves the count alone, so the same pair is tried once more.
            const char* other = swaps % 2 ? "/flop" : "/flap";
            // The exchange is atomic, so flip exists at every moment, as the folder or as a link.
            // Removing and recreating it would leave gaps in which a missing name proves nothing.
            if (::renameat2(AT_FDCWD, (root + "/flip").c_str(), AT_FDCWD, (root + other).c_str(), RENAME_EXCHANGE) == 0) {
                ++swaps;
            }
        }
    });
    std::string input;
    constexpr int rounds = 4000;
    // One command in four is a listing: 1000 listings and 3000 reads.
    for (int i = 0; i < rounds; ++i) input += i % 4 == 3 ? "d flip/*\n" : "l flip/data\n";
    run_result r = serve(input);
    stop = true;
    swapper.join();
    EXPECT_EQ(r.out.find(secret_text), std::string::npos);
    EXPECT_EQ(r.err.find("outside"), std::string::npos);
    // Walks the output answer by answer. The lengths 12, 32 and 5 are those of the texts compared.
    // A bare end line is a listing that found nothing; it has to be tried before the last branch,
    // which takes everything up to the next end line as a listing.
    std::size_t inside = 0, missing = 0, at = 0;
    while (at < r.out.size()) {
        if (r.out.compare(at, 12, "inside\ndone\n") == 0) {
            ++inside, at += 12;
        } else if (r.out.compare(at, 32, "ERROR: FILE flip/data NOT FOUND\n") == 0) {
            ++missing, at += 32;
        } else if (r.out.compare(at, 5, "done\n") == 0) {
            at += 5;
        } else {
            // A listing of the inside folder: its one file, nothing else.
            std::size_t end = r.out.find("done\n", at);
            ASSERT_NE(end, std::string::npos);
            std::string listing = r.out.substr(at, end - at);
            EXPECT_NE(listing.find("flip/data"), std::string::npos) << listing;
            at = end + 5;
        }
    }
    // Bare end lines are not counted, so a read that was answered with an empty file would leave
    // this sum short of 3000.
    EXPECT_EQ(inside + missing, static_cast<std::size_t>(rounds - rounds / 4));
    // Without enough swaps and at least one successful read the race was not really run, and the
    // checks above would pass for nothing.
    EXPECT_GT(swaps.load(), 100);
    EXPECT_GT(inside, 0u);
}

TEST_F(confined, output_already_open_to_a_file_still_takes_answers) {
    std::string out = base + "/answers.txt";
    // The shell opens answers.txt before it starts the server, in base and thus outside the root;
    // the descriptor handed down must stay writable, for the server's own answers and for the
    // listing. The root is given here as a relative path.
    run_result r = run_program("/bin/sh", {"-c", std::string(TEXTPEEK_BINARY) + " --root root >answers.txt"},
                               "l a.txt\nd sub\n", base);
    EXPECT_EQ(r.exit_status, 0);
    std::ifstream file(out, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, "alpha\nbeta\ngamma\ndone\n" + ls({"sub"}) + "done\n");
}

TEST_F(confined, a_start_that_cannot_keep_the_promise_is_refused_at_once) {
    write(base + "/plain-file", "x\n");
    // Opening a fifo for reading normally waits for a writer, and none comes here. The start has
    // to turn it down without such a wait, which the time limit below checks.
    ASSERT_EQ(::mkfifo((base + "/a-fifo").c_str(), 0600), 0);
    struct refusal {
        std::vector<std::string> args;
        std::string line;
    };
    const std::vector<refusal> cases{
        {{"--root", base + "/missing"}, "textpeek: --root '" + base + "/missing': No such file or directory\n"},
        {{"--root", base + "/plain-file"}, "textpeek: --root '" + base + "/plain-file': Not a directory\n"},
        {{"--framed", "--root", base + "/a-fifo"}, "textpeek: --root '" + base + "/a-fifo': Not a directory\n"},
        {{"--root=" + base + "/a-fifo"}, "textpeek: --root '" + base + "/a-fifo': Not a directory\n"},
        {{"--root", ""}, "textpeek: --root '': No such file or directory\n"},
        {{"--root"}, "textpeek: --root needs a folder; see 'textpeek --help'\n"},
        {{"--root", root, "--root", root}, "textpeek: --root given twice; see 'textpeek --help'\n"},
        {{"--framed", "--root", root, "--framed"}, "textpeek: one mode only; see 'textpeek --help'\n"},
        {{"--root", root, "--help"}, "textpeek: --help takes no other argument; see 'textpeek --help'\n"},
    };
    for (const refusal& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        // Input and current folder are chosen so that a server which started regardless would find
        // a.txt and print it, which the check for empty output would catch.
        run_result r = run_program(TEXTPEEK_BINARY, c.args, "l a.txt\n", root);
        EXPECT_EQ(r.out, "") << c.line;
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(r.exit_status, 2) << c.line;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << c.line;
    }
}

TEST_F(confined, the_confinement_flag_says_in_one_line_what_the_kernel_gives) {
    // Takes the level from between the fixed head and the first " (". The first line feed must
    // also be the last character, which rules out a second line as well as a missing feed. Empty
    // output fails on the head, before its size is reduced by one.
    auto one_level_line = [](const std::string& out) {
        const std::string head = "textpeek: confinement: ";
        if (!out.starts_with(head) || out.find(" (") == std::string::npos) return false;
        if (out.find('\n') != out.size() - 1) return false;
        std::string level = out.substr(head.size(), out.find(" (") - head.size());
        return level == "none" || level == "read-only" || level == "read-only beneath a root";
    };
    // The command on standard input must go unanswered: its lines would break the one-line rule.
    // Which of the three levels appears depends on the kernel, so the test accepts each of them.
    for (std::vector<std::string> args : {std::vector<std::string>{"--confinement"},
                                          {"--confinement", "--root", root}, {"--framed", "--confinement"}}) {
        run_result r = run_program(TEXTPEEK_BINARY, args, "l a.txt\n", root);
        EXPECT_TRUE(one_level_line(r.out)) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_status, 0);
    }
}

TEST_F(confined, relative_names_are_taken_from_the_root_not_the_current_folder) {
    // Two files now share the name a.txt, one in the current folder and one in the root; only the
    // text tells which of them was opened.
    write(base + "/a.txt", std::string(secret_text) + "\n");
    run_result r = serve("l a.txt\n", false, base);
    EXPECT_EQ(r.out, "alpha\nbeta\ngamma\ndone\n");
}

}  // namespace
}  // namespace textpeek::testing
