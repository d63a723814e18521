#include "Headers/LogsController.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>

#include "platform/Platform.h"

namespace {

void copyCut(char (&target)[LoggerConfig::kTextBytes], const std::string& text) {
    const std::size_t n = std::min(text.size(), LoggerConfig::kTextBytes - 1);
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

void sendToDebugger(const std::string& text) {
    if (!text.empty() && text.back() != '\n') {
        platform::debuggerOutput(text + "\n");
    } else {
        platform::debuggerOutput(text);
    }
}

// Built at load, before the lazily made records below are arranged for destruction.
__attribute__((init_priority(1000))) const std::map<int32_t, std::string> errNames = {
    {0, "PF_Err_NONE"},
    {4, "PF_Err_OUT_OF_MEMORY"},
    {512, "PF_Err_INTERNAL_STRUCT_DAMAGED"},
    {513, "PF_Err_INVALID_INDEX"},
    {514, "PF_Err_UNRECOGNIZED_PARAM_TYPE"},
    {515, "PF_Err_INVALID_CALLBACK"},
    {516, "PF_Err_BAD_CALLBACK_PARAM"},
    {517, "PF_Interrupt_CANCEL"},
    {518, "PF_Err_CANNOT_PARSE_KEYFRAME_TEXT"},
};

// Set while the log file's path does not fit the configuration: lines then go to the debugger
// output only, never to a file of a cut name.
std::atomic<bool> debuggerOnly{false};

__attribute__((init_priority(1001))) std::unique_ptr<LoggerConfig> config;

}  // namespace

const char* const PFCmdNames[kPFCmdNameCount] = {
    "PF_Cmd_ABOUT",
    "PF_Cmd_GLOBAL_SETUP",
    "PF_Cmd_UNUSED_0",
    "PF_Cmd_GLOBAL_SETDOWN",
    "PF_Cmd_PARAMS_SETUP",
    "PF_Cmd_SEQUENCE_SETUP",
    "PF_Cmd_SEQUENCE_RESETUP",
    "PF_Cmd_SEQUENCE_FLATTEN",
    "PF_Cmd_SEQUENCE_SETDOWN",
    "PF_Cmd_DO_DIALOG",
    "PF_Cmd_FRAME_SETUP",
    "PF_Cmd_RENDER",
    "PF_Cmd_FRAME_SETDOWN",
    "PF_Cmd_USER_CHANGED_PARAM",
    "PF_Cmd_UPDATE_PARAMS_UI",
    "PF_Cmd_EVENT",
    "PF_Cmd_GET_EXTERNAL_DEPENDENCIES",
    "PF_Cmd_COMPLETELY_GENERAL",
    "PF_Cmd_QUERY_DYNAMIC_FLAGS",
    "PF_Cmd_AUDIO_RENDER",
    "PF_Cmd_AUDIO_SETUP",
    "PF_Cmd_AUDIO_SETDOWN",
    "PF_Cmd_ARBITRARY_CALLBACK",
    "PF_Cmd_SMART_PRE_RENDER",
    "PF_Cmd_SMART_RENDER",
    "PF_Cmd_RESERVED1",
    "PF_Cmd_RESERVED2",
    "PF_Cmd_RESERVED3",
    "PF_Cmd_GET_FLATTENED_SEQUENCE_DATA",
    "PF_Cmd_TRANSLATE_PARAMS_TO_PREFS",
    "PF_Cmd_RESERVED4",
    "PF_Cmd_SMART_RENDER_GPU",
    "PF_Cmd_GPU_DEVICE_SETUP",
    "PF_Cmd_GPU_DEVICE_SETDOWN",
    "PF_Cmd_NUM_CMDS",
};

const std::map<int32_t, std::string>& PFErrNames() { return errNames; }

const char* PFCmdName(int32_t cmd) { return (cmd >= 0 && cmd < kPFCmdNameCount) ? PFCmdNames[cmd] : "PF_Cmd?UNKNOWN"; }

std::string PFErrToString(int32_t code) {
    const std::string number = " (" + std::to_string(code) + ")";
    const auto it = errNames.find(code);
    return (it != errNames.end() ? it->second : std::string("PF_Err?UNKNOWN")) + number;
}

LoggerConfig& LoggerConfig::instance() {
    // A local static, not std::call_once: when the making throws, its guard is released and the
    // next call makes it again, where MinGW's call_once would leave every later call waiting.
    static LoggerConfig* const made = [] {
        config = std::make_unique<LoggerConfig>();
        std::memset(config.get(), 0, sizeof(LoggerConfig));
        return config.get();
    }();
    return *made;
}

std::string LoggerInit(const std::string& bundleId, const std::string& maker) {
    LoggerConfig& cfg = LoggerConfig::instance();

    std::string temp;
    const std::size_t length = platform::tempPath(temp, LoggerConfig::kTextSize);
    if (length == 0) {
        const std::string error = "Failed to get temp path on Windows.";
        LOG_ERROR(error);
        return error;
    }
    if (length >= LoggerConfig::kTextSize) {
        // The system told us the length it needs: the buffer holds no usable path.
        const std::string error = "Temp path is too long: " + std::to_string(length) + " characters.";
        LOG_ERROR(error);
        return error;
    }

    try {
        const std::string folder = temp + maker + platform::kPathSeparator;
        const std::string file = folder + bundleId + ".log";
        const std::size_t fileLength = platform::pathLength(file);
        if (fileLength >= LoggerConfig::kTextSize) {
            // Cut to the field, the path would name another file (".../com.ql").
            debuggerOnly = true;
            cfg.logFilePath[0] = '\0';
            cfg.logFolder[0] = '\0';
            copyCut(cfg.logPrefix, bundleId);
            const std::string error = "Log file path is too long: " + std::to_string(fileLength) +
                                      " characters, at most " + std::to_string(LoggerConfig::kTextSize - 1) +
                                      ". Logging to the debugger output only.";
            LOG_ERROR(error);
            std::fprintf(stderr, "%s\n", error.c_str());
            return {};
        }
        debuggerOnly = false;
        copyCut(cfg.logFilePath, file);
        copyCut(cfg.logFolder, folder);
        copyCut(cfg.logPrefix, bundleId);

        platform::removeFile(file);

        // Success means the file can be made where the lines go, not only that nothing failed.
        std::string failure;
        const std::string folderPath = folder.substr(0, folder.size() - 1);
        switch (platform::pathKind(folderPath)) {
            case platform::PathKind::missing:
                failure = platform::makeFolders(folderPath);
                if (!failure.empty()) {
                    failure = "cannot create the folder \"" + folder + "\": " + failure;
                    break;
                }
                LOG_INFO("Folder \"" << folder << "\" doesn't exist. Creating...");
                break;
            case platform::PathKind::other: failure = "\"" + folder + "\" is not a folder"; break;
            case platform::PathKind::folder: break;
        }
        if (failure.empty()) {
            if (std::FILE* created = platform::openForAppend(file)) {
                std::fclose(created);
            } else {
                failure = "cannot open the log file \"" + file + "\"";
            }
        }
        if (!failure.empty()) {
            const std::string error = "An error occurred in LoggerInit: " + failure;
            LOG_ERROR(error);
            return error;
        }
    } catch (const std::exception& e) {
        const std::string error = std::string("An error occurred in LoggerInit: ") + e.what();
        LOG_ERROR(error);
        return error;
    }
    return {};
}

void WriteLog(std::string text) {
    try {
        const LoggerConfig& cfg = LoggerConfig::instance();
        if (!text.empty()) text = std::string(cfg.logPrefix) + " :: " + text;

        sendToDebugger(text);
        if (debuggerOnly) return;

        // Opened, written and closed per line so threads and readers share the file; binary, so a
        // line ends in "\n" on Windows too. One writer at a time: the Windows C runtime appends by
        // seeking to the end and then writing, so two threads could write over each other's line.
        static std::mutex fileMutex;
        std::lock_guard<std::mutex> lock(fileMutex);
        std::FILE* file = cfg.logFilePath[0] != '\0' ? platform::openForAppend(cfg.logFilePath) : nullptr;
        if (file != nullptr) {
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            char stamp[32];
            std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
            const std::string line = std::string(stamp) + " " + text + "\n";
            std::fwrite(line.data(), 1, line.size(), file);
            std::fclose(file);
        } else {
            std::fputs("Failed to open log file.\n", stderr);
        }
    } catch (const std::exception& e) {
        std::ostringstream s;
        s << "Log failed: " << e.what();
        LogToDebugger(s);
    }
}

void FlushLog(std::unique_ptr<std::ostringstream> stream) {
    try {
        if (stream) WriteLog(stream->str());
    } catch (const std::exception& e) {
        std::ostringstream s;
        s << "Log failed: " << e.what();
        LogToDebugger(s);
    }
}

void LogToDebugger(const std::ostringstream& stream) {
    try {
        sendToDebugger(stream.str());
    } catch (...) {
        // Nothing is left to report through.
    }
}

namespace logging {
std::string_view functionName(std::string_view pretty) {
    // "int param::buildParams(PF_InData*, ...)": the name ends at the '(' that opens the
    // parameter list and starts after the blank before it, at template depth 0.
    std::size_t open = std::string_view::npos;
    int depth = 0;
    for (std::size_t i = 0; i < pretty.size(); ++i) {
        const char c = pretty[i];
        if (c == '<')
            ++depth;
        else if (c == '>')
            --depth;
        else if (c == '(' && depth == 0) {
            if (pretty.substr(0, i).ends_with("operator")) continue;
            open = i;
            break;
        }
    }
    if (open == std::string_view::npos) return pretty;
    std::size_t start = 0;
    depth = 0;
    for (std::size_t i = open; i-- > 0;) {
        const char c = pretty[i];
        if (c == '>')
            ++depth;
        else if (c == '<')
            --depth;
        else if ((c == ' ' || c == '*' || c == '&') && depth == 0) {
            start = i + 1;
            break;
        }
    }
    return pretty.substr(start, open - start);
}
}  // namespace logging
