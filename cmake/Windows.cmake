# The Windows build (cmake/toolchain-mingw64.cmake): what the Linux build finds as packages, made or
# pointed at here.
#   - OpenCL: the Khronos headers of this machine, and an import library for OpenCL.dll made with
#     dlltool from the entry points the header declares.
#   - Boost.Preprocessor, CLI11 and the OpenCL headers are header-only: a folder of links to them
#     keeps the rest of /usr/include (Linux's own headers) out of the Windows compile.
#   - CUDA: NVIDIA's static CUDA runtime for Windows (cudart_static.lib) and its headers, from the
#     PyPI wheel that scripts/fetch-cuda-runtime-windows fetches into a cache outside the tree
#     (scripts/build-windows passes its folder), with the four Microsoft runtime symbols it needs
#     that MinGW lacks (src/platform/win32/MsvcRuntimeSupport.cpp).

set(ORVANE_WIN_DIR ${CMAKE_BINARY_DIR}/windows-support)
set(ORVANE_WIN_INCLUDE ${ORVANE_WIN_DIR}/include)
file(MAKE_DIRECTORY ${ORVANE_WIN_INCLUDE})
foreach(dir CL boost CLI)
  if(EXISTS /usr/include/${dir} AND NOT EXISTS ${ORVANE_WIN_INCLUDE}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${ORVANE_WIN_INCLUDE}/${dir} SYMBOLIC)
  endif()
endforeach()
if(NOT EXISTS /usr/include/CL/cl.h)
  message(FATAL_ERROR "The OpenCL headers (Debian opencl-headers) are missing")
endif()

set(ORVANE_OPENCL_DEF ${ORVANE_WIN_DIR}/OpenCL.def)
set(ORVANE_OPENCL_IMPLIB ${ORVANE_WIN_DIR}/libOpenCL.dll.a)
add_custom_command(OUTPUT ${ORVANE_OPENCL_IMPLIB}
  COMMAND ${CMAKE_COMMAND} -DHEADER=/usr/include/CL/cl.h -DOUT=${ORVANE_OPENCL_DEF}
          -P ${CMAKE_SOURCE_DIR}/cmake/OpenCLImportLib.cmake
  COMMAND ${CMAKE_DLLTOOL} -d ${ORVANE_OPENCL_DEF} -D OpenCL.dll -l ${ORVANE_OPENCL_IMPLIB}
  DEPENDS /usr/include/CL/cl.h ${CMAKE_SOURCE_DIR}/cmake/OpenCLImportLib.cmake
  COMMENT "Making the OpenCL.dll import library" VERBATIM)
add_custom_target(orvane_opencl_implib DEPENDS ${ORVANE_OPENCL_IMPLIB})
add_library(OpenCL::OpenCL UNKNOWN IMPORTED GLOBAL)
set_target_properties(OpenCL::OpenCL PROPERTIES IMPORTED_LOCATION ${ORVANE_OPENCL_IMPLIB}
  INTERFACE_INCLUDE_DIRECTORIES ${ORVANE_WIN_INCLUDE})
add_dependencies(OpenCL::OpenCL orvane_opencl_implib)

set(Boost_INCLUDE_DIRS ${ORVANE_WIN_INCLUDE})

# Every program and the library carry their C and C++ runtime and thread library inside, so a host
# loads the library alone and the tests run under Wine without MinGW's DLLs beside them.
add_link_options(-static -static-libgcc -static-libstdc++)
# _POSIX_THREAD_SAFE_FUNCTIONS: MinGW then has localtime_r.
add_compile_definitions(_WIN32_WINNT=0x0601 NOMINMAX _POSIX_THREAD_SAFE_FUNCTIONS)

set(ORVANE_CUDA_RUNTIME_WINDOWS "$ENV{HOME}/.cache/orvane/nvidia-cuda-runtime-13.5.37-win_amd64" CACHE PATH
  "The unpacked CUDA runtime for Windows (lib/cudart_static.lib, include/), made by scripts/fetch-cuda-runtime-windows")
if(NOT EXISTS ${ORVANE_CUDA_RUNTIME_WINDOWS}/lib/cudart_static.lib OR
   NOT EXISTS ${ORVANE_CUDA_RUNTIME_WINDOWS}/include/cuda_runtime_api.h)
  message(FATAL_ERROR "The CUDA runtime for Windows is not in ${ORVANE_CUDA_RUNTIME_WINDOWS}: "
    "run scripts/fetch-cuda-runtime-windows (scripts/build-windows does)")
endif()
add_library(CUDA::toolkit INTERFACE IMPORTED GLOBAL)
set_target_properties(CUDA::toolkit PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${ORVANE_CUDA_RUNTIME_WINDOWS}/include)
# GNU ld says "Warning: corrupt .drectve at end of def file" once for each of the runtime's three
# Direct3D interop objects: their linker directive (/DEFAULTLIB:"uuid.lib", ending in a space) is
# one it cannot parse, and it ignores it. Nothing of uuid.lib is needed: the link leaves no symbol
# unresolved and the imports stay those scripts/check-windows-dll.py checks.
add_library(orvane_msvc_runtime_support STATIC ${CMAKE_SOURCE_DIR}/src/platform/win32/MsvcRuntimeSupport.cpp)
add_library(CUDA::cudart_static INTERFACE IMPORTED GLOBAL)
set_target_properties(CUDA::cudart_static PROPERTIES
  INTERFACE_LINK_LIBRARIES "CUDA::toolkit;${ORVANE_CUDA_RUNTIME_WINDOWS}/lib/cudart_static.lib;orvane_msvc_runtime_support")

enable_language(RC)
# The visibility attributes of the Linux build mean nothing to PE; the .def file decides the exports.
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-Wno-attributes>)

# Programs built here (tests, tools) run under Wine, in a prefix of this build folder. Wine's
# opencl.dll passes OpenCL through to this machine's OpenCL (PoCL).
set(ORVANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEPREFIX=${ORVANE_WINEPREFIX} WINEDEBUG=-all /usr/lib/wine/wine64)
