/*
 * Holds the fixed table of tools a client can call and looks rows up in it by name. Each row joins
 * the text a model reads, two JSON schemas kept as string literals, and the function that answers
 * the call. The schemas are plain text here: nothing in this code parses them or checks arguments
 * against them, so the limits they state must be kept in step by hand with the handlers in
 * tools.cpp. The views in the rows point to literals and the table is constant, so what the two
 * lookups hand out stays valid while the program runs.
 */
#include "mcp/tool_table.h"

#include <array>

#include "mcp/tools.h"

namespace textpeek {

namespace {

// A macro and not a constant, because the compiler joins only adjacent literals into one. It
// brings no comma, so a schema that goes on with more properties starts its next piece with one.
#define TEXTPEEK_PATH_PROPERTY \
    R"("path": {"type": "string", "description": "The file's path, relative to the folder textpeek serves, or absolute."})"
// The numbers repeat least_max_bytes, most_max_bytes and default_max_bytes in tools.cpp. The range
// stands only in the description, without minimum or maximum, as the handlers move a number
// outside it to the nearer bound.
#define TEXTPEEK_MAX_BYTES_PROPERTY \
    R"("max_bytes": {"type": "integer", "description": "The most text to give, in UTF-8 bytes (64 to 1048576; default 65536)."})"

// The minimum of 1 agrees with read_positive, which refuses 0 and negative numbers.
constexpr std::string_view read_lines_input = R"({"type": "object", "properties": {)" TEXTPEEK_PATH_PROPERTY R"(,
  "start": {"type": "integer", "minimum": 1, "description": "The first line to give, from 1 (default 1)."},
  "count": {"type": "integer", "minimum": 1, "description": "How many lines to give at most (default: to the end)."},
  )" TEXTPEEK_MAX_BYTES_PROPERTY R"(}, "required": ["path"]})";
// The required list names every property, as run_read_lines writes all of them each time; next
// becomes null instead of being left out.
constexpr std::string_view read_lines_output = R"({"type": "object", "properties": {
  "start": {"type": "integer"}, "lines": {"type": "integer"}, "bytes": {"type": "integer"},
  "next": {"type": ["integer", "null"]}, "cut": {"type": "boolean"}, "replaced": {"type": "integer"},
  "max_bytes": {"type": "integer"}},
  "required": ["start", "lines", "bytes", "next", "cut", "replaced", "max_bytes"]})";

// The upper limit is told in words because JSON Schema counts string length in characters and the
// handler counts bytes: 300 two-byte characters make 600 bytes and are refused.
constexpr std::string_view find_text_input = R"({"type": "object", "properties": {)" TEXTPEEK_PATH_PROPERTY R"(,
  "text": {"type": "string", "minLength": 1, "description": "The exact text to look for (case-sensitive, 1 to 512 bytes, no line feed)."},
  "start": {"type": "integer", "minimum": 1, "description": "The line to start looking at, from 1 (default 1)."},
  "max_matches": {"type": "integer", "minimum": 1, "description": "How many matching lines to give at most (default 1)."},
  )" TEXTPEEK_MAX_BYTES_PROPERTY R"(}, "required": ["path", "text"]})";
// Finding nothing is a normal result with an empty matches array, not an error.
constexpr std::string_view find_text_output = R"({"type": "object", "properties": {
  "matches": {"type": "array", "items": {"type": "object", "properties": {
     "line": {"type": "integer"}, "column": {"type": "integer"}, "text": {"type": "string"}, "cut": {"type": "boolean"}},
     "required": ["line", "column", "text", "cut"]}},
  "next": {"type": ["integer", "null"]}, "replaced": {"type": "integer"}, "max_bytes": {"type": "integer"}},
  "required": ["matches", "next", "replaced", "max_bytes"]})";

// end_text passes through the same check as start_text, so it has the same limits of 512 bytes and
// no line feed.
constexpr std::string_view read_section_input = R"({"type": "object", "properties": {)" TEXTPEEK_PATH_PROPERTY R"(,
  "start_text": {"type": "string", "minLength": 1, "description": "Text the section's first line holds (exact, 1 to 512 bytes, no line feed)."},
  "end_text": {"type": "string", "minLength": 1, "description": "Text the section's last line holds; without it the section runs to the end of the file."},
  )" TEXTPEEK_MAX_BYTES_PROPERTY R"(}, "required": ["path", "start_text"]})";
