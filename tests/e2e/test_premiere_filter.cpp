/*
 * Calls the library's GPU filter entry point directly, as Premiere Pro does at startup and at
 * shutdown. In the startup rows, where the third argument is 1, the callback table is always
 * filled. The index and the info record then show what is announced: 0 and -3 get version-2 info
 * with an all-zero match name, while 1 is refused and its info is left untouched. In the shutdown
 * row, where the third argument is 0, nothing passed in is written. Memset sentinel bytes show
 * every byte the entry did not write.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "hostapi/PrGPU.h"
#include "testhost/Library.h"
#include "testhost/PremiereHost.h"

namespace {

class PremiereFilter : public ::testing::Test {
protected:
    testhost::Library lib;
    testhost::DebuggerCapture debugger;
    testhost::TempDir tmp;
};

struct EntryCase {
    int32_t index;
    PrSuiteError result;
    int32_t indexAfter;
    bool infoWritten;
};

TEST_F(PremiereFilter, EntryAtStartupAnnouncesOneFilter) {
    const EntryCase cases[] = {
        {0, kPrSuiteErrorNone, 0, true},
        {1, kPrSuiteErrorInvalidParms, 1, false},
        {-3, kPrSuiteErrorNone, -2, true},
    };
    auto entry = reinterpret_cast<PrGPUFilterEntryFunc>(lib.gpuFilterEntry);
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.index);
        PrGPUFilterCallbacks callbacks{};
        PrGPUFilterInfo info{};
        // With 0xAB in every byte, the version field reads back as 0xABABABAB if the entry leaves
        // the record alone.
        std::memset(&info, 0xAB, sizeof info);
        int32_t index = c.index;
        EXPECT_EQ(entry(kPrGPUFilterInterfaceVersion, &index, 1, nullptr, &callbacks, &info), c.result);
        // Index 0 stays 0, -3 becomes -2, and the refused index 1 is unchanged.
        EXPECT_EQ(index, c.indexAfter);
        // The table is filled before the index is looked at.
        EXPECT_NE(callbacks.CreateInstance, nullptr);
        EXPECT_NE(callbacks.DisposeInstance, nullptr);
        EXPECT_NE(callbacks.GetFrameDependencies, nullptr);
        EXPECT_NE(callbacks.Precompute, nullptr);
        EXPECT_NE(callbacks.Render, nullptr);
        if (c.infoWritten) {
            EXPECT_EQ(info.interfaceVersion, 2u);
            for (uint8_t b : info.matchName) EXPECT_EQ(b, 0);
        } else {
            EXPECT_EQ(info.interfaceVersion, 0xABABABABu);
        }
    }
}

TEST_F(PremiereFilter, EntryAtShutdownTouchesNothing) {
    auto entry = reinterpret_cast<PrGPUFilterEntryFunc>(lib.gpuFilterEntry);
    PrGPUFilterCallbacks callbacks;
    PrGPUFilterInfo info;
    // Sentinel bytes: any write at shutdown would change them.
    std::memset(&callbacks, 0xCD, sizeof callbacks);
    std::memset(&info, 0xCD, sizeof info);
    int32_t index = 5;
    EXPECT_EQ(entry(kPrGPUFilterInterfaceVersion, &index, 0, nullptr, &callbacks, &info), kPrSuiteErrorNone);
    EXPECT_EQ(index, 5);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&callbacks);
    for (std::size_t i = 0; i < sizeof callbacks; ++i) EXPECT_EQ(bytes[i], 0xCD);
    EXPECT_EQ(info.interfaceVersion, 0xCDCDCDCDu);
}

}  // namespace
