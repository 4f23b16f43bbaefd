#pragma once
// Every name a client gives is opened here, and only here: plainly, or, once
// a root folder is set, beneath that folder as the kernel resolves it.
#include <string_view>

namespace textpeek {

// Opens `name` as open(2) would, with `flags` (O_CLOEXEC and O_NOCTTY are
// added). -1 with errno set when it cannot be opened; a name holding a zero
// byte, an empty one or one too long for the system names nothing (ENOENT,
// ENAMETOOLONG).
int open_path(std::string_view name, int flags);

}  // namespace textpeek
