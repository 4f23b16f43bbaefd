/*
 * Decides how far the process can be confined, and either reports that in one line or puts it into
 * force. choose_confinement probes nothing itself: it maps what it is told to a level or a
 * refusal. describe_confinement and confine_process both ask it, so the report and a start with a
 * root follow the same rules.
 */
#include "platform/confinement.h"

#include <vector>

#include "platform/landlock_rules.h"
#include "platform/path_root.h"
#include "platform/root_namespace.h"

namespace textpeek {

namespace {

const char* level_name(confinement_level level) {
    switch (level) {
        case confinement_level::read_only_beneath_root: return "read-only beneath a root";
        case confinement_level::read_only: return "read-only";
        case confinement_level::none: break;
    }
    return "none";
}

}  // namespace

// A refusal leaves the level at none. Landlock is checked first, so (true, 0, false) names
// Landlock as the cause; (false, 3, false) gives read_only, as namespaces count only with a root.
confinement_choice choose_confinement(bool with_root, int landlock_abi, bool namespaces_available) {
    confinement_choice choice;
    if (with_root) {
        if (landlock_abi < 1) {
            choice.refusal = "textpeek: --root needs Landlock, which this kernel does not give (Linux 5.13 or later, "
                             "with Landlock enabled)";
        } else if (!namespaces_available) {
            choice.refusal = "textpeek: --root needs user and mount namespaces, which this kernel does not give to "
                             "this user";
        } else {
            choice.level = confinement_level::read_only_beneath_root;
        }
        return choice;
    }
    choice.level = landlock_abi >= 1 ? confinement_level::read_only : confinement_level::none;
    return choice;
}

std::string describe_confinement(bool with_root) {
    int abi = landlock_abi_version();
    // Without Landlock a root is refused anyway, so the namespaces are not probed.
    bool namespaces = abi >= 1 && root_namespace_available();
    confinement_choice with = choose_confinement(true, abi, namespaces);
    confinement_choice without = choose_confinement(false, abi, namespaces);
    std::string line = "textpeek: confinement: ";
    line += level_name(with_root ? with.level : without.level);
    if (abi >= 1) {
        line += " (Landlock ABI " + std::to_string(abi) + (namespaces ? ", user and mount namespaces" : "") + ")";
    } else {
        line += " (no Landlock)";
    }
    if (!with_root) {
        line += with.refusal.empty() ? "; --root gives read-only beneath a root" : "; --root is refused here";
    }
    return line;
}

bool confine_process(bool with_root, std::string& refusal) {
    int abi = landlock_abi_version();
    std::string cause;
    if (!with_root) {
        // The default mode runs on every Linux: no Landlock, no wall.
        if (abi >= 1) (void)restrict_with_landlock(abi, {}, cause);
        return true;
    }
    // Namespaces are assumed here, so only missing Landlock can refuse. Entering them is the real
    // test, and if it fails, passing false picks the namespace refusal.
    confinement_choice choice = choose_confinement(true, abi, true);
    if (!choice.refusal.empty()) {
        refusal = choice.refusal;
        return false;
    }
    if (!enter_root_namespace(cause)) {
        refusal = choose_confinement(true, abi, false).refusal + ": " + cause;
        return false;
    }
    // Landlock comes last because a process whose file access it restricts can no longer change
    // mounts. The root is granted for reading and listing, not for running programs.
    std::vector<read_grant> grants = listing_program_grants();
    grants.push_back({path_root_path(), false, true});
    if (!restrict_with_landlock(abi, grants, cause)) {
        refusal = "textpeek: --root cannot be kept: " + cause;
        return false;
    }
    return true;
}

}  // namespace textpeek
