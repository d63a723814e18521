# The kernel program's three forms, from the one source src/Kernel/Orvane_Kernel.h:
#   - the OpenCL C text: the C preprocessor runs over src/Kernel/Orvane_Kernel.cl at build time and
#     the result is embedded in the library as `openCLProgramSource`;
#   - the CUDA module: nvcc compiles src/Kernel/Orvane_Kernel.cu into a fat binary (sm_75 SASS +
#     compute_75 PTX), the same for the Linux and the Windows build (device code does not depend on
#     the host's system), embedded as `kernelModuleFatbin` and registered by KernelCudaModule.cpp;
#   - the C++ reference, for tests only: the static library `orvane_kernel_reference`.
# orvane_add_kernel_module(<target>) adds the first two and the noise table to <target>.
#
# Run as a script (cmake -DORVANE_KERNEL_TEXT_IN=... -P Kernel.cmake) this file turns the
# preprocessed text into the embedded source; with -DORVANE_FATBIN_IN=... it turns the fat binary
# into its source.

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED ORVANE_FATBIN_IN)
  # 64-bit little-endian words, as the runtime reads the fat binary (and as nvcc embeds it).
  file(READ "${ORVANE_FATBIN_IN}" hex HEX)
  string(LENGTH "${hex}" length)
  math(EXPR pad "(16 - ${length} % 16) % 16")
  if(pad GREATER 0)
    string(REPEAT "0" ${pad} zeros)
    string(APPEND hex "${zeros}")
  endif()
  string(REGEX REPLACE "(..)(..)(..)(..)(..)(..)(..)(..)" "0x\\8\\7\\6\\5\\4\\3\\2\\1ull," words "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f]+ull,){6})" "\\1\n" words "${words}")
  # On ELF the words keep nvcc's section name, where tools look for a module's fat binary.
  set(section "")
  if(ORVANE_FATBIN_ELF_SECTION)
    set(section "__attribute__((section(\".nv_fatbin\"))) ")
  endif()
  file(WRITE "${ORVANE_FATBIN_SOURCE_OUT}.tmp"
    "// Generated from src/Kernel/Orvane_Kernel.cu by nvcc -fatbin; do not edit.\n"
    "extern const unsigned long long kernelModuleFatbin[];\n"
    "${section}alignas(16) const unsigned long long kernelModuleFatbin[] = {\n${words}};\n")
  file(COPY_FILE "${ORVANE_FATBIN_SOURCE_OUT}.tmp" "${ORVANE_FATBIN_SOURCE_OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${ORVANE_FATBIN_SOURCE_OUT}.tmp")
  return()
endif()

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

  # The CUDA module: nvcc makes the fat binary, stored uncompressed (the driver loads it as it is,
  # and its PTX and machine code can be inspected in the library); the build embeds it and
  # KernelCudaModule.cpp registers it at load, in the Linux and the Windows build alike.
  set(fatbin ${gen_dir}/Orvane_Kernel.fatbin)
  set(fatbin_source ${gen_dir}/OrvaneKernelFatbin.cpp)
  set(fatbin_elf_section ON)
  if(WIN32)
    set(fatbin_elf_section OFF)
  endif()
  add_custom_command(OUTPUT ${fatbin} ${fatbin_source}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gen_dir}
    COMMAND ${ORVANE_NVCC} -fatbin --no-compress -std=c++17 -O2 -DNDEBUG
            --generate-code=arch=compute_75,code=[compute_75,sm_75]
            -I${ORVANE_LAYERS_DIR}/Kernel ${boost_include} -x cu ${kernel_dir}/Orvane_Kernel.cu -o ${fatbin}
    COMMAND ${CMAKE_COMMAND} -DORVANE_FATBIN_IN=${fatbin} -DORVANE_FATBIN_SOURCE_OUT=${fatbin_source}
            -DORVANE_FATBIN_ELF_SECTION=${fatbin_elf_section} -P ${ORVANE_KERNEL_CMAKE_FILE}
    DEPENDS ${kernel_dir}/Orvane_Kernel.cu ${kernel_headers} ${ORVANE_KERNEL_CMAKE_FILE}
    COMMENT "Compiling the CUDA kernel module" VERBATIM)
  target_sources(${target} PRIVATE ${kernel_dir}/KernelCudaModule.cpp ${kernel_dir}/KernelNoise.cpp ${cl_source}
    ${fatbin_source})

  # The C++ reference, linked by the kernel tests and the benchmarks.
  if(ORVANE_TESTS OR ORVANE_BENCH)
    add_library(orvane_kernel_reference STATIC ${kernel_dir}/KernelReference.cpp)
    target_include_directories(orvane_kernel_reference PUBLIC ${ORVANE_LAYERS_DIR}/Kernel)
    target_include_directories(orvane_kernel_reference SYSTEM PUBLIC ${Boost_INCLUDE_DIRS})
  endif()
endfunction()
