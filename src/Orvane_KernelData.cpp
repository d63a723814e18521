/*
 * ProcessParams copies the current parameter values into KernelData through a ParamHandler. Each
 * value is looked up by disk id in the shared parameter list built at global setup. Most values go
 * into the kernel's parameter block, while trail frames, preset index and buffer size go into
 * KernelData itself. It returns PF_Err_NONE or the first failing read's code.
 */
#include "Orvane_KernelData.h"

#include <vector>

#include "Headers/LogsController.h"
#include "Orvane_SharedState.h"
#include "Orvane_DiskIds.h"

int32_t ProcessParams(param::ParamHandler* handler, KernelData* kernelData) {
    const std::vector<param::Param>& list = SharedState::instance().params;
    KernelParams& kp = kernelData->params;

    // Reads in this order; the first failure ends it. An id missing from the list (no global
    // setup yet) is refused rather than handed to the host as index -1.
    int32_t err = PF_Err_NONE;
    // Once err holds a failure, every later read returns at once, so the fields after the failing
    // one keep whatever values they held before.
    auto read = [&](int32_t diskId, auto&& get) {
        if (err != PF_Err_NONE) return;
        // A negative index becomes PF_Err_INVALID_INDEX, which stops the remaining reads just as a
        // handler failure would.
        const int32_t index = param::indexByDiskId(diskId, list, true);
        err = index < 0 ? PF_Err_INVALID_INDEX : get(index);
    };
    read(diskid::TrailFade, [&](int32_t i) { return handler->getFloat(i, &kp.fadeAmount, 100.0f); });
    // Trail frames lands in KernelData, not in the kernel parameters; SmartRenderGPU uses it as
    // the count of checked-out frames.
    read(diskid::TrailFrames, [&](int32_t i) { return handler->getInt(i, &kernelData->trailFrames); });
    read(diskid::Debug, [&](int32_t i) { return handler->getPopup(i, &kp.debug, 1); });
    read(diskid::Preset, [&](int32_t i) { return handler->getPopup(i, &kernelData->presetIndex, 3); });
    read(diskid::BlockSizeX, [&](int32_t i) { return handler->getInt(i, &kp.bits_x); });
    read(diskid::BlockSizeY, [&](int32_t i) { return handler->getInt(i, &kp.bits_y); });
    read(diskid::BlockDriftX, [&](int32_t i) { return handler->getInt(i, &kp.off_x); });
    read(diskid::BlockDriftY, [&](int32_t i) { return handler->getInt(i, &kp.off_y); });
    read(diskid::BufferSize, [&](int32_t i) { return handler->getInt(i, &kernelData->bufferSize); });
    // The noise length is stored as noise_edge and read after TrailFrames; UpdateParamsUI keeps
    // its value within the trail.
    read(diskid::NoiseInjectionLength, [&](int32_t i) { return handler->getInt(i, &kp.noise_edge); });
    read(diskid::NoiseIntensity, [&](int32_t i) { return handler->getFloat(i, &kp.noise_fade, 100.0f); });
    read(diskid::ChromaticOffset, [&](int32_t i) { return handler->getInt(i, &kp.chrome_offset); });
    read(diskid::PreTrailNoise, [&](int32_t i) { return handler->getBool(i, &kp.is_noise_before); });
    read(diskid::MotionOnlyNoise, [&](int32_t i) { return handler->getBool(i, &kp.is_noise_windows); });
    read(diskid::BlockSizeUniform, [&](int32_t i) { return handler->getBool(i, &kp.is_bits_uniform); });
    read(diskid::BlendWithSource, [&](int32_t i) { return handler->getBool(i, &kp.use_buffer_mask); });
    read(diskid::MaskPreview, [&](int32_t i) { return handler->getBool(i, &kp.mask_preview); });
    read(diskid::MotionThreshold, [&](int32_t i) { return handler->getFloat(i, &kp.mask_threshold, 100.0f); });
    read(diskid::MotionFeather, [&](int32_t i) { return handler->getFloat(i, &kp.mask_softness, 100.0f); });

    // One log line carries the first failure's code but does not name which parameter failed.
    if (err != PF_Err_NONE) LOG_ERROR("Error. Code: " << PFErrToString(err));
    return err;
}
