// Kernel entry points. A kernel's parameter list is written once, as a Boost.Preprocessor sequence
// of (kind, type, name) tuples:
//   (BUFFER_IN, type, name)    read-only device buffer of `type`
//   (BUFFER_OUT, type, name)   device buffer of `type` the kernel writes
//   (IMAGE, float4, name)      read-only 2-D image (OpenCL image, CUDA texture object)
//   (VALUE, type, name)        32-bit scalar
// and GF_KERNEL_FUNCTION(name, params, xy) { body } makes, for the form being built:
//   - the body, `name##_Delegate`(parameters..., uint2 xy), xy being the pixel position;
//   - the entry point `name` with exactly those parameters, which takes the work item's global id
//     in dimensions 0 and 1 as the position and calls the body.
// OpenCL: a __kernel function. CUDA: an extern "C" __global__ function (its device name is `name`).
// C++: a function taking the work size first, which runs the body once per work item.
#ifndef ORVANE_KERNEL_WRAPPER_H
#define ORVANE_KERNEL_WRAPPER_H

#include <boost/preprocessor/cat.hpp>
#include <boost/preprocessor/punctuation/comma_if.hpp>
#include <boost/preprocessor/seq/for_each.hpp>
#include <boost/preprocessor/seq/for_each_i.hpp>
#include <boost/preprocessor/tuple/elem.hpp>

#include "GPUUtils/KernelConnections.h"
#include "GPUUtils/KernelCore.h"

#define GF_PARAM_DECL_BUFFER_IN(type, name) GF_GLOBAL const type* name
#define GF_PARAM_DECL_BUFFER_OUT(type, name) GF_GLOBAL type* name
#define GF_PARAM_DECL_IMAGE(type, name) GF_IMAGE name
#define GF_PARAM_DECL_VALUE(type, name) type name

#define GF_PARAM_DECL(r, data, i, param)                           \
    BOOST_PP_COMMA_IF(i)                                           \
    BOOST_PP_CAT(GF_PARAM_DECL_, BOOST_PP_TUPLE_ELEM(3, 0, param)) \
    (BOOST_PP_TUPLE_ELEM(3, 1, param), BOOST_PP_TUPLE_ELEM(3, 2, param))
#define GF_PARAM_NAME(r, data, i, param) BOOST_PP_COMMA_IF(i) BOOST_PP_TUPLE_ELEM(3, 2, param)

// The declared parameters, and the same parameters as call arguments.
#define GF_PARAM_DECLS(params) BOOST_PP_SEQ_FOR_EACH_I(GF_PARAM_DECL, ~, params)
#define GF_PARAM_NAMES(params) BOOST_PP_SEQ_FOR_EACH_I(GF_PARAM_NAME, ~, params)

// The sampler of each image parameter (GF_IMAGE_SAMPLER), for the program's scope.
#define GF_SAMPLER_DECL_BUFFER_IN(name)
#define GF_SAMPLER_DECL_BUFFER_OUT(name)
#define GF_SAMPLER_DECL_IMAGE(name) GF_IMAGE_SAMPLER(name)
#define GF_SAMPLER_DECL_VALUE(name)
#define GF_SAMPLER_DECL(r, data, param) \
    BOOST_PP_CAT(GF_SAMPLER_DECL_, BOOST_PP_TUPLE_ELEM(3, 0, param))(BOOST_PP_TUPLE_ELEM(3, 2, param))
#define GF_IMAGE_SAMPLERS(params) BOOST_PP_SEQ_FOR_EACH(GF_SAMPLER_DECL, ~, params)

#define GF_DELEGATE_NAME(name) BOOST_PP_CAT(name, _Delegate)
#define GF_DELEGATE_HEAD(name, params, xy) \
    GF_DEVICE_FUNCTION void GF_DELEGATE_NAME(name)(GF_PARAM_DECLS(params), uint2 xy)

#if defined(GF_DEVICE_TARGET_OPENCL)

#define GF_KERNEL_ENTRY(name, params)                                                               \
    __kernel void name(GF_PARAM_DECLS(params)) {                                                    \
        GF_DELEGATE_NAME(name)(GF_PARAM_NAMES(params), make_uint2(GF_GLOBAL_ID_X, GF_GLOBAL_ID_Y)); \
    }

#elif defined(GF_DEVICE_TARGET_CUDA)

#define GF_KERNEL_ENTRY(name, params)                                                               \
    extern "C" __global__ void name(GF_PARAM_DECLS(params)) {                                       \
        GF_DELEGATE_NAME(name)(GF_PARAM_NAMES(params), make_uint2(GF_GLOBAL_ID_X, GF_GLOBAL_ID_Y)); \
    }

#else  // GF_DEVICE_TARGET_CPP

// The work size of a C++ launch: one work item per (x, y) below it, in rows.
struct GFRange {
    uint width;
    uint height;
};

#define GF_KERNEL_ENTRY(name, params)                                                                                \
    void name(GFRange range, GF_PARAM_DECLS(params)) {                                                               \
        for (uint y = 0; y < range.height; ++y)                                                                      \
            for (uint x = 0; x < range.width; ++x) GF_DELEGATE_NAME(name)(GF_PARAM_NAMES(params), make_uint2(x, y)); \
    }

// The entry's declaration, for code that calls the C++ form.
#define GF_KERNEL_DECLARATION(name, params) void name(GFRange range, GF_PARAM_DECLS(params))

#endif

#define GF_KERNEL_FUNCTION(name, params, xy) \
    GF_DELEGATE_HEAD(name, params, xy);      \
    GF_KERNEL_ENTRY(name, params)            \
    GF_DELEGATE_HEAD(name, params, xy)

#endif  // ORVANE_KERNEL_WRAPPER_H
