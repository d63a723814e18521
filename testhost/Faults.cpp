/*
 * Keeps a call count per name, an optional failure rule per call name and one rule counting calls
 * of every name. All of this sits under one mutex, so calls from several threads are counted in a
 * single order.
 */
#include "testhost/Faults.h"

namespace testhost {

void Faults::fail(const std::string& call, int32_t code, int nth, int times) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A new rule for the same name replaces the old one and restarts its count.
    rules_[call] = Rule{code, nth, times};
}

void Faults::failAny(int32_t code, int nth) {
    std::lock_guard<std::mutex> lock(mutex_);
    any_ = AnyRule{code, nth, 0, {}};
}

int32_t Faults::check(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[call];
    ++total_;
    if (tracing_) traced_.push_back(call);
    // The failAny rule is checked first and fires once, when its count equals nth; the call it
    // fails does not advance the named rule's count.
    if (any_.nth > 0 && ++any_.seen == any_.nth) {
        any_.failed = call;
        return any_.code;
    }
    auto it = rules_.find(call);
    if (it == rules_.end()) return 0;
    Rule& r = it->second;
    const int n = ++r.seen;
    // With first 2 and times 3, calls 2, 3 and 4 fail and call 5 passes.
    if (n < r.first) return 0;
    if (r.times > 0 && n >= r.first + r.times) return 0;
    return r.code;
}

int Faults::calls(const std::string& call) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = counts_.find(call);
    return it == counts_.end() ? 0 : it->second;
}

int Faults::total() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
}

std::string Faults::failedAny() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return any_.failed;
}

void Faults::trace(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    tracing_ = on;
    traced_.clear();
}

std::vector<std::string> Faults::traced() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return traced_;
}

// total_ and any trace survive a reset.
void Faults::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_.clear();
    rules_.clear();
    any_ = AnyRule{};
}

}  // namespace testhost
