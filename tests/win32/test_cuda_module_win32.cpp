// The library with its CUDA module over the real static CUDA runtime, under Wine without a
// driver: each load registers the module and each unload unregisters it, again and again, and the
// library leaves the process each time.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "testhost/Library.h"

TEST(Win32CudaModule, TheLibraryLoadsAndUnloadsCleanlyAgainAndAgain) {
    const std::string path = testhost::Library::defaultPath();
    ASSERT_EQ(::GetModuleHandleA(path.c_str()), nullptr);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        HMODULE library = ::LoadLibraryA(path.c_str());
        ASSERT_NE(library, nullptr) << ::GetLastError();
        EXPECT_NE(::GetProcAddress(library, "EffectMain"), nullptr);
        EXPECT_TRUE(::FreeLibrary(library));
        EXPECT_EQ(::GetModuleHandleA(path.c_str()), nullptr);
    }
}
