// Tool runs started as a user's shell starts them, with a deadline (POSIX only).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tooltest {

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
