// Our declarations of the AEGP layer queries the GPU render makes: the effect's layer and its name.
#pragma once

#include "AE_Effect.h"

extern "C" {

typedef int32_t A_Err;
typedef int32_t AEGP_PluginID;
typedef struct AEGP_LayerOpaque* AEGP_LayerH;
typedef struct AEGP_EffectRefOpaque* AEGP_EffectRefH;

struct AEGP_PFInterfaceSuite1 {
    static constexpr const char* kName = "AEGP PF Interface Suite";
    static constexpr int32_t kVersion = 1;

    // The layer the effect behind `effect_ref` is applied to.
    A_Err (*AEGP_GetEffectLayer)(PF_ProgPtr effect_ref, AEGP_LayerH* layerPH);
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

}  // extern "C"
