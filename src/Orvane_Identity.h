// The effect's identity (names, kind, version) and which host runs it: a leaf, for the handlers
// that need them without the dispatcher.
#pragma once

#include "hostapi/AE_Effect.h"

namespace orvane {
inline constexpr const char* kEffectName = "Orvane";
inline constexpr const char* kMatchName = "QLMORVN";
inline constexpr const char* kCategory = "Quillmere";
inline constexpr const char* kEntryPointName = "EffectMain";
inline constexpr A_long kKind = 0x65464B54;  // 'eFKT'
inline constexpr A_long kApiMajor = 13;
inline constexpr A_long kApiMinor = 28;
inline constexpr A_long kReservedInfo = 8;
inline constexpr A_u_long kVersion = 0x00080001;  // 1.0.0, stage 0, build 1
inline constexpr const char* kVersionText = "1.0.0";
inline constexpr const char* kBundleId = "com.qlm.orvane";
inline constexpr const char* kMaker = "Quillmere";

inline bool IsPremiere(const PF_InData* in_data) { return in_data->appl_id == PF_APPL_ID_PREMIERE; }
}  // namespace orvane
