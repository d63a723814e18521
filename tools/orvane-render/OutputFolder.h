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

// Why a file named `longestName` cannot be written in `folder` (the `what` folder, for messages),
// found as the output folder is checked and leaving nothing made; empty when it can.
std::string whyCannotWriteFolder(const std::string& folder, const std::string& what, const std::string& longestName);

// Why writing into `folder` would overwrite an input, judged by what the files are, not by how
// their paths are spelled: the folder holds one of `inputs`, or what one that is a link leads to,
// or one of `names` the run writes there is already one of the inputs. Empty when none is at risk.
// `what` names the folder in the message ("output").
std::string whyOverwritesInputs(const std::string& folder, const std::string& what,
                                const std::vector<std::filesystem::path>& inputs,
                                const std::vector<std::string>& names = {});

// The output folder of this run: made, locked for the run, checked to take the longest name the
// run writes there, and cleared of the temporary files of runs that were stopped before they could
// remove them. Let go (its lock file removed) when destroyed.
class OutputFolder {
public:
    OutputFolder() = default;
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Empty, or why the folder cannot be used (then nothing made here is left).
    // `longestName` is the longest frame file name the run will write.
    std::string claim(const std::string& folder, const std::string& longestName);
    // The claimed folder: relative to the working folder when it was given so.
    const std::filesystem::path& path() const { return path_; }

private:
    os::FileLock lock_;
    std::filesystem::path lockFile_;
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

// Files of this run (not frames), or folders with all they hold, to remove when the run is stopped.
void removeWhenStopped(const std::filesystem::path& path);
void keepWhenStopped(const std::filesystem::path& path);

// From now on SIGINT, SIGTERM and a closed output pipe stop the run: its temporary files are
// removed, the reason is said on stderr, and the process ends as the signal would have. Called
// first, before any library or thread starts.
void stopCleanlyOnSignals();
// After the run: when a stop is under way, waits for it to end the process.
void awaitStop();

}  // namespace orvane_render
