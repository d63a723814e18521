#include "orvane-render/OutputFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "testhost/System.h"

namespace fs = std::filesystem;

namespace orvane_render {
namespace {

// What this run made, to remove when it is stopped. The stop takes the mutex and keeps it, so
// nothing is made after the stop has removed what it knows.
struct Registry {
    struct Made {
        enum class Kind { File, Frame, EmptyFolder, OwnFolder, Lock } kind;
        fs::path path;
        os::MadeFolder folder;         // OwnFolder: the folder made
        os::FileLock* lock = nullptr;  // Lock
    };
    std::mutex mutex;
    std::vector<Made> made;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: a stop may come while the process exits
    return *r;
}

void remember(Registry::Made made) { registry().made.push_back(std::move(made)); }

void forget(const std::function<bool(const Registry::Made&)>& which) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = std::find_if(r.made.rbegin(), r.made.rend(), which);
    if (it != r.made.rend()) r.made.erase(std::next(it).base());
}

void forget(const fs::path& path) {
    forget([&](const Registry::Made& m) { return m.lock == nullptr && m.path == path; });
}

const std::string kTemporaryMark = ".partial-";

bool allDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// A temporary name writeWhole gives, in this run or another: a name the run writes there (a frame's,
// frame_N.png or frame_N.exr, or one of `names`), then ".partial-" and a number (or two joined by '-').
bool isTemporaryName(const std::string& name, const std::vector<std::string>& names) {
    const auto mark = name.find(kTemporaryMark);
    if (mark == std::string::npos) return false;
    std::string tag = name.substr(mark + kTemporaryMark.size());
    if (const auto dash = tag.find('-'); dash != std::string::npos) {
        if (!allDigits(tag.substr(dash + 1))) return false;
        tag.resize(dash);
    }
    if (!allDigits(tag)) return false;
    const std::string written = name.substr(0, mark);
    if (std::find(names.begin(), names.end(), written) != names.end()) return true;
    const auto dot = written.find('.');
    if (written.rfind("frame_", 0) != 0 || dot == std::string::npos || !allDigits(written.substr(6, dot - 6))) {
        return false;
    }
    const std::string ext = written.substr(dot);
    return ext == ".png" || ext == ".exr";
}

// Removes what this run made, the last made first, and keeps the registry locked until the
// process ends; the number of unfinished frames removed.
int removeAllForGood() {
    Registry& r = registry();
    r.mutex.lock();
    int unfinished = 0;
    for (auto m = r.made.rbegin(); m != r.made.rend(); ++m) {
        std::error_code ec;
        switch (m->kind) {
            case Registry::Made::Kind::Frame:
                if (fs::remove(m->path, ec)) ++unfinished;
                break;
            case Registry::Made::Kind::File:
            case Registry::Made::Kind::EmptyFolder: fs::remove(m->path, ec); break;
            case Registry::Made::Kind::OwnFolder: os::removeOwnFolder(m->path, m->folder); break;
            case Registry::Made::Kind::Lock: m->lock->release(); break;
        }
    }
    r.made.clear();
    return unfinished;
}

// Held by the main thread over a step, and by a stop for good (see MainSteps).
std::mutex& stepMutex() {
    static std::mutex* m = new std::mutex;  // never destroyed, as the registry
    return *m;
}

[[noreturn]] void stopNow(int signal, const char* why) {
    stepMutex().lock();  // the main thread's step under way ends first; no other begins
    const int unfinished = removeAllForGood();
    std::string line = std::string("orvane-render: stopped: ") + why;
    if (unfinished > 0) {
        line += "; removed " + std::to_string(unfinished) + " unfinished frame file" + (unfinished == 1 ? "" : "s");
    }
    line += "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    os::endStopped(signal);
}

fs::path withoutTrailingSeparator(fs::path p) {
    while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

// Makes `folder` and the folders missing on its way, as create_directories does, noting in `made`
// each one this call made (outermost first); a stop meanwhile removes them. Empty, or the system's
// reason.
std::string makeFolders(const fs::path& folder, std::vector<fs::path>& made) {
    std::error_code ec;
    std::vector<fs::path> missing;
    for (fs::path p = folder; p.has_relative_path() && !fs::exists(p, ec); p = p.parent_path()) missing.push_back(p);
    for (auto p = missing.rbegin(); p != missing.rend(); ++p) {
        std::lock_guard<std::mutex> lock(registry().mutex);
        if (fs::create_directory(*p, ec)) {
            made.push_back(*p);
            remember({Registry::Made::Kind::EmptyFolder, *p, {}});
        }
        if (ec) return ec.message();
    }
    return {};
}

// The folders makeFolders noted, innermost first: only these, since whatever stood in the way was
// there before.
void removeFolders(const std::vector<fs::path>& made) {
    for (auto p = made.rbegin(); p != made.rend(); ++p) {
        std::error_code ignored;
        fs::remove(*p, ignored);  // an empty folder only
        forget(*p);
    }
}

// The folders makeFolders noted, kept: from here on they hold what the run wrote.
void keepFolders(const std::vector<fs::path>& made) {
    for (const fs::path& p : made) forget(p);
}

// A new file of this run's, removed by a stop until it is forgotten.
std::unique_ptr<os::NewFile> newFileOfRun(const fs::path& path, bool frame) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto file = std::make_unique<os::NewFile>(path);
    remember({frame ? Registry::Made::Kind::Frame : Registry::Made::Kind::File, path, {}});
    return file;
}

}  // namespace

