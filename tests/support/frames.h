#pragma once
// Reads framed output as a client does: a line "#N" is followed by exactly N
// bytes of content; any other line ends an answer. Used to check that framed
// output parses and, headers taken out, equals the unframed output.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace textpeek::frames {

struct answer {
    std::string content;
    std::string end;  // without its line feed
};

struct parsed {
    bool ok = true;
    std::string problem;
    std::vector<answer> answers;
    std::string unframed;  // content and end lines, headers taken out
    std::string partial;   // content of an answer that has no end line yet
};

inline parsed parse(std::string_view out) {
    parsed result;
    answer current;
    auto fail = [&](std::string problem) {
        result.ok = false;
        result.problem = std::move(problem) + " at byte " + std::to_string(out.size());
        return result;
    };
    while (!out.empty()) {
        std::size_t feed = out.find('\n');
        if (feed == std::string_view::npos) return fail("a line without a line feed");
        std::string_view line = out.substr(0, feed);
        out.remove_prefix(feed + 1);
        if (line.starts_with('#')) {
            std::string_view digits = line.substr(1);
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos ||
                digits.front() == '0') {
                return fail("a bad chunk header '" + std::string(line) + "'");
            }
            std::size_t size = std::stoul(std::string(digits));
            if (size > out.size()) return fail("a chunk longer than the output");
            current.content.append(out.substr(0, size));
            result.unframed.append(out.substr(0, size));
            out.remove_prefix(size);
        } else {
            current.end = line;
            result.unframed.append(line).append("\n");
            result.answers.push_back(std::move(current));
            current = {};
        }
    }
    result.partial = current.content;
    return result;
}

}  // namespace textpeek::frames
