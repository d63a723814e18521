// The few operating-system services the simulated hosts and tests need, for POSIX and Windows.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace testhost {

// Text inside the hosts and tools is UTF-8. On Windows the system reads a narrow string in the ANSI
// code page, and so does std::filesystem::path made from one: every path made from text, and every
// file opened or variable read or set by name, goes through these.

// `text` as a path.
std::filesystem::path pathFromUtf8(const std::string& text);

// std::fopen of the file at `path`; errno says why when it fails.
std::FILE* openFile(const std::string& path, const char* mode);

// An environment variable of this process; nothing when it is not set.
std::optional<std::string> getEnv(const std::string& name);

// Sets or removes an environment variable of this process (the C runtime's copy and, on Windows,
// the process's own, which the system's calls read).
void setEnv(const std::string& name, const std::string& value);
void unsetEnv(const std::string& name);

// A new empty file or folder under the system's temporary directory, named from `stem`.
std::string makeTempFile(const std::string& stem);
std::string makeTempDir(const std::string& stem);

// The environment variable the system's temporary directory comes from: TMPDIR, or TMP on
// Windows (GetTempPath reads TMP first).
const char* tempDirVariable();

// Debugger output as a debugger sees it. POSIX: the effect writes its lines to the file named by
// ORVANE_DEBUGGER_OUTPUT itself. Windows: the effect calls OutputDebugString, and this host catches
// each text (the debug-print exception the call raises) and appends it to that file.
void listenToDebuggerOutput();

}  // namespace testhost
