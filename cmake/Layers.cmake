# The library's layers, each a target that sees only the layers under it:
#
#   platform, hostapi  <-  Headers  <-  GPUUtils  <-  Kernel  <-  the effect (src/Orvane_*)
#
# Every include is written from src/ (e.g. "Headers/LogsController.h"). A layer's include root is a
# folder of this build holding a link per folder the layer may see (layers/Headers/platform ->
# src/platform, ...), so an include against the direction finds nothing and fails to compile. The
# effect sees everything: its root is src/ itself. Quoted includes with "../" would get around the
# roots; scripts/include-graph.py (the IncludeLayers test) refuses them, and draws the whole graph.
#
#   orvane_layer_root(<layer> <folder>...)   makes ${ORVANE_LAYERS_DIR}/<layer> with those links
#   orvane_check_headers(<target> [KERNEL_FORM] <header>...)
#       compiles each header alone in <target>'s context, so a header no file of its own layer
#       includes is held to the layer's view too. KERNEL_FORM: the headers of the kernel dialect,
#       compiled as the C++ form is (its standard headers first, then GF_DEVICE_TARGET_CPP).

set(ORVANE_LAYERS_DIR ${CMAKE_BINARY_DIR}/layers)

function(orvane_layer_root layer)
  set(root ${ORVANE_LAYERS_DIR}/${layer})
  file(REMOVE_RECURSE ${root})   # a folder dropped from the list must not stay visible
  file(MAKE_DIRECTORY ${root})
  foreach(folder IN LISTS ARGN)
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
endfunction()

function(orvane_check_headers target)
  cmake_parse_arguments(C "KERNEL_FORM" "" "" ${ARGN})
  set(suffix headers)
  set(preamble "")
  if(C_KERNEL_FORM)
    set(suffix kernel_form_headers)
    set(preamble "#include <bit>\n#include <cmath>\n#include <cstring>\n#define GF_DEVICE_TARGET_CPP 1\n")
  endif()
  set(dir ${ORVANE_LAYERS_DIR}/check/${target})
  set(sources)
  foreach(header IN LISTS C_UNPARSED_ARGUMENTS)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${header})
    string(MAKE_C_IDENTIFIER ${rel} name)
    set(source ${dir}/${name}.cpp)
    set(text "${preamble}#include \"${rel}\"\n")
    if(EXISTS ${source})
      file(READ ${source} old)
    endif()
    if(NOT old STREQUAL text)
      file(WRITE ${source} ${text})
    endif()
    unset(old)
    list(APPEND sources ${source})
  endforeach()
  add_library(${target}_${suffix} OBJECT ${sources})
  target_link_libraries(${target}_${suffix} PRIVATE ${target})
endfunction()
