/*
 * Checks the logging layer: the text for error codes and command values, the function and file
 * names taken from compiler signatures and paths, and LoggerInit. LoggerInit places a folder under
 * the temporary directory and opens a log file there. Each logged line goes to that file with a
 * timestamp and the log prefix, and separately to the debugger output that DebuggerCapture
 * collects. LoggerConfig is one shared instance, so tests that leave logging without a file end by
 * calling LoggerInit again under a fresh TempDir, giving the tests that follow a working file. The
 * failure cases check that the returned error, standard error and the debugger output agree, and
 * that nothing is left on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cctype>
#include <functional>
#include <iterator>

#include "Headers/LogsController.h"
#include "testhost/AEHost.h"

namespace {

// Reads a file line by line with the newlines removed. A file that cannot be opened gives an empty
// vector.
std::vector<std::string> fileLines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream f(path);
    for (std::string line; std::getline(f, line);) out.push_back(line);
    return out;
}

// "YYYY-MM-DD HH:MM:SS " at the start of a line.
bool startsWithStamp(const std::string& line) {
    // Each d stands for one digit and every other character must match itself, so a stamp is
    // exactly 20 characters, trailing blank included.
    const std::string shape = "dddd-dd-dd dd:dd:dd ";
    if (line.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // The cast keeps isdigit's argument in the unsigned char range for bytes above 127.
        const bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

}  // namespace

TEST(ErrorText, KnownAndUnknownCodes) {
    // Codes with a name give that name and the number in brackets. Any other code, including 1, 13
    // and negative ones, gives PF_Err?UNKNOWN with the number.
    const std::pair<int32_t, const char*> cases[] = {
        {0, "PF_Err_NONE (0)"},      {4, "PF_Err_OUT_OF_MEMORY (4)"},
        {13, "PF_Err?UNKNOWN (13)"}, {518, "PF_Err_CANNOT_PARSE_KEYFRAME_TEXT (518)"},
        {1, "PF_Err?UNKNOWN (1)"},   {-14, "PF_Err?UNKNOWN (-14)"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(PFErrToString(code), text) << code;
}

// The whole table, by command value.
TEST(ErrorText, CommandNames) {
    // clang-format off
    const char* const names[] = {
        "PF_Cmd_ABOUT", "PF_Cmd_GLOBAL_SETUP", "PF_Cmd_UNUSED_0",
        "PF_Cmd_GLOBAL_SETDOWN", "PF_Cmd_PARAMS_SETUP", "PF_Cmd_SEQUENCE_SETUP",
        "PF_Cmd_SEQUENCE_RESETUP", "PF_Cmd_SEQUENCE_FLATTEN", "PF_Cmd_SEQUENCE_SETDOWN",
        "PF_Cmd_DO_DIALOG", "PF_Cmd_FRAME_SETUP", "PF_Cmd_RENDER",
        "PF_Cmd_FRAME_SETDOWN", "PF_Cmd_USER_CHANGED_PARAM", "PF_Cmd_UPDATE_PARAMS_UI",
        "PF_Cmd_EVENT", "PF_Cmd_GET_EXTERNAL_DEPENDENCIES", "PF_Cmd_COMPLETELY_GENERAL",
        "PF_Cmd_QUERY_DYNAMIC_FLAGS", "PF_Cmd_AUDIO_RENDER", "PF_Cmd_AUDIO_SETUP",
        "PF_Cmd_AUDIO_SETDOWN", "PF_Cmd_ARBITRARY_CALLBACK", "PF_Cmd_SMART_PRE_RENDER",
        "PF_Cmd_SMART_RENDER", "PF_Cmd_RESERVED1", "PF_Cmd_RESERVED2",
        "PF_Cmd_RESERVED3", "PF_Cmd_GET_FLATTENED_SEQUENCE_DATA", "PF_Cmd_TRANSLATE_PARAMS_TO_PREFS",
        "PF_Cmd_RESERVED4", "PF_Cmd_SMART_RENDER_GPU", "PF_Cmd_GPU_DEVICE_SETUP",
        "PF_Cmd_GPU_DEVICE_SETDOWN", "PF_Cmd_NUM_CMDS",
    };
    // clang-format on
    static_assert(std::size(names) == static_cast<std::size_t>(kPFCmdNameCount));
    // The static_assert ties this list to kPFCmdNameCount, so a changed command count fails to
    // compile until the list matches. The loop then checks each name at its command value.
    for (std::size_t cmd = 0; cmd < std::size(names); ++cmd) EXPECT_STREQ(PFCmdNames[cmd], names[cmd]) << cmd;
}

// functionName drops the return type and the argument list and keeps every scope, template
// arguments included. baseName keeps what follows the last separator of either kind.
TEST(FunctionName, QualifiedNameFromSignature) {
    EXPECT_EQ(logging::functionName("int param::buildParams(PF_InData*, PF_OutData*)"), "param::buildParams");
    EXPECT_EQ(logging::functionName("int32_t KernelEngine::runKernel(const char*, bool, bool)"),
              "KernelEngine::runKernel");
    EXPECT_EQ(logging::functionName("PF_Err EffectMain(PF_Cmd, PF_InData*)"), "EffectMain");
    EXPECT_EQ(logging::functionName("std::vector<int> a::b<c>::f(int)"), "a::b<c>::f");
    EXPECT_EQ(logging::baseName("C:\\src\\Orvane.cpp"), "Orvane.cpp");
    EXPECT_EQ(logging::baseName("/src/Orvane.cpp"), "Orvane.cpp");
}

class LogFile : public ::testing::Test {
protected:
    // Each test gets its own temporary directory, under which LoggerInit places its folder, and
    // its own debugger capture.
    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
};

TEST_F(LogFile, InitCreatesFolderAndLinesCarryStampAndPrefix) {
    // An empty string means success. The folder is built from the temporary directory and the
    // maker name, and the file from that folder and the prefix.
    ASSERT_EQ(LoggerInit("com.qlm.orvane", "Quillmere"), "");
    const std::string folder = tmp.path() + "/Quillmere/";
    EXPECT_EQ(std::string(LoggerConfig::instance().logFolder), folder);
    EXPECT_EQ(std::string(LoggerConfig::instance().logFilePath), tmp.logFilePath());
    EXPECT_EQ(std::string(LoggerConfig::instance().logPrefix), "com.qlm.orvane");

    // Four messages give six file lines: the folder creation notice comes first, and the message
    // ending in a newline adds an empty line.
    LOG_INFO("plain " << 42);
    LOG_INFO("");
    LOG_INFO("ends in newline\n");
    LOG_ERROR("broken " << 7);
    // The line number of the LOG_ERROR above, which the error prefix must show.
    const int errorLine = __LINE__ - 1;

    const auto lines = fileLines(tmp.logFilePath());
    ASSERT_EQ(lines.size(), 6u);
    // Every nonempty line starts with the 20-character stamp, which substr(20) strips in the
    // checks below.
    for (const auto& l : lines) {
        if (!l.empty()) {
            EXPECT_TRUE(startsWithStamp(l)) << l;
        }
    }
    EXPECT_EQ(lines[0].substr(20), "com.qlm.orvane :: Folder \"" + folder + "\" doesn't exist. Creating...");
    EXPECT_EQ(lines[1].substr(20), "com.qlm.orvane :: plain 42");
    EXPECT_EQ(lines[2].substr(19), " ");  // empty message: stamp and blank only
    EXPECT_EQ(lines[3].substr(20), "com.qlm.orvane :: ends in newline");
    EXPECT_EQ(lines[4], "");  // the message's own newline
    // An error line adds ERROR, the source file, the line and the enclosing function's name, taken
    // from the test body's signature, before the message.
    EXPECT_EQ(lines[5].substr(20),
              "com.qlm.orvane :: ERROR [test_logs.cpp:" + std::to_string(errorLine) +
                  ":LogFile_InitCreatesFolderAndLinesCarryStampAndPrefix_Test::TestBody] :: broken 7");

    // The debugger gets one newline per message, none added to an empty one.
    const std::string dbg = debugger.text();
    // On the debugger output the empty message leaves nothing between plain 42 and the next line,
    // and the message ending in a newline gets no second newline.
    EXPECT_NE(dbg.find("com.qlm.orvane :: plain 42\n"), std::string::npos);
    EXPECT_NE(dbg.find("com.qlm.orvane :: plain 42\ncom.qlm.orvane :: ends in newline\ncom.qlm.orvane :: ERROR"),
              std::string::npos);
}

TEST_F(LogFile, SecondInitStartsTheFileAgain) {
    ASSERT_EQ(LoggerInit("com.qlm.orvane", "Quillmere"), "");
    LOG_INFO("first run");
    // A second init on the same folder empties the file, so only the second message remains.
    ASSERT_EQ(LoggerInit("com.qlm.orvane", "Quillmere"), "");
    LOG_INFO("second run");
    const auto lines = fileLines(tmp.logFilePath());
    ASSERT_EQ(lines.size(), 1u);  // the folder exists now, so no "Creating..." line
    EXPECT_NE(lines[0].find("second run"), std::string::npos);
}

// Set-up reports what it could not make: a file where the folder should be, a folder where the
// file should be, a folder that cannot be made. Lines still reach the debugger; no file takes them.
TEST_F(LogFile, WhatCannotBeMadeIsReported) {
    // Each case puts something in the way of the folder or the file before init, and expects
    // init's error text.
    const std::string folder = tmp.path() + "/Quillmere/";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* maker;
        std::string error;
    };
    const Case cases[] = {
        {"a file where the folder should be", [&] { std::ofstream(tmp.path() + "/Quillmere") << "not a folder"; },
         "Quillmere", "\"" + folder + "\" is not a folder"},
        {"a folder where the file should be",
         [&] { std::filesystem::create_directories(folder + "com.qlm.orvane.log"); }, "Quillmere",
         "cannot open the log file \"" + folder + "com.qlm.orvane.log\""},
        {"a file where a parent folder should be", [&] { std::ofstream(tmp.path() + "/Quill") << "not a folder"; },
         "Quill/mere", "cannot create the folder \"" + tmp.path() + "/Quill/mere/\": Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both candidate paths are removed before each case, so nothing from the previous case
        // stands in the way.
        std::filesystem::remove_all(tmp.path() + "/Quillmere");
        std::filesystem::remove_all(tmp.path() + "/Quill");
        c.arrange();
        debugger.clear();
        // LoggerInit returns its error with this prefix and also logs it.
        const std::string error = "An error occurred in LoggerInit: " + c.error;
        ::testing::internal::CaptureStderr();
        // The third case uses a maker with a slash, so init must make the parent Quill, which is a
        // file, and the system reports Not a directory.
        EXPECT_EQ(LoggerInit("com.qlm.orvane", c.maker), error);
        LOG_INFO("lost line");
        // Two notices on standard error: the test expects one for each of the two lines logged
        // after the failure, init's own error and lost line.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to open log file.\nFailed to open log file.\n");
        const std::string dbg = debugger.text();
        EXPECT_NE(dbg.find("LoggerInit] :: " + error + "\n"), std::string::npos) << dbg;
        // With no file, lines still reach the debugger output.
        EXPECT_NE(dbg.find("com.qlm.orvane :: lost line\n"), std::string::npos) << dbg;
    }
}

TEST(LogInit, MissingTempDirectoryIsReportedNotUsed) {
    testhost::DebuggerCapture debugger;
    // TMPDIR is saved, and it is restored right after the call, so later tests get the real
    // temporary directory back.
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", "/nonexistent/orvane-tmp", 1);
    const std::string before = LoggerConfig::instance().logFilePath;
    const std::string error = LoggerInit("com.qlm.orvane", "Quillmere");
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");

    // A temporary directory that does not exist is an error, and the earlier log file path stays
    // in place.
    EXPECT_EQ(error, "Failed to get temp path on Windows.");
    EXPECT_EQ(std::string(LoggerConfig::instance().logFilePath), before);
    EXPECT_NE(debugger.text().find("] :: Failed to get temp path on Windows.\n"), std::string::npos);
}

TEST(LogInit, TooLongTempPathIsReportedNotUsed) {
    testhost::TempDir tmp;
    // Appends 27-character segments until the path is at least 300 characters long.
    std::string deep = tmp.path();
    while (deep.size() < 300) deep += "/abcdefghijklmnopqrstuvwxyz";
    std::filesystem::create_directories(deep);
    ::setenv("TMPDIR", deep.c_str(), 1);
    const std::string before = LoggerConfig::instance().logFilePath;
    // Init refuses this temporary path and keeps the earlier log file path.
    const std::string error = LoggerInit("com.qlm.orvane", "Quillmere");
    // The length the path needs with its separator and terminator, as the system reports it.
    EXPECT_EQ(error, "Temp path is too long: " + std::to_string(deep.size() + 2) + " characters.");
    EXPECT_EQ(std::string(LoggerConfig::instance().logFilePath), before);
}

// Here the limit counts bytes: a folder of 70 CJK characters (210 bytes) makes a log path of far
// fewer than 259 characters that is refused all the same, with its bytes.
TEST(LogInit, ThePathLimitCountsBytesHere) {
    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
    std::string deep = tmp.path() + "/";
    for (int i = 0; i < 70; ++i) deep += "\xE5\xB1\xB1";
    std::filesystem::create_directories(deep);
    ::setenv("TMPDIR", deep.c_str(), 1);
    // The byte length of the log path that init would build; the assertion keeps it above the 259
    // limit.
    const std::size_t bytes = deep.size() + std::string("/Quillmere/com.qlm.orvane.log").size();
    ASSERT_GT(bytes, 259u);
    ::testing::internal::CaptureStderr();
    // Init still returns success for the refused path. It reports on standard error, leaves
    // logFilePath empty and creates nothing under the directory.
    EXPECT_EQ(LoggerInit("com.qlm.orvane", "Quillmere"), "");
    const std::string error = "Log file path is too long: " + std::to_string(bytes) +
                              " characters, at most 259. Logging to the debugger output only.";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), error + "\n");
    EXPECT_EQ(std::string(LoggerConfig::instance().logFilePath), "");
    EXPECT_TRUE(std::filesystem::is_empty(deep));
    // A fresh, short temporary directory lets init open a file again.
    testhost::TempDir fresh;
    EXPECT_EQ(LoggerInit("com.qlm.orvane", "Quillmere"), "");  // a file again for the tests after this one
}

TEST(LogInit, ALogFilePathLongerThanItsFieldLogsToTheDebuggerOnly) {
    // File path = temporary directory + "Quillmere/" + "com.qlm.orvane.log" (28 characters).
    // 287 leaves the longest temporary directory that fits its own buffer.
    for (const std::size_t length : {std::size_t{259}, std::size_t{260}, std::size_t{261}, std::size_t{287}}) {
        SCOPED_TRACE(length);
        testhost::TempDir tmp;
        testhost::DebuggerCapture debugger;
        // A folder whose path, with its separator, leaves exactly `length` for the file path.
        std::string deep = tmp.path();
        // rest is what the nested folders must add: length, minus 28 for
        // Quillmere/com.qlm.orvane.log, minus 1 for the slash before it, minus the base path.
        std::size_t rest = length - 28 - 1 - deep.size();
        while (rest > 0) {
            // Each segment is a slash plus part-1 letters, so it is part characters long, at most
            // 201. A remainder of exactly 1 would leave a slash with no name, so the segment is
            // shortened by one. Example: rest 202 gives a segment of 200, then one of 2.
            std::size_t part = std::min<std::size_t>(rest, 201);
            if (rest - part == 1) --part;
            deep += "/" + std::string(part - 1, 'd');
            rest -= part;
        }
        std::filesystem::create_directories(deep);
        ::setenv("TMPDIR", deep.c_str(), 1);
        const std::string file = deep + "/Quillmere/com.qlm.orvane.log";
        // Guards the arithmetic above: the file path is exactly the length under test.
        ASSERT_EQ(file.size(), length);

        ::testing::internal::CaptureStderr();
        EXPECT_EQ(LoggerInit("com.qlm.orvane", "Quillmere"), "");
        LOG_INFO("a line");
        const std::string stderrText = ::testing::internal::GetCapturedStderr();
        const LoggerConfig& cfg = LoggerConfig::instance();
        for (const char* field : {cfg.logFilePath, cfg.logFolder, cfg.logPrefix}) {
            // Whatever the length, every LoggerConfig text field stays terminated inside its
            // kTextSize buffer.
            EXPECT_LT(strnlen(field, LoggerConfig::kTextSize), LoggerConfig::kTextSize);
        }
        EXPECT_EQ(std::string(cfg.logPrefix), "com.qlm.orvane");
        const std::string dbg = debugger.text();
        EXPECT_NE(dbg.find("com.qlm.orvane :: a line\n"), std::string::npos);
        // Lengths below kTextSize use the file. It holds two lines, the folder notice and this
        // one, and nothing reaches standard error.
        if (length < LoggerConfig::kTextSize) {
            EXPECT_EQ(std::string(cfg.logFilePath), file);
            EXPECT_EQ(fileLines(file).size(), 2u);  // the folder's line and this one
            EXPECT_EQ(stderrText, "");
            continue;
        }
        const std::string error = "Log file path is too long: " + std::to_string(length) +
                                  " characters, at most 259. Logging to the debugger output only.";
        // Longer paths leave logFilePath empty, and logging goes to the debugger output alone.
        EXPECT_EQ(std::string(cfg.logFilePath), "");
        // One error line on the debugger output and on standard error, then nothing more there.
        EXPECT_NE(dbg.find("] :: " + error + "\n"), std::string::npos) << dbg;
        // No further ERROR follows the error text, so the later line raised none.
        EXPECT_EQ(dbg.find("ERROR", dbg.find(error)), std::string::npos);
        EXPECT_EQ(stderrText, error + "\n");
        // No file under the cut name, nor anywhere else below the temporary directory.
        EXPECT_FALSE(std::filesystem::exists(deep + "/Quillmere"));
        // The directory stays empty, because the folder was never made.
        EXPECT_TRUE(std::filesystem::is_empty(deep));
    }
    // Back to a file for the tests after this one.
    testhost::TempDir tmp;
    // Under a fresh short temporary directory, init opens a file again for later tests.
    EXPECT_EQ(LoggerInit("com.qlm.orvane", "Quillmere"), "");
}
