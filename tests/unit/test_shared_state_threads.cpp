// The shared state's accessors under concurrent use, one accessor at a time. Built into the unit
// tests and, with the other SharedStateTest cases, into the ThreadSanitizer build (label tsan).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Orvane_SharedState.h"

// Each accessor alone on eight threads, writers and readers at once. With no other locked call in
// between to order the threads, a missing lock in that one accessor is a data race that
// ThreadSanitizer reports on every run.
TEST(SharedStateTest, EachAccessorAloneOnManyThreads) {
    struct Accessor {
        const char* name;
        std::function<void(SharedState&, int)> write;
        std::function<void(SharedState&)> read;
    };
    auto text = [](int i) { return std::string(static_cast<std::size_t>(1 + i % 40), 't'); };
    const Accessor accessors[] = {
        {"gpuName", [&](SharedState& s, int i) { s.setGpuName(text(i)); }, [](SharedState& s) { (void)s.gpuName(); }},
        {"osVersion", [&](SharedState& s, int i) { s.setOsVersion(text(i)); },
         [](SharedState& s) { (void)s.osVersion(); }},
        {"errorMessage", [&](SharedState& s, int i) { s.setErrorMessage(text(i)); },
         [](SharedState& s) { (void)s.errorMessage(); }},
        {"errorHint", [&](SharedState& s, int i) { s.setErrorHint(text(i)); },
         [](SharedState& s) { (void)s.errorHint(); }},
        {"gpuInitialized", [](SharedState& s, int i) { s.setGpuInitialized(i % 2 == 0); },
         [](SharedState& s) { (void)s.isGpuInitialized(); }},
        {"withSystemInfo and systemInfoCopy",
         [&](SharedState& s, int i) { s.withSystemInfo([&](SystemInfo& info) { info.errorHint = text(i); }); },
         [](SharedState& s) { (void)s.systemInfoCopy(); }},
    };
    for (const Accessor& accessor : accessors) {
        SCOPED_TRACE(accessor.name);
        std::unique_ptr<SharedState> state = SharedState::create();
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 200; ++i) {
                    if (t % 2 == 0) {
                        accessor.write(*state, i + t);
                    } else {
                        accessor.read(*state);
                    }
                }
            });
        }
        for (auto& thread : threads) thread.join();
    }
}
