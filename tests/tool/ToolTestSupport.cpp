/*
 * Helpers the tool tests use around each run. shellQuoted and preloading build shell command text.
 * readFile, entriesOf and treeOf turn what a run left on disk into strings and maps, which compare
 * with == and print when a test fails. waitFor polls a condition, and freshTestFolder gives each
 * test its own emptied folder.
 */
#include "tool/ToolTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace tooltest {

std::string shellQuoted(const std::string& s) {
    std::string q = "'";
    // Each single quote becomes '\'' (close the quote, an escaped quote, reopen): it's gives
    // 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string preloading(const std::string& library) {
    // ${ASAN_OPTIONS:-} keeps any options already set (empty when unset), and the added option
    // lets the preloaded library come before the AddressSanitizer runtime.
    return "LD_PRELOAD=" + shellQuoted(library) + " ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:verify_asan_link_order=0\"";
}

std::string readFile(const std::filesystem::path& p) {
    // A missing or unreadable file leaves the stream failed and the result empty.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> entriesOf(const std::filesystem::path& folder) {
    std::map<std::string, std::string> all;
    // Only the folder's own entries are listed, not those of its subfolders; the keys are full
    // paths.
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string bytes = readFile(e.path());
        // readFile runs for links too, but a link's text shows only where it leads.
        all[e.path().string()] = e.is_symlink() ? "-> " + std::filesystem::read_symlink(e.path()).string()
                                                : std::to_string(bytes.size()) + " bytes, hash " +
                                                      std::to_string(std::hash<std::string>{}(bytes));
    }
    return all;
}

std::map<std::string, std::string> treeOf(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> all;
    // The iterator does not descend into linked folders, and symlink_status describes each entry
    // itself.
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const fs::file_status status = e.symlink_status();
        std::string what = "something else";
        if (fs::is_symlink(status)) {
            what = "-> " + fs::read_symlink(e.path()).string();
        } else if (fs::is_regular_file(status)) {
            std::error_code ec;
            // With an error_code, hard_link_count does not throw; the count shows whether a file
            // shares its bytes with another name.
            what = "\"" + readFile(e.path()) + "\", " + std::to_string(fs::hard_link_count(e.path(), ec)) + " name(s)";
        } else if (fs::is_directory(status)) {
            what = "a folder";
        }
        // Keys are relative to `folder`, so trees under different roots compare equal.
        all[e.path().lexically_relative(folder).string()] = what;
    }
    return all;
}

bool waitFor(const std::function<bool()>& ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // `ready` is checked every millisecond for up to 60 seconds, with no last check after the
    // deadline.
    while (std::chrono::steady_clock::now() < until) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::filesystem::path freshTestFolder(const std::filesystem::path& root) {
    // Must be called while a test runs, since current_test_info is null outside one.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path dir = root / (std::string(info->test_suite_name()) + "." + info->name());
    // remove_all clears whatever an earlier run of the same test left.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace tooltest
