// The three ways the effect acquires host suites.
//  - AEFX_SuiteScoper: acquires at construction, releases at destruction; refusal shows
//    "Not able to acquire AEFX Suite." (when given out_data) and throws the integer 13.
//  - AEGP_SuiteHandler: acquires each suite on first use, releases them all at the end of the
//    command; refusal throws the integer 516.
//  - AEFX_AcquireSuite / AEFX_ReleaseSuite: refusal returns 516 with the same message and flag.
#pragma once

#include <cstdio>
#include <cstring>
#include <typeindex>
#include <utility>
#include <vector>

#include "hostapi/AE_Suites.h"

inline constexpr const char* kAEFXSuiteErrorText = "Not able to acquire AEFX Suite.";

inline void AEFX_ReportSuiteError(PF_OutData* out_data) {
    if (out_data == nullptr) return;
    out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
    std::snprintf(out_data->return_msg, sizeof out_data->return_msg, "%s", kAEFXSuiteErrorText);
}

template <typename Suite>
class AEFX_SuiteScoper {
public:
    AEFX_SuiteScoper(const PF_InData* in_data, PF_OutData* out_data = nullptr, const char* name = Suite::kName,
                     int32_t version = Suite::kVersion)
        : basic_(in_data->pica_basicP), name_(name), version_(version) {
        const void* suite = nullptr;
        if (basic_ == nullptr || basic_->AcquireSuite(name_, version_, &suite) != 0 || suite == nullptr) {
            AEFX_ReportSuiteError(out_data);
            throw PF_Err(13);
        }
        suite_ = static_cast<const Suite*>(suite);
    }
    ~AEFX_SuiteScoper() { basic_->ReleaseSuite(name_, version_); }
    AEFX_SuiteScoper(const AEFX_SuiteScoper&) = delete;
    AEFX_SuiteScoper& operator=(const AEFX_SuiteScoper&) = delete;

    const Suite* operator->() const { return suite_; }
    const Suite* get() const { return suite_; }

private:
    SPBasicSuite* basic_;
    const char* name_;
    int32_t version_;
    const Suite* suite_ = nullptr;
};

class AEGP_SuiteHandler {
public:
    explicit AEGP_SuiteHandler(SPBasicSuite* basic) : basic_(basic) {}
    ~AEGP_SuiteHandler() {
        for (auto it = acquired_.rbegin(); it != acquired_.rend(); ++it) {
            basic_->ReleaseSuite(it->name, it->version);
        }
    }
    AEGP_SuiteHandler(const AEGP_SuiteHandler&) = delete;
    AEGP_SuiteHandler& operator=(const AEGP_SuiteHandler&) = delete;

    template <typename Suite>
    const Suite* get() {
        return static_cast<const Suite*>(acquire(std::type_index(typeid(Suite)), Suite::kName, Suite::kVersion));
    }

private:
    struct Entry {
        std::type_index type;
        const char* name;
        int32_t version;
        const void* suite;
    };
    const void* acquire(std::type_index type, const char* name, int32_t version) {
        for (const Entry& e : acquired_) {
            if (e.type == type) return e.suite;
        }
        // Room for the entry first: a suite once held is always released.
        acquired_.reserve(acquired_.size() + 1);
        const void* suite = nullptr;
        if (basic_ == nullptr || basic_->AcquireSuite(name, version, &suite) != 0 || suite == nullptr) {
            throw PF_Err(PF_Err_BAD_CALLBACK_PARAM);
        }
        acquired_.push_back({type, name, version, suite});
        return suite;
    }

    SPBasicSuite* basic_;
    std::vector<Entry> acquired_;
};

inline PF_Err AEFX_AcquireSuite(const PF_InData* in_data, PF_OutData* out_data, const char* name, int32_t version,
                                const char* /*error_text*/, void** suite) {
    const void* s = nullptr;
    if (in_data == nullptr || in_data->pica_basicP == nullptr ||
        in_data->pica_basicP->AcquireSuite(name, version, &s) != 0 || s == nullptr) {
        AEFX_ReportSuiteError(out_data);
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    *suite = const_cast<void*>(s);
    return PF_Err_NONE;
}

inline PF_Err AEFX_ReleaseSuite(const PF_InData* in_data, PF_OutData* /*out_data*/, const char* name, int32_t version,
                                const char* /*error_text*/) {
    if (in_data == nullptr || in_data->pica_basicP == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    return in_data->pica_basicP->ReleaseSuite(name, version) == 0 ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}
