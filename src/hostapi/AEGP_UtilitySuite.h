// Our declaration of the host's AEGP utility suite: registration with the host's plug-in
// services, which hands out the plug-in id that stream writes need (After Effects).
#pragma once

#include <cstdint>

extern "C" {

typedef int32_t A_Err;
typedef int32_t AEGP_PluginID;
typedef void* AEGP_GlobalRefcon;

struct AEGP_UtilitySuite7 {
    static constexpr const char* kName = "AEGP Utility Suite";
    static constexpr int32_t kVersion = 7;

    A_Err (*AEGP_RegisterWithAEGP)(AEGP_GlobalRefcon global_refcon, const char* plugin_name, AEGP_PluginID* plugin_id);
};

}  // extern "C"
