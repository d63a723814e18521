// The Win32 layer itself, run under Wine: temporary directory and log folder, debugger output,
// resources of the module that holds the code, the operating-system version and the Direct3D 9
// adapter (both roads through the seam, and the real one as the system answers).
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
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
#include "win32/GlobalCycle.h"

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
    std::string path;
    const std::size_t length = platform::tempPath(path, LoggerConfig::kTextSize);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, LoggerConfig::kTextSize);
    EXPECT_EQ(path.size(), length);
    EXPECT_EQ(path, tmp.path() + "\\");
}

TEST(Win32TempPath, ABufferTooSmallGetsTheLengthNeededNotAPath) {
    testhost::TempDir tmp;
    std::string full;
    const std::size_t length = platform::tempPath(full, LoggerConfig::kTextSize);
    ASSERT_GT(length, 4u);
    std::string small = "untouched";
    const std::size_t needed = platform::tempPath(small, 4);
    EXPECT_EQ(needed, length + 1);  // the NUL counted
    EXPECT_EQ(small, "untouched");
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

    // A second set-up starts the file afresh and the folder is there already: no folder line.
    debugger.clear();
    ASSERT_EQ(LoggerInit("com.qlm.orvane", "Quillmere"), "");
    EXPECT_EQ(testhost::readFile(cfg.logFilePath), "");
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

TEST(Win32Logging, AFileWhereTheFolderShouldBeIsReportedAndFailsEveryWrite) {
    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
    { std::ofstream(tmp.path() + "\\Quillmere") << "in the way"; }
    const std::string error = "An error occurred in LoggerInit: \"" + tmp.path() + "\\Quillmere\\\" is not a folder";
    EXPECT_EQ(LoggerInit("com.qlm.orvane", "Quillmere"), error);
    EXPECT_FALSE(fs::is_directory(tmp.path() + "\\Quillmere"));
    LOG_INFO("nowhere to go");
    EXPECT_FALSE(fs::exists(LoggerConfig::instance().logFilePath));
    EXPECT_EQ(testhost::readFile(tmp.path() + "\\Quillmere"), "in the way");
    const std::vector<std::string> lines = messages(debugger);  // the debugger still has them
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("ERROR [LogsController.cpp:") && lines[0].ends_with("] :: " + error)) << lines[0];
    EXPECT_EQ(lines[1], "nowhere to go");
}

std::wstring wide(const std::string& utf8) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string utf8(const std::wstring& text) {
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string readWide(const std::wstring& path) {
    std::string out;
    if (std::FILE* file = ::_wfopen(path.c_str(), L"rb")) {
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) out.append(chunk, n);
        std::fclose(file);
    }
    return out;
}

// The temporary directory holds the user's name. Its folder is named here in the ANSI code page,
// outside it and outside the Basic Multilingual Plane; the log must be made in that very folder.
TEST(Win32Logging, TheLogIsKeptForAnyUserName) {
    struct Case {
        const wchar_t* user;
        bool inAnsiCodePage;
    };
    const Case cases[] = {
        {L"\u20ACuro", true},                     // Euro sign: 0x80 in code page 1252
        {L"\u0442\u0435\u0441\u0442", false},     // Cyrillic
        {L"\u5C71\u7530", false},                 // CJK
        {L"\U00020BB7\u7530 \U0001F600", false},  // outside the BMP: UTF-16 surrogate pairs
    };
    ASSERT_EQ(::GetACP(), 1252u) << "the cases are chosen for the ANSI code page 1252";
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.user));
        BOOL lossy = FALSE;
        ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, c.user, -1, nullptr, 0, nullptr, &lossy);
        ASSERT_EQ(lossy == FALSE, c.inAnsiCodePage);

        testhost::TempDir tmp;
        const std::wstring temp = wide(tmp.path()) + L"\\" + c.user;
        ASSERT_TRUE(::CreateDirectoryW(temp.c_str(), nullptr));
        ASSERT_TRUE(::SetEnvironmentVariableW(L"TMP", temp.c_str()));

        ASSERT_EQ(LoggerInit("com.qlm.orvane", "Quillmere"), "");
        LOG_INFO("a line for " << utf8(c.user));
        const std::wstring folder = temp + L"\\Quillmere\\";
        const std::wstring file = folder + L"com.qlm.orvane.log";
        EXPECT_EQ(std::string(LoggerConfig::instance().logFilePath), utf8(file));
        std::istringstream log(readWide(file));
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);) lines.push_back(line.size() > 20 ? line.substr(20) : line);
        EXPECT_EQ(lines, (std::vector<std::string>{"com.qlm.orvane :: Folder \"" + utf8(folder) +
                                                       "\" doesn't exist. Creating...",
                                                   "com.qlm.orvane :: a line for " + utf8(c.user)}));
    }
}

