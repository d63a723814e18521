#include "orvane-render/RunFiles.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <system_error>
#include <vector>

#include "orvane-render/OutputFolder.h"
#include "testhost/System.h"

namespace fs = std::filesystem;

namespace orvane_render {
namespace {

// Not "orvane-render-" alone: earlier versions of the tool named their folders so, holding no lock.
const fs::path kRunFolderStem = "orvane-render-run-";
const fs::path kLockExtension = ".lock";

// A run's folder is held by a lock file beside it, made before the folder and then noting it: the
// folder a lock of this tool's notes is a left-over once no run holds the lock.
fs::path lockOf(const fs::path& folder) {
    fs::path lock = folder;
    lock += kLockExtension;
    return lock;
}

// "orvane-render-run-N.lock": a name a run's lock may have. Compared as the system spells names.
bool isPlacedRunLockName(const fs::path& name) {
    const fs::path::string_type& text = name.native();
    const fs::path::string_type& stem = kRunFolderStem.native();
    const fs::path::string_type& extension = kLockExtension.native();
    if (text.size() <= stem.size() + extension.size() || text.compare(0, stem.size(), stem) != 0 ||
        text.compare(text.size() - extension.size(), extension.size(), extension) != 0) {
        return false;
    }
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(stem.size()),
                       text.end() - static_cast<std::ptrdiff_t>(extension.size()),
                       [](auto c) { return c >= '0' && c <= '9'; });
}

// The name of a run's lock, or one it is made under before it has that name.
bool isRunLockName(const fs::path& name) {
    return isPlacedRunLockName(name) || isPlacedRunLockName(os::placedName(name));
}

// The lock's line that names the folder its run made: "folder DEVICE INDEX TOKEN".
std::string folderNote(const os::MadeFolder& made) {
    return "folder " + std::to_string(made.id.device) + " " + std::to_string(made.id.index) + " " + made.token;
}

// Empty when the lock notes no folder, or notes it without a token (as the tool did before it wrote
// one): such a folder is not known to be the run's.
std::optional<os::MadeFolder> notedFolder(const std::string& lockText) {
    const auto at = lockText.find("\nfolder ");
    if (at == std::string::npos) return std::nullopt;
    std::istringstream line(lockText.substr(at + 8, lockText.find('\n', at + 1) - at - 8));
    os::MadeFolder made;
    if (!(line >> made.id.device >> made.id.index >> made.token)) return std::nullopt;
    return made;
}

// 128 random bits as hexadecimal text.
std::string newToken() {
    std::random_device random;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char word[9];
        std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(random()));
        token += word;
    }
    return token;
}

// What runs killed outright left: each lock of this tool's that no run holds (also one not yet given
// its name), and the folder it notes when that is still the folder the run made. Nothing else is
// touched: a folder, file or link that merely has a run's name, what a link leads to, a lock another
// run holds.
void removeLeftOvers(const fs::path& parent) {
    std::vector<fs::path> locks;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
        if (isRunLockName(entry.path().filename())) locks.push_back(entry.path());
    }
    for (const fs::path& path : locks) {
        os::FileLock lock;
        std::string why;
        if (lock.takeLeftOver(path, why) != os::FileLock::Result::Taken) continue;
        fs::path folder = path;
        folder.replace_extension();
        // With no note, the run ended before its folder was made, or as it was being made: what
        // has the name is not known to be its.
        if (const auto made = notedFolder(lock.text()); made && isPlacedRunLockName(path.filename())) {
            os::removeOwnFolder(folder, *made);
        }
        lock.release();
    }
}

// False when it cannot be written; then nothing is left of it (nor removed that it did not make).
bool writeToken(const fs::path& folder, const std::string& token) {
    const fs::path path = folder / os::kFolderTokenName;
    std::unique_ptr<os::NewFile> file;
    try {
        file = std::make_unique<os::NewFile>(path);
        file->write(token.data(), token.size());
        file->close();
        return true;
    } catch (const std::exception&) {
        std::error_code ec;
        if (file) {
            file.reset();  // closed first: Windows removes no open file
            fs::remove(path, ec);
        }
        return false;
    }
}

}  // namespace

