// The protocol loop in-process: ids, errors, arguments of the wrong shape,
// and cancellation between blocks of a search over a stream that gives
// nothing, with a ping answered meanwhile.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "mcp/mcp_session.h"
#include "platform/output_channel.h"
#include "support/temp_dir.h"
#include "views/line_index.h"
#include "views/line_stream.h"

namespace textpeek {
namespace {

using nlohmann::json;
using testing::temp_dir;

// Holds each answer twice under the same index: the raw text, for comparisons down to the byte,
// and the parsed message, for comparisons by field.
struct session_output {
    std::vector<std::string> lines;
    std::vector<json> messages;
};

// Feeds the whole input from a memory file, so the session meets the end of input right after the
// last line. Anything a test needs while the session reads, such as a FIFO held open, must be set
// up before this call.
session_output run_session(const std::string& input) {
    const int in = ::memfd_create("mcp-input", MFD_CLOEXEC);
    const int out_fd = ::memfd_create("mcp-output", MFD_CLOEXEC);
    // The write leaves the file offset at the end of the input; unless it is set back to 0, the
    // session would read an end of file at once and answer nothing.
    EXPECT_EQ(::write(in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::lseek(in, 0, SEEK_SET);
    {
        // Locals are destroyed in reverse order, so the session goes first, while the channel and
        // the line stream it was given still exist. The block ends before the output is measured,
        // so whatever the destructors write is counted too.
        auto out = std::make_unique<output_channel>(out_fd);
        line_index index;
        line_stream lines(index);
        mcp_session session(in, *out, lines);
        session.run();
    }
    session_output result;
    // Seeking to the end gives the size of the output. The read that follows names its own offset,
    // 0, so it does not matter that the descriptor now stands at the end.
    std::string written(static_cast<std::size_t>(::lseek(out_fd, 0, SEEK_END)), '\0');
    EXPECT_EQ(::pread(out_fd, written.data(), written.size(), 0), static_cast<ssize_t>(written.size()));
    ::close(in);
    ::close(out_fd);
    std::size_t at = 0;
    while (at < written.size()) {
        std::size_t feed = written.find('\n', at);
        EXPECT_NE(feed, std::string::npos) << "every message ends with a line feed";
        // Without this break, npos + 1 would wrap round to 0 and the loop would split the same
        // output again without end.
        if (feed == std::string::npos) break;
        result.lines.push_back(written.substr(at, feed - at));
        // Parsing throws on a line that is not JSON, so stray text among the answers fails the
        // test that called.
        result.messages.push_back(json::parse(result.lines.back()));
        at = feed + 1;
    }
    return result;
}

std::string call(const json& id, const std::string& tool, const json& arguments) {
    // dump() escapes a line feed inside a string, so a message stays on one line even when an
    // argument holds one, as the text "a\nb" does further down.
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                {"params", {{"name", tool}, {"arguments", arguments}}}}.dump() + "\n";
}

std::string request(const json& id, const std::string& method) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}}.dump() + "\n";
}

TEST(mcp_session, echoes_every_id_exactly) {
    // 18446744073709551615 is the largest unsigned 64-bit value; an id carried through a double
    // would come back rounded to 18446744073709551616.
    const std::string ids[] = {"7", "0", "-3", "18446744073709551615", R"("abc")", R"("\u00e9 x")"};
    std::string input;
    for (const std::string& id : ids) input += R"({"jsonrpc":"2.0","method":"ping","id":)" + id + "}\n";
    session_output out = run_session(input);
    ASSERT_EQ(out.lines.size(), std::size(ids));
    for (std::size_t i = 0; i < std::size(ids); ++i) {
        EXPECT_EQ(out.lines[i], R"({"jsonrpc":"2.0","id":)" + json::parse(ids[i]).dump() + R"(,"result":{}})");
    }
}

TEST(mcp_session, answers_each_fault_with_its_error_and_reads_on) {
    struct row {
        std::string line;
        // Null where no id could be taken from the line, and also for the id of 2000 characters,
        // which is refused and not sent back although its method is valid.
        json id;
        int code;
    };
    const row rows[] = {
        {"this is no JSON", nullptr, -32700},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/list")", nullptr, -32700},  // cut short
        {"[1,2]", nullptr, -32600},
        {R"({"jsonrpc":"2.0","id":2})", 2, -32600},
        {R"({"jsonrpc":"1.0","id":3,"method":"ping"})", 3, -32600},
        {R"({"jsonrpc":"2.0","id":4,"method":7})", 4, -32600},
        {R"({"jsonrpc":"2.0","id":5,"method":"resources/list"})", 5, -32601},
        {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"write_file"}})", 6, -32602},
        {R"({"jsonrpc":"2.0","id":")" + std::string(2000, 'x') + R"(","method":"ping"})", nullptr, -32600},
    };
    for (const row& r : rows) {
        // Notifications, and answers to requests the server never made, get no answer.
        const std::string quiet = R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
                                  R"({"jsonrpc":"2.0","method":"notifications/whatever"})" "\n"
                                  R"({"jsonrpc":"2.0","id":"s1","result":{}})" "\n";
        session_output out = run_session(r.line + "\n" + quiet + request(99, "ping"));
        // Five lines go in and two answers come out: the error and the ping. A reply to any of the
        // three quiet lines would raise the count, and a session that stopped at the fault would
        // lower it.
        ASSERT_EQ(out.messages.size(), 2u) << r.line;
        EXPECT_EQ(out.messages[0]["id"], r.id) << r.line;
        EXPECT_EQ(out.messages[0]["error"]["code"], r.code) << r.line;
        EXPECT_EQ(out.messages[1]["id"], 99);
    }
}

