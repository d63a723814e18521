# The kernel program's three forms, from the one source src/Kernel/Orvane_Kernel.h:
#   - the OpenCL C text: the C preprocessor runs over src/Kernel/Orvane_Kernel.cl at build time and
#     the result is embedded in the library as `openCLProgramSource`;
#   - the CUDA module: nvcc compiles src/Kernel/Orvane_Kernel.cu (sm_75 SASS + compute_75 PTX);
#   - the C++ reference, for tests only: the static library `orvane_kernel_reference`.
# orvane_add_kernel_module(<target>) adds the first two and the noise table to <target>.
#
# Run as a script (cmake -DORVANE_KERNEL_TEXT_IN=... -P Kernel.cmake) this file turns the
# preprocessed text into the embedded source.

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED ORVANE_KERNEL_TEXT_IN)
  file(READ "${ORVANE_KERNEL_TEXT_IN}" text)
  # Directives the OpenCL compiler must see (the half switch) come through the preprocessor as
  # pragmas; restore them.
  string(REPLACE "#pragma GF_PRESERVE " "#" text "${text}")
  string(REGEX REPLACE "[ \t]+\n" "\n" text "${text}")
  string(REGEX REPLACE "\n\n+" "\n" text "${text}")
  string(REGEX REPLACE "^\n+" "" text "${text}")
  file(WRITE "${ORVANE_KERNEL_TEXT_OUT}.tmp" "${text}")
  file(READ "${ORVANE_KERNEL_TEXT_OUT}.tmp" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  file(WRITE "${ORVANE_KERNEL_SOURCE_OUT}.tmp"
    "// Generated from src/Kernel/Orvane_Kernel.cl; do not edit.\n"
    "#include \"Kernel/KernelProgram.h\"\n\n"
    "namespace {\nconst char kProgramText[] = {\n${bytes}0};\n}  // namespace\n\n"
    "extern const char* const openCLProgramSource = kProgramText;\n")
  file(COPY_FILE "${ORVANE_KERNEL_TEXT_OUT}.tmp" "${ORVANE_KERNEL_TEXT_OUT}" ONLY_IF_DIFFERENT)
  file(COPY_FILE "${ORVANE_KERNEL_SOURCE_OUT}.tmp" "${ORVANE_KERNEL_SOURCE_OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${ORVANE_KERNEL_TEXT_OUT}.tmp" "${ORVANE_KERNEL_SOURCE_OUT}.tmp")
  return()
endif()

set(ORVANE_KERNEL_CMAKE_FILE ${CMAKE_CURRENT_LIST_FILE})

function(orvane_add_kernel_module target)
  set(kernel_dir ${CMAKE_SOURCE_DIR}/src/Kernel)
  set(utils_dir ${CMAKE_SOURCE_DIR}/src/GPUUtils)
  set(gen_dir ${CMAKE_BINARY_DIR}/generated)
  file(GLOB kernel_headers CONFIGURE_DEPENDS ${kernel_dir}/*.h ${utils_dir}/Kernel*.h)
  list(FILTER kernel_headers EXCLUDE REGEX "/KernelEngine[^/]*$")

  # The OpenCL text: only the form's macro is defined (-undef drops the compiler's own), so the
  # text holds nothing of the build machine.
  set(raw_text ${gen_dir}/Orvane_Kernel.cl.i)
  set(cl_text ${gen_dir}/Orvane_Kernel.cl.txt)
  set(cl_source ${gen_dir}/OrvaneKernelProgram.cpp)
  set(boost_include)
  foreach(dir IN LISTS Boost_INCLUDE_DIRS)
    list(APPEND boost_include -I${dir})
  endforeach()
  add_custom_command(OUTPUT ${cl_text} ${cl_source}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gen_dir}
    COMMAND ${CMAKE_C_COMPILER} -E -P -undef -x c -std=c11 -DGF_DEVICE_TARGET_OPENCL=1
            -I${ORVANE_LAYERS_DIR}/Kernel ${boost_include} ${kernel_dir}/Orvane_Kernel.cl -o ${raw_text}
    COMMAND ${CMAKE_COMMAND} -DORVANE_KERNEL_TEXT_IN=${raw_text} -DORVANE_KERNEL_TEXT_OUT=${cl_text}
            -DORVANE_KERNEL_SOURCE_OUT=${cl_source} -P ${ORVANE_KERNEL_CMAKE_FILE}
    DEPENDS ${kernel_dir}/Orvane_Kernel.cl ${kernel_headers} ${ORVANE_KERNEL_CMAKE_FILE}
    COMMENT "Preprocessing the OpenCL kernel program" VERBATIM)

  # The CUDA module. The fat binary is stored uncompressed: the driver loads it as it is, and its
  # PTX and machine code can be inspected in the library.
  if(NOT WIN32)   # the Windows build has no CUDA
    target_sources(${target} PRIVATE ${kernel_dir}/Orvane_Kernel.cu ${kernel_dir}/KernelNoise.cpp ${cl_source})
    set_target_properties(${target} PROPERTIES CUDA_ARCHITECTURES 75)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CUDA>:--no-compress>)
  else()
    target_sources(${target} PRIVATE ${kernel_dir}/KernelNoCuda.cpp ${kernel_dir}/KernelNoise.cpp ${cl_source})
  endif()

  # The C++ reference, linked by the kernel tests and the benchmarks.
  if(ORVANE_TESTS OR ORVANE_BENCH)
    add_library(orvane_kernel_reference STATIC ${kernel_dir}/KernelReference.cpp)
    target_include_directories(orvane_kernel_reference PUBLIC ${ORVANE_LAYERS_DIR}/Kernel)
    target_include_directories(orvane_kernel_reference SYSTEM PUBLIC ${Boost_INCLUDE_DIRS})
  endif()
endfunction()
