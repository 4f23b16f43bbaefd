/*
 * Serves JSON-RPC messages, one per line, from an input descriptor to an output channel. run takes
 * lines through next_line and handles them one at a time; a result is built in reply_ between
 * begin_result and end_message, while errors go out directly. During a tool call the line stream
 * calls back into before_long_work, which reads new input, answers pings, notes cancellations and
 * puts other lines into kept_. next_line hands those out before newer input, so requests are still
 * handled in the order they came.
 */
#include "mcp/mcp_session.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "mcp/tool_table.h"
#include "platform/output_channel.h"
#include "views/line_stream.h"

#ifndef TEXTPEEK_VERSION
#define TEXTPEEK_VERSION "unknown"
#endif

namespace textpeek {

namespace {

using nlohmann::json;

// The codes JSON-RPC 2.0 defines. An unknown tool is answered with invalid_params, as the method
// itself exists.
constexpr int parse_error = -32700;
constexpr int invalid_request = -32600;
constexpr int method_not_found = -32601;
constexpr int invalid_params = -32602;

// The revisions the official SDKs speak, newest first.
constexpr std::array<std::string_view, 5> known_revisions{"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05",
                                                          "2024-10-07"};

constexpr std::size_t read_size = 64 * 1024;

// An id is echoed as it came; one longer than any client makes is refused,
// so that no answer grows past its bounds.
constexpr std::size_t longest_id = 1024;

// Null and fractions are refused. The callers then answer with a null id, since an id they cannot
// accept is not echoed.
bool is_valid_id(const json& id) {
    if (id.is_string()) return id.get_ref<const std::string&>().size() <= longest_id;
    return id.is_number_integer() || id.is_number_unsigned();
}

// The schemas are kept as text in the table and parsed here, so a malformed one throws while the
// session is constructed and not at a client's request.
std::string tool_list_json() {
    json tools = json::array();
    for (const tool_row& row : tool_rows()) {
        tools.push_back({{"name", row.name},
                         {"description", row.description},
                         {"inputSchema", json::parse(row.input_schema)},
                         {"outputSchema", json::parse(row.output_schema)},
                         {"annotations", {{"readOnlyHint", true}, {"openWorldHint", false}}}});
    }
    return json{{"tools", tools}}.dump();
}

// The message on a line, or a discarded value when it is no JSON.
json parse_line(std::string_view line) { return json::parse(line.begin(), line.end(), nullptr, false); }

}  // namespace

mcp_session::mcp_session(int input, output_channel& out, line_stream& lines)
    : input_(input), out_(out), lines_(lines), tool_list_(tool_list_json()) {
    // Hands out the session's own address, so the session must stay in place for as long as lines_
    // may call the hook.
    lines_.set_block_hook(this);
}

int mcp_session::output_to_watch() const { return out_.output_to_watch(); }

bool mcp_session::read_input() {
    if (input_ended_) return false;
    // The buffer is emptied only when all of it has been taken; otherwise the start of a line is
    // still in it and the next read is added behind.
    if (taken_to_ > 0 && taken_to_ == buffer_.size()) {
        buffer_.clear();
        taken_to_ = 0;
    }
    // Waiting for the next message, a reader that goes away still ends the run.
    out_.wait_for_input(input_);
    return read_ready_input();
}

// True means that input may still come, not that bytes arrived. End of file and lasting errors
// both set input_ended_, after which what is already buffered can still be used.
bool mcp_session::read_ready_input() {
    const std::size_t had = buffer_.size();
    buffer_.resize(had + read_size);
    ssize_t got;
    do {
        got = ::read(input_, buffer_.data() + had, read_size);
    } while (got < 0 && errno == EINTR);
    buffer_.resize(had + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got > 0) return true;
    // Nothing to read at the moment is not the end: the buffer is back at its old size and the
    // caller may try again.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    input_ended_ = true;
    return false;
}

bool mcp_session::next_line(std::string& line) {
    // These lines were taken from buffer_ during a tool call and are older than anything still in
    // it.
    if (!kept_.empty()) {
        line = std::move(kept_.front().line);
        kept_.pop_front();
        return true;
    }
    for (;;) {
        const char* from = buffer_.data() + taken_to_;
        const std::size_t size = buffer_.size() - taken_to_;
        if (const void* feed = std::memchr(from, '\n', size)) {
            const auto length = static_cast<std::size_t>(static_cast<const char*>(feed) - from);
            // The line feed ends the overlong line whose beginning was thrown away. Its remainder
            // is dropped, one error is sent, and the search goes on with the next line.
            const bool skip = discarding_;
            discarding_ = false;
            if (!skip) line.assign(from, length);
            taken_to_ += length + 1;
            if (skip) {
                send_error(json(), parse_error, "Parse error: the message is too long");
                continue;
            }
            return true;
        }
        // Takes what has come of the line out of the buffer, so that it cannot grow without end
        // while the line feed is awaited.
        if (size > longest_message) {
            discarding_ = true;
            taken_to_ = buffer_.size();
        }
        if (input_ended_) {
            // The last line may lack its line feed and is still handled, unless it is the tail of
            // a message being discarded.
            if (size == 0 || discarding_) return false;
            line.assign(from, size);
            taken_to_ = buffer_.size();
            return true;
        }
        return false;
    }
}

void mcp_session::run() {
    std::string line;
    for (;;) {
        if (next_line(line)) {
            handle(line);
            continue;
        }
        // Asked only after next_line has nothing left, so lines that came before the end of input
        // are still answered.
        if (input_ended_) break;
        // Nothing of an answer waits in the server while it waits for the client.
        out_.flush();
        read_input();
    }
    out_.flush();
}

// Leaves the outer object open behind "result": the caller writes exactly one JSON value, and
// end_message closes the object. send_error does not use reply_, so it cannot follow as the end of
// a message begun here.
void mcp_session::begin_result(const json& id) {
    reply_.clear();
    reply_.raw(R"({"jsonrpc":"2.0","id":)");
    reply_.raw(id.dump());
    reply_.raw(R"(,"result":)");
}

void mcp_session::end_message() {
    reply_.raw("}\n");
    out_.put(reply_.json());
    reply_.clear();
}

void mcp_session::send_error(const json& id, int code, std::string_view message) {
    json error{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
    // The indent of -1 keeps the answer on one line, which the framing relies on; ill-formed UTF-8
    // is replaced where dump would otherwise throw.
    std::string text = error.dump(-1, ' ', false, json::error_handler_t::replace);
    text += '\n';
    out_.put(text);
}

void mcp_session::handle(std::string_view line) {
    // Blank lines are passed over without an answer, also the lone carriage return that an empty
    // CRLF line leaves.
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
    const json message = parse_line(line);
    if (message.is_discarded()) {
        send_error(json(), parse_error, "Parse error");
        return;
    }
    // An array is refused here too, so batches are not served.
    if (!message.is_object()) {
        send_error(json(), invalid_request, "Invalid Request");
        return;
    }
    const auto id = message.find("id");
    const auto method = message.find("method");
    const bool has_id = id != message.end();
    if (method == message.end()) {
        // An answer to a request of ours; none are made.
        if (message.contains("result") || message.contains("error")) return;
        send_error(has_id && is_valid_id(*id) ? *id : json(), invalid_request, "Invalid Request");
        return;
    }
    const auto version = message.find("jsonrpc");
    // The order of the tests matters: the method's type is settled here, before get_ref below,
    // which throws on a value that is no string.
    if (version == message.end() || *version != "2.0" || !method->is_string() || (has_id && !is_valid_id(*id))) {
        send_error(has_id && is_valid_id(*id) ? *id : json(), invalid_request, "Invalid Request");
        return;
    }
    const auto params = message.find("params");
    const json no_params = json::object();
    const json& given = params == message.end() ? no_params : *params;
    if (!has_id) {
        // Notifications get no answer; a cancellation of what is done already changes nothing.
        return;
    }
    handle_request(*id, method->get_ref<const std::string&>(), given);
}

void mcp_session::handle_request(const json& id, const std::string& method, const json& params) {
    if (method == "initialize") {
        // A known revision is echoed back. A missing, malformed or unknown one gets the newest,
        // and the client decides whether to go on.
        std::string_view revision = known_revisions.front();
        if (params.is_object()) {
            auto asked = params.find("protocolVersion");
            if (asked != params.end() && asked->is_string()) {
                for (std::string_view known : known_revisions) {
                    if (*asked == known) revision = known;
                }
            }
        }
        begin_result(id);
        reply_.raw(R"({"protocolVersion":")");
        reply_.raw(revision);
        reply_.raw(R"(","capabilities":{"tools":{}},"serverInfo":{"name":"textpeek","version":")" TEXTPEEK_VERSION
                   R"("}})");
        end_message();
    } else if (method == "ping") {
        begin_result(id);
        reply_.raw("{}");
        end_message();
    } else if (method == "tools/list") {
        begin_result(id);
        // Already serialized by the constructor, so it goes in raw and is not built again for each
        // request.
        reply_.raw(tool_list_);
        end_message();
    } else if (method == "tools/call") {
        call_tool(id, params);
    } else {
        send_error(id, method_not_found, "Method not found: " + method);
    }
}

// A missing or unknown tool name is a protocol error. Trouble with the arguments is instead a
// result marked isError, which the calling model gets to see.
void mcp_session::call_tool(const json& id, const json& params) {
    const auto name = params.is_object() ? params.find("name") : params.end();
    // is_object is tested again first, so that name is not dereferenced when params is no object.
    if (!params.is_object() || name == params.end() || !name->is_string()) {
        send_error(id, invalid_params, "Invalid params: tools/call needs a tool name");
        return;
    }
    const tool_row* row = find_tool(name->get_ref<const std::string&>());
    if (row == nullptr) {
        send_error(id, invalid_params, "Unknown tool: " + name->get<std::string>());
        return;
    }
    const json no_arguments = json::object();
    const auto arguments = params.find("arguments");
    // An explicit null counts as no arguments, and the handler gets an empty object.
    const bool given = arguments != params.end() && !arguments->is_null();
    begin_result(id);
    if (given && !arguments->is_object()) {
        reply_.raw(R"({"content":[{"type":"text","text":"arguments must be an object"}],"isError":true})");
        end_message();
        return;
    }
    tool_call call{given ? *arguments : no_arguments, reply_, scratch_, lines_, matches_};
    // These three have to be set before the handler runs, because before_long_work reads them from
    // within it. Clearing cancelled_ keeps an earlier call's cancellation from stopping this one.
    working_ = true;
    running_id_ = id;
    cancelled_ = false;
    row->handler(call);
    working_ = false;
    lines_.close();
    // A cancelled request gets no answer at all. The part already built is still only in reply_,
    // so dropping it leaves nothing on the output.
    if (cancelled_) {
        reply_.clear();
        return;
    }
    end_message();
}

// Reached only from before_long_work, so it concerns the running call or a line put aside during
// it. An id that matches neither is ignored.
void mcp_session::handle_cancel(const json& params) {
    if (!params.is_object()) return;
    const auto named = params.find("requestId");
    if (named == params.end()) return;
    if (working_ && *named == running_id_) {
        cancelled_ = true;
        return;
    }
    for (auto kept = kept_.begin(); kept != kept_.end(); ++kept) {
        // A null id marks a kept line without a usable id; the test keeps a null requestId from
        // removing such a line. The loop must end at the erase, which makes the iterator invalid.
        if (!kept->id.is_null() && kept->id == *named) {
            kept_.erase(kept);
            return;
        }
    }
}

// Between blocks of long work: what is held goes out, a reader that has gone
// ends the run, and what has come in is looked at.
bool mcp_session::before_long_work() {
    // Outside a tool call no request is there to cancel, so only the output channel's own check is
    // made.
    if (!working_) return out_.before_long_work();
    out_.flush();
    // One look at both ends, without waiting: it is made at every block.
    pollfd ready[2] = {{input_ended_ ? -1 : input_, POLLIN, 0}, {out_.output_to_watch(), 0, 0}};
    while (::poll(ready, 2, 0) < 0 && errno == EINTR) {
    }
    if (ready[1].revents != 0) out_.end_run_if_reader_gone();
    // Calls read_ready_input and not read_input, which would wait for input and hold up the tool.
    if (ready[0].revents != 0) read_ready_input();
    std::string line;
    for (;;) {
        const char* from = buffer_.data() + taken_to_;
        const std::size_t size = buffer_.size() - taken_to_;
        const void* feed = std::memchr(from, '\n', size);
        // Stops at an unfinished line and leaves it in the buffer for a later look. Once the input
        // has ended, the remainder counts as a line.
        if (feed == nullptr && !(input_ended_ && size > 0)) break;
        const std::size_t length = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - from) : size;
        line.assign(from, length);
        taken_to_ += feed ? length + 1 : length;
        const json message = parse_line(line);
        json id;
        if (message.is_object()) {
            const auto method = message.find("method");
            const auto found_id = message.find("id");
            if (found_id != message.end() && is_valid_id(*found_id)) id = *found_id;
            if (method != message.end() && method->is_string()) {
                const auto params = message.find("params");
                const json no_params = json::object();
                // Only a message without an id is a notification; with one it is kept and answered
                // later like any other request.
                if (*method == "notifications/cancelled" && found_id == message.end()) {
                    handle_cancel(params == message.end() ? no_params : *params);
                    continue;
                }
                const auto version = message.find("jsonrpc");
                const bool well_formed = version != message.end() && *version == "2.0";
                if (*method == "ping" && !id.is_null() && well_formed) {
                    // Built in a string of its own because reply_ holds the tool's unfinished
                    // result. That result reaches the output only in end_message, so the two
                    // answers cannot mix.
                    std::string answer = R"({"jsonrpc":"2.0","id":)" + id.dump() + R"(,"result":{}})" "\n";
                    out_.put(answer);
                    out_.flush();
                    continue;
                }
            }
        }
        // Malformed lines are kept too, so handle sends their errors in turn. The clear that
        // follows gives the moved-from string a known state.
        kept_.push_back({std::move(line), id});
        line.clear();
    }
    // Checked after the loop, so the lines behind a cancellation are still sorted into pings and
    // kept messages first.
    if (cancelled_) return false;
    // No more input can come to stop a stream that may never end.
    if (input_ended_ && !lines_.regular()) {
        cancelled_ = true;
        return false;
    }
    return true;
}

}  // namespace textpeek
