// The effect's kernels as its GPU engines take them: the kernel table and the program description
// every creator hands to a new engine (with the OpenCL text, openCLProgramSource, at init), and the
// binding of each kernel's arguments, made from the kernels' parameter lists.
#pragma once

#include <array>

#include "GPUUtils/KernelArgList.h"
#include "GPUUtils/KernelEngine.h"
#include "Kernel/KernelSignatures.h"

// ResizeKernel, PixelKernel and MainKernel with their CUDA launch keys, in that order.
extern const std::array<KernelTableEntry, 3> kernelTable;

// kernelTable, with the prefix and the build options of the OpenCL text.
extern const KernelProgramDescription kernelProgram;

// The images and buffers of one launch, one field per parameter, named as in the kernel: an image
// is the caller's texture record, a buffer a device pointer.
#define ORVANE_HANDLE_FIELD_IMAGE(type, name) const Texture* name;
#define ORVANE_HANDLE_FIELD_BUFFER_IN(type, name) void* name;
#define ORVANE_HANDLE_FIELD_BUFFER_OUT(type, name) void* name;
#define ORVANE_HANDLE_FIELD(kind, type, name) BOOST_PP_CAT(ORVANE_HANDLE_FIELD_, kind)(type, name)

struct ResizeKernelHandles {
    GF_HANDLE_FIELDS(ResizeKernel_PARAMS, ORVANE_HANDLE_FIELD)
};
struct PixelKernelHandles {
    GF_HANDLE_FIELDS(PixelKernel_PARAMS, ORVANE_HANDLE_FIELD)
};
struct MainKernelHandles {
    GF_HANDLE_FIELDS(MainKernel_PARAMS, ORVANE_HANDLE_FIELD)
};

// Pixel buffers go to the engine's frame list, the parameter block to its buffer list.
#define ORVANE_BIND_BUFFER_float4 addFrameArg
#define ORVANE_BIND_BUFFER_KernelParams addBufferArg
#define ORVANE_BIND_IMAGE(type, name) engine.addTextureArg(*handles.name);
#define ORVANE_BIND_BUFFER_IN(type, name) engine.ORVANE_BIND_BUFFER_##type(handles.name);
#define ORVANE_BIND_BUFFER_OUT(type, name) engine.ORVANE_BIND_BUFFER_##type(handles.name);
#define ORVANE_BIND(kind, type, name) BOOST_PP_CAT(ORVANE_BIND_, kind)(type, name)

// The arguments of the next launch, in place of the engine's last ones. The engine binds the
// textures and the scalar record by address: both must stay alive until the launch.
inline void bindKernelArgs(KernelEngine& engine, const ResizeKernelHandles& handles, const ResizeKernelArgs& scalars) {
    engine.resetArgs();
    GF_HANDLE_FIELDS(ResizeKernel_PARAMS, ORVANE_BIND)
    engine.args.scalars.setResize(scalars);
}
inline void bindKernelArgs(KernelEngine& engine, const PixelKernelHandles& handles, const PixelKernelArgs& scalars) {
    engine.resetArgs();
    GF_HANDLE_FIELDS(PixelKernel_PARAMS, ORVANE_BIND)
    engine.args.scalars.setPixel(scalars);
}
inline void bindKernelArgs(KernelEngine& engine, const MainKernelHandles& handles, const MainKernelArgs& scalars) {
    engine.resetArgs();
    GF_HANDLE_FIELDS(MainKernel_PARAMS, ORVANE_BIND)
    engine.args.scalars.setMain(scalars);
}
void bindKernelArgs(KernelEngine&, const ResizeKernelHandles&, const ResizeKernelArgs&&) = delete;
void bindKernelArgs(KernelEngine&, const PixelKernelHandles&, const PixelKernelArgs&&) = delete;
void bindKernelArgs(KernelEngine&, const MainKernelHandles&, const MainKernelArgs&&) = delete;

#undef ORVANE_HANDLE_FIELD_IMAGE
#undef ORVANE_HANDLE_FIELD_BUFFER_IN
#undef ORVANE_HANDLE_FIELD_BUFFER_OUT
#undef ORVANE_HANDLE_FIELD
#undef ORVANE_BIND_BUFFER_float4
#undef ORVANE_BIND_BUFFER_KernelParams
#undef ORVANE_BIND_IMAGE
#undef ORVANE_BIND_BUFFER_IN
#undef ORVANE_BIND_BUFFER_OUT
#undef ORVANE_BIND
