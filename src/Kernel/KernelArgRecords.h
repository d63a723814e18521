// The host's scalar records of the three kernels, made from their parameter lists: one 32-bit field
// per scalar parameter, in the kernel's order (an unsigned parameter receives the same four bytes),
// and the list of those fields the engine binds, in the same order.
#pragma once

#include <cstdint>

#include "GPUUtils/KernelArgList.h"
#include "Kernel/KernelSignatures.h"

struct ResizeKernelArgs {
    GF_SCALAR_FIELDS(ResizeKernel_PARAMS, int32_t)
};

struct PixelKernelArgs {
    GF_SCALAR_FIELDS(PixelKernel_PARAMS, int32_t)
};

struct MainKernelArgs {
    GF_SCALAR_FIELDS(MainKernel_PARAMS, int32_t)
};

// The fields of a record in binding order.
template <typename Record>
struct KernelArgFields;

template <>
struct KernelArgFields<ResizeKernelArgs> {
    static constexpr int32_t const ResizeKernelArgs::*list[] = {
        GF_SCALAR_MEMBERS(ResizeKernelArgs, ResizeKernel_PARAMS)};
};

template <>
struct KernelArgFields<PixelKernelArgs> {
    static constexpr int32_t const PixelKernelArgs::*list[] = {GF_SCALAR_MEMBERS(PixelKernelArgs, PixelKernel_PARAMS)};
};

template <>
struct KernelArgFields<MainKernelArgs> {
    static constexpr int32_t const MainKernelArgs::*list[] = {GF_SCALAR_MEMBERS(MainKernelArgs, MainKernel_PARAMS)};
};
