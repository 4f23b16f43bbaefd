/*
 * Makes a uniquely named folder under the system's temporary one, writes files into it for a test
 * and removes the whole tree in the destructor.
 */
#pragma once
// A scratch folder for one test, removed with everything in it afterwards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace textpeek::testing {

class temp_dir {
public:
    temp_dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "textpeek-test-XXXXXX").string();
        // mkdtemp fills in the X in place, so it needs a writable string; path_ keeps a copy.
        path_ = ::mkdtemp(pattern.data());
    }
    ~temp_dir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    std::string write(std::string_view name, std::string_view content) const {
        std::filesystem::path file = path_ / name;
        // The temporary stream closes with this statement, so the file is written out before its
        // name is returned.
        std::ofstream(file, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
        return file.string();
    }

private:
    std::filesystem::path path_;
};

}  // namespace textpeek::testing
