// What a run makes outside its output: a temporary folder of its own, held by a lock file beside it
// while the run lasts, and the effect's debugger lines, held there until the output folder exists.
// A run removes only what it can show it made: the folder of a dead run's lock (marked as this
// tool's, held by no one, noting the folder it made), never a folder, file or link that merely has
// a run's name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "orvane-render/OsFiles.h"

namespace orvane_render {

// A temporary folder of the run's own, made in the system's ("orvane-render-run-" and a number,
// owner-only) after the left-overs of runs killed outright are removed, and removed at the end or
// when the run is stopped. The effect keeps its log in a folder it makes in the temporary folder;
// one shared with other users can hold a log of theirs the run cannot open, so the effect is pointed
// here (TMPDIR, or TMP on Windows).
class RunTempFolder {
public:
    RunTempFolder();
    ~RunTempFolder();
    RunTempFolder(const RunTempFolder&) = delete;
    RunTempFolder& operator=(const RunTempFolder&) = delete;

    // Empty when none could be made.
    const std::filesystem::path& path() const { return path_; }

private:
    os::FileLock lock_;
    std::filesystem::path path_;
    os::MadeFolder made_;
};

// The effect's debugger lines: held in the run's temporary folder until the output folder exists,
// then in effect-debugger.log there.
class DebuggerLog {
public:
    explicit DebuggerLog(const std::filesystem::path& tempFolder);
    ~DebuggerLog();
    DebuggerLog(const DebuggerLog&) = delete;
    DebuggerLog& operator=(const DebuggerLog&) = delete;

    // From now on the lines go to `path`, after those held so far. The file is written whole, as a
    // frame is: what stands at `path` is replaced, never written through, and a plain log there (of
    // earlier runs into the folder) is kept at its top. Throws std::runtime_error when it cannot be
    // written.
    void moveTo(const std::filesystem::path& path);
    // The lines so far are done with: lastError() looks at later ones only (the file may hold
    // earlier runs' lines, and a good frame can log an error line too).
    void mark();
    // The effect's last error line since the mark, from "ERROR [" on; empty when there is none.
    std::string lastError() const;
    // The lines held so far (before the output folder exists), for an error message.
    std::string held() const;
    // Where to look for the lines, for messages.
    std::string where() const { return where_.empty() ? std::string("the lines above") : where_; }

private:
    std::filesystem::path file() const;

    std::filesystem::path held_;
    std::string where_;
    bool callerChose_ = false;
    std::uintmax_t markAt_ = 0;
};

// The name of the effect's debugger log in the output folder.
inline constexpr const char* kDebuggerLogName = "effect-debugger.log";

}  // namespace orvane_render
