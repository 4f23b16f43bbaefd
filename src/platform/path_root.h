#pragma once
// Every name a client gives is opened here, and only here: plainly, or, once
// a root folder is set, beneath that folder as the kernel resolves it.
#include <string>
#include <string_view>

namespace textpeek {

// Opens `name` as open(2) would, with `flags` (O_CLOEXEC, and O_NOCTTY where
// it applies, are added). -1 with errno set when it cannot be opened; a name
// holding a zero byte, an empty one or one too long for the system names
// nothing (ENOENT, ENAMETOOLONG). Once a root is set, a relative name is taken
// from the root, an absolute one only when its leading components are the
// root's own path, and the kernel resolves the rest beneath the root: `..`
// above it, a link that leads out of it, an absolute link and a /proc magic
// link all fail with ENOENT, as a missing file does.
int open_path(std::string_view name, int flags);

// Makes `dir` the root every later name is opened beneath, replacing any
// root set before. false with errno when `dir` cannot be opened or is no
// folder (ENOTDIR); it never waits, not even on a FIFO.
bool set_path_root(std::string_view dir);

bool path_root_is_set();

// The root's own path, resolved (no link, no `.` or `..`), as the absolute
// names a client gives are compared with. Empty while no root is set.
const std::string& path_root_path();

// Whether `name`, resolved as open_path resolves it (its last component
// followed only when a slash ends the name, as `ls -l` does), would leave
// the root: false for a name beneath it, found or not, and always false
// while no root is set.
bool path_leaves_root(std::string_view name);

// The root's open descriptor, or -1.
int path_root_descriptor();

}  // namespace textpeek
