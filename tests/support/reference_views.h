/*
 * Answers the range, find and section commands over a file held in memory. split_records cuts the
 * file into records, contains decides on matches, and the three view functions build the answer
 * from records cut at their first zero byte, closing it with the end line done. Nothing is kept
 * between calls, and the views returned by the helpers point into the caller's bytes.
 */
#pragma once
// The file views done the plain way, one record at a time, exactly as the
// rules read: the yardstick the block scanner is compared with.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace textpeek::reference {

inline std::vector<std::string_view> split_records(std::string_view file) {
    std::vector<std::string_view> records;
    std::size_t start = 0;
    for (std::size_t i = 0; i < file.size(); ++i) {
        // A record is at most 255 bytes, its line feed included: 300 x and a line feed give 255
        // and 46.
        if (file[i] == '\n' || i + 1 - start == 255) {
            records.push_back(file.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (start < file.size()) records.push_back(file.substr(start));
    return records;
}

inline std::string_view up_to_zero(std::string_view record) {
    return record.substr(0, record.find('\0'));
}

inline bool contains(std::string_view record, std::string_view text) {
    std::string_view searched = up_to_zero(record);
    if (text.size() > searched.size()) return false;
    for (std::size_t at = 0; at + text.size() <= searched.size(); ++at) {
        if (searched.compare(at, text.size(), text) == 0) return true;
    }
    return false;
}

inline std::string show_range(std::string_view file, std::uint16_t first, std::uint16_t last) {
    std::string out;
    std::uint64_t counter = 0;
    for (std::string_view record : split_records(file)) {
        ++counter;
        // As last, 65535 means the end of the file; the 64-bit counter goes on past it without
        // wrapping.
        bool to_end = last == 65535;
        if (first <= counter && (to_end || counter <= last)) {
            out += up_to_zero(record);
        } else if (!to_end && counter > last) {
            break;
        }
    }
    return out + "done\n";
}

inline std::string find_first(std::string_view file, std::string_view text) {
    for (std::string_view record : split_records(file)) {
        if (contains(record, text)) return std::string(up_to_zero(record)) + "done\n";
    }
    return "done\n";
}

inline std::string extract_section(std::string_view file, std::string_view start, std::string_view end) {
    std::string out;
    bool in_section = false;
    for (std::string_view record : split_records(file)) {
        if (!in_section) {
            if (contains(record, start)) {
                in_section = true;
                out += up_to_zero(record);
            }
            continue;
        }
        out += up_to_zero(record);
        // EOF is not searched for but runs to the last record; the opening record never gets here,
        // so it cannot close its own section.
        if (end != "EOF" && contains(record, end)) break;
    }
    return out + "done\n";
}

}  // namespace textpeek::reference
