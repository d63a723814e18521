/*
 * Sets up and takes down one KernelEngine per GPU device, and runs the GPU step of smart render on
 * it. GPUDeviceSetup builds the engine inside a host handle and, only if init succeeds, hands that
 * handle to the host as the device's gpu_data; GPUDeviceSetdown destroys the engine and disposes
 * of the handle. SmartRenderGPU finds the engine again through extra->input->gpu_data and renders
 * through an AEGPUBufferManager. The manager holds the GPU device suite for its lifetime and
 * passes world creation, data lookup and disposal to it.
 */
#include "Orvane_AeGPU.h"

#include <new>
#include <vector>

#include "GPUUtils/KernelEngine.h"
#include "Kernel/KernelProgram.h"
#include "Headers/LogsController.h"
#include "Orvane_GPUInfo.h"
#include "Orvane_Kernels.h"
#include "hostapi/AEGP_Suites.h"
#include "hostapi/AE_SuiteHandling.h"
#include "Orvane_KernelData.h"

// ---- device set-up and set-down --------------------------------------------------------------

PF_Err GPUDeviceSetup(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetupExtra* extra) {
    AEFX_SuiteScoper<PF_HandleSuite2> handleSuite(in_data, out_data);
    AEFX_SuiteScoper<PF_GPUDeviceSuite1> gpuSuite(in_data, out_data);

    PF_GPUDeviceInfo device{};
    gpuSuite->GetDeviceInfo(in_data->effect_ref, extra->input->device_index, &device);  // a failure leaves no queue
    out_data->out_flags |= PF_OutFlag_REFRESH_UI;

    // The block is sized for exactly one KernelEngine, which is placement-constructed into it
    // below.
    PF_Handle block = handleSuite->host_new_handle(sizeof(KernelEngine));
    // A non-null handle whose master pointer is null still has no memory to build in.
    if (block == nullptr || *block == nullptr) {
        // No engine is built in a missing block.
        LOG_ERROR("Cannot allocate the GPU device data");
        if (block != nullptr) handleSuite->host_dispose_handle(block);
        return PF_Err_OUT_OF_MEMORY;
    }
    KernelEngine* engine = nullptr;
    try {
        // The engine's memory belongs to the host handle, so it must later be ended by an explicit
        // destructor call, never by delete.
        engine = new (*block) KernelEngine(kernelProgram);
    } catch (...) {
        handleSuite->host_dispose_handle(block);
        // The exception goes on to the dispatcher's RunHandler, which turns it into a host error
        // code.
        throw;
    }

    GPUFramework framework = GPUFramework::None;
    const char* source = nullptr;
    // Only OpenCL is given program source; Metal and CUDA pass null, and any other framework
    // leaves None.
    switch (extra->input->what_gpu) {
        case PF_GPU_Framework_OPENCL:
            framework = GPUFramework::OpenCL;
            source = openCLProgramSource;
            break;
        case PF_GPU_Framework_METAL: framework = GPUFramework::Metal; break;
        case PF_GPU_Framework_CUDA: framework = GPUFramework::CUDA; break;
        default: break;
    }
    // The host never hears of a block whose engine failed, so nothing else would give it back.
    const auto giveBack = [&] {
        engine->~KernelEngine();
        handleSuite->host_dispose_handle(block);
    };
    int32_t result = 0;
    try {
        result = engine->init(framework, device.command_queuePV, source);
    } catch (...) {
        giveBack();
        throw;
    }
    // On failure the host gets init's own non-zero value as the error code.
    if (result == 0) {
        extra->output->gpu_data = block;
        // This assigns out_flags2 rather than adding the flag to it.
        out_data->out_flags2 = PF_OutFlag2_SUPPORTS_GPU_RENDER_F32;
    } else {
        giveBack();
    }
    return result;
}

PF_Err GPUDeviceSetdown(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetdownExtra* extra) {
    // This is the block stored at setup, or null when setup never handed one over.
    auto block = static_cast<PF_Handle>(extra->input->gpu_data);
    // The engine goes first: it needs no suite, and a refused handle suite must not keep its
    // OpenCL objects alive.
    if (block != nullptr) static_cast<KernelEngine*>(*block)->~KernelEngine();
    AEFX_SuiteScoper<PF_HandleSuite2> handleSuite(in_data, out_data);
    if (block != nullptr) handleSuite->host_dispose_handle(block);
    return PF_Err_NONE;
}

// ---- the buffer manager --------------------------------------------------------------------------

AEGPUBufferManager::AEGPUBufferManager(PF_InData* in_data)
    : effectRef(in_data->effect_ref), pica(in_data->pica_basicP) {
    const void* suite = nullptr;
    // A throw here means the destructor never runs, so a suite that was never acquired is never
    // released.
    if (pica == nullptr || pica->AcquireSuite(PF_GPUDeviceSuite1::kName, PF_GPUDeviceSuite1::kVersion, &suite) != 0 ||
        suite == nullptr) {
        // The thrown PF_Err is caught by HandlerException and returned to the host unchanged.
        throw PF_Err(13);
    }
    gpuDeviceSuite = static_cast<const PF_GPUDeviceSuite1*>(suite);
}

