/*
 * Tests LoadAboutImage, which takes the about-box PNG from a resource, decodes it into a host
 * handle, and reports each failure as a single debugger line. encodePng builds small PNGs in
 * memory. The Logo fixture puts them in place of the linked resource through platform resource
 * overrides, removes the overrides in TearDown, and reads back the stored bytes. Each test also
 * checks the simulated host's bookkeeping: live handles, lock state and suites held. That shows
 * whether a load, good or failed, leaves anything behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Headers/LogsController.h"
#include "Orvane_AboutImage.h"
#include "hostapi/AE_Suites.h"
#include "platform/Platform.h"
#include "testhost/AEHost.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

// The write callback appends whatever chunk it receives, so `png` ends as all the writes in order;
// the stride of width * channels means the input rows are tightly packed.
std::vector<unsigned char> encodePng(int width, int height, int channels, const std::vector<unsigned char>& pixels) {
    std::vector<unsigned char> png;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<unsigned char>*>(context);
            out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
        },
        &png, width, height, channels, pixels.data(), width * channels);
    return png;
}

class Logo : public ::testing::Test {
protected:
    void SetUp() override {
        // LoggerInit reports success as an empty string; clearing the debugger after it drops any
        // lines from initialisation, so each test sees only the lines its own load wrote.
        ASSERT_EQ(LoggerInit("com.qlm.orvane", "Quillmere"), "");
        debugger.clear();
    }
    // Without this, one test's override would replace the linked resource in every test that runs
    // after it.
    void TearDown() override { platform::testing::clearResourceOverrides(); }

    // The logo loaded from `data` put in place of the linked resource.
    PF_Err loadFrom(const std::vector<unsigned char>& data) {
        // The resource is handed over as the vector's pointer and size, so `data` must stay alive
        // until LoadAboutImage returns.
        platform::testing::overrideResource(kAboutResourceType, kAboutResourceId,
                                            platform::Resource{data.data(), data.size()});
        return LoadAboutImage(&host.in, image);
    }
    std::vector<unsigned char> store() const {
        // `pixels` is a host handle, so one dereference reaches the block; its length is width *
        // height * channels bytes.
        const auto* p = static_cast<const unsigned char*>(*image.pixels);
        return {p, p + static_cast<std::size_t>(image.width * image.height * image.channels)};
    }
    // The error line's function and message, or "" when there is not exactly one line.
    std::string onlyErrorLine() const {
        // The text before ":LoadAboutImage] :: " is dropped, keeping the text from the function
        // name on. A line without that marker comes back whole, so a mismatch shows the full line.
        const auto lines = debugger.lines();
        if (lines.size() != 1) return "";
        const auto pos = lines[0].find(":LoadAboutImage] :: ");
        return pos == std::string::npos ? lines[0] : lines[0].substr(pos + 1);
    }

    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
    testhost::AEHost host{nullptr};
    AboutImage image;
};

}  // namespace

// 250 * 80 * 4 = 80000, the handle's size as the host reports it. The handle is left unlocked and
// is the only live one, and the suite acquired here is released again, so no suite stays held. 3
// is the layout value the loader records.
TEST_F(Logo, LinkedLogoIs250By80InFourChannels) {
    ASSERT_EQ(LoadAboutImage(&host.in, image), PF_Err_NONE);
    EXPECT_EQ(image.width, 250);
    EXPECT_EQ(image.height, 80);
    EXPECT_EQ(image.channels, 4);
    EXPECT_EQ(image.pixelLayout, 3);
    ASSERT_NE(image.pixels, nullptr);
    const void* suite = nullptr;
    ASSERT_EQ(host.in.pica_basicP->AcquireSuite(PF_HandleSuite2::kName, 2, &suite), 0);
    EXPECT_EQ(static_cast<const PF_HandleSuite2*>(suite)->host_get_handle_size(image.pixels), 80000u);
    host.in.pica_basicP->ReleaseSuite(PF_HandleSuite2::kName, 2);
    EXPECT_FALSE(host.isLocked(image.pixels));
    EXPECT_EQ(host.liveHandles(), 1);
    EXPECT_EQ(host.suitesHeld(), 0);
    EXPECT_EQ(debugger.text(), "");

    // The loaded image owns its handle; disposing it here keeps the host's live-handle count from
    // leaking into later tests.
    host.disposeHandle(image.pixels);
}

TEST_F(Logo, PixelsAreStoredBlueGreenRedAlphaTopRowFirst) {
    // 3 x 2: top row red 200 / green 100 / blue 50, then two others; bottom row distinct values.
    const std::vector<unsigned char> rgba = {
        200, 100, 50, 255, 1, 2, 3, 4, 10, 20, 30, 40, 90, 80, 70, 0, 5, 6, 7, 128, 250, 251, 252, 253,
    };
    ASSERT_EQ(loadFrom(encodePng(3, 2, 4, rgba)), PF_Err_NONE);
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    // Within each pixel the first and third bytes swap. The top-left red 200, green 100, blue 50
    // becomes 50, 100, 200, with alpha kept. Rows keep the PNG's order.
    const std::vector<unsigned char> expected = {
        50, 100, 200, 255, 3, 2, 1, 4, 30, 20, 10, 40, 70, 80, 90, 0, 7, 6, 5, 128, 252, 251, 250, 253,
    };
    EXPECT_EQ(store(), expected);
    host.disposeHandle(image.pixels);
}

TEST_F(Logo, FailuresReturn516AndLeaveNoHandle) {
    // The linked resource cut to half its size: a PNG that starts validly but ends early.
    const auto linked = platform::findResource("#255", 254);
    ASSERT_TRUE(linked.has_value());
    const auto* bytes = static_cast<const unsigned char*>(linked->data);
    const std::vector<unsigned char> truncated(bytes, bytes + linked->size / 2);
    const std::vector<unsigned char> notAnImage = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    // A valid three-channel PNG decodes, but the loader must refuse it for its channel count.
    const std::vector<unsigned char> rgb = encodePng(2, 2, 3, std::vector<unsigned char>(12, 7));

    struct Case {
        const char* name;
        std::optional<platform::Resource> resource;
        std::string line;
    };
    // A missing resource (nullopt) and a resource found with no data are distinct failures with
    // distinct messages.
    const Case cases[] = {
        {"missing", std::nullopt, "LoadAboutImage] :: Cannot find 'about' resource."},
        {"no data", platform::Resource{nullptr, 0}, "LoadAboutImage] :: Cannot lock 'about' resource."},
        {"truncated", platform::Resource{truncated.data(), truncated.size()},
         "LoadAboutImage] :: Cannot load 'about' image."},
        {"not an image", platform::Resource{notAnImage.data(), notAnImage.size()},
         "LoadAboutImage] :: Cannot load 'about' image."},
        {"three channels", platform::Resource{rgb.data(), rgb.size()},
         "LoadAboutImage] :: The 'about' image has 3 channels; 4 expected."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        debugger.clear();
        // Resetting the image makes the null check below reflect this case alone, not a handle
        // from an earlier one.
        image = AboutImage{};
        platform::testing::overrideResource("#255", 254, c.resource);
        // Every case fails with the same code. The handle suite is never acquired, so each of
        // these checks happens before any handle is made.
        EXPECT_EQ(LoadAboutImage(&host.in, image), PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_EQ(onlyErrorLine(), c.line);
        EXPECT_EQ(image.pixels, nullptr);
        EXPECT_EQ(host.liveHandles(), 0);
        EXPECT_EQ(host.acquireCount(PF_HandleSuite2::kName), 0);
    }
}

// The fault makes the named host call fail; the load must still return the error, log one line and
// free anything it made.
TEST_F(Logo, HostHandleFailures) {
    // No handle, or a handle that cannot be locked: a failed load, with nothing left behind.
    for (const char* call : {"host_new_handle", "host_lock_handle"}) {
        SCOPED_TRACE(call);
        debugger.clear();
        image = AboutImage{};
        // Resetting the faults keeps the previous iteration's fault from firing in this one.
        host.faults.reset();
        host.faults.fail(call, 1);
        EXPECT_EQ(LoadAboutImage(&host.in, image), PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_EQ(debugger.lines().size(), 1u);
        EXPECT_EQ(image.pixels, nullptr);
        EXPECT_EQ(host.liveHandles(), 0);
        EXPECT_EQ(host.suitesHeld(), 0);
    }
}

// With the handle suite refused, the loader throws the error instead of returning it. The inner
// catch checks its value and rethrows, so EXPECT_THROW still sees it. Nothing is logged.
TEST_F(Logo, MissingHandleSuiteThrows516) {
    host.refuseSuite(PF_HandleSuite2::kName);
    EXPECT_THROW(
        {
            try {
                LoadAboutImage(&host.in, image);
            } catch (PF_Err e) {
                EXPECT_EQ(e, PF_Err_BAD_CALLBACK_PARAM);
                throw;
            }
        },
        PF_Err);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(host.liveHandles(), 0);
    EXPECT_EQ(debugger.text(), "");
}
