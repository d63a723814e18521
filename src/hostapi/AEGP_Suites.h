// Our declarations of the AEGP suites the effect calls: the effect's own AEGP handle, its
// parameter streams and the values stored in them, and the layer the effect is applied to.
#pragma once

#include "hostapi/AE_Effect.h"

extern "C" {

typedef int32_t A_Err;
typedef int32_t AEGP_PluginID;
typedef struct AEGP_EffectRefOpaque* AEGP_EffectRefH;
typedef struct AEGP_StreamRefOpaque* AEGP_StreamRefH;
typedef struct AEGP_LayerOpaque* AEGP_LayerH;

typedef union AEGP_StreamVal2 {
    double one_d;  // a one-dimensional stream: sliders, angles, checkboxes, popups
} AEGP_StreamVal2;

typedef struct AEGP_StreamValue2 {
    AEGP_StreamRefH streamH;
    AEGP_StreamVal2 val;
} AEGP_StreamValue2;

struct AEGP_PFInterfaceSuite1 {
    static constexpr const char* kName = "AEGP PF Interface Suite";
    static constexpr int32_t kVersion = 1;

    // The layer the effect behind `effect_ref` is applied to.
    A_Err (*AEGP_GetEffectLayer)(PF_ProgPtr effect_ref, AEGP_LayerH* layerPH);
    // A new AEGP handle of the effect behind `effect_ref`; the caller disposes it.
    A_Err (*AEGP_GetNewEffectForEffect)(AEGP_PluginID aegp_plugin_id, PF_ProgPtr effect_ref, AEGP_EffectRefH* effectPH);
};

inline constexpr int kAEGPMaxLayerNameSize = 32;

struct AEGP_LayerSuite11 {
    static constexpr const char* kName = "AEGP Layer Suite";
    static constexpr int32_t kVersion = 11;

    // Slots of queries the effect does not make; they keep the layer name in the eighth place.
    void (*unused[7])();
    // The layer's name and its source's name, each into a buffer of kAEGPMaxLayerNameSize bytes.
    A_Err (*AEGP_GetLayerName)(AEGP_LayerH layerH, char* layer_nameZ, char* source_nameZ);
};

struct AEGP_EffectSuite4 {
    static constexpr const char* kName = "AEGP Effect Suite";
    static constexpr int32_t kVersion = 4;

    A_Err (*AEGP_DisposeEffect)(AEGP_EffectRefH effectH);
};

struct AEGP_StreamSuite10 {
    static constexpr const char* kName = "AEGP Stream Suite";
    static constexpr int32_t kVersion = 10;

    // A new stream of the parameter at `param_index` (host index); the caller disposes it.
    A_Err (*AEGP_GetNewEffectStreamByIndex)(AEGP_PluginID aegp_plugin_id, AEGP_EffectRefH effectH, A_long param_index,
                                            AEGP_StreamRefH* streamPH);
    A_Err (*AEGP_DisposeStream)(AEGP_StreamRefH streamH);
};

struct AEGP_StreamSuite7 {
    static constexpr const char* kName = "AEGP Stream Suite";
    static constexpr int32_t kVersion = 7;

    A_Err (*AEGP_SetStreamValue)(AEGP_PluginID aegp_plugin_id, AEGP_StreamRefH streamH, AEGP_StreamValue2* valueP);
    A_Err (*AEGP_DisposeStreamValue)(AEGP_StreamValue2* valueP);
};

}  // extern "C"
