#include <cstdint>

// The Premiere Pro GPU filter entry. Until the filter is built it declines every request.
extern "C" __attribute__((visibility("default"))) int32_t xGPUFilterEntry(uint32_t /*hostInterfaceVersion*/,
                                                                         int32_t* /*ioIndex*/,
                                                                         int32_t /*isStartup*/,
                                                                         void* /*piSuites*/,
                                                                         void* /*outFilter*/,
                                                                         void* /*outFilterInfo*/) {
    return static_cast<int32_t>(0x80000004u);   // not implemented
}