AEGPUBufferManager::~AEGPUBufferManager() {
    pica->ReleaseSuite(PF_GPUDeviceSuite1::kName, PF_GPUDeviceSuite1::kVersion);
}

int32_t AEGPUBufferManager::createWorld(const RenderInfo& info, int32_t width, int32_t height, void** world) {
    PF_EffectWorld* made = nullptr;
    const PF_RationalScale par{info.parNum, static_cast<A_u_long>(info.parDen)};
    const PF_Err err = gpuDeviceSuite->CreateGPUWorld(effectRef, static_cast<A_u_long>(info.deviceIndex), width, height,
                                                      par, info.fieldType, info.pixelFormat, 1, &made);
    *world = made;
    return err;
}

int32_t AEGPUBufferManager::getWorldData(void* world, void** data) {
    return gpuDeviceSuite->GetGPUWorldData(effectRef, static_cast<PF_EffectWorld*>(world), data);
}

int32_t AEGPUBufferManager::disposeWorld(void* world) {
    return gpuDeviceSuite->DisposeGPUWorld(effectRef, static_cast<PF_EffectWorld*>(world));
}

// The row length, size and origin are read from the world's own fields without calling the suite.
int32_t AEGPUBufferManager::getRowBytes(void* world, int32_t* rowBytes) {
    *rowBytes = static_cast<PF_EffectWorld*>(world)->rowbytes;
    return PF_Err_NONE;
}

int32_t AEGPUBufferManager::getSize(void* world, int32_t* width, int32_t* height) {
    *width = static_cast<PF_EffectWorld*>(world)->width;
    *height = static_cast<PF_EffectWorld*>(world)->height;
    return PF_Err_NONE;
}

int32_t AEGPUBufferManager::getOrigin(void* world, int32_t /*width*/, int32_t /*height*/, int32_t* x, int32_t* y) {
    *x = static_cast<PF_EffectWorld*>(world)->origin_x;
    *y = static_cast<PF_EffectWorld*>(world)->origin_y;
    return PF_Err_NONE;
}

// ---- the GPU step of smart render ----------------------------------------------------------------

PF_Err SmartRenderGPU(PF_InData* in_data, PF_OutData* /*out_data*/, PF_PixelFormat pixelFormat, PF_EffectWorld** frames,
                      PF_EffectWorld* output, PF_SmartRenderExtra* extra, KernelData* kernelData) {
    // A wrong format does not return here: the framework and device-data checks below still run
    // and can replace this code, and the manager is still built before the rest is skipped.
    PF_Err result = pixelFormat == PF_PixelFormat_GPU_BGRA128 ? PF_Err_NONE : PF_Err_UNRECOGNIZED_PARAM_TYPE;

    const PF_GPU_Framework what = extra->input->what_gpu;
    if (what != PF_GPU_Framework_OPENCL && what != PF_GPU_Framework_METAL && what != PF_GPU_Framework_CUDA) {
        LOG_ERROR("Something wrong with GPU");
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    DescribeGPUIfUnknown();

    // The engine lives in the block of the device's gpu_data; a render without it cannot run.
    auto block = static_cast<PF_Handle>(const_cast<void*>(extra->input->gpu_data));
    // Both checks are needed: null gpu_data means setup failed or never ran, and a null master
    // pointer means the block lost its memory.
    if (block == nullptr || *block == nullptr) {
        LOG_ERROR("GPU device data is unavailable");
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    KernelEngine& engine = *static_cast<KernelEngine*>(*block);

    // Built after the engine lookup and before any world is made; its constructor throws if the
    // device suite is refused.
    AEGPUBufferManager manager(in_data);
    const RenderInfo info{pixelFormat,
                          output->pix_aspect_ratio.num,
                          static_cast<int32_t>(output->pix_aspect_ratio.den),
                          in_data->field,
                          static_cast<int32_t>(extra->input->device_index),
                          16,
                          8};
    const OutputFrame outputFrame{output, output->rowbytes, output->width, output->height};

    if (result == PF_Err_NONE) {
        // Only the success of these two calls matters; nothing reads the names.
        AEGP_SuiteHandler suites(in_data->pica_basicP);
        AEGP_LayerH layer = nullptr;
        result = suites.get<AEGP_PFInterfaceSuite1>()->AEGP_GetEffectLayer(in_data->effect_ref, &layer);
        if (result == PF_Err_NONE) {
            char layerName[kAEGPMaxLayerNameSize] = {};
            char sourceName[kAEGPMaxLayerNameSize] = {};
            result = suites.get<AEGP_LayerSuite11>()->AEGP_GetLayerName(layer, layerName, sourceName);
        }
        if (result != PF_Err_NONE) LOG_ERROR("Error. Code: " << PFErrToString(result));
    }

    // Copies trailFrames pointers, so frames must hold at least that many. The caller allocates
    // exactly that count and fills empty slots with the next newer frame.
    const std::vector<void*> list(frames, frames + kernelData->trailFrames);
    if (result == PF_Err_NONE) {
        result = RenderUnified(manager, engine, info, list, outputFrame, *kernelData, false, true);
        if (result != PF_Err_NONE) LOG_ERROR("Error. Code: " << PFErrToString(result));
    }
    return result;
}
