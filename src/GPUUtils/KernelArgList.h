// Host-side views of a kernel's parameter sequence (the (kind, type, name) tuples of
// KernelWrapper.h), so that the host's records and bindings come from the list the kernel
// signatures are made from.
//   GF_SCALAR_FIELDS(params, T)       `T name;` per scalar: the fields of a scalar record
//   GF_SCALAR_TYPED_FIELDS(params)    `type name;` per scalar, in the host's form of the kernel's type
//   GF_SCALAR_MEMBERS(Record, params) `&Record::name,` per scalar, in parameter order
//   GF_SCALAR_ARGS(params, f)         `, f(name)` per scalar: call arguments after the handles
//   GF_HANDLE_FIELDS(params, F)       `F(kind, type, name)` per image and buffer parameter
//   GF_OPENCL_PARAM_TEXT(params)      the OpenCL parameter list as a string literal
// Scalars come last in every kernel, after the images and buffers.
#ifndef ORVANE_KERNEL_ARG_LIST_H
#define ORVANE_KERNEL_ARG_LIST_H

#include <boost/preprocessor/cat.hpp>
#include <boost/preprocessor/control/if.hpp>
#include <boost/preprocessor/seq/for_each.hpp>
#include <boost/preprocessor/seq/for_each_i.hpp>
#include <boost/preprocessor/stringize.hpp>
#include <boost/preprocessor/tuple/elem.hpp>

#define GF_ARG_KIND(param) BOOST_PP_TUPLE_ELEM(3, 0, param)
#define GF_ARG_TYPE(param) BOOST_PP_TUPLE_ELEM(3, 1, param)
#define GF_ARG_NAME(param) BOOST_PP_TUPLE_ELEM(3, 2, param)

// 1 for a scalar, 0 for an image or a buffer.
#define GF_ARG_IS_VALUE_BUFFER_IN 0
#define GF_ARG_IS_VALUE_BUFFER_OUT 0
#define GF_ARG_IS_VALUE_IMAGE 0
#define GF_ARG_IS_VALUE_VALUE 1
#define GF_ARG_IS_VALUE(param) BOOST_PP_CAT(GF_ARG_IS_VALUE_, GF_ARG_KIND(param))

#define GF_SCALAR_FIELD(r, T, param) BOOST_PP_IF(GF_ARG_IS_VALUE(param), T GF_ARG_NAME(param);, )
#define GF_SCALAR_FIELDS(params, T) BOOST_PP_SEQ_FOR_EACH(GF_SCALAR_FIELD, T, params)

// The host's form of a scalar parameter's type.
#define GF_HOST_TYPE_int std::int32_t
#define GF_HOST_TYPE_uint std::uint32_t
#define GF_SCALAR_TYPED_FIELD(r, data, param) \
    BOOST_PP_IF(GF_ARG_IS_VALUE(param), BOOST_PP_CAT(GF_HOST_TYPE_, GF_ARG_TYPE(param)) GF_ARG_NAME(param);, )
#define GF_SCALAR_TYPED_FIELDS(params) BOOST_PP_SEQ_FOR_EACH(GF_SCALAR_TYPED_FIELD, ~, params)

#define GF_SCALAR_MEMBER(r, Record, param) \
    BOOST_PP_IF(GF_ARG_IS_VALUE(param), &Record::GF_ARG_NAME(param) GF_ARG_COMMA, GF_ARG_NOTHING)()
#define GF_SCALAR_MEMBERS(Record, params) BOOST_PP_SEQ_FOR_EACH(GF_SCALAR_MEMBER, Record, params)

#define GF_SCALAR_ARG(r, f, param)                                    \
    BOOST_PP_IF(GF_ARG_IS_VALUE(param), GF_ARG_COMMA, GF_ARG_NOTHING) \
    () BOOST_PP_IF(GF_ARG_IS_VALUE(param), f, GF_ARG_DROP)(GF_ARG_NAME(param))
#define GF_SCALAR_ARGS(params, f) BOOST_PP_SEQ_FOR_EACH(GF_SCALAR_ARG, f, params)

#define GF_HANDLE_FIELD(r, F, param) \
    BOOST_PP_IF(GF_ARG_IS_VALUE(param), GF_ARG_DROP3, F)(GF_ARG_KIND(param), GF_ARG_TYPE(param), GF_ARG_NAME(param))
#define GF_HANDLE_FIELDS(params, F) BOOST_PP_SEQ_FOR_EACH(GF_HANDLE_FIELD, F, params)

#define GF_OPENCL_PARAM_TEXT_BUFFER_IN(type, name) \
    "__global const " BOOST_PP_STRINGIZE(type) "* " BOOST_PP_STRINGIZE(name)
#define GF_OPENCL_PARAM_TEXT_BUFFER_OUT(type, name) "__global " BOOST_PP_STRINGIZE(type) "* " BOOST_PP_STRINGIZE(name)
#define GF_OPENCL_PARAM_TEXT_IMAGE(type, name) "__read_only image2d_t " BOOST_PP_STRINGIZE(name)
#define GF_OPENCL_PARAM_TEXT_VALUE(type, name) BOOST_PP_STRINGIZE(type) " " BOOST_PP_STRINGIZE(name)
#define GF_OPENCL_PARAM_TEXT_ONE(r, data, i, param) \
    BOOST_PP_IF(i, ", ", )                          \
    BOOST_PP_CAT(GF_OPENCL_PARAM_TEXT_, GF_ARG_KIND(param))(GF_ARG_TYPE(param), GF_ARG_NAME(param))
#define GF_OPENCL_PARAM_TEXT(params) BOOST_PP_SEQ_FOR_EACH_I(GF_OPENCL_PARAM_TEXT_ONE, ~, params)

#define GF_ARG_COMMA() ,
#define GF_ARG_NOTHING()
#define GF_ARG_DROP(x)
#define GF_ARG_DROP3(a, b, c)

#endif  // ORVANE_KERNEL_ARG_LIST_H
