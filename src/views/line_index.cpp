/*
 * Keeps places per file, matched by device and inode; a file not yet held takes over the least
 * recently used slot.
 */
#include "views/line_index.h"

namespace textpeek {

std::vector<std::uint64_t>& line_index::places_for(const struct stat& about) {
    file_places* chosen = &files_[0];
    for (file_places& file : files_) {
        if (file.size >= 0 && file.device == about.st_dev && file.inode == about.st_ino) {
            chosen = &file;
            break;
        }
        if (file.last_used < chosen->last_used) chosen = &file;
    }
    const bool same = chosen->size == about.st_size && chosen->device == about.st_dev &&
                      chosen->inode == about.st_ino && chosen->modified.tv_sec == about.st_mtim.tv_sec &&
                      chosen->modified.tv_nsec == about.st_mtim.tv_nsec;
    // A changed size or modification time also empties the places. The caller's reference belongs
    // to the slot, so a later call may clear what it shows.
    if (!same) {
        chosen->device = about.st_dev;
        chosen->inode = about.st_ino;
        chosen->size = about.st_size;
        chosen->modified = about.st_mtim;
        chosen->places.clear();
    }
    chosen->last_used = ++uses_;
    return chosen->places;
}

}  // namespace textpeek
