// The few operating-system services the simulated hosts and tests need, for POSIX and Windows.
#pragma once

#include <string>

namespace testhost {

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
