#pragma once
// The kernel's own wall around the process (Landlock): nothing may be
// written, created, removed, renamed, truncated or linked anywhere, no TCP
// port bound or connected, and, with a root, nothing read but beneath the
// root and the few system files the listing program needs to start.
#include <string>
#include <vector>

namespace textpeek {

// The Landlock ABI version this kernel gives, or 0 when it gives none (too
// old, or Landlock left out or switched off at boot).
int landlock_abi_version();

// A folder or file the ruleset lets the process read, and whether it may also
// be run (programs and the libraries they map) and listed.
struct read_grant {
    std::string path;
    bool run = false;
    bool list = false;
};

// Restricts this process and every program it starts from now on, for good.
// `grants` empty: reading stays free everywhere and only the rights that
// change something are taken away. Otherwise reading is allowed only beneath
// the grants. A grant whose path does not exist is left out. false, with
// `cause` set, when the kernel refused or gives no Landlock.
bool restrict_with_landlock(int abi, const std::vector<read_grant>& grants, std::string& cause);

}  // namespace textpeek
