// The Win32 layer itself, run under Wine: temporary directory and log folder, debugger output,
// resources of the module that holds the code, the operating-system version and the Direct3D 9
// adapter (both roads through the seam, and the real one as the system answers).
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Headers/LogsController.h"
#include "Orvane_GPUInfo.h"
#include "platform/Platform.h"
#include "testhost/AEHost.h"
#include "testhost/Library.h"
#include "testhost/System.h"
#include "Orvane_SharedState.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> messages(const testhost::DebuggerCapture& debugger) {
    std::vector<std::string> out;
    for (std::string line : debugger.lines()) {
        const std::string prefix = "com.qlm.orvane :: ";
        if (line.rfind(prefix, 0) == 0) line = line.substr(prefix.size());
        out.push_back(line);
    }
    return out;
}

TEST(Win32TempPath, IsTheUsersTemporaryFolderWithABackslash) {
    testhost::TempDir tmp;
    char buffer[LoggerConfig::kTextSize] = {};
    const std::size_t length = platform::tempPath(buffer, sizeof buffer);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, sizeof buffer);
    EXPECT_EQ(std::strlen(buffer), length);
    EXPECT_EQ(buffer[length - 1], '\\');
    EXPECT_EQ(std::string(buffer), tmp.path() + "\\");
}

TEST(Win32TempPath, ABufferTooSmallGetsTheLengthNeededNotAPath) {
    testhost::TempDir tmp;
    char full[LoggerConfig::kTextSize] = {};
    const std::size_t length = platform::tempPath(full, sizeof full);
    ASSERT_GT(length, 4u);
    char small[4] = {};
    const std::size_t needed = platform::tempPath(small, sizeof small);
    EXPECT_GE(needed, sizeof small);
    EXPECT_EQ(needed, length + 1);  // the NUL counted
}

// LoggerInit on Windows: the folder under the temporary directory, made with its missing parents,
// the file deleted at every set-up, lines in the file and on the debugger.
TEST(Win32Logging, MakesTheFolderWithItsParentsAndRestartsTheFile) {
    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
    const std::string deep = tmp.path() + "\\not\\yet";
    testhost::setEnv("TMP", deep);

    ASSERT_EQ(LoggerInit("com.qlm.orvane", "Quillmere"), "");
    const std::string folder = deep + "\\Quillmere\\";
    const LoggerConfig& cfg = LoggerConfig::instance();
    EXPECT_EQ(std::string(cfg.logFolder), folder);
    EXPECT_EQ(std::string(cfg.logFilePath), folder + "com.qlm.orvane.log");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(messages(debugger), (std::vector<std::string>{"Folder \"" + folder + "\" doesn't exist. Creating..."}));

    LOG_INFO("first run");
    EXPECT_NE(testhost::readFile(cfg.logFilePath).find("com.qlm.orvane :: first run\n"), std::string::npos);

    // A second set-up deletes the file and the folder is there already: no folder line.
    debugger.clear();
    ASSERT_EQ(LoggerInit("com.qlm.orvane", "Quillmere"), "");
    EXPECT_FALSE(fs::exists(cfg.logFilePath));
    EXPECT_TRUE(messages(debugger).empty());
    LOG_INFO("second run");
    const std::string log = testhost::readFile(cfg.logFilePath);
    EXPECT_EQ(log.find("first run"), std::string::npos);
    EXPECT_NE(log.find("second run\n"), std::string::npos);
    EXPECT_EQ(log.find('\r'), std::string::npos);  // "\n" alone, as on every system
}

// Render threads log at once; every line reaches the file whole.
TEST(Win32Logging, LinesFromManyThreadsAreAllKept) {
    testhost::TempDir tmp;
    ASSERT_EQ(LoggerInit("com.qlm.orvane", "Quillmere"), "");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) LOG_INFO("thread " << t << " line " << (100 + i));
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::istringstream file(testhost::readFile(LoggerConfig::instance().logFilePath));
    int count = 0;
    for (std::string line; std::getline(file, line);) {
        if (line.find("doesn't exist. Creating...") != std::string::npos) continue;  // the folder's line
        EXPECT_NE(line.find(" com.qlm.orvane :: thread "), std::string::npos) << line;
        ++count;
    }
    EXPECT_EQ(count, 400);
}

TEST(Win32Logging, AFileWhereTheFolderShouldBeFailsEveryWrite) {
    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
    { std::ofstream(tmp.path() + "\\Quillmere") << "in the way"; }
    EXPECT_EQ(LoggerInit("com.qlm.orvane", "Quillmere"), "");  // the name exists, so no folder is made
    EXPECT_FALSE(fs::is_directory(tmp.path() + "\\Quillmere"));
    LOG_INFO("nowhere to go");
    EXPECT_FALSE(fs::exists(LoggerConfig::instance().logFilePath));
    EXPECT_EQ(testhost::readFile(tmp.path() + "\\Quillmere"), "in the way");
    EXPECT_EQ(messages(debugger), (std::vector<std::string>{"nowhere to go"}));  // the debugger still has it
}

TEST(Win32DebuggerOutput, ADebuggerSeesEachTextWhole) {
    testhost::DebuggerCapture debugger;
    platform::debuggerOutput("one line\n");
    platform::debuggerOutput("no newline");
    platform::debuggerOutput("\n");
    EXPECT_EQ(debugger.text(), "one line\nno newline\n");

    debugger.clear();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) platform::debuggerOutput("thread " + std::to_string(t) + " line\n");
        });
    }
    for (std::thread& thread : threads) thread.join();
    const std::vector<std::string> lines = debugger.lines();
    EXPECT_EQ(lines.size(), 200u);
    for (const std::string& line : lines) EXPECT_TRUE(line.size() == 13 && line.rfind("thread ", 0) == 0) << line;
}

