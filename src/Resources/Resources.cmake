# The library's resources: the plug-in property list and the logo.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(ORVANE_PIPL_BIN ${CMAKE_BINARY_DIR}/generated/Orvane.pipl)
add_custom_command(OUTPUT ${ORVANE_PIPL_BIN}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/pipl.py --bin ${ORVANE_PIPL_BIN}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/pipl.py
  COMMENT "Generating the plug-in property list" VERBATIM)
orvane_embed_resource(TYPE "PIPL" ID 16000 LANGUAGE 1033 FILE ${ORVANE_PIPL_BIN})

# The logo shown in the effect controls: drawn by logo.py, committed, and checked against the
# script by the test LogoArtworkIsCurrent.
orvane_embed_resource(TYPE "#255" ID 254 LANGUAGE 1033 FILE ${CMAKE_CURRENT_LIST_DIR}/orvane_logo.png)
