#pragma once
#include <string_view>

namespace textpeek {

// True when `text` stands in `record` (compared as bytes, case and all),
// counting the record only up to its first zero byte. An empty text stands in
// every record.
bool line_contains(std::string_view record, std::string_view text);

}  // namespace textpeek