fs::path resolvedPath(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    const std::vector<fs::path> parts(absolute.begin(), absolute.end());
    for (std::size_t n = parts.size(); n > 0; --n) {
        fs::path head;
        for (std::size_t i = 0; i < n; ++i) head /= parts[i];
        if (!fs::exists(head, ec) || ec) continue;
        fs::path real = fs::canonical(head, ec);
        if (ec) continue;
        for (std::size_t i = n; i < parts.size(); ++i) real /= parts[i];
        return withoutTrailingSeparator(real.lexically_normal());
    }
    return withoutTrailingSeparator(absolute.lexically_normal());
}

namespace {

// Where the folder the user named (UTF-8 text) leads.
fs::path resolvedFolder(const std::string& folder) { return resolvedPath(testhost::pathFromUtf8(folder)); }

}  // namespace

std::string whyNotAFolder(const std::string& folder) {
    const fs::path wanted = resolvedFolder(folder);
    for (fs::path p = wanted;; p = p.parent_path()) {
        std::error_code ec;
        const fs::file_status status = fs::status(p, ec);
        const std::string name = p == wanted ? std::string("it") : p.string();
        if (fs::exists(status)) {
            if (fs::is_directory(status)) return {};
            return name + " is a file, not a folder";
        }
        // A folder made in place of a link to nothing would take what was meant for its target
        // (a disk not mounted, say).
        if (fs::is_symlink(fs::symlink_status(p, ec))) {
            return name + " is a link to " + fs::read_symlink(p, ec).string() + ", which does not exist";
        }
        if (!p.has_relative_path()) return {};
    }
}

namespace {

// whyOverwritesInputs for the folder `real` leads to.
std::string whyOverwritesInputsAt(const fs::path& real, const FolderUse& use) {
    const std::optional<os::FileId> out = os::fileId(real);
    if (!out) return {};  // not made yet: it holds nothing
    const std::string holds = "the " + use.what + " folder " + use.folder + " holds the input frame ";
    const std::string choose = ": choose another folder";
    std::map<os::FileId, const fs::path*> files;
    for (const fs::path& in : use.inputs) {
        std::error_code ec;
        // The folder that holds the name, and the one that holds what a link leads to.
        if (os::fileId(fs::absolute(in, ec).parent_path()) == out) return holds + in.string() + choose;
        const fs::path target = fs::canonical(in, ec);
        if (!ec && os::fileId(target.parent_path()) == out) {
            return holds + target.string() + " (where " + in.string() + " leads)" + choose;
        }
        if (const auto id = os::fileId(in)) files.emplace(*id, &in);
    }
    // A name the run writes that is already an input under another name (a link to one, or a hard link).
    for (const std::string& name : use.names) {
        const auto id = os::fileId(real / name);
        if (!id) continue;
        if (const auto at = files.find(*id); at != files.end()) {
            return holds + at->second->string() + " as " + name + ", which this run would write" + choose;
        }
    }
    return {};
}

}  // namespace

