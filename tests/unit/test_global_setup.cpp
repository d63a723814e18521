// Global setup when the library's logo resource is missing or damaged (through the resource seam).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Orvane.h"
#include "Orvane_Global.h"
#include "platform/Platform.h"
#include "testhost/AEHost.h"
#include "testhost/GlobalSuites.h"

namespace {

// True if any captured line ends with the given text. Matching only the end lets the file name,
// line number and prefix that lead each logged line vary.
bool hasLineEnding(const std::vector<std::string>& lines, const std::string& end) {
    for (const std::string& l : lines) {
        if (l.size() >= end.size() && l.compare(l.size() - end.size(), end.size(), end) == 0) return true;
    }
    return false;
}

class BrokenLogo : public ::testing::TestWithParam<testhost::HostApp> {
protected:
    // Clears the resource override after every test, so later tests read the library's own logo
    // again.
    void TearDown() override { platform::testing::clearResourceOverrides(); }

    // Each test gets a fresh temporary directory and debugger capture, and the error lines are
    // read from that capture.
    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
};

}  // namespace

TEST_P(BrokenLogo, SetupGoesOnWithoutLogoAndSkipsRegistration) {
    // The real logo resource is fetched first, because the truncated case is built from its data
    // with the last 40 bytes cut off.
    const auto linked = platform::findResource("#255", 254);
    ASSERT_TRUE(linked.has_value());
    const struct {
        const char* name;
        std::optional<platform::Resource> resource;
    } cases[] = {
        {"missing", std::nullopt},
        {"truncated", platform::Resource{linked->data, linked->size - 40}},
    };
    // Each case gets its own override, a cleared debugger capture and a new host, so nothing from
    // the previous case's setup and setdown carries over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::overrideResource("#255", 254, c.resource);
        debugger.clear();
        testhost::AEHost host(&EffectMain, GetParam());

        // Global setup still reports success: the broken logo becomes a displayed message, not a
        // failed command.
        ASSERT_EQ(host.send(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
        EXPECT_STREQ(host.out.return_msg, "Cannot Load Image");
        EXPECT_TRUE(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
        const auto lines = debugger.lines();
        // The failure is logged twice, once with the error code and its name and once as a plain
        // message. hasLineEnding ignores the file and line number in front of each.
        EXPECT_TRUE(hasLineEnding(lines, ":GlobalSetup] :: Error. Code: PF_Err_BAD_CALLBACK_PARAM (516)"));
        EXPECT_TRUE(hasLineEnding(lines, ":GlobalSetup] :: Error loading about image"));

        // Global data is still allocated but holds no image and a zero plugin id. The utility
        // suite was never acquired, so registration was skipped.
        ASSERT_NE(host.out.global_data, nullptr);
        const auto* global = static_cast<const GlobalData*>(*host.out.global_data);
        EXPECT_EQ(global->aboutImage, nullptr);
        EXPECT_EQ(global->aegpPluginId, 0);
        EXPECT_TRUE(host.utility->registrations().empty());
        EXPECT_EQ(host.acquireCount(AEGP_UtilitySuite7::kName), 0);
        EXPECT_EQ(host.liveHandles(), 1);  // the global data alone
        // Under Premiere the pixel format list is still declared, with exactly one entry, despite
        // the failed logo.
        if (GetParam() == testhost::HostApp::Premiere) {
            EXPECT_EQ(host.pixelFormats->formats(), std::vector<PF_PixelFormat>{0x62677261});
        }

        // Setdown reads the global data from the input side, so the handle from setup is handed
        // back first. Afterwards no handle or suite may be left.
        host.in.global_data = host.out.global_data;
        EXPECT_EQ(host.send(PF_Cmd_GLOBAL_SETDOWN), PF_Err_NONE);
        EXPECT_EQ(host.liveHandles(), 0);
        EXPECT_EQ(host.suitesHeld(), 0);
    }
}

// Runs every test once per host application. The lambda gives each instance a readable name
// instead of a parameter index.
INSTANTIATE_TEST_SUITE_P(Hosts, BrokenLogo,
                         ::testing::Values(testhost::HostApp::AfterEffects, testhost::HostApp::Premiere),
                         [](const auto& info) {
                             return info.param == testhost::HostApp::Premiere ? "Premiere" : "AfterEffects";
                         });
