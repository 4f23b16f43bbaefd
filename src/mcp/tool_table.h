#pragma once
// One row per tool: its name, what a model reads about it, the shapes of
// its arguments and of its structured result, and who answers it.
#include <nlohmann/json.hpp>

#include <span>
#include <string_view>
#include <vector>

#include "views/line_views.h"

namespace textpeek {

class json_text;
class line_stream;

struct tool_call {
    const nlohmann::json& arguments;  // an object
    json_text& reply;    // the result object is written here
    json_text& scratch;  // for texts written once and given twice
    line_stream& lines;
    std::vector<text_match>& matches;
};

using tool_handler = void (*)(tool_call&);

struct tool_row {
    std::string_view name;
    std::string_view description;
    std::string_view input_schema;   // JSON
    std::string_view output_schema;  // JSON
    tool_handler handler;
};

std::span<const tool_row> tool_rows();
const tool_row* find_tool(std::string_view name);

}  // namespace textpeek
