// Small helpers the tool tests share: they drive orvane-render through the shell and read back
// what it wrote.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>

namespace tooltest {

// `s` as one word for the shell, in single quotes.
std::string shellQuoted(const std::string& s);

// The file's bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path& p);

// Each entry of `folder` by path: a link as where it leads (a link replaced by a file shows), a file
// by its size and a hash of its bytes (short enough to print when a test fails).
std::map<std::string, std::string> entriesOf(const std::filesystem::path& folder);

// bash running `command` in the background, started as a user's shell starts a command: the
// signals a run handles at their defaults and none blocked, whatever this process inherited.
// Its output goes to the files `out` and `err`.
pid_t startShell(const std::string& command, const std::filesystem::path& out, const std::filesystem::path& err);

struct Ended {
    int code = -1;          // exit code, or -1 when ended by a signal
    int signal = 0;         // the signal that ended it
    bool timedOut = false;  // still running at the deadline: killed
};
// Waits for `pid` to end, at most `seconds`; past that it is killed.
Ended waitEnded(pid_t pid, int seconds);

}  // namespace tooltest
