#include "testhost/Faults.h"

namespace testhost {

void Faults::fail(const std::string& call, int32_t code, int nth, int times) {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_[call] = Rule{code, nth, times};
}

int32_t Faults::check(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[call];
    auto it = rules_.find(call);
    if (it == rules_.end()) return 0;
    Rule& r = it->second;
    const int n = ++r.seen;
    if (n < r.first) return 0;
    if (r.times > 0 && n >= r.first + r.times) return 0;
    return r.code;
}

int Faults::calls(const std::string& call) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = counts_.find(call);
    return it == counts_.end() ? 0 : it->second;
}

void Faults::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_.clear();
    rules_.clear();
}

}  // namespace testhost
