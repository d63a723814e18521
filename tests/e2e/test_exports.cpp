#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>

#include "testhost/Library.h"

// The plug-in shows the host exactly its four entry points, nothing of the CUDA runtime or C++.
TEST(Exports, ExactlyTheFourEntryPoints) {
    const std::string cmd = "nm -D --defined-only " + testhost::Library::defaultPath() + " 2>&1";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    std::array<char, 512> line{};
    while (std::fgets(line.data(), line.size(), pipe) != nullptr) {
        std::string l(line.data());
        if (!l.empty() && l.back() == '\n') l.pop_back();
        const auto pos = l.find_last_of(' ');
        names.insert(pos == std::string::npos ? l : l.substr(pos + 1));
    }
    ASSERT_EQ(::pclose(pipe), 0);
    const std::set<std::string> expected = {"EffectMain", "PluginDataEntryFunction", "xGPUFilterEntry",
                                            "NvOptimusEnablementCuda"};
    EXPECT_EQ(names, expected);
}

TEST(Exports, NvOptimusFlagIsOne) {
    testhost::Library lib;
    EXPECT_EQ(*lib.nvOptimusEnablementCuda, 1);
}
