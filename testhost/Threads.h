// Threads the simulated hosts and the render tool start. A thread that cannot start (no memory
// for its stack, or no more threads for the user) is reported as an allocation that failed,
// std::bad_alloc: callers end the work as they end any lack of memory, and no thread already
// started is left running unjoined.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace testhost {

template <class F, class... Args>
std::thread startThread(F&& f, Args&&... args) {
    try {
        return std::thread(std::forward<F>(f), std::forward<Args>(args)...);
    } catch (const std::system_error&) {
        throw std::bad_alloc();
    }
}

template <class F>
auto startAsync(F&& f) {
    try {
        return std::async(std::launch::async, std::forward<F>(f));
    } catch (const std::system_error&) {
        throw std::bad_alloc();
    }
}

// Runs `body(first, end)` over [0, count) in parts on all cores, each part at least `minPart`
// long; work too small to share runs on this thread alone. `body` must not throw. Throws
// std::bad_alloc, after the parts already started have ended, when a thread cannot start.
void acrossCores(std::size_t count, std::size_t minPart, const std::function<void(std::size_t, std::size_t)>& body);

}  // namespace testhost
