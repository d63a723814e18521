// The custom UI: the About area in the effect controls (a box, the logo and one status line) and
// the error message with its hint in the composition and layer windows.
#pragma once

#include "hostapi/AE_EffectUI.h"

// PF_Cmd_EVENT. Only draw events are answered: in the effect-controls window by DrawEvent, in the
// composition and layer windows by DrawCompUIEvent. 513 without an event record.
PF_Err HandleEvent(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                   PF_EventExtra* extra);

// Paints the About area (its control area only) and marks the event handled when all went well.
PF_Err DrawEvent(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                 PF_EventExtra* extra);

// Writes the stored error message and its hint in red; draws nothing while no message is stored.
// Never marks the event handled.
PF_Err DrawCompUIEvent(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                       PF_EventExtra* extra);
