#include "Orvane.h"

#include <exception>
#include <functional>

#include "LogsController.h"
#include "Orvane_Global.h"
#include "hostapi/AE_SuiteHandling.h"

// Asks the NVIDIA driver to run the host on the discrete GPU.
int32_t NvOptimusEnablementCuda = 1;

PF_Err About(PF_InData* in_data, PF_OutData* out_data) {
    if (orvane::IsPremiere(in_data)) return PF_Err_NONE;
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    suites.get<PF_ANSICallbacksSuite1>()->sprintf(out_data->return_msg, "%s, v%s\r%s", orvane::kEffectName,
                                                  orvane::kVersionText, orvane::kEffectName);
    return PF_Err_NONE;
}

namespace {

using Handler = PF_Err (*)(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

struct Route {
    PF_Cmd cmd;
    Handler handler;
};

// Every command the effect answers; any other returns 0 at once.
const Route kRoutes[] = {
    {PF_Cmd_ABOUT, [](PF_InData* in, PF_OutData* out, PF_ParamDef*[], PF_LayerDef*, void*) { return About(in, out); }},
    {PF_Cmd_GLOBAL_SETUP, [](PF_InData* in, PF_OutData* out, PF_ParamDef* p[], PF_LayerDef* o, void*) { return GlobalSetup(in, out, p, o); }},
    {PF_Cmd_GLOBAL_SETDOWN, [](PF_InData* in, PF_OutData* out, PF_ParamDef* p[], PF_LayerDef* o, void*) { return GlobalSetdown(in, out, p, o); }},
};

Handler FindHandler(PF_Cmd cmd) {
    for (const Route& r : kRoutes) {
        if (r.cmd == cmd) return r.handler;
    }
    return nullptr;
}

}  // namespace

PF_Err RunHandler(PF_Cmd cmd, const std::function<PF_Err()>& handler) {
    try {
        const PF_Err err = handler();
        if (err != PF_Err_NONE) {
            LOG_ERROR(PFCmdName(cmd) << ". Code: " << PFErrToString(err));
        }
        return err;
    } catch (PF_Err thrown) {
        LOG_ERROR("Try Catch Exception code at event " << PFCmdName(cmd) << " is " << PFErrToString(thrown));
        return thrown;
    } catch (const std::exception& e) {
        LOG_ERROR("Try Catch Exception at event " << PFCmdName(cmd) << ". Error is " << e.what());
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    } catch (...) {
        LOG_ERROR("Try Catch Uknown Exception at event " << PFCmdName(cmd));
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
}

extern "C" PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                             PF_LayerDef* output, void* extra) {
    const Handler handler = FindHandler(cmd);
    if (handler == nullptr) return PF_Err_NONE;
    return RunHandler(cmd, [&] { return handler(in_data, out_data, params, output, extra); });
}

extern "C" PF_Err PluginDataEntryFunction(void* inPtr, PF_PluginDataCB callback, SPBasicSuite* /*basicSuite*/,
                                          const char* /*hostName*/, const char* /*hostVersion*/) {
    return callback(inPtr, orvane::kEffectName, orvane::kMatchName, orvane::kCategory,
                    orvane::kEntryPointName, orvane::kKind, orvane::kApiMajor, orvane::kApiMinor,
                    orvane::kReservedInfo);
}
