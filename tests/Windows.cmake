# The Windows build's tests, run under Wine (CMAKE_CROSSCOMPILING_EMULATOR, cmake/Windows.cmake):
# the end-to-end tests (Orvane.aex loaded with LoadLibrary by the simulated hosts), the threaded
# renders, the Win32 layer's own tests with the engine's CUDA failure road over the real static
# CUDA runtime, the engine's CUDA path over the runtime stand-in, and orvane-render.exe run from the
# command prompt. GoogleTest is built from Debian's sources.
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

add_library(orvane_kernel_testsupport STATIC kernel/KernelTestSupport.cpp)
target_include_directories(orvane_kernel_testsupport PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(orvane_kernel_testsupport PUBLIC orvane_kernel_reference orvane_static OpenCL::OpenCL)

# A Windows path of the library for the programs under Wine (its Z: drive is the machine's root).
set(ORVANE_AEX_FOR_WINE "Z:$<TARGET_FILE:Orvane>")

# The test programs carry a decoy logo resource (type 255, id 254, not an image): the effect must
# find its own module's logo, never the host executable's.
set(ORVANE_HOST_DECOY ${CMAKE_CURRENT_SOURCE_DIR}/win32/HostDecoy.rc)

file(GLOB ORVANE_E2E_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/e2e/*.cpp)
add_executable(orvane_e2e_tests ${ORVANE_E2E_TESTS} ${ORVANE_HOST_DECOY})
target_link_libraries(orvane_e2e_tests PRIVATE orvane_testhost orvane_kernel_testsupport GTest::gtest GTest::gmock
  GTest::gtest_main)
target_include_directories(orvane_e2e_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_dependencies(orvane_e2e_tests Orvane)
gtest_discover_tests(orvane_e2e_tests DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
  PROPERTIES ENVIRONMENT "ORVANE_AEX=${ORVANE_AEX_FOR_WINE}" LABELS windows)

file(GLOB ORVANE_THREAD_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/threads/*.cpp)
add_executable(orvane_thread_tests ${ORVANE_THREAD_TESTS})
target_link_libraries(orvane_thread_tests PRIVATE orvane_testhost GTest::gtest GTest::gtest_main)
add_dependencies(orvane_thread_tests Orvane)
gtest_discover_tests(orvane_thread_tests DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
  PROPERTIES ENVIRONMENT "ORVANE_AEX=${ORVANE_AEX_FOR_WINE}" LABELS windows)

# The exported entries under failed allocations (the program replaces the global operator new).
file(GLOB ORVANE_WALL_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/walls/*.cpp)
add_executable(orvane_wall_tests ${ORVANE_WALL_TESTS})
target_link_libraries(orvane_wall_tests PRIVATE orvane_static orvane_testhost GTest::gtest GTest::gtest_main)
target_include_directories(orvane_wall_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_dependencies(orvane_wall_tests Orvane)   # the allocation sweep loads it
# A failed first use that left a once-flag set would hang its child: a short timeout fails it.
gtest_discover_tests(orvane_wall_tests DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
  TEST_FILTER "-Objects/FirstUseFails.*" PROPERTIES ENVIRONMENT "ORVANE_AEX=${ORVANE_AEX_FOR_WINE}" LABELS windows)
gtest_discover_tests(orvane_wall_tests DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
  TEST_FILTER "Objects/FirstUseFails.*" PROPERTIES LABELS windows TIMEOUT 60)

# With the engine's CUDA rows and load-time tables over the real static CUDA runtime
# (tests/unit/test_engine_cuda.cpp, test_engine_tables.cpp): without a driver under Wine, the
# runtime fails every call, as on Linux.
file(GLOB ORVANE_WIN32_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/*.cpp)
add_executable(orvane_win32_tests ${ORVANE_WIN32_TESTS} ${ORVANE_HOST_DECOY}
  ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_engine_cuda.cpp ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_engine_tables.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_engine_support.cpp)
target_include_directories(orvane_win32_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(orvane_win32_tests PRIVATE orvane_static orvane_testhost GTest::gtest GTest::gtest_main)
add_dependencies(orvane_win32_tests Orvane)
gtest_discover_tests(orvane_win32_tests DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
  PROPERTIES ENVIRONMENT "ORVANE_AEX=${ORVANE_AEX_FOR_WINE}" LABELS windows)

# Orvane.aex beside a stand-in d3d9.dll whose adapter names itself in the ANSI code page. The
# program's folder is the first place Windows looks for the library's imports, and Wine is told to
# take a d3d9.dll found there over its own.
set(ORVANE_ANSI_ADAPTER_DIR ${CMAKE_CURRENT_BINARY_DIR}/ansi-adapter)
add_library(orvane_d3d9_standin SHARED win32/ansi/D3D9StandIn.cpp)
set_target_properties(orvane_d3d9_standin PROPERTIES OUTPUT_NAME d3d9 PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${ORVANE_ANSI_ADAPTER_DIR})
add_executable(orvane_ansi_adapter_tests win32/ansi/test_ansi_adapter.cpp)
set_target_properties(orvane_ansi_adapter_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ORVANE_ANSI_ADAPTER_DIR})
target_link_libraries(orvane_ansi_adapter_tests PRIVATE orvane_testhost GTest::gtest GTest::gmock GTest::gtest_main)
add_dependencies(orvane_ansi_adapter_tests Orvane orvane_d3d9_standin)
gtest_discover_tests(orvane_ansi_adapter_tests DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
  PROPERTIES ENVIRONMENT "ORVANE_AEX=${ORVANE_AEX_FOR_WINE}" ENVIRONMENT_MODIFICATION "WINEDLLOVERRIDES=set:d3d9=n"
  LABELS windows)

# The built library itself: exports, imports and resources, read from the file; and the CUDA
# kernel module it embeds.
add_test(NAME WindowsLibraryFile
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/check-windows-dll.py $<TARGET_FILE:Orvane>)
add_test(NAME WindowsLibraryCudaModule
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/check-cuda-module.py $<TARGET_FILE:Orvane>)

# The engine's CUDA path over the recording runtime stand-in, as on Linux.
add_subdirectory(cuda)

# orvane-render.exe run from the command prompt, as a user runs it.
add_executable(orvane_tool_windows_tests tool/test_tool_windows.cpp tool/test_tool_windows_exr.cpp tool/ExrBytes.cpp
  tool/ToolTestSupport.cpp)
target_link_libraries(orvane_tool_windows_tests PRIVATE orvane_testhost GTest::gtest GTest::gtest_main)
target_include_directories(orvane_tool_windows_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_dependencies(orvane_tool_windows_tests orvane-render Orvane)
target_compile_definitions(orvane_tool_windows_tests PRIVATE ORVANE_RENDER="Z:$<TARGET_FILE:orvane-render>"
  ORVANE_AEX_PATH="${ORVANE_AEX_FOR_WINE}" ORVANE_TOOL_TEST_DIR="Z:${CMAKE_CURRENT_BINARY_DIR}/tool-scratch")
gtest_discover_tests(orvane_tool_windows_tests DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST LABELS windows)
