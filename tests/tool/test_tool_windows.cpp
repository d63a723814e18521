// orvane-render.exe as a user runs it from the command prompt, under Wine: an output folder that is
// the input folder under another spelling (its name in other letter cases, another drive's path,
// a trailing separator) is the input folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testhost/FrameSource.h"
#include "tool/ToolTestSupport.h"

namespace fs = std::filesystem;

namespace {

TEST(ToolOnWindows, TheInputFolderIsKnownWhateverCaseItsNameIsWrittenIn) {
    const fs::path dir = fs::path(ORVANE_TOOL_TEST_DIR).make_preferred() / "case";
    fs::remove_all(dir);
    fs::create_directories(dir / "clip");
    for (int i = 0; i < 2; ++i) {
        testhost::Image frame(16, 9);
        for (std::size_t p = 0; p < frame.rgba.size(); ++p) frame.rgba[p] = static_cast<float>((p * 7 + i) % 256) / 255;
        testhost::savePNG((dir / "clip" / ("frame_000" + std::to_string(i) + ".png")).string(), frame);
    }
    const auto before = tooltest::entriesOf(dir / "clip");

    // Typed as a user types it: unquoted (a quote after a trailing backslash would be taken as part
    // of the argument). The exit code and what the tool said.
    const auto run = [&](const std::string& out) {
        const fs::path log = dir / "run.log";
        const std::string command = "cd /d \"" + dir.string() + "\" && \"" +
                                    fs::path(ORVANE_RENDER).make_preferred().string() + "\" -i clip -o " + out +
                                    " -f 0 > \"" + log.string() + "\" 2>&1";
        const int code = std::system(command.c_str());
        return std::pair(code, tooltest::readFile(log));
    };
    std::string onDrive = (dir / "CLIP").string() + "\\";  // z:\...\CLIP\ (the test folder is on Z:)
    onDrive[0] = 'z';
    for (const std::string& out : std::vector<std::string>{"CLIP", "Clip/", onDrive, "clip\\..\\CLIP"}) {
        SCOPED_TRACE(out);
        const auto [code, said] = run(out);
        EXPECT_EQ(code, 1) << said;
        EXPECT_NE(said.find("the output folder " + out + " holds the input frame clip\\frame_0000.png"),
                  std::string::npos)
            << said;
        EXPECT_EQ(tooltest::entriesOf(dir / "clip"), before);
    }
    // A folder beside it is another folder.
    const auto [code, said] = run("clip2");
    EXPECT_EQ(code, 0) << said;
    EXPECT_TRUE(fs::exists(dir / "clip2" / "frame_0000.png"));
}

}  // namespace
