// What the process may still take, on POSIX: the address space left under RLIMIT_AS, and on
// Linux the memory the system reports available.
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "orvane-render/MemoryNeed.h"

namespace orvane_render {

// Returns the smaller of the two figures, with the reason to show in messages; it returns nothing
// when neither can be read, for example when there is no address-space limit and no MemAvailable
// line.
std::optional<std::pair<std::uint64_t, std::string>> processMemoryAvailable() {
    std::optional<std::pair<std::uint64_t, std::string>> best;
    auto consider = [&](std::uint64_t bytes, const char* what) {
        // The smaller figure replaces the one held, so the tighter limit's reason is the one
        // reported.
        if (!best || bytes < best->first) best = std::make_pair(bytes, std::string(what));
    };
    rlimit limit{};
    // Only a set limit counts; the address space in use comes from the first field of
    // /proc/self/statm, in pages.
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        std::uint64_t pages = 0;
        std::ifstream statm("/proc/self/statm");
        const long pageSize = sysconf(_SC_PAGESIZE);
        if (statm >> pages && pageSize > 0) {
            const std::uint64_t used = pages * static_cast<std::uint64_t>(pageSize);
            const std::uint64_t cap = static_cast<std::uint64_t>(limit.rlim_cur);
            // A use past the cap gives 0, not a wrapped value: a 4 GiB cap with 5 GiB in use
            // leaves 0.
            consider(cap > used ? cap - used : 0, "the address space left under the process's limit (ulimit -v)");
        }
    }
    std::ifstream meminfo("/proc/meminfo");
    for (std::string line; std::getline(meminfo, line);) {
        std::istringstream fields(line);
        std::string key;
        std::uint64_t kib = 0;
        // MemAvailable is in KiB: 8000000 becomes 8192000000 bytes.
        if (fields >> key >> kib && key == "MemAvailable:")
            consider(kib * 1024, "the memory available on this machine");
    }
    return best;
}

}  // namespace orvane_render
