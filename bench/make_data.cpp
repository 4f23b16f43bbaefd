// Writes the benchmark's files, the same bytes on every run:
//   big.txt    SIZE bytes of ordinary lines of 0 to 200 characters
//   single.txt SIZE bytes in one line, no line feed
//   words.txt  SIZE bytes of lines of 0 to 25 words drawn from 30 common
//              lower-case words, as logs and prose are
//   lines.txt  100,000 short lines
//   small.txt  a few lines
//   agent.txt  SIZE bytes of lines of about 70 characters (make_data FOLDER SIZE agent
//              makes it alone)
// The first line of big.txt starts "START OF FILE"; only its last line holds
// "LAST LINE MARKER".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::uint64_t state = 0x9E3779B97F4A7C15ull;
std::uint64_t next_random() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

const char* const words[] = {"error", "warning", "info", "debug", "request", "the", "server", "client",
                             "timeout", "connection", "user", "id", "=", "ok", "failed", "retry", "GET", "POST",
                             "/api/v1/items", "200", "404", "500", "ms", "latency", "cache", "hit", "miss",
                             "2026-12-22T12:00:00Z", "worker", "queue", "job", "done.", "started", "stopped"};
constexpr std::size_t word_count = sizeof words / sizeof words[0];

void write_file(const char* path, const std::string& content) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f || std::fwrite(content.data(), 1, content.size(), f) != content.size() || std::fclose(f) != 0) {
        std::perror(path);
        std::exit(1);
    }
}

// The long search text of the benchmark must be in no line.
constexpr const char* never_present = "error warning info debug request";

// The eight-word search text of the benchmark must be in no line of words.txt.
constexpr const char* never_in_words = "error warning info debug request response user session";
const char* const common_words[] = {"error", "warning", "info", "debug", "request", "response", "user", "session",
                                    "token", "cache", "server", "client", "timeout", "connection", "retry",
                                    "failed", "started", "stopped", "worker", "queue", "job", "latency", "read",
                                    "write", "open", "close", "file", "data", "time", "value"};

std::string word_line() {
    std::string line;
    do {
        line.clear();
        for (std::uint64_t count = next_random() % 26; count > 0; --count) {
            if (!line.empty()) line += ' ';
            line += common_words[next_random() % 30];
        }
    } while (line.find(never_in_words) != std::string::npos);
    return line + "\n";
}

std::string ordinary_line() {
    std::string line;
    do {
        std::size_t length = next_random() % 201;
        line.clear();
        while (line.size() < length) {
            if (!line.empty()) line += ' ';
            line += words[next_random() % word_count];
        }
        line.resize(length);
    } while (line.find(never_present) != std::string::npos);
    return line + "\n";
}

// Lines of 40 to 100 characters: the tool rows' file of about 15 million
// lines per GiB.
std::string agent_line() {
    const std::size_t length = 40 + next_random() % 61;
    std::string line = ordinary_line();
    line.pop_back();
    while (line.size() < length) line += " padding";
    line.resize(length);
    return line + "\n";
}

void write_agent_file(const std::string& folder, std::uint64_t size) {
    std::FILE* file = std::fopen((folder + "/agent.txt").c_str(), "wb");
    if (!file) std::exit(1);
    std::string chunk;
    for (std::uint64_t n = 0; n < size;) {
        chunk.clear();
        while (chunk.size() < (1u << 20)) chunk += agent_line();
        if (n + chunk.size() > size) chunk.resize(size - n);
        if (!chunk.empty() && chunk.back() != '\n') chunk.back() = '\n';
        std::fwrite(chunk.data(), 1, chunk.size(), file);
        n += chunk.size();
    }
    if (std::fclose(file) != 0) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "agent")) {
        std::fprintf(stderr, "usage: make_data FOLDER SIZE_IN_BYTES [agent]\n");
        return 2;
    }
    std::string folder = argv[1];
    std::uint64_t size = std::strtoull(argv[2], nullptr, 10);
    if (argc == 4) {
        write_agent_file(folder, size);
        return 0;
    }

    std::FILE* big = std::fopen((folder + "/big.txt").c_str(), "wb");
    if (!big) return 1;
    std::string first = "START OF FILE\n";
    std::string last = "the LAST LINE MARKER of the file\n";
    std::fwrite(first.data(), 1, first.size(), big);
    std::uint64_t written = first.size();
    std::string chunk;
    while (written + last.size() < size) {
        chunk.clear();
        while (chunk.size() < (1u << 20)) chunk += ordinary_line();
        if (written + chunk.size() + last.size() > size) chunk.resize(size - written - last.size());
        if (!chunk.empty() && chunk.back() != '\n') chunk.back() = '\n';
        std::fwrite(chunk.data(), 1, chunk.size(), big);
        written += chunk.size();
    }
    std::fwrite(last.data(), 1, last.size(), big);
    std::fclose(big);

    std::FILE* single = std::fopen((folder + "/single.txt").c_str(), "wb");
    if (!single) return 1;
    chunk.clear();
    while (chunk.size() < (1u << 20)) {
        chunk += words[next_random() % word_count];
        chunk += ' ';
    }
    chunk.resize(1u << 20);
    for (std::uint64_t n = 0; n + chunk.size() <= size; n += chunk.size()) {
        std::fwrite(chunk.data(), 1, chunk.size(), single);
    }
    std::fclose(single);

    std::FILE* words_file = std::fopen((folder + "/words.txt").c_str(), "wb");
    if (!words_file) return 1;
    for (std::uint64_t n = 0; n < size;) {
        chunk.clear();
        while (chunk.size() < (1u << 20)) chunk += word_line();
        if (n + chunk.size() > size) chunk.resize(size - n);
        std::fwrite(chunk.data(), 1, chunk.size(), words_file);
        n += chunk.size();
    }
    std::fclose(words_file);

    std::string lines;
    for (int i = 1; i <= 100'000; ++i) lines += "line " + std::to_string(i) + " of lines.txt\n";
    write_file((folder + "/lines.txt").c_str(), lines);
    write_file((folder + "/small.txt").c_str(), "first line\nsecond line\nthird line\nfourth line\nfifth line\n");
    write_agent_file(folder, size);
    return 0;
}
