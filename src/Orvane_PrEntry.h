// The Premiere Pro GPU filter's exported entry and the five callbacks it hands the host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostapi/PrGPU.h"

// Makes the instance's filter object and stores it in privateData only if its set-up returns a
// non-negative code.
PrSuiteError GPUFilterCreateInstance(PrGPUFilterInstance* instance);
// Deletes the stored filter and clears privateData.
PrSuiteError GPUFilterDisposeInstance(PrGPUFilterInstance* instance);
// Names one earlier input frame per call and advances the query index while frames remain.
PrSuiteError GPUFilterGetFrameDependencies(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* renderParams,
                                           int32_t* ioQueryIndex, PrGPUFilterFrameDependency* outDependency);
// Forwards to the filter's Precompute for the given frame.
PrSuiteError GPUFilterPrecompute(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* renderParams,
                                 int32_t index, PPixHand frame);
// Forwards to the filter's Render, with the frames the host gathered.
PrSuiteError GPUFilterRender(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* renderParams,
                             const PPixHand* frames, std::size_t frameCount, PPixHand* outFrame);

// C linkage keeps the name unmangled, and default visibility exports it so the host can find it in
// the library.
extern "C" __attribute__((visibility("default"))) PrSuiteError xGPUFilterEntry(uint32_t hostInterfaceVersion,
                                                                               int32_t* ioIndex, int32_t isStartup,
                                                                               PrSuiteTable* piSuites,
                                                                               PrGPUFilterCallbacks* outFilter,
                                                                               PrGPUFilterInfo* outFilterInfo);
