#include "orvane-render/OsFiles.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace orvane_render::os {

namespace {

const std::string kUnplacedMark = ".making-";

}  // namespace

std::string FileLock::ownText() { return std::string(kLockMark) + "process " + std::to_string(processId()) + "\n"; }

FileLock::Result FileLock::take(const std::filesystem::path& path, std::string& why) {
    // Each try ends; what stands at the name can change between them (runs ending and starting
    // there), but not every time: what is gone each time it is looked at (on Windows a link that
    // leads nowhere, which no file can be made at nor opened through) is given up on.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
        const Result made = make(path, why);
        if (made != Result::Busy || !why.empty()) return made;
        const Result found = takeExisting(path, true, why);
        // Gone meanwhile (its holder removed it as it let go): made anew.
        if (found != Result::Failed || !why.empty()) return found;
    }
    return Result::Changing;
}

FileLock::Result FileLock::takeLeftOver(const std::filesystem::path& path, std::string& why) {
    const Result found = takeExisting(path, false, why);
    if (found == Result::Failed && why.empty()) why = "it is gone";
    return found;
}

std::filesystem::path unplacedLockName(const std::filesystem::path& lock, int n) {
    std::filesystem::path name = lock;
    name += kUnplacedMark + std::to_string(processId()) + "-" + std::to_string(n);
    return name;
}

std::filesystem::path placedName(const std::filesystem::path& name) {
    // As the system spells names: on Windows a name need not have a narrow spelling.
    using Text = std::filesystem::path::string_type;
    const Text& text = name.native();
    const Text mark = std::filesystem::path(kUnplacedMark).native();
    const auto at = text.rfind(mark);
    if (at == Text::npos || at == 0) return {};
    const auto digit = [](auto c) { return c >= '0' && c <= '9'; };
    const auto tag = text.begin() + static_cast<std::ptrdiff_t>(at + mark.size());
    const auto dash = std::find(tag, text.end(), '-');
    if (dash == tag || dash == text.end() || dash + 1 == text.end() || !std::all_of(tag, dash, digit) ||
        !std::all_of(dash + 1, text.end(), digit)) {
        return {};
    }
    return text.substr(0, at);
}

}  // namespace orvane_render::os
