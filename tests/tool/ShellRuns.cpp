/*
 * Starts `bash -c` on a command as a child process, with its stdout and stderr sent to files, and
 * waits for it to end within a deadline. startShell returns the child's pid. waitEnded polls that
 * pid until the child ends, or kills it once the deadline passes. waitEnded reaps the child, so
 * each pid can be waited for only once.
 */
#include "tool/ShellRuns.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tooltest {

pid_t startShell(const std::string& command, const std::filesystem::path& out, const std::filesystem::path& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File descriptors 1 and 2 are opened in the child and truncated; each file is created with
    // mode 0644 if missing.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGXFSZ, SIGQUIT, SIGHUP}) sigaddset(&defaults, s);
    sigemptyset(&none);
    // The default dispositions and the empty mask take effect only because the flags set below ask
    // for them.
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // posix_spawnp takes non-const char pointers, so the words are copied into strings that argv
    // can point into.
    std::string bash = "bash", dashC = "-c", text = command;
    char* argv[] = {bash.data(), dashC.data(), text.data(), nullptr};
    pid_t pid = -1;
    // bash is found on PATH, and the child gets this process's environment.
    const int failed = posix_spawnp(&pid, "bash", &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // Both attribute objects are destroyed before this throw. posix_spawnp reports failure through
    // its return value, not errno.
    if (failed != 0) throw std::runtime_error("cannot start bash");
    return pid;
}

Ended waitEnded(pid_t pid, int seconds) {
    Ended e;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, so this loop polls every 5 ms.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        // Past the deadline the child is killed and reaped, so its status then reads as ended by
        // SIGKILL.
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            e.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Only one of these holds for a reaped child: a normal exit leaves signal at 0, and an end by
    // signal leaves code at -1.
    if (WIFEXITED(status)) e.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
    return e;
}

}  // namespace tooltest
