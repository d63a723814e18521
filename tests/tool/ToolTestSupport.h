// Small helpers the tool tests share: they drive orvane-render through the shell and read back
// what it wrote.
#pragma once

#include <filesystem>
#include <string>

namespace tooltest {

// `s` as one word for the shell, in single quotes.
std::string shellQuoted(const std::string& s);

// The file's bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path& p);

}  // namespace tooltest
