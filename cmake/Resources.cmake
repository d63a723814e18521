# Resources linked into the library as data, found at run time by type and id through
# platform::findResource, as Windows finds a module's resources.
#
#   orvane_embed_resource(TYPE <"PIPL" | "#255"> ID <n> LANGUAGE <n> FILE <path> [DEPENDS <target>])
#
# Every call adds one entry; orvane_finish_resources() writes the table source that
# ORVANE_RESOURCE_OBJECTS links in.


function(orvane_embed_resource)
  cmake_parse_arguments(R "" "TYPE;ID;LANGUAGE;FILE;DEPENDS" "" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY ORVANE_RESOURCE_ENTRIES "${R_TYPE}|${R_ID}|${R_LANGUAGE}|${R_FILE}")
  set_property(GLOBAL APPEND PROPERTY ORVANE_RESOURCE_DEPENDS ${R_FILE} ${R_DEPENDS})
endfunction()

function(orvane_finish_resources)
  set(out ${CMAKE_BINARY_DIR}/generated/OrvaneResources.cpp)
  get_property(entries GLOBAL PROPERTY ORVANE_RESOURCE_ENTRIES)
  get_property(deps GLOBAL PROPERTY ORVANE_RESOURCE_DEPENDS)
  string(REPLACE ";" "," entries "${entries}")   # a list does not survive a command line
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} "-DENTRIES=${entries}" -DOUT=${out}
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedResources.cmake
    DEPENDS ${deps} ${CMAKE_SOURCE_DIR}/cmake/EmbedResources.cmake
    COMMENT "Embedding resources" VERBATIM)
  add_library(orvane_resources OBJECT ${out})
  target_link_libraries(orvane_resources PRIVATE orvane_platform)   # its table is read through platform
  set(ORVANE_RESOURCE_OBJECTS $<TARGET_OBJECTS:orvane_resources> PARENT_SCOPE)
endfunction()
