// Fault injection for the simulated hosts: any host call can be told to fail on its n-th call
// with a chosen code, by its name or by its place among all host calls.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace testhost {

class Faults {
public:
    // The `nth` call (counted from 1, from now on) of `call` fails with `code`, and so do the
    // `times` - 1 calls after it (times 0: every call from the n-th on).
    void fail(const std::string& call, int32_t code, int nth = 1, int times = 1);
    // The `nth` host call of any name (counted from 1, from now on) fails with `code`.
    void failAny(int32_t code, int nth);
    // Counts one call; returns the code it must fail with, or 0.
    int32_t check(const std::string& call);
    int calls(const std::string& call) const;
    // Host calls of any name since construction (reset does not clear it).
    int total() const;
    // The name of the call failAny made fail; empty while it has not been reached.
    std::string failedAny() const;
    // The names of the calls from now on, in order, while `on`.
    void trace(bool on);
    std::vector<std::string> traced() const;
    void reset();

private:
    struct Rule {
        int32_t code;
        int first;  // call number, counted from the rule's start
        int times;
        int seen = 0;
    };
    struct AnyRule {
        int32_t code = 0;
        int nth = 0;  // 0: none
        int seen = 0;
        std::string failed;
    };
    mutable std::mutex mutex_;
    std::map<std::string, int> counts_;
    std::map<std::string, Rule> rules_;
    AnyRule any_;
    int total_ = 0;
    bool tracing_ = false;
    std::vector<std::string> traced_;
};

}  // namespace testhost