TEST(mcp_session, initialize_answers_the_revision_asked_for_when_it_is_known_else_the_newest) {
    auto initialize = [](const std::string& revision) {
        json message{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                     {"params", {{"protocolVersion", revision}, {"capabilities", json::object()},
                                 {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}};
        // The lambda returns by value, so the result is copied out before the temporary
        // session_output is destroyed. at(0) throws if the session gave no answer, where [0] would
        // read past the end.
        return run_session(message.dump() + "\n").messages.at(0)["result"];
    };
    EXPECT_EQ(initialize("2025-06-18")["protocolVersion"], "2025-06-18");
    json newest = initialize("1999-01-01");
    // This date has to move whenever the server learns a newer revision, since an unknown one such
    // as 1999-01-01 is answered with the newest.
    EXPECT_EQ(newest["protocolVersion"], "2025-11-25");
    // The whole object is compared, so announcing any further capability fails here.
    EXPECT_EQ(newest["capabilities"], json({{"tools", json::object()}}));
    EXPECT_EQ(newest["serverInfo"]["name"], "textpeek");
}

TEST(mcp_session, lists_five_read_only_tools_with_both_schemas) {
    json tools = run_session(request(1, "tools/list")).messages.at(0)["result"]["tools"];
    ASSERT_EQ(tools.size(), 5u);
    for (const json& tool : tools) {
        EXPECT_EQ(tool["inputSchema"]["type"], "object") << tool["name"];
        EXPECT_EQ(tool["outputSchema"]["type"], "object") << tool["name"];
        EXPECT_EQ(tool["annotations"], json({{"readOnlyHint", true}, {"openWorldHint", false}}));
        EXPECT_FALSE(tool["description"].get<std::string>().empty());
    }
}

TEST(mcp_session, arguments_of_the_wrong_shape_are_error_results_that_say_what_is_wrong) {
    temp_dir dir;
    const std::string file = dir.write("a.txt", "one\ntwo\n");
    const std::string folder = dir.path().string();
    struct row {
        std::string tool;
        json arguments;
        std::string sentence;
    };
    // A known tool given bad arguments answers with a result marked isError, unlike the unknown
    // tool above, which gets a protocol error. Several rows sit just outside a limit: a start of
    // 0, and texts of 0 and 513 bytes against 1 to 512. The path of 100000 characters comes back
    // cut to its first 4096 and three dots.
    const row rows[] = {
        {"read_lines", json::object(), "path is missing"},
        {"read_lines", {{"path", 5}}, "path must be a string"},
        {"read_lines", {{"path", file}, {"start", "5"}}, "start must be a whole number"},
        {"read_lines", {{"path", file}, {"start", 0}}, "start must be 1 or more"},
        {"read_lines", {{"path", file}, {"start", 1.5}}, "start must be a whole number"},
        {"read_lines", {{"path", file}, {"count", -1}}, "count must be 1 or more"},
        {"read_lines", {{"path", folder + "/nothing"}}, "no such file: " + folder + "/nothing"},
        {"read_lines", {{"path", folder}}, folder + " is a folder"},
        {"find_text", {{"path", file}}, "text is missing"},
        {"find_text", {{"path", file}, {"text", ""}}, "text must be 1 to 512 bytes long"},
        {"find_text", {{"path", file}, {"text", std::string(513, 'x')}}, "text must be 1 to 512 bytes long"},
        {"find_text", {{"path", file}, {"text", "a\nb"}}, "text must not hold a line feed"},
        {"find_text", {{"path", file}, {"text", "o"}, {"max_matches", 0}}, "max_matches must be 1 or more"},
        {"read_section", {{"path", file}, {"start_text", "o"}, {"end_text", 3}}, "end_text must be a string"},
        {"list_directory", {{"path", file}}, file + " is not a folder"},
        {"list_directory", {{"path", folder + "/nothing"}}, "no such file: " + folder + "/nothing"},
        {"file_info", {{"path", folder + "/nothing"}}, "no such file: " + folder + "/nothing"},
        {"read_lines", {{"path", std::string(100000, 'n')}}, "name too long: " + std::string(4096, 'n') + "..."},
    };
    std::string input;
    // One session takes every row, with the row number as id, so the checks below also show that a
    // refused call does not disturb the next and that answers keep the order of the requests.
    for (std::size_t i = 0; i < std::size(rows); ++i) input += call(i, rows[i].tool, rows[i].arguments);
    input += R"({"jsonrpc":"2.0","id":"last","method":"tools/call","params":{"name":"read_lines","arguments":[1]}})" "\n";
    session_output out = run_session(input);
    // Must be an ASSERT: with too few answers the loop below would index past the end of the
    // messages.
    ASSERT_EQ(out.messages.size(), std::size(rows) + 1);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const json& result = out.messages[i]["result"];
        EXPECT_EQ(out.messages[i]["id"], i);
        EXPECT_EQ(result["isError"], true) << rows[i].sentence;
        EXPECT_EQ(result["content"][0]["text"], rows[i].sentence);
        EXPECT_FALSE(result.contains("structuredContent"));
    }
    EXPECT_EQ(out.messages.back()["result"]["content"][0]["text"], "arguments must be an object");
}

TEST(mcp_session, max_bytes_is_held_between_its_bounds_and_the_result_says_the_value_used) {
    temp_dir dir;
    const std::string file = dir.write("a.txt", "one\n");
    // A value out of range is moved to the nearest bound, not refused as a start of 0 is: -5
    // becomes 64 and 1e9 becomes 1048576. 1e9 is a double and is sent as 1000000000.0, so a whole
    // number written with a fraction part must be accepted. Null here means the argument is left
    // out, which gives 65536.
    const std::pair<json, int> rows[] = {{-5, 64}, {0, 64}, {100, 100}, {1e9, 1048576}, {nullptr, 65536}};
    std::string input;
    for (const auto& [given, _] : rows) {
        json arguments{{"path", file}};
        if (!given.is_null()) arguments["max_bytes"] = given;
        input += call(1, "read_lines", arguments);
    }
    session_output out = run_session(input);
    ASSERT_EQ(out.messages.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(out.messages[i]["result"]["structuredContent"]["max_bytes"], rows[i].second);
    }
}

// A FIFO with a writer that sends nothing: a search over it waits for good.
class silent_fifo {
public:
    silent_fifo() : path_((dir_.path() / "fifo").string()) {
        ::mkfifo(path_.c_str(), 0600);
        // Opened for reading and writing, because on Linux that does not wait for another end,
        // while opening only for writing would block here until a reader came. As long as this
        // descriptor is open, a reader of the FIFO gets no end of file.
        writer_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~silent_fifo() { ::close(writer_); }
    // A copy would close the same descriptor a second time.
    silent_fifo(const silent_fifo&) = delete;
    silent_fifo& operator=(const silent_fifo&) = delete;
    const std::string& path() const { return path_; }

private:
    // Must stay declared before path_, which is built from it in the constructor.
    temp_dir dir_;
    std::string path_;
    int writer_;
};

// Carries no id of its own, being a notification. The requestId must have the same JSON type as
// the id it names: "search" as a string, 2 as a number.
std::string cancel(const json& id) {
    return json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"},
                {"params", {{"requestId", id}, {"reason", "test"}}}}.dump() + "\n";
}

TEST(mcp_session, a_cancelled_search_over_a_stream_stops_and_gets_no_answer_while_a_ping_is_answered) {
    silent_fifo fifo;
    // The search takes hold first and tools/list queues behind it. The ping "p" is answered at
    // once, the first cancel removes the queued request 2, the second ends the search, and ping 3
    // follows. Six lines give two answers.
    session_output out = run_session(call("search", "find_text", {{"path", fifo.path()}, {"text", "x"}}) +
                                     request(2, "tools/list") + request("p", "ping") + cancel(2) +
                                     cancel("search") + request(3, "ping"));
    ASSERT_EQ(out.messages.size(), 2u);
    EXPECT_EQ(out.messages[0]["id"], "p");  // answered while the search waited
    EXPECT_EQ(out.messages[1]["id"], 3);    // kept for after it; tools/list was cancelled while it waited
}

TEST(mcp_session, at_the_end_of_input_a_request_still_reading_a_stream_is_dropped) {
    silent_fifo fifo;
    temp_dir dir;
    const std::string file = dir.write("a.txt", "one\n");
    // Nothing cancels request 2, and the FIFO never ends, so the test finishes only if run() gives
    // the search up once the input is over. Request 1 was complete by then and keeps its answer.
    session_output out = run_session(call(1, "read_lines", {{"path", file}}) +
                                     call(2, "find_text", {{"path", fifo.path()}, {"text", "x"}}));
    ASSERT_EQ(out.messages.size(), 1u);
    EXPECT_EQ(out.messages[0]["id"], 1);
}

}  // namespace
}  // namespace textpeek
