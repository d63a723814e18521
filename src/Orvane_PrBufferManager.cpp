/*
 * Implements the render pass's buffer manager over the Premiere GPU device and PPix suites. Each
 * call casts the opaque world pointer to a PPixHand, forwards it to one suite function and returns
 * that suite's error code unchanged.
 */
#include "Orvane_PrBufferManager.h"

int32_t PremiereGPUBufferManager::createWorld(const RenderInfo& info, int32_t width, int32_t height, void** world) {
    PPixHand frame = nullptr;
    const PrSuiteError err = gpuDeviceSuite->CreateGPUPPix(static_cast<uint32_t>(info.deviceIndex),
                                                           static_cast<PrPixelFormat>(info.pixelFormat), width, height,
                                                           info.parNum, info.parDen, info.fieldType, &frame);
    // The world is written only on success, so a failure leaves the caller's pointer as it was.
    if (err == kPrSuiteErrorNone) *world = frame;
    return err;
}

int32_t PremiereGPUBufferManager::getWorldData(void* world, void** data) {
    return gpuDeviceSuite->GetGPUPPixData(static_cast<PPixHand>(world), data);
}

int32_t PremiereGPUBufferManager::disposeWorld(void* world) { return ppixSuite->Dispose(static_cast<PPixHand>(world)); }

int32_t PremiereGPUBufferManager::getRowBytes(void* world, int32_t* rowBytes) {
    return ppixSuite->GetRowBytes(static_cast<PPixHand>(world), rowBytes);
}

int32_t PremiereGPUBufferManager::getSize(void* world, int32_t* width, int32_t* height) {
    PrRect bounds{};
    const PrSuiteError err = ppixSuite->GetBounds(static_cast<PPixHand>(world), &bounds);
    // For example, bounds of left 0 and right 1920 give a width of 1920. The outputs are left
    // untouched on error.
    if (err == kPrSuiteErrorNone) {
        *width = bounds.right - bounds.left;
        *height = bounds.bottom - bounds.top;
    }
    return err;
}

int32_t PremiereGPUBufferManager::getOrigin(void* world, int32_t width, int32_t height, int32_t* x, int32_t* y) {
    // Premiere hands frames of another size centred on the canvas.
    int32_t frameWidth = 0;
    int32_t frameHeight = 0;
    const int32_t err = getSize(world, &frameWidth, &frameHeight);
    if (err == kPrSuiteErrorNone) {
        *x = (width - frameWidth) / 2;
        *y = (height - frameHeight) / 2;
    }
    return err;
}
