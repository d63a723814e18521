// The GPU and operating-system description.
#include <gtest/gtest.h>

#include "Orvane_GPUInfo.h"
#include "unit/params_support.h"
#include "platform/Platform.h"
#include "Orvane_SharedState.h"

namespace {

// Each pair maps a full adapter description to the expected short model. A trailing Ti or Laptop
// GPU is dropped, but a joined 1080Ti is kept. A bracketed code name replaces the rest.
// Descriptions the cases give no short form for come back whole, down to the empty one.
TEST(ExtractGPUModelTest, ShortModelNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"NVIDIA GeForce RTX 3080 Ti", "RTX 3080"},
        {"NVIDIA GeForce RTX 4090 Laptop GPU", "RTX 4090"},
        {"NVIDIA GeForce GTX 1080Ti", "GTX 1080Ti"},
        {"NVIDIA GeForce 8800 GT", "GeForce 8800"},
        {"NVIDIA Quadro RTX 4000", "RTX 4000"},
        {"NVIDIA Quadro P4000", "NVIDIA Quadro P4000"},
        {"NVIDIA RTX A5000", "NVIDIA RTX A5000"},
        {"AMD Radeon RX 6800 XT", "RX 6800"},
        {"AMD Radeon RX 5700 XT (Navi 10)", "Navi 10"},
        {"AMD Radeon Pro W5700", "AMD Radeon Pro W5700"},
        {"Intel(R) UHD Graphics 630", "Intel(R) UHD Graphics 630"},
        {"", ""},
    };
    for (const auto& [description, model] : cases) EXPECT_EQ(ExtractGPUModel(description), model) << description;
}

class CollectSystemInfoTest : public ::testing::Test {
protected:
    // Removes the adapter override when each test ends, so a later test sees no adapter again.
    ~CollectSystemInfoTest() override { platform::testing::overrideAdapter(std::nullopt); }
    paramtest::LogCapture logs;
};

TEST_F(CollectSystemInfoTest, DescribesTheAdapterAndTheSystem) {
    platform::testing::overrideAdapter(
        platform::AdapterIdentifier{"\\\\.\\DISPLAY1", "nvldumdx.dll", "NVIDIA GeForce RTX 3080 Ti"});
    SystemInfo info;
    // Preset so the test can show that CollectSystemInfo leaves the error message alone.
    info.errorMessage = "kept";
    CollectSystemInfo(info);
    // The expected OS text comes from the same platform call, falling back to 0.0 when it gives no
    // version, so the check holds on any machine.
    const platform::OSVersionNumber v = platform::osVersionNumber().value_or(platform::OSVersionNumber{});
    const std::string os = std::to_string(v.major) + "." + std::to_string(v.minor);
    EXPECT_EQ(info.gpuName, "RTX 3080");
    EXPECT_EQ(info.osVersion, os);
    EXPECT_EQ(info.errorMessage, "kept");
    // Three adapter lines come first, in this order, then one summary line with the short model
    // and the OS version.
    EXPECT_EQ(logs.messages(),
              (std::vector<std::string>{"GPU DeviceName: \\\\.\\DISPLAY1", "GPU Driver: nvldumdx.dll",
                                        "GPU Description: NVIDIA GeForce RTX 3080 Ti", "GPU: RTX 3080, OS: " + os}));
}

TEST_F(CollectSystemInfoTest, WithoutAnAdapterOnlyTheSystemIsDescribed) {
    // POSIX has no Direct3D 9: the model stays as it was, so the next render tries again.
    SystemInfo info;
    // With no adapter override nothing is found, so only the summary line is logged, with an empty
    // model.
    CollectSystemInfo(info);
    EXPECT_EQ(info.gpuName, "");
    ASSERT_EQ(logs.messages().size(), 1u);
    EXPECT_EQ(logs.messages()[0], "GPU: , OS: " + info.osVersion);
    EXPECT_NE(info.osVersion, "0.0");  // uname's release gives the kernel's version
}

}  // namespace
