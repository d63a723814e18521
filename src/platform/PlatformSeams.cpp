// The lookups that tests may replace, shared by every operating system's implementation.
#include <map>
#include <mutex>
#include <utility>

#include "platform/Platform.h"

namespace platform {
namespace {

// One mutex guards both override tables. Each lookup releases it before calling the native lookup,
// so a slow native call never holds up tests that set overrides.
std::mutex seamMutex;
// Keyed by the type text and the id. A stored nullopt is an override too, and it makes a resource
// that exists natively look missing.
std::map<std::pair<std::string, int>, std::optional<Resource>> resourceOverrides;
// The outer optional says whether an override is set, and the inner one is the answer, so a test
// can force "no adapter". overrideAdapter(std::nullopt) clears it.
std::optional<std::optional<AdapterIdentifier>> adapterOverride;

}  // namespace

std::optional<Resource> findResource(std::string_view type, int id) {
    {
        std::lock_guard<std::mutex> lock(seamMutex);
        auto it = resourceOverrides.find({std::string(type), id});
        if (it != resourceOverrides.end()) return it->second;
    }
    return detail::findResourceNative(type, id);
}

std::optional<AdapterIdentifier> primaryAdapter() {
    {
        std::lock_guard<std::mutex> lock(seamMutex);
        if (adapterOverride) return *adapterOverride;
    }
    return detail::primaryAdapterNative();
}

namespace testing {
void overrideResource(std::string_view type, int id, std::optional<Resource> resource) {
    std::lock_guard<std::mutex> lock(seamMutex);
    resourceOverrides[{std::string(type), id}] = resource;
}
void clearResourceOverrides() {
    std::lock_guard<std::mutex> lock(seamMutex);
    // Adapter overrides are left as they are.
    resourceOverrides.clear();
}
void overrideAdapter(std::optional<std::optional<AdapterIdentifier>> adapter) {
    std::lock_guard<std::mutex> lock(seamMutex);
    adapterOverride = std::move(adapter);
}
}  // namespace testing

}  // namespace platform
