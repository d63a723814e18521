// Our declarations of the host suites the effect acquires by name and version. Each suite record
// names itself (kName, kVersion) so the acquisition helpers can find it.
#pragma once

#include "hostapi/AE_Effect.h"

extern "C" {

typedef int32_t SPErr;

// The host's basic suite: every other suite is acquired through it.
struct SPBasicSuite {
    SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
    SPErr (*ReleaseSuite)(const char* name, int32_t version);
};

struct PF_HandleSuite2 {
    static constexpr const char* kName = "PF Handle Suite";
    static constexpr int32_t kVersion = 2;

    PF_Handle (*host_new_handle)(uint64_t size);
    void* (*host_lock_handle)(PF_Handle handle);
    void (*host_unlock_handle)(PF_Handle handle);
    void (*host_dispose_handle)(PF_Handle handle);
    uint64_t (*host_get_handle_size)(PF_Handle handle);
};

struct PF_ANSICallbacksSuite1 {
    static constexpr const char* kName = "PF ANSI Suite";
    static constexpr int32_t kVersion = 1;

    int (*sprintf)(char* buffer, const char* format, ...);
    char* (*strcpy)(char* dest, const char* src);
};

}  // extern "C"
