// The effect's log: one plain-text file under the user's temporary directory plus the debugger
// output, and the name tables that turn host command and error codes into text.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

struct LoggerConfig {
    // Characters of a field, counted as the system counts a path's (platform::pathLength).
    static constexpr std::size_t kTextSize = 260;
    // Its bytes: a UTF-16 code unit takes at most 3 bytes of UTF-8.
    static constexpr std::size_t kTextBytes = 3 * (kTextSize - 1) + 1;

    char logFilePath[kTextBytes];
    char logFolder[kTextBytes];
    char logPrefix[kTextBytes];

    // The process-wide record, made zero-filled on first use and destroyed at process exit.
    static LoggerConfig& instance();
};

// Sets up the configuration and the folder. Returns an empty text, or the error text.
std::string LoggerInit(const std::string& bundleId, const std::string& maker);

void FlushLog(std::unique_ptr<std::ostringstream> stream);
void WriteLog(std::string text);
void LogToDebugger(const std::ostringstream& stream);

// "PF_Err_OUT_OF_MEMORY (4)", "PF_Err?UNKNOWN (13)".
std::string PFErrToString(int32_t code);

inline constexpr int kPFCmdNameCount = 35;
extern const char* const PFCmdNames[kPFCmdNameCount];
const std::map<int32_t, std::string>& PFErrNames();

// Name of a host command for log lines; "PF_Cmd?UNKNOWN" outside the table.
const char* PFCmdName(int32_t cmd);

namespace logging {
// The text after the last folder separator of a source path.
constexpr std::string_view baseName(std::string_view path) {
    const auto pos = path.find_last_of("/\\");
    return pos == std::string_view::npos ? path : path.substr(pos + 1);
}
// The qualified function name ("KernelEngine::runKernel") out of the compiler's full signature.
std::string_view functionName(std::string_view prettyFunction);
}  // namespace logging

#define ORVANE_LOG_FUNCTION ::logging::functionName(__PRETTY_FUNCTION__)

// Info line: the message alone.
#define LOG_INFO(message)                                         \
    do {                                                          \
        auto logStream_ = std::make_unique<std::ostringstream>(); \
        *logStream_ << message;                                   \
        FlushLog(std::move(logStream_));                          \
    } while (0)

// Error line: "ERROR [file:line:function] :: " and the message.
#define LOG_ERROR(message) LOG_ERROR_IN(ORVANE_LOG_FUNCTION, message)

// An error line written on behalf of another function (a helper that reports for its caller).
#define LOG_ERROR_IN(function, message)                                                                   \
    do {                                                                                                  \
        auto logStream_ = std::make_unique<std::ostringstream>();                                         \
        *logStream_ << "ERROR [" << ::logging::baseName(__FILE__) << ":" << __LINE__ << ":" << (function) \
                    << "] :: " << message;                                                                \
        FlushLog(std::move(logStream_));                                                                  \
    } while (0)

// A log line from a destructor, or from a release one makes: LOG_NOTHROW(LOG_ERROR("...")). A line
// that cannot be made (an allocation fails) is dropped, since a throw there would end the process.
#define LOG_NOTHROW(line) \
    do {                  \
        try {             \
            line;         \
        } catch (...) {   \
        }                 \
    } while (0)