RunTempFolder::RunTempFolder() {
    std::error_code ec;
    const fs::path parent = fs::temp_directory_path(ec);
    if (ec) return;
    removeLeftOvers(parent);
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path folder = parent / kRunFolderStem;
        folder += std::to_string(random());
        std::string why;
        const os::FileLock::Result made = lock_.make(lockOf(folder), why);
        if (made == os::FileLock::Result::Busy) continue;  // the name is taken
        if (made != os::FileLock::Result::Taken) return;
        if (fs::create_directory(folder, ec)) {
            fs::permissions(folder, fs::perms::owner_all, ec);
            const std::optional<os::FileId> id = os::fileId(folder);
            const os::MadeFolder made{id.value_or(os::FileId{}), newToken()};
            const bool tokened = id && writeToken(folder, made.token);
            if (tokened && lock_.note(folderNote(made))) {
                path_ = folder;
                made_ = made;
                releaseWhenStopped(lock_);
                removeWhenStopped(path_, made_);
                testhost::setEnv(testhost::tempDirVariable(), path_.string());
                return;
            }
            if (tokened) fs::remove(folder / os::kFolderTokenName, ec);
            fs::remove(folder, ec);
        }
        lock_.release();
        if (ec && ec != std::errc::file_exists) return;
    }
}

RunTempFolder::~RunTempFolder() {
    if (path_.empty()) return;
    os::removeOwnFolder(path_, made_);
    keepWhenStopped(path_);
    keepWhenStopped(lock_);
    lock_.release();
}

DebuggerLog::DebuggerLog(const fs::path& tempFolder) {
    if (const auto chosen = testhost::getEnv("ORVANE_DEBUGGER_OUTPUT")) {  // the caller's choice
        where_ = *chosen;
        callerChose_ = true;
        mark();
    } else if (!tempFolder.empty()) {
        held_ = tempFolder / kDebuggerLogName;
        testhost::setEnv("ORVANE_DEBUGGER_OUTPUT", held_.string());
    }
}

DebuggerLog::~DebuggerLog() {
    std::error_code ec;
    if (!held_.empty()) fs::remove(held_, ec);
}

void DebuggerLog::moveTo(const fs::path& path) {
    if (callerChose_) return;
    std::uintmax_t earlier = 0;
    try {
        writeWhole(path, [&](os::NewFile& file) {
            os::copyPlainFile(path, file);
            earlier = file.position();
            if (!held_.empty()) os::copyPlainFile(held_, file);
        });
    } catch (const std::runtime_error&) {
        // A program that reads the log (a viewer) can keep it from being replaced: then the lines
        // are added to it where it is, if it is a plain file.
        std::optional<std::uint64_t> before;
        try {
            before = os::appendWhereHeld(path, held_);
        } catch (const std::exception& e) {
            throw std::runtime_error("cannot write " + path.string() + ": " + e.what());
        }
        if (!before) throw;
        earlier = *before;
    }
    where_ = path.string();
    markAt_ = earlier;  // this run's lines are those held so far and those to come
    testhost::setEnv("ORVANE_DEBUGGER_OUTPUT", where_);
    if (held_.empty()) return;
    std::error_code ec;
    fs::remove(held_, ec);
    held_.clear();
}

void DebuggerLog::mark() {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file(), ec);
    markAt_ = ec ? 0 : size;
}

std::string DebuggerLog::lastError() const {
    std::error_code ec;
    if (!fs::is_regular_file(file(), ec)) return {};  // never a terminal's device
    std::ifstream in(file(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(markAt_));
    std::string last;
    for (std::string line; std::getline(in, line);) {
        if (const auto at = line.find("ERROR ["); at != std::string::npos) last = line.substr(at);
    }
    return last;
}

std::string DebuggerLog::held() const {
    if (held_.empty()) return {};
    std::ifstream in(held_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path DebuggerLog::file() const { return held_.empty() ? testhost::pathFromUtf8(where_) : held_; }

}  // namespace orvane_render
