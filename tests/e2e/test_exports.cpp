#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>

#include "testhost/Library.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cctype>

namespace {
// The names in a loaded module's export directory, and the DLLs its import directory names.
template <typename T>
const T* at(HMODULE module, DWORD rva) {
    return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(module) + rva);
}
const IMAGE_DATA_DIRECTORY& directory(HMODULE module, int index) {
    const auto* dos = at<IMAGE_DOS_HEADER>(module, 0);
    return at<IMAGE_NT_HEADERS64>(module, dos->e_lfanew)->OptionalHeader.DataDirectory[index];
}
}  // namespace

// The plug-in shows the host exactly its four entry points, nothing of the C++ runtime.
TEST(Exports, ExactlyTheFourEntryPoints) {
    testhost::Library lib;
    HMODULE module = nullptr;
    ASSERT_TRUE(
        ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             reinterpret_cast<LPCSTR>(lib.effectMain), &module));
    const auto* exports =
        at<IMAGE_EXPORT_DIRECTORY>(module, directory(module, IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress);
    EXPECT_EQ(exports->NumberOfFunctions, exports->NumberOfNames);  // nothing by ordinal alone
    std::set<std::string> names;
    const auto* nameTable = at<DWORD>(module, exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) names.insert(at<char>(module, nameTable[i]));
    const std::set<std::string> expected = {"EffectMain", "PluginDataEntryFunction", "xGPUFilterEntry",
                                            "NvOptimusEnablementCuda"};
    EXPECT_EQ(names, expected);
}

// A host loads the plug-in alone: the MinGW runtime is inside it, and its GPU imports are the
// system's OpenCL.dll and d3d9.dll.
TEST(Exports, ImportsOnlySystemLibraries) {
    testhost::Library lib;
    HMODULE module = nullptr;
    ASSERT_TRUE(
        ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             reinterpret_cast<LPCSTR>(lib.effectMain), &module));
    std::set<std::string> dlls;
    for (const auto* d =
             at<IMAGE_IMPORT_DESCRIPTOR>(module, directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress);
         d->Name != 0; ++d) {
        std::string name = at<char>(module, d->Name);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        dlls.insert(name);
    }
    EXPECT_EQ(dlls, (std::set<std::string>{"d3d9.dll", "kernel32.dll", "msvcrt.dll", "opencl.dll"}));
}
#else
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
#endif

TEST(Exports, NvOptimusFlagIsOne) {
    testhost::Library lib;
    EXPECT_EQ(*lib.nvOptimusEnablementCuda, 1);
}
