// The render parameter record and how it is filled from the parameters.
#pragma once

#include <cstdint>
#include <cstring>

#include "Headers/ParamUtils.h"
#include "Kernel/KernelParams.h"

// The render parameter record: one per frame in After Effects, one per filter instance in
// Premiere Pro. Made zero-filled, padding included, since the block goes to the GPU as bytes.
struct KernelData {
    KernelData() noexcept { std::memset(static_cast<void*>(this), 0, sizeof(KernelData)); }

    int32_t presetIndex;  // Preset item - 3
    int32_t trailFrames;
    int32_t bufferSize;
    KernelParams params;
};
static_assert(alignof(KernelData) == 16);

// Fills `kernelData` from the parameters; 0, or the code of the first failing read. Defined in
// Orvane.cpp, whose name its error line carries.
int32_t ProcessParams(param::ParamHandler* handler, KernelData* kernelData);