std::string whyOverwritesInputs(const FolderUse& use) { return whyOverwritesInputsAt(resolvedFolder(use.folder), use); }

fs::path temporaryName(const fs::path& path) {
    fs::path temp = path;
    temp += kTemporaryMark + std::to_string(os::processId());
    return temp;
}

void removeWhenStopped(const fs::path& folder, const os::MadeFolder& made) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    remember({Registry::Made::Kind::OwnFolder, folder, made});
}

void keepWhenStopped(const fs::path& folder) { forget(folder); }

void releaseWhenStopped(os::FileLock& lock) {
    std::lock_guard<std::mutex> guard(registry().mutex);
    remember({Registry::Made::Kind::Lock, {}, {}, &lock});
}

void keepWhenStopped(os::FileLock& lock) {
    forget([&](const Registry::Made& m) { return m.lock == &lock; });
}

void writeWhole(const fs::path& path, const std::function<void(os::NewFile&)>& fill) {
    const fs::path temp = temporaryName(path);
    bool made = false;
    try {
        const std::unique_ptr<os::NewFile> file = newFileOfRun(temp, true);
        made = true;
        fill(*file);
        file->close();
        std::error_code ec;
        fs::rename(temp, path, ec);
        if (ec) throw std::runtime_error(ec.message());
        forget(temp);
    } catch (const std::exception& e) {
        if (made) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            forget(temp);
        }
        const bool noMemory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
        throw std::runtime_error("cannot write " + path.string() + ": " + (noMemory ? "out of memory" : e.what()));
    }
}

namespace {

// The longest name the run writes, made and removed: a path the system cannot take is found now,
// not after the frames have rendered.
std::string whyCannotWriteIn(const fs::path& real, const std::string& what, const std::string& folder,
                             const std::string& longestName) {
    const fs::path longest = temporaryName(real / longestName);
    std::string why;
    try {
        const std::unique_ptr<os::NewFile> probe = newFileOfRun(longest, false);
        try {
            probe->close();
        } catch (const std::exception& e) {
            why = e.what();
        }
        std::error_code ec;
        fs::remove(longest, ec);
        forget(longest);
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (why.empty()) return {};
    return "cannot write in the " + what + " folder " + folder + ": " + why + " (a path of " +
           std::to_string(longest.string().size()) + " bytes, " + longest.filename().string() + ")";
}

}  // namespace

std::string whyCannotWriteFolder(const FolderUse& use) {
    const std::string cannotMake = "cannot make the " + use.what + " folder " + use.folder + ": ";
    if (const std::string why = whyNotAFolder(use.folder); !why.empty()) return cannotMake + why;
    const fs::path real = resolvedFolder(use.folder);
    std::vector<fs::path> made;
    std::string why = makeFolders(real, made);
    why = why.empty() ? whyCannotWriteIn(real, use.what, use.folder, use.longestName) : cannotMake + why;
    removeFolders(made);
    return why;
}

OutputFolder::~OutputFolder() {
    keepWhenStopped(lock_);
    lock_.release();
}

namespace {

// Removes the temporary files of `use`'s names that runs which ended without removing them left in
// `real`; only plain files: a link or a file with a second name is a user's. So too the locks such
// runs were making: only one of this tool's that no run holds.
void removeLeftTemporaries(const fs::path& real, const FolderUse& use) {
    int removed = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(real, ec)) {
        std::error_code e;
        const fs::path name = entry.path().filename();
        if (os::placedName(name) == kLockFileName) {
            os::FileLock lock;
            std::string why;
            if (lock.takeLeftOver(entry.path(), why) == os::FileLock::Result::Taken) {
                lock.release();
                ++removed;
            }
        } else if (isTemporaryName(name.string(), use.names) && os::isPlainFile(entry.path()) &&
                   fs::remove(entry.path(), e)) {
            ++removed;
        }
    }
    if (removed > 0) {
        std::printf("removed %d unfinished file%s that a stopped run left in %s\n", removed, removed == 1 ? "" : "s",
                    use.folder.c_str());
    }
}

}  // namespace

