/*
 * Answers the tool calls: each handler checks its arguments, opens the path and writes one JSON
 * result object, piece by piece, into the reply. The checks return an optional refusal and run in
 * a chain that stops at the first one; refused() then writes the error result, before any part of
 * a good one. A good result is a text item followed by structuredContent, and the order of the
 * writes alone keeps the JSON well formed. The tools that read a file's content share the stream
 * in call.lines, which is opened last among the checks and closed once the reading is done.
 * Listing a folder uses a handle of its own.
 */
#include "mcp/tools.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "mcp/json_text.h"
#include "mcp/tool_table.h"
#include "platform/path_root.h"
#include "views/line_stream.h"

namespace textpeek {

namespace {

using nlohmann::json;

// The three limits are signed because read_max_bytes clamps before it converts: -5 becomes 64,
// while converting first would make it a huge number and so 1048576.
constexpr std::int64_t default_max_bytes = 65536;
constexpr std::int64_t least_max_bytes = 64;
constexpr std::int64_t most_max_bytes = 1024 * 1024;
constexpr std::size_t longest_text = 512;
// The closing note in run_list_directory and the tool's description also say 10000.
constexpr std::size_t most_entries = 10000;
constexpr std::size_t binary_probe = 64 * 1024;

// What is wrong with the arguments or the path, said once, plainly.
struct refusal {
    std::string sentence;
};

// A refusal is a tool result with isError true, not a JSON-RPC error, so that the model gets to
// read the sentence. This writes the whole object, so nothing of a result may be in the reply yet.
void write_error_result(json_text& reply, std::string_view sentence) {
    reply.raw(R"({"content":[{"type":"text","text":)");
    reply.string(sentence);
    reply.raw(R"(}],"isError":true})");
}

// True, with the error result written, when the arguments or the path were
// refused.
bool refused(tool_call& call, const std::optional<refusal>& wrong) {
    if (!wrong) return false;
    write_error_result(call.reply, wrong->sentence);
    return true;
}

// An argument given as null counts as not given, so {"count": null} gets the default. The pointer
// leads into the call's arguments and lasts only as long as they do.
const json* argument(const tool_call& call, const char* name) {
    auto found = call.arguments.find(name);
    if (found == call.arguments.end() || found->is_null()) return nullptr;
    return &*found;
}

// When an optional argument is absent, value is left as it was; run_list_directory relies on this
// to keep its ".".
std::optional<refusal> read_string(const tool_call& call, const char* name, bool required, std::string& value) {
    const json* given = argument(call, name);
    if (given == nullptr) {
        if (required) return refusal{std::string(name) + " is missing"};
        return std::nullopt;
    }
    if (!given->is_string()) return refusal{std::string(name) + " must be a string"};
    value = given->get_ref<const std::string&>();
    return std::nullopt;
}

// A whole number, in 64 bits either way; a larger one is held at the bound
// it passes, which for every argument here means the same.
std::optional<refusal> read_number(const tool_call& call, const char* name, std::int64_t& value) {
    const json* given = argument(call, name);
    if (given == nullptr) return std::nullopt;
    // This test has to come first: is_number_integer is also true for unsigned numbers, and
    // reading one above INT64_MAX as signed would turn it negative.
    if (given->is_number_unsigned()) {
        const auto number = given->get<std::uint64_t>();
        value = number > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(number);
        return std::nullopt;
    }
    if (given->is_number_integer()) {
        value = given->get<std::int64_t>();
        return std::nullopt;
    }
    // A float with no fraction is taken, so 3.0 means 3 and 2.5 is refused. The parser also gives
    // integers too large for 64 bits as floats, and they are held at a bound here.
    if (given->is_number_float()) {
        const double number = given->get<double>();
        if (std::isfinite(number) && std::floor(number) == number) {
            // Converting a double outside the 64-bit range is undefined, so the cast is only
            // reached within bounds set a little inside that range, which ends near 9.22e18.
            value = number >= 9.2e18 ? INT64_MAX : number <= -9.2e18 ? INT64_MIN : static_cast<std::int64_t>(number);
            return std::nullopt;
        }
    }
    return refusal{std::string(name) + " must be a whole number"};
}

// The caller sets value to the default beforehand, and it is changed only by a number that passes.
std::optional<refusal> read_positive(const tool_call& call, const char* name, std::uint64_t& value) {
    if (argument(call, name) == nullptr) return std::nullopt;  // the default stands
    std::int64_t number = 0;
    if (auto wrong = read_number(call, name, number)) return wrong;
    if (number < 1) return refusal{std::string(name) + " must be 1 or more"};
    value = static_cast<std::uint64_t>(number);
    return std::nullopt;
}

// A number out of range is moved to the nearer bound and not refused: 10 gives 64 and 5000000
// gives 1048576. The results repeat the value used as max_bytes, so the caller can see it.
std::optional<refusal> read_max_bytes(const tool_call& call, std::uint64_t& value) {
    std::int64_t number = default_max_bytes;
    if (auto wrong = read_number(call, "max_bytes", number)) return wrong;
    value = static_cast<std::uint64_t>(std::clamp(number, least_max_bytes, most_max_bytes));
    return std::nullopt;
}

// An empty value after a return without refusal means that an optional text was not given. With
// required true, value is set whenever nothing is refused.
std::optional<refusal> read_search_text(const tool_call& call, const char* name, bool required,
                                        std::optional<std::string>& value) {
    std::string text;
    if (argument(call, name) == nullptr && !required) return std::nullopt;
    if (auto wrong = read_string(call, name, true, text)) return wrong;
    // An empty text is refused because every line would hold it.
    if (text.empty() || text.size() > longest_text) {
        return refusal{std::string(name) + " must be 1 to 512 bytes long"};
    }
    if (text.find('\n') != std::string::npos) return refusal{std::string(name) + " must not hold a line feed"};
    value = std::move(text);
    return std::nullopt;
}

// A name as an error sentence shows it: whole, unless it is far longer than
// any the system opens.
std::string shown(const std::string& name) {
    constexpr std::size_t longest_shown = 4096;
    if (name.size() <= longest_shown) return name;
    // name[cut] is the first byte left out. While it is a UTF-8 continuation byte the cut moves
    // back, so no character is split: with a three-byte character at bytes 4094 to 4096, the cut
    // goes from 4096 to 4094.
    std::size_t cut = longest_shown;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // at a character
    return name.substr(0, cut) + "...";
}

// Takes the error as a value because later calls may change errno. ENOTDIR reads as a missing
// file, since it also comes from a path that goes on past a file, as in notes.txt/x.
refusal open_failure(int error, const std::string& full_name) {
    const std::string name = shown(full_name);
    switch (error) {
        case ENOENT:
        case ENOTDIR: return {"no such file: " + name};
        case EACCES:
        case EPERM: return {"permission denied: " + name};
        case EISDIR: return {name + " is a folder"};
        case ENAMETOOLONG: return {"name too long: " + name};
        case ELOOP: return {"too many levels of links: " + name};
        default: return {"cannot open " + name + ": " + std::strerror(error)};
    }
}

// Without a refusal the stream is left open, and the caller must close it.
std::optional<refusal> open_lines(tool_call& call, const std::string& path) {
    switch (call.lines.open(path)) {
        case line_stream::opened::ok: return std::nullopt;
        case line_stream::opened::is_directory: return refusal{shown(path) + " is a folder"};
        case line_stream::opened::failed: break;
    }
    // errno is still the one the failed open left: nothing on this path is called in between.
    return open_failure(errno, path);
}

void optional_number(json_text& reply, const std::optional<std::uint64_t>& number) {
    if (number) {
        reply.raw(*number);
    } else {
        reply.raw("null");
    }
}

const char* truth(bool value) { return value ? "true" : "false"; }

// The answer depends on how the mode was read: a link shows as symlink only if the stat did not
// follow it. Sockets, pipes and devices are all "other".
std::string_view type_name(mode_t mode) {
    if (S_ISREG(mode)) return "file";
    if (S_ISDIR(mode)) return "directory";
    if (S_ISLNK(mode)) return "symlink";
    return "other";
}

// ISO 8601 in UTC, to the second.
void write_time_text(json_text& reply, const struct timespec& when) {
    struct tm parts;
    // This preset time stands when gmtime_r fails, as it does for a year too large for an int. The
    // usual text takes 20 bytes and a closing zero, and a ten-digit year takes 26, so 40 are
    // enough.
    char text[40] = "1970-01-01T00:00:00Z";
    if (::gmtime_r(&when.tv_sec, &parts) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    reply.raw(std::string_view(text));
}

// The time as a JSON string of its own. write_time_text leaves the quotes out so that it can also
// write inside the text item, whose string is already open.
void write_time(json_text& reply, const struct timespec& when) {
    reply.raw("\"");
    write_time_text(reply, when);
    reply.raw("\"");
}

// Static, to keep 64 KiB off the stack. As all calls share it, run_file_info must not run on two
// threads at once.
char binary_probe_buffer[binary_probe];

// The text item begins; the caller puts its text and closes it.
void open_text_item(json_text& reply) { reply.raw(R"({"content":[{"type":"text","text":")"); }
// Leaves the structuredContent object open, so the first field after it is written without a
// comma; close_result gives the closing brace.
void close_text_item(json_text& reply) { reply.raw(R"("}],"structuredContent":{)"); }
void close_result(json_text& reply) { reply.raw(R"(},"isError":false})"); }
// The counts every text result ends with, then its close.
void close_text_result(json_text& reply, std::uint64_t replaced, std::uint64_t max_bytes) {
    // Begins with a comma, so at least one field must have been written before.
    reply.raw(R"(,"replaced":)");
    reply.raw(replaced);
    reply.raw(R"(,"max_bytes":)");
    reply.raw(max_bytes);
    close_result(reply);
}

}  // namespace

// Lets read_lines write the file's text straight into the reply, inside the open text item, and
// puts the counts after it, when they are known.
void run_read_lines(tool_call& call) {
    std::string path;
    // The largest count stands for "to the end". The 0 in max_bytes is never used, as
    // read_max_bytes sets it whenever it refuses nothing.
    std::uint64_t start = 1, count = UINT64_MAX, max_bytes = 0;
    std::optional<refusal> wrong = read_string(call, "path", true, path);
    if (!wrong) wrong = read_positive(call, "start", start);
    if (!wrong) wrong = read_positive(call, "count", count);
    if (!wrong) wrong = read_max_bytes(call, max_bytes);
    // Opening comes last, so a refused argument leaves no open file behind and the return below
    // has nothing to close.
    if (!wrong) wrong = open_lines(call, path);
    if (refused(call, wrong)) return;
    json_text& reply = call.reply;
    open_text_item(reply);
    // The byte count is the difference between two readings, so what the reply held before the
    // file's text is not counted.
    const std::uint64_t bytes_before = reply.bytes();
    const lines_read read = read_lines(call.lines, reply, start, count, max_bytes);
    const std::uint64_t bytes = reply.bytes() - bytes_before;
    call.lines.close();
    close_text_item(reply);
    reply.raw(R"("start":)");
    reply.raw(start);
    reply.raw(R"(,"lines":)");
    reply.raw(read.lines);
    reply.raw(R"(,"bytes":)");
    reply.raw(bytes);
    reply.raw(R"(,"next":)");
    optional_number(reply, read.next);
    reply.raw(R"(,"cut":)");
    reply.raw(truth(read.cut));
    close_text_result(reply, reply.replaced(), max_bytes);
}

// Each match's text appears twice in the reply, so find_text writes it once into scratch and notes
// its begin and end in matches. Both must stay unchanged until the second loop has copied from
// them.
void run_find_text(tool_call& call) {
    std::string path;
    std::optional<std::string> text;
    std::uint64_t start = 1, max_matches = 1, max_bytes = 0;
    std::optional<refusal> wrong = read_string(call, "path", true, path);
    if (!wrong) wrong = read_search_text(call, "text", true, text);
    if (!wrong) wrong = read_positive(call, "start", start);
    if (!wrong) wrong = read_positive(call, "max_matches", max_matches);
    if (!wrong) wrong = read_max_bytes(call, max_bytes);
    if (!wrong) wrong = open_lines(call, path);
    if (refused(call, wrong)) return;
    // Every match's text has at least a byte: the bound holds their number too.
    call.matches.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(max_matches, max_bytes + 1)));
    json_text& scratch = call.scratch;
    // Has to come before find_text, whose matches point to places in scratch.
    scratch.clear();
    const matches_found found = find_text(call.lines, scratch, *text, start, max_matches, max_bytes, call.matches);
    // The stream can be closed already, because from here on the texts come from scratch.
    call.lines.close();
    json_text& reply = call.reply;
    open_text_item(reply);
    for (const text_match& match : call.matches) {
        reply.raw(match.line);
        reply.raw(":");
        reply.raw(match.column);
        reply.raw(": ");
        reply.copy(scratch, match.begin, match.end);
        // This writes a backslash and an n, the JSON escape; a real line feed is not allowed
        // inside a JSON string.
        reply.raw("\\n");
    }
    close_text_item(reply);
    reply.raw(R"("matches":[)");
    // JSON allows no comma after the last item, so each item but the first brings one in front.
    bool first = true;
    for (const text_match& match : call.matches) {
        reply.raw(first ? R"({"line":)" : R"(,{"line":)");
        first = false;
        reply.raw(match.line);
        reply.raw(R"(,"column":)");
        reply.raw(match.column);
        reply.raw(R"(,"text":")");
        reply.copy(scratch, match.begin, match.end);
        reply.raw(R"(","cut":)");
        reply.raw(truth(match.cut));
        reply.raw("}");
    }
    reply.raw(R"(],"next":)");
    optional_number(reply, found.next);
    // The count comes from scratch, where each text was written once; the reply holds each of them
    // twice.
    close_text_result(reply, scratch.replaced(), max_bytes);
}

// A start_text that is nowhere in the file is still a good result, with found false and isError
// false.
void run_read_section(tool_call& call) {
    std::string path;
    std::optional<std::string> start_text, end_text;
    std::uint64_t max_bytes = 0;
    std::optional<refusal> wrong = read_string(call, "path", true, path);
    if (!wrong) wrong = read_search_text(call, "start_text", true, start_text);
    if (!wrong) wrong = read_search_text(call, "end_text", false, end_text);
    if (!wrong) wrong = read_max_bytes(call, max_bytes);
    if (!wrong) wrong = open_lines(call, path);
    if (refused(call, wrong)) return;
    json_text& reply = call.reply;
    open_text_item(reply);
    const std::uint64_t bytes_before = reply.bytes();
    // Empty means that the section runs to the end of the file. Otherwise it is a view of
    // end_text, which has to outlive the read.
    std::optional<std::string_view> ends;
    if (end_text) ends = *end_text;
    const section_read read = read_section(call.lines, reply, *start_text, ends, max_bytes);
    const std::uint64_t bytes = reply.bytes() - bytes_before;
    call.lines.close();
    close_text_item(reply);
    // Without a section there are no line numbers to give; the fields are still written, as null,
    // because the output schema requires them.
    auto line_or_null = [&](std::uint64_t line) {
        optional_number(reply, read.found ? std::optional<std::uint64_t>(line) : std::nullopt);
    };
    reply.raw(R"("found":)");
    reply.raw(truth(read.found));
    reply.raw(R"(,"first":)");
    line_or_null(read.first);
    reply.raw(R"(,"last":)");
    line_or_null(read.last);
    reply.raw(R"(,"end":)");
    line_or_null(read.end);
    reply.raw(R"(,"next":)");
    optional_number(reply, read.next);
    reply.raw(R"(,"lines":)");
    reply.raw(read.lines);
    reply.raw(R"(,"bytes":)");
    reply.raw(bytes);
    reply.raw(R"(,"cut":)");
    reply.raw(truth(read.cut));
    close_text_result(reply, reply.replaced(), max_bytes);
}

namespace {

// A folder, opened and read in-process, given back on every path.
class open_folder {
public:
    // Takes over the descriptor. When fdopendir succeeds the descriptor belongs to the DIR and
    // closedir closes it; when it fails the descriptor is closed here. A negative fd leaves the
    // folder null.
    explicit open_folder(int fd) : folder_(fd >= 0 ? ::fdopendir(fd) : nullptr) {
        if (fd >= 0 && folder_ == nullptr) ::close(fd);
    }
    ~open_folder() {
        if (folder_ != nullptr) ::closedir(folder_);
    }
    // A copy would close the same DIR a second time.
    open_folder(const open_folder&) = delete;
    open_folder& operator=(const open_folder&) = delete;
    DIR* get() const { return folder_; }

private:
    DIR* folder_;
};

struct entry {
    std::string name;
    struct stat about;
};

}  // namespace

// Reads the folder's names first, then looks up each name that was kept, and writes the entries
// twice: as lines of text and as objects.
void run_list_directory(tool_call& call) {
    std::string path = ".";
    if (refused(call, read_string(call, "path", false, path))) return;
    open_folder folder(open_path(path, O_RDONLY | O_DIRECTORY));
    if (folder.get() == nullptr) {
        // Saved at once, because the open_path below may change errno.
        const int error = errno;
        // ENOTDIR has two causes, and a second open tells them apart. If notes.txt is a file, the
        // path notes.txt opens and is "not a folder", while notes.txt/x fails again and is
        // reported as no such file.
        if (error == ENOTDIR) {
            const int what = open_path(path, O_PATH);
            if (what >= 0) {
                ::close(what);
                write_error_result(call.reply, shown(path) + " is not a folder");
                return;
            }
        }
        write_error_result(call.reply, open_failure(error, path).sentence);
        return;
    }
    // The first names in bytewise order, kept as a heap with the last of
    // them on top: a folder of any size costs no more than what is given.
    std::vector<std::string> names;
    bool truncated = false;
    while (const dirent* found = ::readdir(folder.get())) {
        // A view of the entry readdir returned, which the next readdir may overwrite; a name that
        // is kept is therefore copied into names.
        std::string_view name = found->d_name;
        if (name == "." || name == "..") continue;
        if (names.size() == most_entries) {
            truncated = true;
            // The front is the last of the kept names in order. If the limit were 2 with b and d
            // kept, e would be skipped, while a would take the place of d.
            if (name >= names.front()) continue;
            // pop_heap moves the greatest name to the back, where the new one overwrites it;
            // push_heap below then makes the heap whole again.
            std::pop_heap(names.begin(), names.end());
            names.back() = name;
        } else {
            names.emplace_back(name);
        }
        std::push_heap(names.begin(), names.end());
    }
    // Turns the heap into ascending order. It needs a valid heap, which each push_heap above has
    // left.
    std::sort_heap(names.begin(), names.end());
    std::vector<entry> entries;
    entries.reserve(names.size());
    for (std::string& name : names) {
        struct stat about;
        // Looks the name up in the folder already open, not through the path again, and describes
        // a link itself instead of its target. An entry that fails here, such as one deleted
        // meanwhile, is left out, so fewer than 10000 may be given even when truncated is true.
        if (::fstatat(::dirfd(folder.get()), name.c_str(), &about, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entries.push_back({std::move(name), about});
    }
    json_text& reply = call.reply;
    open_text_item(reply);
    for (const entry& e : entries) {
        reply.raw(type_name(e.about.st_mode));
        reply.raw(" ");
        reply.raw(static_cast<std::uint64_t>(e.about.st_size));
        reply.raw(" ");
        write_time_text(reply, e.about.st_mtim);
        reply.raw(" ");
        // Only the content, without quotes, as the text item's string is already open; the objects
        // below use string, which brings its own.
        reply.string_content(e.name);
        // The slash marks a folder in the text only; in the objects name stays bare and type tells
        // it.
        reply.raw(S_ISDIR(e.about.st_mode) ? "/\\n" : "\\n");
    }
    if (truncated) reply.raw("(only the first 10000 entries are given)\\n");
    close_text_item(reply);
    reply.raw(R"("entries":[)");
    bool first = true;
    for (const entry& e : entries) {
        reply.raw(first ? R"({"name":)" : R"(,{"name":)");
        first = false;
        reply.string(e.name);
        reply.raw(R"(,"type":")");
        reply.raw(type_name(e.about.st_mode));
        reply.raw(R"(","size":)");
        reply.raw(static_cast<std::uint64_t>(e.about.st_size));
        reply.raw(R"(,"modified":)");
        write_time(reply, e.about.st_mtim);
        reply.raw("}");
    }
    reply.raw(R"(],"truncated":)");
    reply.raw(truth(truncated));
    close_result(reply);
}

// Takes type, size and time from the path's descriptor, and opens the file for reading only if it
// is a regular one, to count lines and look for a zero byte.
void run_file_info(tool_call& call) {
    std::string path;
    if (refused(call, read_string(call, "path", true, path))) return;
    struct stat about;
    // O_PATH is enough for fstat and does not open the file for reading, so a named pipe cannot
    // make the call wait and a folder works like a file.
    const int fd = open_path(path, O_PATH);
    if (fd < 0 || ::fstat(fd, &about) != 0) {
        // Kept before close, which may change errno.
        const int error = errno;
        if (fd >= 0) ::close(fd);
        write_error_result(call.reply, open_failure(error, path).sentence);
        return;
    }
    ::close(fd);
    // Stays empty for anything but a regular file; the text then leaves out the line count, and
    // the lines field is null.
    std::optional<std::uint64_t> lines;
    bool binary = false;
    if (S_ISREG(about.st_mode)) {
        // A regular file that cannot be opened for reading ends in an error result here, although
        // its size and time are already known.
        if (refused(call, open_lines(call, path))) return;
        // pread does not move the file position, so the probe does not disturb the stream's own
        // reading.
        const ssize_t got = ::pread(call.lines.file_fd(), binary_probe_buffer, binary_probe, 0);
        // The test for got > 0 must come first: a failed read gives -1, which as a size would be
        // enormous. A failed or empty read leaves binary false.
        binary = got > 0 && std::memchr(binary_probe_buffer, '\0', static_cast<std::size_t>(got)) != nullptr;
        std::uint64_t counted = 0;
        call.lines.guarded([&] { counted = call.lines.lines_to_end(); });
        lines = counted;
        call.lines.close();
    }
    json_text& reply = call.reply;
    open_text_item(reply);
    reply.raw(type_name(about.st_mode));
    reply.raw(", ");
    reply.raw(static_cast<std::uint64_t>(about.st_size));
    reply.raw(" bytes");
    // A file may read "file, 120 bytes, 4 lines, text, modified " and the time; a folder goes from
    // its bytes straight to the time.
    if (lines) {
        reply.raw(", ");
        reply.raw(*lines);
        reply.raw(binary ? " lines, binary" : " lines, text");
    }
    reply.raw(", modified ");
    write_time_text(reply, about.st_mtim);
    close_text_item(reply);
    reply.raw(R"("type":")");
    reply.raw(type_name(about.st_mode));
    reply.raw(R"(","size":)");
    reply.raw(static_cast<std::uint64_t>(about.st_size));
    reply.raw(R"(,"lines":)");
    optional_number(reply, lines);
    reply.raw(R"(,"binary":)");
    reply.raw(truth(binary));
    reply.raw(R"(,"modified":)");
    write_time(reply, about.st_mtim);
    close_result(reply);
}

}  // namespace textpeek
