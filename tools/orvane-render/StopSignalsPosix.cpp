// The stop on POSIX. Libraries loaded later install signal handlers of their own over the tool's
// (the OpenCL runtime's compiler puts one-shot handlers on SIGINT, SIGTERM and SIGXFSZ), so the
// stop does not rest on handlers: SIGINT, SIGTERM and SIGHUP are blocked in every thread from the
// start and taken on one thread with sigwait, whatever handler is installed meanwhile. SIGPIPE comes
// to the thread whose write failed; its handler hands it on to that thread.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <initializer_list>
#include <vector>
#include <thread>

#include "orvane-render/OsFiles.h"
#include "testhost/Threads.h"

namespace orvane_render::os {
namespace {

std::atomic<int> requested{0};  // the stop's signal
pthread_t waiter;

void handOn(int signal) { ::pthread_kill(waiter, signal); }

sigset_t setOf(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals) sigaddset(&set, s);
    return set;
}

void handle(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

bool ignored(int signal) {
    struct sigaction inherited {};
    ::sigaction(signal, nullptr, &inherited);
    return inherited.sa_handler == SIG_IGN;
}

}  // namespace

void onStopRequest(void (*stop)(int signal, const char* why)) {
    // A SIGINT ignored from the start (a background job of a script) stays ignored, as does a
    // SIGHUP (a run started with nohup).
    std::vector<int> stops{SIGTERM};
    for (int s : {SIGINT, SIGHUP}) {
        if (!ignored(s)) stops.push_back(s);
    }

    // Blocked here, before any other thread starts, so every thread inherits it. A write past
    // the file size limit then fails with its reason instead of ending the process.
    const sigset_t blocked = setOf({SIGINT, SIGTERM, SIGHUP, SIGXFSZ});
    ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    handle(SIGXFSZ, SIG_IGN);

    sigset_t taken = setOf({SIGPIPE});
    for (int s : stops) sigaddset(&taken, s);
    // The waiter starts with SIGPIPE blocked too, so a SIGPIPE handed on waits for its sigwait.
    const sigset_t pipe = setOf({SIGPIPE});
    ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::thread thread;
    try {
        thread = testhost::startThread([stop, taken] {
            for (;;) {
                int signal = 0;
                if (::sigwait(&taken, &signal) != 0) continue;
                requested = signal;
                switch (signal) {
                    case SIGINT: stop(SIGINT, "interrupted (SIGINT)"); break;
                    case SIGTERM: stop(SIGTERM, "terminated (SIGTERM)"); break;
                    case SIGHUP: stop(SIGHUP, "its terminal was closed (SIGHUP)"); break;
                    default: stop(SIGPIPE, "its output was closed (SIGPIPE)"); break;
                }
            }
        });
    } catch (...) {
        ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
        throw;
    }
    waiter = thread.native_handle();
    thread.detach();
    ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
    // Handed on from a thread that has them unblocked all the same (a library's handler may
    // unblock every signal in the thread it runs on).
    handle(SIGPIPE, handOn);
    for (int s : stops) handle(s, handOn);
}

bool stopRequested() { return requested != 0; }

void endStopped(int signal) {
    handle(signal, SIG_DFL);
    const sigset_t set = setOf({signal});
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

}  // namespace orvane_render::os
