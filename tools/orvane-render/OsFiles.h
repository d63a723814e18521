// What orvane-render needs of the operating system to keep a run's files safe: what a file is, files
// created new, locks that end with the process, removals that follow no link, and a word when the
// process is asked to stop. OsFilesPosix.cpp (the stop in StopSignalsPosix.cpp) and OsFilesWin32.cpp
// implement it; OsFiles.cpp holds what is the same on both.
#pragma once

#include <compare>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace orvane_render::os {

int processId();

// The command line's arguments in UTF-8, as text is inside the tool, and their count in `argc`.
// POSIX: `argv` itself. Windows: read from the system in UTF-16, since `argv` holds them in the ANSI
// code page; they last as long as the process.
char** utf8Arguments(int& argc, char** argv);

// Why `text` cannot name a file or folder for this tool; empty when it can. On Windows a path that
// begins with two separators (\\?\, \\.\, \\server\share) has no root for MinGW's std::filesystem,
// which would take it for a path on the current drive and write there.
std::string whyNotAPath(const std::string& text);

// The system's text for the last failed call (errno), e.g. "No space left on device".
std::string lastError();

// What a file or folder is, however its path is spelled (case, links, bind mounts, ".."): its
// device and inode, or on Windows its volume serial number and file index.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    auto operator<=>(const FileId&) const = default;
};
// The identity of what `path` leads to, links followed; empty when it cannot be reached.
std::optional<FileId> fileId(const std::filesystem::path& path);

// A file made for writing that did not exist before (an existing one, or a link, is never
// opened). Failures throw std::runtime_error with the system's reason alone.
class NewFile {
public:
    explicit NewFile(const std::filesystem::path& path);
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    void write(const char* data, std::size_t size);
    void seek(std::uint64_t position);
    std::uint64_t position() const { return position_; }
    // Closes the file; a write the system delayed can fail here too.
    void close();

private:
    int fd_ = -1;
    std::uint64_t position_ = 0;
};

// The first line of a lock file of this tool's.
inline constexpr char kLockMark[] = "orvane-render lock\n";

// A lock file of this tool's, held exclusively until release() or the end of the process however
// it ends. Its first line marks it as the tool's; the next names the process that holds it. It has
// its name only once it is marked and held. A file that merely has a lock's name (without the mark, a
// link, a file with a second name, another user's) is never taken, written or removed.
class FileLock {
public:
    FileLock() = default;
    ~FileLock() { release(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Busy: another process holds it (or, for make(), the name is taken); `why` names the holder
    // when known. NotOurs: what stands at the name is not a lock of this tool's. Changing: what
    // stands at the name was gone each time it was looked at. Failed: `why` is the system's reason.
    enum class Result { Taken, Busy, NotOurs, Changing, Failed };
    // A new lock file given the name `path` once marked and held, only if nothing has that name. It
    // is made with no name or, where the system cannot, under one of this process's own
    // (unplacedLockName), which a process killed meanwhile may leave marked and held by no one.
    Result make(const std::filesystem::path& path, std::string& why);
    // make(), or the lock of this tool's already at `path` when no process holds it (its holder
    // ended without removing it), then naming this process. Gives up after a few tries.
    Result take(const std::filesystem::path& path, std::string& why);
    // Only the lock of this tool's already at `path` that no process holds, taken as it is, unwritten.
    Result takeLeftOver(const std::filesystem::path& path, std::string& why);
    // Adds `line` to the held lock's text: what its holder made beside it.
    bool note(const std::string& line);
    // The held lock's text as it was taken, and the lines noted since.
    const std::string& text() const { return text_; }
    // Removes the held file (not whatever its name leads to now) and lets the lock go.
    void release();

private:
    // An existing lock file taken; Failed with `why` empty when it is gone.
    Result takeExisting(const std::filesystem::path& path, bool write, std::string& why);
    // The text of a lock this process holds.
    static std::string ownText();

    std::filesystem::path path_;
    std::intptr_t handle_ = -1;
    std::string text_;
};

// "NAME.making-PID-N": a name a lock at `lock` is made under by process PID before it is given its
// own (N tells apart the names one process tries).
std::filesystem::path unplacedLockName(const std::filesystem::path& lock, int n);
// The lock's name that `name` is an unplaced lock's name for; empty when it is none.
std::filesystem::path placedName(const std::filesystem::path& name);

// A folder a run made, known again by what cannot repeat: the same file (FileId), holding a plain
// file named kFolderTokenName with `token`, a random text the run wrote there as it made the folder.
// A folder made later at its place can be the same file (file systems reuse inode numbers), never
// hold the token.
struct MadeFolder {
    FileId id;
    std::string token;
};
inline constexpr char kFolderTokenName[] = ".orvane-render-run";
// Removes the folder at `path` and all it holds when it is a real folder (not a link to one) and
// the one `made` names; a link inside is removed itself, never what it leads to. False when it is
// not that folder (nothing is removed then) or not all of it could be removed.
bool removeOwnFolder(const std::filesystem::path& path, const MadeFolder& made);

// A regular file with one name, reached without a link.
bool isPlainFile(const std::filesystem::path& path);

// Writes into `to` what the file at `from` holds when it is a plain file: a regular file with one
// name, reached without a link. False, with nothing written, when it is not (or is not there).
bool copyPlainFile(const std::filesystem::path& from, NewFile& to);

// When another program holds the file at `path` open, so that it cannot be replaced (Windows only:
// a log viewer, say), and it is a plain file reached without a link: adds
// to its end what the plain file at `from` holds (nothing when `from` is empty), and gives its size
// before. Nothing otherwise: POSIX never keeps a rename from replacing an open file. Throws
// std::runtime_error with the system's reason when a write fails.
std::optional<std::uint64_t> appendWhereHeld(const std::filesystem::path& path, const std::filesystem::path& from);

// Calls `stop` on a thread of its own when the process is asked to stop: interrupted, terminated,
// its terminal closed, or its output pipe closed. `stop` gets the signal's number and a short text
// of why, and must end the process with endStopped(). Called before any library or other thread
// starts: on POSIX the stop signals are then blocked in every thread, and a write past the file
// size limit fails with its reason instead of ending the process. Throws std::bad_alloc when its
// thread cannot start.
void onStopRequest(void (*stop)(int signal, const char* why));
// True once a stop was asked for (the stop is then under way on its own thread).
bool stopRequested();
// Ends the process as `signal` would have.
[[noreturn]] void endStopped(int signal);

}  // namespace orvane_render::os
