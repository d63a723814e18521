// Our declarations of the parameter side of the After Effects interface beyond AE_Effect.h: the
// extra record of a changed parameter and the "PF Param Utils Suite".
#pragma once

#include "hostapi/AE_Effect.h"

extern "C" {

// The extra record of PF_Cmd_USER_CHANGED_PARAM.
typedef struct PF_UserChangedParamExtra {
    A_long param_index;  // host index of the parameter the user changed
} PF_UserChangedParamExtra;

struct PF_ParamUtilsSuite3 {
    static constexpr const char* kName = "PF Param Utils Suite";
    static constexpr int32_t kVersion = 3;

    // Hands the host a changed copy of a definition: enabled state, flags, ranges.
    PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, A_long param_index, const PF_ParamDef* defP);
};

}  // extern "C"