std::string OutputFolder::claim(const FolderUse& use, const OutputFolder* held) {
    const std::string& folder = use.folder;
    const std::string cannotMake = "cannot make the " + use.what + " folder " + folder + ": ";
    if (const std::string why = whyNotAFolder(folder); !why.empty()) return cannotMake + why;
    // Resolved once: everything from here on, the checks and the writing, is of this folder.
    const fs::path real = resolvedFolder(folder);
    // The folders this run makes, outermost first: removed again when the folder is refused. Only
    // these: whatever stood in the way was there before.
    std::vector<fs::path> made;
    const auto refuse = [&](const std::string& why) {
        keepWhenStopped(lock_);
        lock_.release();
        removeFolders(made);
        return why;
    };
    if (const std::string why = makeFolders(real, made); !why.empty()) return refuse(cannotMake + why);

    // One run at a time writes here; this run may already hold the folder as its output folder.
    const bool heldAlready = held != nullptr && !held->real_.empty() && os::fileId(held->real_) == os::fileId(real);
    if (!heldAlready) {
        std::string why;
        switch (lock_.take(real / kLockFileName, why)) {
            case os::FileLock::Result::Taken: break;
            case os::FileLock::Result::Busy:
                return refuse("the " + use.what + " folder " + folder + " is being written by another run" +
                              (why.empty() ? std::string() : " (" + why + ")") +
                              ": wait for it to end or choose another folder");
            case os::FileLock::Result::NotOurs:
                return refuse("the " + use.what + " folder " + folder + " holds " + kLockFileName +
                              ", which is not a lock this tool made: remove it or choose another folder");
            case os::FileLock::Result::Changing:
                return refuse("the " + use.what + " folder " + folder + " holds " + kLockFileName +
                              ", which was gone each time this run tried to take it (as a link that leads nowhere"
                              " is): remove it if no other run is writing there, or choose another folder");
            case os::FileLock::Result::Failed:
                return refuse("cannot write in the " + use.what + " folder " + folder + ": " + why);
        }
        releaseWhenStopped(lock_);
    }
    // Checked up front by the path as it was then: the folder may have changed since (a link that
    // now leads elsewhere).
    if (const std::string why = whyOverwritesInputsAt(real, use); !why.empty()) return refuse(why);

    // This run holds the lock, so no other run is writing here: temporary files are left-overs of
    // runs that ended without removing them. They go first: one may bear this run's own name (the
    // same process id, as every run in a container may have).
    removeLeftTemporaries(real, use);
    if (const std::string cannot = whyCannotWriteIn(real, use.what, folder, use.longestName); !cannot.empty())
        return refuse(cannot);
    keepFolders(made);

    // Written as the user spelled it where that says the same.
    real_ = real;
    std::error_code ec;
    path_ = testhost::pathFromUtf8(folder).is_relative() ? real.lexically_relative(fs::current_path(ec)) : real;
    if (path_.empty() || ec) path_ = real;
    return {};
}

void stopCleanlyOnSignals() {
    os::onStopRequest(stopNow);
    // A library may end the process with exit() (the OpenCL compiler does when its output fails,
    // having said why): the run's files go then too. After a run that ended well there are none.
    std::atexit([] { removeAllForGood(); });
}

void awaitStop() {
    while (os::stopRequested()) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void MainSteps::lock() {
    // The mutex favours no one: without this the thread could take it again before a stop that
    // waits for it.
    awaitStop();
    stepMutex().lock();
}

void MainSteps::unlock() { stepMutex().unlock(); }

MainSteps& mainSteps() {
    static MainSteps steps;
    return steps;
}

}  // namespace orvane_render
