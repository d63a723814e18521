// Small helpers the tool tests share: they drive orvane-render through the shell and read back
// what it wrote.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace tooltest {

// `s` as one word for the shell, in single quotes.
std::string shellQuoted(const std::string& s);

// Shell words that preload `library` into the command that follows (under AddressSanitizer too,
// whose runtime then does not come first).
std::string preloading(const std::string& library);

// The file's bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path& p);

// Each entry of `folder` by path: a link as where it leads (a link replaced by a file shows), a file
// by its size and a hash of its bytes (short enough to print when a test fails).
std::map<std::string, std::string> entriesOf(const std::filesystem::path& folder);

// Every entry under `folder`, by its path from there, links not followed: a link as where it leads,
// a file by its bytes and its number of names, a folder as one, anything else (a pipe) as such.
std::map<std::string, std::string> treeOf(const std::filesystem::path& folder);

// Waits (up to a minute) until `ready` holds; false when it never did.
bool waitFor(const std::function<bool()>& ready);

// A new, empty folder under `root` for the running test, named after it.
std::filesystem::path freshTestFolder(const std::filesystem::path& root);

}  // namespace tooltest
