// Fault injection for the simulated hosts: any host call can be told to fail on its n-th call
// with a chosen code.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace testhost {

class Faults {
public:
    // The `nth` call (counted from 1, from now on) of `call` fails with `code`, and so do the
    // `times` - 1 calls after it (times 0: every call from the n-th on).
    void fail(const std::string& call, int32_t code, int nth = 1, int times = 1);
    // Counts one call; returns the code it must fail with, or 0.
    int32_t check(const std::string& call);
    int calls(const std::string& call) const;
    void reset();

private:
    struct Rule {
        int32_t code;
        int first;   // call number, counted from the rule's start
        int times;
        int seen = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::string, int> counts_;
    std::map<std::string, Rule> rules_;
};

}  // namespace testhost