// first, last and end may be null because run_read_section writes them so when found is false.
constexpr std::string_view read_section_output = R"({"type": "object", "properties": {
  "found": {"type": "boolean"}, "first": {"type": ["integer", "null"]}, "last": {"type": ["integer", "null"]},
  "end": {"type": ["integer", "null"]}, "next": {"type": ["integer", "null"]}, "lines": {"type": "integer"},
  "bytes": {"type": "integer"}, "cut": {"type": "boolean"}, "replaced": {"type": "integer"}, "max_bytes": {"type": "integer"}},
  "required": ["found", "first", "last", "end", "next", "lines", "bytes", "cut", "replaced", "max_bytes"]})";

// Within a raw literal the backslashes stay in the text, where JSON needs them to escape the
// quotes around the dot. There is no required list: without a path the handler lists the folder
// ".".
constexpr std::string_view list_directory_input = R"({"type": "object", "properties": {
  "path": {"type": "string", "description": "The folder, relative to the folder textpeek serves, or absolute (default \".\")."}}})";
// The four type words are the ones type_name in tools.cpp returns; a new word there has to be
// added here and in file_info_output.
constexpr std::string_view list_directory_output = R"({"type": "object", "properties": {
  "entries": {"type": "array", "items": {"type": "object", "properties": {
     "name": {"type": "string"}, "type": {"type": "string", "enum": ["file", "directory", "symlink", "other"]},
     "size": {"type": "integer"}, "modified": {"type": "string"}},
     "required": ["name", "type", "size", "modified"]}},
  "truncated": {"type": "boolean"}},
  "required": ["entries", "truncated"]})";

constexpr std::string_view file_info_input = R"({"type": "object", "properties": {)" TEXTPEEK_PATH_PROPERTY R"(},
  "required": ["path"]})";
// For anything but a regular file lines is null, while binary is still a boolean and is false.
constexpr std::string_view file_info_output = R"({"type": "object", "properties": {
  "type": {"type": "string", "enum": ["file", "directory", "symlink", "other"]}, "size": {"type": "integer"},
  "lines": {"type": ["integer", "null"]}, "binary": {"type": "boolean"}, "modified": {"type": "string"}},
  "required": ["type", "size", "lines", "binary", "modified"]})";

// The array's size is written out, so a new row needs a new count. Too small a count does not
// compile, but one too large does, and leaves an empty row with a null handler at the end. The
// descriptions repeat limits that tools.cpp holds as constants, such as 10000 entries and 64 KiB.
const std::array<tool_row, 5> tool_table{{
    {"read_lines",
     "Read lines of a text file by number, exactly, at any depth (line numbers are 64-bit; a line ends after its "
     "line feed). Give start (from 1) and optionally count; lines are given whole while they fit in max_bytes, and "
     "the result's next says which line to ask for to go on (null at the end of the file). A single line longer than "
     "max_bytes comes cut, with cut true. Bytes that are not UTF-8 appear as U+FFFD and are counted in replaced.",
     read_lines_input, read_lines_output, run_read_lines},
    {"find_text",
     "Find the lines of a file that hold an exact text (case-sensitive bytes, no line feed), from line start on, "
     "searching at memory speed. Each match gives its line number, the 1-based byte column of the first occurrence, "
     "and the line (or, for a line over 1024 bytes, a window of it around the occurrence, with cut true). Give "
     "max_matches for more than one; next is the line to go on looking from, null when the file was searched to its end.",
     find_text_input, find_text_output, run_find_text},
    {"read_section",
     "Read a section of a text file: from the first line holding start_text to the first later line holding "
     "end_text, both included (without end_text, or when it never comes, to the end of the file). found is false "
     "when start_text is nowhere. first, last and end are line numbers: the section's first line, the last line "
     "given, and the section's last line; when max_bytes cut the section short, next is the line to go on with using "
     "read_lines.",
     read_section_input, read_section_output, run_read_section},
    {"list_directory",
     "List a folder: every entry (dot files too) in bytewise order of its name, with its type (file, directory, "
     "symlink or other; links are not followed), size in bytes and modification time in UTC. At most 10000 entries "
     "are given; truncated says when there were more.",
     list_directory_input, list_directory_output, run_list_directory},
    {"file_info",
     "Tell what a path names (links followed): its type (file, directory, symlink or other), size in bytes, number "
     "of lines for a regular file (null otherwise), whether it looks binary (a zero byte in its first 64 KiB), and "
     "its modification time in UTC. Use it before reading a file you do not know.",
     file_info_input, file_info_output, run_file_info},
}};

}  // namespace

std::span<const tool_row> tool_rows() { return tool_table; }

// The name must match byte for byte, upper and lower case included. An unknown name gives null,
// which the caller has to test before it uses the handler.
const tool_row* find_tool(std::string_view name) {
    // The row is taken by reference, so the address returned is that of the table's own row; the
    // address of a copy would dangle after the return.
    for (const tool_row& row : tool_table) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

}  // namespace textpeek