// Windows counts the limit of the log's path in UTF-16 code units: a temporary folder named in CJK
// (three bytes each in UTF-8) or outside the Basic Multilingual Plane (two units each) keeps its log
// up to 259 units, and the refusal gives the units.
TEST(Win32Logging, ThePathLimitCountsUtf16Units) {
    const std::wstring tail = L"\\Quillmere\\com.qlm.orvane.log";
    struct Case {
        const char* name;
        std::size_t units;  // of the log's path; 0: a folder of 80 CJK characters
        bool kept;
    };
    const Case cases[] = {{"80 CJK characters", 0, true}, {"259 units", 259, true}, {"260 units", 260, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testhost::TempDir tmp;
        testhost::DebuggerCapture debugger;
        const std::wstring base = wide(tmp.path()) + L"\\";
        // Folders of at most 80 characters, which the file system below Wine holds in 255 bytes.
        std::wstring name = L"\U00020BB7";  // one character, two units
        const std::size_t nameUnits = c.units == 0 ? 81 : c.units - base.size() - tail.size();
        while (name.size() < nameUnits) {
            const bool folderEnds = name.size() % 81 == 80 && name.size() + 1 < nameUnits;
            name += folderEnds ? L'\\' : L'\u5C71';
        }
        const std::wstring temp = base + name;
        std::error_code made;
        ASSERT_TRUE(fs::create_directories(fs::path(temp), made)) << made.message();
        ASSERT_TRUE(::SetEnvironmentVariableW(L"TMP", temp.c_str()));
        const std::wstring file = temp + tail;
        if (c.units != 0) {
            ASSERT_EQ(file.size(), c.units);
        }
        ASSERT_GT(utf8(file).size(), 259u);

        ASSERT_EQ(LoggerInit("com.qlm.orvane", "Quillmere"), "");
        LOG_INFO("a line");
        const std::vector<std::string> lines = messages(debugger);
        if (c.kept) {
            EXPECT_EQ(std::string(LoggerConfig::instance().logFilePath), utf8(file));
            EXPECT_NE(readWide(file).find("com.qlm.orvane :: a line\n"), std::string::npos);
            EXPECT_EQ(lines.back(), "a line");
            continue;
        }
        const std::string error =
            "Log file path is too long: 260 characters, at most 259. Logging to the "
            "debugger output only.";
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(lines[0].ends_with("] :: " + error)) << lines[0];
        EXPECT_EQ(lines[1], "a line");
        EXPECT_EQ(std::string(LoggerConfig::instance().logFilePath), "");
        EXPECT_EQ(::GetFileAttributesW((temp + L"\\Quillmere").c_str()), INVALID_FILE_ATTRIBUTES);
    }
    testhost::TempDir tmp;
    EXPECT_EQ(LoggerInit("com.qlm.orvane", "Quillmere"), "");  // a file again for the tests after this one
}

// A debugger reads OutputDebugStringA's text in the ANSI code page, so UTF-8 bytes showed a user
// name "José" as "JosÃ©". Wine hands the wide text to a debugger through that code page, so the
// name here is one the code page holds.
TEST(Win32DebuggerOutput, NamesOutsideAsciiReachTheDebuggerWhole) {
    testhost::DebuggerCapture debugger;
    const std::string text = "Jos\u00E9 \u20AC\n";
    platform::debuggerOutput(text);
    EXPECT_EQ(debugger.text(), text);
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
        globalSetupAndSetdown(lib);
        ASSERT_NE(::GetModuleHandleA(path.c_str()), nullptr);
    }
    EXPECT_EQ(::GetModuleHandleA(path.c_str()), nullptr);
}

// scripts/build-windows sets the Wine prefix to Windows 8, version 6.2.
TEST(Win32System, VersionTextIsMajorPointMinor) {
    const std::optional<platform::OSVersionNumber> number = platform::osVersionNumber();
    ASSERT_TRUE(number.has_value());
    EXPECT_EQ(number->major, 6u);
    EXPECT_EQ(number->minor, 2u);
    EXPECT_EQ(platform::osVersion(), "6.2");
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
    // Under Wine, a display (scripts/test runs this suite under Xvfb too) brings an adapter.
    if (std::getenv("DISPLAY") != nullptr) {
        ASSERT_TRUE(adapter.has_value()) << "DISPLAY is set, yet no adapter";
    }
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

// Free thread-local-storage slots of this process: take them all, count, give them back.
int freeTlsSlots() {
    std::vector<DWORD> taken;
    for (DWORD slot; (slot = ::TlsAlloc()) != TLS_OUT_OF_INDEXES;) taken.push_back(slot);
    for (const DWORD slot : taken) ::TlsFree(slot);
    return static_cast<int>(taken.size());
}

// A host that unloads and loads the plug-in again and again: the runtime inside the library takes a
// slot at its first thread-local, once or exception, and the process has about a thousand.
TEST(Win32Unload, LoadAndUnloadCyclesLeaveTheFreeTlsSlotsAsTheyWere) {
    const std::string path = testhost::Library::defaultPath();
    testhost::TempDir tmp;
    const auto cycle = [&path] {
        testhost::Library lib(path);
        globalSetupAndSetdown(lib);
    };
    cycle();  // what the system's own libraries keep once loaded is not the plug-in's
    const int before = freeTlsSlots();
    for (int i = 0; i < 200; ++i) cycle();
    EXPECT_EQ(freeTlsSlots(), before);
}

}  // namespace
