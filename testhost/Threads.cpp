/*
 * Splits a range of work across threads and runs the first part on the calling thread.
 */
#include "testhost/Threads.h"

#include <algorithm>
#include <vector>

namespace testhost {

void acrossCores(std::size_t count, std::size_t minPart, const std::function<void(std::size_t, std::size_t)>& body) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t parts = std::clamp<std::size_t>(count / std::max<std::size_t>(1, minPart), 1, cores);
    // Parts are rounded up, so fewer threads may start than `parts`; for example count 1000,
    // minPart 100, 4 cores gives 4 parts of 250.
    const std::size_t step = (count + parts - 1) / std::max<std::size_t>(1, parts);
    std::vector<std::thread> workers;
    workers.reserve(parts);  // so that a started thread is always held
    try {
        for (std::size_t from = step; from < count; from += step) {
            workers.push_back(startThread(body, from, std::min(count, from + step)));
        }
    } catch (...) {
        for (std::thread& t : workers) t.join();
        throw;
    }
    // The first part runs here while the workers run theirs.
    body(0, std::min(count, step));
    for (std::thread& t : workers) t.join();
}

}  // namespace testhost
