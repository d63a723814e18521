// Shared pieces of the parameter tests: a simulated host holding the effect's own parameters
// as After Effects would after parameter setup, and the log messages of the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Headers/LogsController.h"
#include "Orvane.h"
#include "Headers/ParamUtils.h"
#include "testhost/AEHost.h"
#include "testhost/ParamSuites.h"
#include "Orvane_Params.h"
#include "Orvane_SharedState.h"

namespace paramtest {

#ifdef NDEBUG
inline constexpr bool kDebugBuild = false;
#else
inline constexpr bool kDebugBuild = true;
#endif

// Log messages without the bundle prefix, one per line.
class LogCapture {
public:
    LogCapture() {
        LoggerInit("com.qlm.orvane", "Quillmere");
        debugger_.clear();
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (std::string line : debugger_.lines()) {
            const std::string prefix = "com.qlm.orvane :: ";
            if (line.rfind(prefix, 0) == 0) line = line.substr(prefix.size());
            out.push_back(line);
        }
        return out;
    }
    // The error messages, with "ERROR [file:line:function] :: " reduced to "function: ".
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const std::string& m : messages()) {
            if (m.rfind("ERROR [", 0) != 0) continue;
            const auto close = m.find("] :: ");
            const std::string where = m.substr(7, close - 7);
            const auto afterFile = where.find(':');
            const std::string function = where.substr(where.find(':', afterFile + 1) + 1);
            out.push_back(function + ": " + m.substr(close + 5));
        }
        return out;
    }
    void clear() { debugger_.clear(); }

private:
    testhost::TempDir tmp_;
    testhost::DebuggerCapture debugger_;
};

// The effect's parameters set up in a simulated After Effects (or Premiere Pro) host.
class EffectHost {
public:
    explicit EffectHost(testhost::HostApp app = testhost::HostApp::AfterEffects)
        : host(&EffectMain, app), suites(host) {
        SharedState::instance().params = CreateParamList(app == testhost::HostApp::Premiere);
        EXPECT_EQ(param::buildParams(&host.in, &host.out, list(), false), PF_Err_NONE);
        host.storeAddedParams();
        host.faults.reset();
    }
    const std::vector<param::Param>& list() const { return SharedState::instance().params; }
    int32_t index(int32_t diskId) const { return param::indexByDiskId(diskId, list(), false); }
    PF_ParamDef& def(int32_t diskId) { return host.params.at(static_cast<std::size_t>(index(diskId))); }
    std::vector<PF_ParamDef*> pointers() { return host.paramPointers(); }

    testhost::AEHost host;
    testhost::ParamSuites suites;
};

}  // namespace paramtest
