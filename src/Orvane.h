// The effect's command entry and the handlers the dispatcher routes to.
#pragma once

#include <functional>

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

// Runs one command's handler inside the dispatcher's exception scope: a non-zero code, a thrown
// integer or any exception becomes one error line (in the name of EffectMain) and the host error code.
PF_Err RunHandler(PF_Cmd cmd, const std::function<PF_Err()>& handler);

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
