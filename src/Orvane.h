// The effect's command entry and the handlers the dispatcher routes to.
#pragma once

#include "Orvane_Identity.h"
#include "hostapi/AE_Effect.h"
#include "hostapi/AE_SmartRender.h"

extern "C" {
__attribute__((visibility("default"))) PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                                         PF_ParamDef* params[], PF_LayerDef* output, void* extra);
__attribute__((visibility("default"))) PF_Err PluginDataEntryFunction(void* inPtr, PF_PluginDataCB callback,
                                                                      struct SPBasicSuite* basicSuite,
                                                                      const char* hostName, const char* hostVersion);
__attribute__((visibility("default"))) extern int32_t NvOptimusEnablementCuda;
}

PF_Err About(PF_InData* in_data, PF_OutData* out_data);

// The dispatcher's reports, in the name of EffectMain: one error line for a handler's non-zero
// code, or for the exception being handled (a thrown integer, a standard exception, anything
// else), and the host error code. Neither throws, also when the line cannot be written.
PF_Err HandlerResult(PF_Cmd cmd, PF_Err err) noexcept;
PF_Err HandlerException(PF_Cmd cmd) noexcept;

// Runs one command's handler inside the dispatcher's exception scope. The handler is called where
// it is, never copied, so nothing is allocated outside the scope.
template <typename Call>
PF_Err RunHandler(PF_Cmd cmd, Call&& handler) noexcept {
    try {
        return HandlerResult(cmd, handler());
    } catch (...) {
        return HandlerException(cmd);
    }
}

// PF_Cmd_USER_CHANGED_PARAM: applies the preset the user picked in the Preset popup.
PF_Err UserChangedParam(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                        void* extra);

// PF_Cmd_RENDER: the CPU fallback over the input layer's world.
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output, void* extra);

// PF_Cmd_SMART_PRE_RENDER: reads the parameters into a new KernelData handed to the host as
// pre-render data, and checks out the trail frames.
PF_Err PreRender(PF_InData* in_data, PF_OutData* out_data, PF_PreRenderExtra* extra);
// The host's deleter of the pre-render data; null is accepted.
void DeletePreRenderData(void* data);
// PF_Cmd_SMART_RENDER (gpu false: the CPU fallback) and PF_Cmd_SMART_RENDER_GPU.
PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra, bool gpu);
