// The folders a run writes into, held safe: where a folder really is, the output folder held by
// one run at a time, and files that appear whole under their names or not at all, also when the
// run is stopped.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orvane-render/OsFiles.h"

namespace orvane_render {

// Where `path` leads: the part that exists as the system resolves it (links, "." and ".."), the
// rest normalised as text, absolute, with no trailing separator.
std::filesystem::path resolvedPath(const std::filesystem::path& path);

// Why `folder` cannot be made or written as a folder, found without making anything (a file, or a
// link to nothing, stands where it or a folder on its way would be); empty when it can.
std::string whyNotAFolder(const std::string& folder);

// A folder the run writes into, as the user named it, and what the run writes there. It is checked
// twice by the same rules: up front, before anything is made, and once more as it is claimed, on the
// folder actually made and written.
struct FolderUse {
    std::string folder;                         // as the user spelled it
    std::string what;                           // "output" or "UI pictures", for messages
    std::vector<std::filesystem::path> inputs;  // the input files: never overwritten
    std::vector<std::string> names;             // files the run writes there, checked against the inputs
    std::string longestName;                    // the longest name the run writes there
};

// Why writing into the folder would overwrite an input, judged by what the files are, not by how
// their paths are spelled: the folder holds one of the inputs, or what one that is a link leads to,
// or one of the names the run writes there is already one of the inputs. Empty when none is at risk.
std::string whyOverwritesInputs(const FolderUse& use);

// Why the folder cannot be made, or a file of the longest name written in it, found as it is
// claimed and leaving nothing made; empty when it can.
std::string whyCannotWriteFolder(const FolderUse& use);

// A folder this run writes into, claimed just before the run writes there: made, held for the run
// (a lock file in it, so one run at a time writes there, and the temporary files of runs that were
// stopped before they could remove them cleared), and checked again, on the folder made, as it was
// checked up front. Let go (its lock file removed) when destroyed.
class OutputFolder {
public:
    OutputFolder() = default;
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Empty, or why the folder cannot be used (then nothing made here is left). `held`: a folder
    // this run has claimed already; when it is the same folder, its lock holds this one too.
    std::string claim(const FolderUse& use, const OutputFolder* held = nullptr);
    // The claimed folder: relative to the working folder when it was given so.
    const std::filesystem::path& path() const { return path_; }

private:
    os::FileLock lock_;
    std::filesystem::path real_;
    std::filesystem::path path_;
};

// The name of the lock file in an output folder.
inline constexpr const char* kLockFileName = ".orvane-render.lock";

// Writes a file through a temporary name of this run beside it (same folder, so the rename stays on
// one disk), renamed to `path` once whole; `fill` writes the content. Throws std::runtime_error
// "cannot write PATH: REASON" with the system's reason; nothing is left under either name then.
void writeWhole(const std::filesystem::path& path, const std::function<void(os::NewFile&)>& fill);

// The temporary name writeWhole uses for `path` in this run.
std::filesystem::path temporaryName(const std::filesystem::path& path);

// What a stop removes besides the files writeWhole makes: a folder of the run's own (the folder `made`
// names, with all it holds) and a lock the run holds (let go as release() does). Forgotten again
// once the run removes them itself.
void removeWhenStopped(const std::filesystem::path& folder, const os::MadeFolder& made);
void keepWhenStopped(const std::filesystem::path& folder);
void releaseWhenStopped(os::FileLock& lock);
void keepWhenStopped(os::FileLock& lock);

// From now on SIGINT, SIGTERM, SIGHUP and a closed output pipe stop the run: its temporary files
// are removed, the reason is said on stderr, and the process ends as the signal would have. Called
// first, before any library or thread starts.
void stopCleanlyOnSignals();

// The main thread's steps that a stop must not cut into: the effect's calls (it logs into, and
// makes folders in, the run's temporary folder) and the making of the run's folders. A stop waits
// for the step under way to end; once a stop is under way no step begins, and the thread waits for
// the stop to end the process. Lockable: held with std::unique_lock or std::lock_guard.
class MainSteps {
public:
    void lock();
    void unlock();
};
MainSteps& mainSteps();
// After the run: when a stop is under way, waits for it to end the process.
void awaitStop();

}  // namespace orvane_render
