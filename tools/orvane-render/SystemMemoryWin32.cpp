// What the process may still take, on Windows: the commit charge the system can still give and
// the address space left, the smaller of the two.
#include <windows.h>

#include "orvane-render/MemoryNeed.h"

namespace orvane_render {

std::optional<std::pair<std::uint64_t, std::string>> processMemoryAvailable() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
    if (status.ullAvailVirtual < status.ullAvailPageFile) {
        return std::make_pair(static_cast<std::uint64_t>(status.ullAvailVirtual),
                              std::string("the process's address space left"));
    }
    return std::make_pair(static_cast<std::uint64_t>(status.ullAvailPageFile),
                          std::string("the memory the system can still commit"));
}

}  // namespace orvane_render
