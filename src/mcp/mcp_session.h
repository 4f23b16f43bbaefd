#pragma once
// The Model Context Protocol over standard input and output: one JSON-RPC
// 2.0 message per line each way, and nothing else on standard output.
//
// Requests are answered in the order they come. While one does long work
// (block after block of a large file, or waiting on a stream), standard
// input is looked at between blocks without waiting: a ping is answered at
// once, a cancellation stops the request it names (which then gets no
// answer) or drops it if it is still waiting, and every other message is
// kept for later. At the end of the input every request received and not
// cancelled is answered, but one still reading a stream is dropped: no more
// can come that could stop it.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/json_text.h"
#include "platform/block_hook.h"
#include "views/line_views.h"

namespace textpeek {

class output_channel;
class line_stream;

class mcp_session final : public block_hook {
public:
    mcp_session(int input, output_channel& out, line_stream& lines);
    mcp_session(const mcp_session&) = delete;
    mcp_session& operator=(const mcp_session&) = delete;

    // Answers messages until the end of the input, then writes out what is held.
    void run();

    bool before_long_work() override;
    int output_to_watch() const override;
    int input_to_watch() const override { return input_ended_ ? -1 : input_; }

    // A line longer than this is not read as a message.
    static constexpr std::size_t longest_message = 16 * 1024 * 1024;

private:
    struct kept_message {
        std::string line;
        nlohmann::json id;  // of a request; null for anything else
    };

    // Waits for standard input and reads what it has. False at its end.
    bool read_input();
    // Reads what standard input has, which a poll said it has.
    bool read_ready_input();
    // The next complete line, from the kept messages first. False when none
    // is at hand.
    bool next_line(std::string& line);
    void handle(std::string_view line);
    void handle_request(const nlohmann::json& id, const std::string& method, const nlohmann::json& params);
    void handle_cancel(const nlohmann::json& params);
    void call_tool(const nlohmann::json& id, const nlohmann::json& params);

    void begin_result(const nlohmann::json& id);
    void end_message();
    void send_error(const nlohmann::json& id, int code, std::string_view message);

    int input_;
    output_channel& out_;
    line_stream& lines_;
    std::string buffer_;       // what standard input gave that is not yet taken
    std::size_t taken_to_ = 0;  // the start of what is not yet taken
    bool discarding_ = false;  // within a line too long to be a message
    bool input_ended_ = false;
    std::deque<kept_message> kept_;
    bool working_ = false;
    nlohmann::json running_id_;
    bool cancelled_ = false;
    json_text reply_;
    json_text scratch_;
    std::vector<text_match> matches_;
    std::string tool_list_;
};

}  // namespace textpeek
