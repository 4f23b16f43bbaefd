// The directory listing end to end: `ls -l` through the shell, the path as
// one argument that only a wildcard can widen.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/server_process.h"
#include "support/temp_dir.h"

namespace textpeek::testing {
namespace {

// Sends listing commands to a server started in a small folder and compares the answers with ls
// run directly on operands expanded by hand. An answer is what ls prints followed by an end line,
// and complaints from ls go to standard error. Harmful paths are judged twice, by the output and
// by what is left in the folder.
class directory_listing : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("a.txt", "a\n");
        dir.write("b.txt", "bb\n");
        dir.write("notes.md", "n\n");
        std::filesystem::create_directory(dir.path() / "sub");
        dir.write("sub/inner.txt", "i\n");
    }
    std::string ls(const std::vector<std::string>& args) {
        std::vector<std::string> all{"-l", "--"};
        all.insert(all.end(), args.begin(), args.end());
        return run_program("/bin/ls", all, "", dir.path().string()).out;
    }
    run_result session(std::string_view input) { return run_server(input, dir.path().string()); }

    temp_dir dir;
};

TEST_F(directory_listing, lists_paths_patterns_and_the_current_folder) {
    // A path of spaces alone counts as no path and lists the current folder, as "dir" does.
    run_result r = session("d sub\nd *.txt\ndir\nd   \nd " + dir.path().string() + "/sub\nd s?b/*.txt\n");
    EXPECT_EQ(r.out, ls({"sub"}) + "done\n" + ls({"a.txt", "b.txt"}) + "done\n" + ls({}) + "done\n" + ls({}) +
                         "done\n" + ls({"sub"}) + "done\n" + ls({"sub/inner.txt"}) + "done\n");
    EXPECT_EQ(r.exit_status, 0);
}

TEST_F(directory_listing, a_missing_path_gets_ls_s_message_and_done) {
    run_result r = session("d nowhere\nd *.nomatch\n");
    EXPECT_EQ(r.out, "done\ndone\n");
    EXPECT_NE(r.err.find("nowhere"), std::string::npos);  // ls says so on standard error
}

TEST_F(directory_listing, shell_syntax_in_a_path_runs_nothing) {
    // The ${IFS} stands where a blank would be, so a shell that evaluated the path would get a
    // complete touch command and leave a file behind.
    const std::string paths[] = {
        ";touch${IFS}m1",        "a;touch${IFS}m2",   "|touch${IFS}m3",      "&touch${IFS}m4",
        "&&touch${IFS}m5",       "$(touch${IFS}m6)",  "`touch${IFS}m7`",     ">m8",
        "2>m9",                  "<a.txt",            "'$(touch${IFS}m10)'", "\"`touch${IFS}m11`\"",
        "\\;touch${IFS}m12",     "-la",               "--version",           "${IFS}-R",
        "*;touch${IFS}m13",      "a.txt||touch${IFS}m14"};
    std::string input;
    for (const std::string& p : paths) input += "d " + p + "\n";
    run_result r = session(input);
    // Bare end lines mean that no path was listed either, not even "<a.txt" or "-la", whose parts
    // would name something if split or read as options.
    std::string expected;
    for (std::size_t i = 0; i < std::size(paths); ++i) expected += "done\n";
    EXPECT_EQ(r.out, expected);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "a.txt" || name == "b.txt" || name == "notes.md" || name == "sub")
            << "a path made " << name;
    }
}

TEST_F(directory_listing, a_path_with_a_zero_byte_runs_nothing) {
    // The length of 14 is needed because the literal holds a zero byte, at which the string would
    // otherwise end after "d sub". The first command must list nothing, though the text before the
    // zero names a real folder.
    run_result r = session(std::string("d sub\0x\nd sub\n", 14));
    EXPECT_EQ(r.out, "done\n" + ls({"sub"}) + "done\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace textpeek::testing