// This program links the Win32 layer itself and carries a decoy logo; the library carries the
// real one. Each finds its own.
TEST(Win32Resources, FoundInTheModuleThatHoldsTheCode) {
    EXPECT_EQ(platform::ownModuleHandle(), static_cast<const void*>(::GetModuleHandleA(nullptr)));
    const std::optional<platform::Resource> decoy = platform::findResource("#255", 254);
    ASSERT_TRUE(decoy.has_value());
    EXPECT_EQ(std::string(static_cast<const char*>(decoy->data), decoy->size), std::string("not the logo\0", 13));
    EXPECT_FALSE(platform::findResource("PIPL", 16000).has_value());
    EXPECT_FALSE(platform::findResource("#255", 253).has_value());
}

TEST(Win32Resources, TheLibraryHoldsThePropertyListTheLogoAndItsVersion) {
    HMODULE library = ::LoadLibraryA(testhost::Library::defaultPath().c_str());
    ASSERT_NE(library, nullptr);
    HRSRC logo = ::FindResourceA(library, MAKEINTRESOURCEA(254), MAKEINTRESOURCEA(255));
    ASSERT_NE(logo, nullptr);
    const auto* png = static_cast<const unsigned char*>(::LockResource(::LoadResource(library, logo)));
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(std::memcmp(png, "\x89PNG\r\n\x1a\n", 8), 0);
    HRSRC pipl = ::FindResourceA(library, MAKEINTRESOURCEA(16000), "PIPL");
    ASSERT_NE(pipl, nullptr);
    EXPECT_EQ(::SizeofResource(library, pipl), 274u);
    EXPECT_NE(::FindResourceA(library, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16)), nullptr);  // version
    ::FreeLibrary(library);
}

// Finding its own module takes no reference to it: once the host frees the library after a global
// setup (which loads the logo from the module), it is gone from the process.
TEST(Win32Resources, LookingUpTheOwnModuleKeepsNoReference) {
    const std::string path = testhost::Library::defaultPath();
    {
        testhost::TempDir tmp;
        testhost::DebuggerCapture debugger;
        testhost::Library lib(path);
        testhost::AEHost host(lib.effectMain);
        ASSERT_EQ(host.send(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
        host.in.global_data = host.out.global_data;
        host.resetOutData();
        ASSERT_EQ(host.send(PF_Cmd_GLOBAL_SETDOWN), PF_Err_NONE);
        ASSERT_NE(::GetModuleHandleA(path.c_str()), nullptr);
    }
    EXPECT_EQ(::GetModuleHandleA(path.c_str()), nullptr);
}

TEST(Win32System, VersionTextIsMajorPointMinor) {
    const std::optional<platform::OSVersionNumber> number = platform::osVersionNumber();
    ASSERT_TRUE(number.has_value());
    EXPECT_GE(number->major, 5u);
    EXPECT_EQ(platform::osVersion(), std::to_string(number->major) + "." + std::to_string(number->minor));
}

class Win32Adapter : public ::testing::Test {
protected:
    void SetUp() override {
        LoggerInit("com.qlm.orvane", "Quillmere");
        debugger.clear();
    }
    void TearDown() override { platform::testing::overrideAdapter(std::nullopt); }
    std::string os() const {
        const platform::OSVersionNumber v = platform::osVersionNumber().value_or(platform::OSVersionNumber{});
        return std::to_string(v.major) + "." + std::to_string(v.minor);
    }
    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
};

TEST_F(Win32Adapter, AnIdentifiedAdapterIsDescribed) {
    platform::testing::overrideAdapter(
        platform::AdapterIdentifier{"\\\\.\\DISPLAY1", "aticfx64.dll", "AMD Radeon RX 6800 XT"});
    SystemInfo info;
    CollectSystemInfo(info);
    EXPECT_EQ(info.gpuName, "RX 6800");
    EXPECT_EQ(messages(debugger),
              (std::vector<std::string>{"GPU DeviceName: \\\\.\\DISPLAY1", "GPU Driver: aticfx64.dll",
                                        "GPU Description: AMD Radeon RX 6800 XT", "GPU: RX 6800, OS: " + os()}));
}

TEST_F(Win32Adapter, NoDirect3DGivesOnlyTheSystemLine) {
    platform::testing::overrideAdapter(std::optional<platform::AdapterIdentifier>{});
    SystemInfo info;
    info.gpuName = "";
    CollectSystemInfo(info);
    EXPECT_EQ(info.gpuName, "");
    EXPECT_EQ(messages(debugger), (std::vector<std::string>{"GPU: , OS: " + os()}));
}

// Direct3D 9 as this system answers: under Wine without a display it may give no object (the
// failure road); with an adapter its description becomes the model.
TEST_F(Win32Adapter, TheSystemsOwnAnswer) {
    const std::optional<platform::AdapterIdentifier> adapter = platform::primaryAdapter();
    SystemInfo info;
    CollectSystemInfo(info);
    const std::vector<std::string> lines = messages(debugger);
    if (adapter) {
        std::cout << "[ adapter  ] " << adapter->description << " (" << adapter->driver << ")\n";
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[2], "GPU Description: " + adapter->description);
        EXPECT_EQ(info.gpuName, ExtractGPUModel(adapter->description));
    } else {
        std::cout << "[ adapter  ] none: Direct3D 9 gave no adapter identification\n";
        EXPECT_EQ(lines, (std::vector<std::string>{"GPU: , OS: " + os()}));
    }
    EXPECT_EQ(lines.back(), "GPU: " + info.gpuName + ", OS: " + os());
}

}  // namespace
