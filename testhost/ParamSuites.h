// The parameter suites of the simulated After Effects host: "PF Param Utils Suite" 3 and the AEGP
// PF Interface, Effect and Stream suites. Every call is recorded; each can be made to fail through
// the host's faults under its own name ("PF_UpdateParamUI", "AEGP_SetStreamValue", ...).
//
// A value set on a stream is stored in the host's parameter, so later checkouts see it.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hostapi/AEGP_Suites.h"
#include "hostapi/AE_Params.h"
#include "testhost/AEHost.h"

namespace testhost {

class ParamSuites {
public:
    // Registers the suites with `host`; one ParamSuites at a time.
    explicit ParamSuites(AEHost& host);
    ~ParamSuites();
    ParamSuites(const ParamSuites&) = delete;
    ParamSuites& operator=(const ParamSuites&) = delete;

    struct UpdateUICall {
        A_long index;
        PF_ParamDef def;  // the definition as handed over (its text pointers are not kept)
    };
    // One host call: its name, the plug-in id, parameter index and value where the call has them.
    struct Call {
        std::string name;
        AEGP_PluginID pluginId = 0;
        A_long index = -1;
        double value = 0.0;
    };

    std::vector<UpdateUICall> updateUICalls() const;
    std::vector<Call> calls() const;  // AEGP calls in order
    std::vector<std::string> callNames() const;
    int liveEffects() const;  // AEGP effect handles not disposed
    int liveStreams() const;
    void clear();

private:
    static ParamSuites* current();
    static PF_Err updateParamUI(PF_ProgPtr effect_ref, A_long index, const PF_ParamDef* def);
    static A_Err getNewEffectForEffect(AEGP_PluginID id, PF_ProgPtr effect_ref, AEGP_EffectRefH* effectPH);
    static A_Err disposeEffect(AEGP_EffectRefH effectH);
    static A_Err getNewEffectStreamByIndex(AEGP_PluginID id, AEGP_EffectRefH effectH, A_long index,
                                           AEGP_StreamRefH* streamPH);
    static A_Err disposeStream(AEGP_StreamRefH streamH);
    static A_Err setStreamValue(AEGP_PluginID id, AEGP_StreamRefH streamH, AEGP_StreamValue2* valueP);
    static A_Err disposeStreamValue(AEGP_StreamValue2* valueP);

    void record(Call call);

    struct Stream {
        A_long index;
    };

    AEHost& host_;
    PF_ParamUtilsSuite3 paramUtils_{};
    AEGP_PFInterfaceSuite1 pfInterface_{};
    AEGP_EffectSuite4 effect_{};
    AEGP_StreamSuite10 stream10_{};
    AEGP_StreamSuite7 stream7_{};

    mutable std::mutex mutex_;
    std::vector<UpdateUICall> updateUICalls_;
    std::vector<Call> calls_;
    std::set<AEGP_EffectRefH> effects_;
    std::vector<Stream*> streams_;  // live streams; the handle is the Stream's address
};

}  // namespace testhost
