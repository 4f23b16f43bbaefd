#pragma once
// A mount namespace of the process's own, in which only the root folder and
// the system's program and library folders (and the few files of /etc that
// `ls -l` reads) exist. The listing program started from it cannot name
// anything else, whatever path reaches it.
#include <string>
#include <vector>

#include "platform/landlock_rules.h"

namespace textpeek {

// Folders and files, besides the root, that the listing program needs to
// start and to name owners and times; what Landlock lets it read and run.
std::vector<read_grant> listing_program_grants();

// Enters a new user and mount namespace and makes its only contents the
// root (at its own path, read-only) and the grants above; the current folder
// becomes the root, and the process keeps no capability. The root must be
// set. false, with `cause`, when the kernel gives no such namespace.
bool enter_root_namespace(std::string& cause);

// Whether this kernel lets this user make a user and mount namespace (tried
// in a short-lived child, so nothing here changes).
bool root_namespace_available();

}  // namespace textpeek
