#include "orvane-render/OsFiles.h"

namespace orvane_render::os {

std::string FileLock::ownText() { return std::string(kLockMark) + "process " + std::to_string(processId()) + "\n"; }

FileLock::Result FileLock::take(const std::filesystem::path& path, std::string& why) {
    for (;;) {
        const Result made = make(path, why);
        if (made != Result::Busy || !why.empty()) return made;
        const Result found = takeExisting(path, true, why);
        // Gone meanwhile (its holder removed it as it let go): made anew.
        if (found != Result::Failed || !why.empty()) return found;
    }
}

FileLock::Result FileLock::takeLeftOver(const std::filesystem::path& path, std::string& why) {
    const Result found = takeExisting(path, false, why);
    if (found == Result::Failed && why.empty()) why = "it is gone";
    return found;
}

}  // namespace orvane_render::os
