#pragma once
// How the whole process is confined at start: read-only always where the
// kernel can, and with a root beneath that root or not at all.
#include <string>

namespace textpeek {

enum class confinement_level { none, read_only, read_only_beneath_root };

// What a start may go on with, from what the kernel gives: with a root,
// anything less than Landlock and the namespaces refuses the start (the
// refusal, one line, names the cause); without, whatever Landlock there is.
struct confinement_choice {
    confinement_level level = confinement_level::none;
    std::string refusal;  // empty: go on
};
confinement_choice choose_confinement(bool with_root, int landlock_abi, bool namespaces_available);

// One line, for --confinement: what this kernel gives, and how.
std::string describe_confinement(bool with_root);

// Confines this process for the rest of its run. With a root (already set),
// false and `refusal` (one line, no line feed) when the promise cannot be
// kept; without, confines as far as the kernel can and always goes on.
bool confine_process(bool with_root, std::string& refusal);

}  // namespace textpeek
