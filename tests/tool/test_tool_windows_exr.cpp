// orvane-render.exe's own OpenEXR reader, under Wine: a damaged file is refused before anything is
// made, instead of rendering with lines left empty or failing part way.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "tool/ExrBytes.h"
#include "tool/ToolTestSupport.h"

namespace fs = std::filesystem;

namespace {

TEST(ToolOnWindows, AnOpenEXRFileWithADamagedHeaderOrBlockIsRefusedBeforeAnythingIsMade) {
    using tooltest::exrValue;
    const fs::path dir = fs::path(ORVANE_TOOL_TEST_DIR).make_preferred() / "exr";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Renders `input`, a file in the folder, into its folder "out": the exit code and what the tool said.
    const auto run = [&](const std::string& input) {
        const fs::path log = dir / "run.log";
        const std::string command = "cd /d \"" + dir.string() + "\" && \"" +
                                    fs::path(ORVANE_RENDER).make_preferred().string() + "\" -i " + input +
                                    " -o out > \"" + log.string() + "\" 2>&1";
        const int code = std::system(command.c_str());
        return std::pair(code, tooltest::readFile(log));
    };

    const tooltest::ExrFile whole = tooltest::exrScanLineFile(4, 3);
    std::ofstream(dir / "whole.exr", std::ios::binary) << whole.bytes;
    {
        const auto [code, said] = run("whole.exr");
        EXPECT_EQ(code, 0) << said;
        EXPECT_TRUE(fs::exists(dir / "out" / "frame_0000.png"));
        fs::remove_all(dir / "out");
    }

    // Line 1's entry of the offset table, and where it leads.
    const std::size_t entry = whole.tableAt + 8;
    std::uint64_t block = 0;
    std::memcpy(&block, whole.bytes.data() + entry, 8);
    std::string toLine2 = whole.bytes;  // the entry leads to line 2's block
    toLine2.replace(entry, 8, whole.bytes, entry + 8, 8);
    std::string namingLine2 = whole.bytes;  // the block it leads to names line 2
    namingLine2.replace(block, 4, exrValue(std::int32_t{2}));
    const std::string compressionAsInt =
        tooltest::exrScanLineFile(4, 3, tooltest::exrAttribute("compression", "int", exrValue(std::int32_t{0}))).bytes;
    const std::string of2To64 = tooltest::exrScanLineFileOf2To64Bytes();
    struct Case {
        const char* name;
        std::string bytes;
        std::string reason;
    };
    const Case cases[] = {
        {"to-line-2.exr", toLine2, "the offset table's entry for line 1 leads to a block naming line 2"},
        {"naming-line-2.exr", namingLine2, "the offset table's entry for line 1 leads to a block naming line 2"},
        {"compression-int.exr", compressionAsInt, "the compression attribute is of type int, not compression"},
        {"2-to-64.exr", of2To64,
         "it claims 1073741824 x 1073741824 pixels, more than its " + std::to_string(of2To64.size()) +
             " bytes can hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir / c.name, std::ios::binary) << c.bytes;
        const auto [code, said] = run(c.name);
        EXPECT_EQ(code, 1) << said;
        EXPECT_NE(said.find(std::string("cannot read ") + c.name + ": " + c.reason), std::string::npos) << said;
        EXPECT_FALSE(fs::exists(dir / "out"));
        fs::remove_all(dir / "out");
    }
}

}  // namespace
