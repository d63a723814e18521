// orvane-render.exe as a user runs it from the command prompt, under Wine: an output folder that is
// the input folder under another spelling (its name in other letter cases, another drive's path,
// a trailing separator) is the input folder; names outside the ANSI code page (in the command line,
// in a folder, in the temporary folder's path) reach the system as they are; and a path that
// begins with two separators, which MinGW's file library takes for one on the current drive, is
// refused before anything is written. What a run removes or writes is only what it made: never what
// merely has one of its names, nor through a link.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testhost/FrameSource.h"
#include "tool/ToolTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Every name here is made from UTF-16: a narrow one would be read in the ANSI code page.
const fs::path kRoot = fs::path(ORVANE_TOOL_TEST_DIR).make_preferred();

// A 16 x 9 PNG frame, different for each `seed`.
void writeFrame(const fs::path& file, int seed) {
    testhost::Image frame(16, 9);
    for (std::size_t p = 0; p < frame.rgba.size(); ++p) frame.rgba[p] = static_cast<float>((p * 7 + seed) % 256) / 255;
    std::ofstream(file, std::ios::binary) << testhost::encodePNG(frame);
}

std::set<fs::path> namesIn(const fs::path& folder) {
    std::set<fs::path> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
    return names;
}

struct Ran {
    DWORD code = 0;
    std::string said;  // its output and errors, in UTF-8 as the tool writes them
};

using Env = std::vector<std::pair<std::wstring, std::wstring>>;

// orvane-render.exe started in `dir` with the command line `arguments`, as the command prompt
// starts it (the text as typed, in UTF-16), with the environment variables `env` set for it; what
// it says goes to `log`.
PROCESS_INFORMATION startTool(const fs::path& dir, const std::wstring& arguments, const Env& env, const fs::path& log) {
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved;
    for (const auto& [name, value] : env) {
        wchar_t old[32768];
        const DWORD n = GetEnvironmentVariableW(name.c_str(), old, 32768);
        saved.emplace_back(name, n > 0 ? std::optional<std::wstring>(old) : std::nullopt);
        SetEnvironmentVariableW(name.c_str(), value.c_str());
    }
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE out = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = out;
    start.hStdError = out;
    std::wstring command = L"\"" + fs::path(ORVANE_RENDER).make_preferred().wstring() + L"\" " + arguments;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(), &start, &process)) {
        ADD_FAILURE() << "cannot start " << fs::path(command).string();
    }
    CloseHandle(out);
    for (const auto& [name, value] : saved) SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    return process;
}

// Waits for a run startTool started; one still going after two minutes is killed and fails the test.
DWORD waitTool(const PROCESS_INFORMATION& process) {
    DWORD code = 0;
    if (process.hProcess == nullptr) return code;
    if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        ADD_FAILURE() << "still running after two minutes";
    }
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// orvane-render.exe run to its end as startTool starts it; what it said is in dir\run.log.
Ran runTool(const fs::path& dir, const std::wstring& arguments, const Env& env = {}) {
    const fs::path log = dir / L"run.log";
    Ran ran;
    ran.code = waitTool(startTool(dir, arguments, env, log));
    ran.said = tooltest::readFile(log);
    return ran;
}

// A Unix command (`program`, its `options`, then `paths`), run as a user of the Linux side runs it:
// Wine starts it as it would a Windows program, and does not wait for it.
void runUnix(const std::wstring& program, const std::wstring& options, const std::vector<fs::path>& paths) {
    std::wstring command = program + L" " + options;
    for (const fs::path& p : paths) {
        std::wstring text = p.wstring().substr(2);  // after "Z:"
        for (wchar_t& c : text) c = c == L'\\' ? L'/' : c;
        command += L" \"" + text + L"\"";
    }
    std::wstring file = L"Z:" + program;
    for (wchar_t& c : file) c = c == L'/' ? L'\\' : c;
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(
        CreateProcessW(file.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

// A symbolic link made from the Linux side: Wine makes none of its own, and shows one to a file as
// the file.
void unixLink(const fs::path& target, const fs::path& link) {
    runUnix(L"/bin/ln", L"-s", {target, link});
    ASSERT_TRUE(tooltest::waitFor([&] { return GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; }))
        << link.string();
}

// The test's fresh folder, where links are made: what an earlier run left there is removed from the
// Linux side, which removes a link itself (MinGW's file library would go through it).
fs::path freshFolderForLinks() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir = kRoot / (std::string(test->test_suite_name()) + "." + test->name());
    if (fs::exists(dir)) {
        runUnix(L"/bin/rm", L"-rf", {dir});
        EXPECT_TRUE(tooltest::waitFor([&] { return !fs::exists(dir); })) << dir.string();
    }
    return tooltest::freshTestFolder(kRoot);
}

void secondName(const fs::path& of, const fs::path& name) {
    ASSERT_TRUE(CreateHardLinkW(name.c_str(), of.c_str(), nullptr)) << name.string();
}

TEST(ToolOnWindows, TheInputFolderIsKnownWhateverCaseItsNameIsWrittenIn) {
    const fs::path dir = kRoot / L"case";
    fs::remove_all(dir);
    fs::create_directories(dir / L"clip");
    for (int i = 0; i < 2; ++i) writeFrame(dir / L"clip" / (L"frame_000" + std::to_wstring(i) + L".png"), i);
    const auto before = tooltest::entriesOf(dir / L"clip");

    // Typed as a user types it: unquoted (a quote after a trailing backslash would be taken as part
    // of the argument). The exit code and what the tool said.
    const auto run = [&](const std::wstring& out) { return runTool(dir, L"-i clip -o " + out + L" -f 0"); };
    std::wstring onDrive = (dir / L"CLIP").wstring() + L"\\";  // z:\...\CLIP\ (the test folder is on Z:)
    onDrive[0] = L'z';
    for (const std::wstring& out : std::vector<std::wstring>{L"CLIP", L"Clip/", onDrive, L"clip\\..\\CLIP"}) {
        const std::string typed = fs::path(out).string();
        SCOPED_TRACE(typed);
        const Ran ran = run(out);
        EXPECT_EQ(ran.code, 1u) << ran.said;
        EXPECT_NE(ran.said.find("the output folder " + typed + " holds the input frame clip\\frame_0000.png"),
                  std::string::npos)
            << ran.said;
        EXPECT_EQ(tooltest::entriesOf(dir / L"clip"), before);
    }
    // A folder beside it is another folder.
    const Ran ran = run(L"clip2");
    EXPECT_EQ(ran.code, 0u) << ran.said;
    EXPECT_TRUE(fs::exists(dir / L"clip2" / L"frame_0000.png"));
}

// Frames, folders and the effect named in other scripts: each is read and written by its name, and
// nothing appears under another.
TEST(ToolOnWindows, NamesOutsideTheAnsiCodePageAreReadAndWrittenAsGiven) {
    const fs::path dir = tooltest::freshTestFolder(kRoot);
    fs::create_directories(dir / L"clip");
    writeFrame(dir / L"clip" / L"café_0000.png", 0);
    writeFrame(dir / L"clip" / L"画像_0001.png", 1);
    fs::copy(dir / L"clip", dir / L"画像");
    fs::create_directories(dir / L"効果");
    fs::copy_file(fs::path(ORVANE_AEX_PATH), dir / L"効果" / L"Orvane.aex");
    // OpenEXR frames, made by the tool under plain names first.
    const Ran made = runTool(dir, L"--size 16x9 -f 0-1 --exr -o made");
    ASSERT_EQ(made.code, 0u) << made.said;
    fs::create_directories(dir / L"フレーム");
    for (const wchar_t* n : {L"0", L"1"}) {
        fs::rename(dir / L"made" / (L"frame_000" + std::wstring(n) + L".exr"),
                   dir / L"フレーム" / (L"ça_000" + std::wstring(n) + L".exr"));
    }

    struct Case {
        std::wstring arguments;
        std::vector<std::wstring> written;
    };
    const fs::path absolute = dir / L"出力 2";
    for (const Case& c : std::vector<Case>{
             {L"-i clip -o out", {L"out\\frame_0000.png", L"out\\frame_0001.png"}},
             {L"-i 画像 -o 出力 --ui-pictures 絵 --effect 効果\\Orvane.aex",
              {L"出力\\frame_0000.png", L"出力\\frame_0001.png", L"絵\\about-before-render.png"}},
             {L"-i フレーム -o \"" + absolute.wstring() + L"\"",
              {L"出力 2\\frame_0000.png", L"出力 2\\frame_0001.png"}},
         }) {
        SCOPED_TRACE(fs::path(c.arguments).string());
        const Ran ran = runTool(dir, c.arguments);
        EXPECT_EQ(ran.code, 0u) << ran.said;
        for (const std::wstring& file : c.written) {
            EXPECT_TRUE(fs::is_regular_file(dir / file)) << fs::path(file).string();
            EXPECT_NE(ran.said.find(fs::path(file).string()), std::string::npos) << ran.said;  // as it was written
        }
    }
    EXPECT_EQ(namesIn(dir), (std::set<fs::path>{L"clip", L"画像", L"効果", L"made", L"フレーム", L"out", L"出力", L"絵",
                                                L"出力 2", L"run.log"}));
}

// TMP and TEMP in a folder named outside the ANSI code page (a user called José): the run's own
// temporary folder in it is removed at the end, and the output folder's log holds every line the
// effect wrote, as under a temporary folder named in ASCII.
TEST(ToolOnWindows, ATemporaryFolderOutsideTheAnsiCodePageIsUsedAndLeftAsItWas) {
    const fs::path dir = tooltest::freshTestFolder(kRoot);
    const auto runUnder = [&](const std::wstring& tmp, const std::wstring& out) {
        fs::create_directories(dir / tmp);
        const std::wstring path = (dir / tmp).wstring();
        const Ran ran = runTool(dir, L"--size 32x18 -f 0-1 -o " + out, {{L"TMP", path}, {L"TEMP", path}});
        EXPECT_EQ(ran.code, 0u) << ran.said;
        EXPECT_TRUE(namesIn(dir / tmp).empty()) << fs::path(tmp).string();
        // The first line names the effect's log folder in the run's temporary folder: its path goes.
        std::vector<std::string> lines;
        std::ifstream log(dir / out / L"effect-debugger.log");
        for (std::string line; std::getline(log, line);) {
            if (const auto from = line.find('"'); lines.empty() && from != std::string::npos) {
                line.erase(from, line.rfind('"') - from + 1);
            }
            lines.push_back(line);
        }
        return lines;
    };
    const std::vector<std::string> ascii = runUnder(L"tmp", L"ascii");
    ASSERT_GT(ascii.size(), 5u);
    EXPECT_EQ(runUnder(L"tmpé", L"named"), ascii);
    EXPECT_EQ(namesIn(dir), (std::set<fs::path>{L"tmp", L"tmpé", L"ascii", L"named", L"run.log"}));
}

// \\.\Z:\..., \\?\Z:\... and \\server\share\... have no root for MinGW's file library, which takes
// them for paths on the current drive (\\.\Z:\out would be Z:\Z:\out): refused for every path the
// tool takes, with the drive's spelling where there is one, and nothing is written anywhere.
TEST(ToolOnWindows, APathThatBeginsWithTwoSeparatorsIsRefused) {
    const fs::path dir = tooltest::freshTestFolder(kRoot);
    fs::create_directories(dir / L"clip");
    writeFrame(dir / L"clip" / L"frame_0000.png", 0);
    const std::wstring here = dir.wstring();
    const std::string hereText = dir.string();
    // Where the misread paths lead: folders at the root of the current drive.
    const std::vector<fs::path> misread = {L"Z:\\Z:", L"Z:\\orvane-no-such-host"};
    std::vector<bool> existed;
    for (const fs::path& p : misread) existed.push_back(fs::exists(p));

    struct Case {
        std::wstring arguments;
        std::string says;
    };
    const std::string misreadAs = " would be read as a path on the current drive (it begins with two separators): ";
    for (const Case& c : std::vector<Case>{
             {L"-i clip -o \\\\.\\" + here + L"\\out",
              "--out: \\\\.\\" + hereText + "\\out" + misreadAs + "write it as " + hereText + "\\out"},
             {L"-i clip -o \\\\?\\" + here + L"\\out",
              "--out: \\\\?\\" + hereText + "\\out" + misreadAs + "write it as " + hereText + "\\out"},
             {L"-i clip -o \\\\orvane-no-such-host\\share\\out",
              "--out: \\\\orvane-no-such-host\\share\\out" + misreadAs + "give it from a drive letter"},
             {L"-i \\\\.\\" + here + L"\\clip -o out", "--input: \\\\.\\" + hereText + "\\clip" + misreadAs},
             {L"-i clip -o out --ui-pictures \\\\?\\" + here + L"\\ui", "--ui-pictures: \\\\?\\" + hereText + "\\ui"},
         }) {
        SCOPED_TRACE(fs::path(c.arguments).string());
        const Ran ran = runTool(dir, c.arguments);
        EXPECT_EQ(ran.code, 1u) << ran.said;
        EXPECT_NE(ran.said.find(c.says), std::string::npos) << ran.said;
        EXPECT_EQ(namesIn(dir), (std::set<fs::path>{L"clip", L"run.log"}));
        for (std::size_t i = 0; i < misread.size(); ++i) {
            if (existed[i] || !fs::exists(misread[i])) continue;
            ADD_FAILURE() << "the run made " << misread[i].string();
            fs::remove_all(misread[i]);
        }
    }
}

// What a run removes from the temporary folder: a killed run's folder and lock, and nothing that
// merely has a run's name or leads outside (a folder, a file, a second name of a file, links to a
// file and to a folder), nor a live run's output folder named like a run's folder.
TEST(ToolOnWindows, OnlyWhatARunMadeIsRemovedFromTheTemporaryFolder) {
    const fs::path dir = freshFolderForLinks();
    const fs::path tmp = dir / L"tmp";
    const fs::path outside = dir / L"outside";
    fs::create_directories(tmp);
    fs::create_directories(outside / L"folder");
    std::ofstream(outside / L"folder" / L"photo.png") << "photo";
    std::ofstream(outside / L"notes.txt") << "notes";
    fs::create_directories(tmp / L"orvane-render-run-7");
    std::ofstream(tmp / L"orvane-render-run-7" / L"notes.txt") << "a user's folder";
    std::ofstream(tmp / L"orvane-render-run-8.lock") << "a user's file";
    secondName(outside / L"notes.txt", tmp / L"orvane-render-run-12.lock");
    unixLink(outside / L"notes.txt", tmp / L"orvane-render-run-13.lock");
    unixLink(outside / L"folder", tmp / L"orvane-render-run-14");
    const auto lookAlikes = tooltest::treeOf(tmp);
    const auto beyond = tooltest::treeOf(outside);
    const Env inTmp{{L"TMP", tmp.wstring()}, {L"TEMP", tmp.wstring()}};

    // A live run writing into a folder of a run's name, then a run killed outright.
    const fs::path liveOut = tmp / L"orvane-render-run-5";
    const PROCESS_INFORMATION live =
        startTool(dir, L"--size 320x180 -f 0-399 -o \"" + liveOut.wstring() + L"\"", inTmp, dir / L"live.log");
    ASSERT_TRUE(tooltest::waitFor([&] { return fs::exists(liveOut / L"frame_0000.png"); }))
        << tooltest::readFile(dir / L"live.log");
    const std::set<fs::path> withLive = namesIn(tmp);
    const PROCESS_INFORMATION killed = startTool(dir, L"--size 320x180 -f 0-999 -o killed", inTmp, dir / L"killed.log");
    ASSERT_TRUE(tooltest::waitFor([&] { return fs::exists(dir / L"killed" / L"frame_0000.png"); }))
        << tooltest::readFile(dir / L"killed.log");
    TerminateProcess(killed.hProcess, 1);
    waitTool(killed);
    EXPECT_EQ(namesIn(tmp).size(), withLive.size() + 2) << "the killed run's folder and lock";

    const Ran next = runTool(dir, L"--size 32x18 -f 0 -o next", inTmp);
    EXPECT_EQ(next.code, 0u) << next.said;
    EXPECT_EQ(WaitForSingleObject(live.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the live run ended before the next one had started";
    EXPECT_EQ(namesIn(tmp), withLive);
    auto now = tooltest::treeOf(tmp);
    for (const auto& [name, what] : lookAlikes) EXPECT_EQ(now[name], what) << name;
    EXPECT_EQ(tooltest::treeOf(outside), beyond);

    EXPECT_EQ(waitTool(live), 0u) << tooltest::readFile(dir / L"live.log");
    for (int frame = 0; frame < 400; ++frame) {
        wchar_t name[32];
        swprintf(name, 32, L"frame_%04d.png", frame);
        EXPECT_TRUE(fs::is_regular_file(liveOut / name)) << fs::path(name).string();
    }
}

// A Unix link at the output folder's lock name that leads nowhere (which Wine shows as nothing, yet
// no file can be made there) is refused, the folder and the lock named, and left as it is.
TEST(ToolOnWindows, ALinkThatLeadsNowhereAtTheLocksNameIsRefusedAndLeftAsItIs) {
    const fs::path dir = freshFolderForLinks();
    fs::create_directories(dir / L"out");
    const fs::path target = dir / L"gone.txt";
    std::ofstream(target) << "gone";
    unixLink(target, dir / L"out" / L".orvane-render.lock");
    fs::remove(target);
    const Ran ran = runTool(dir, L"--size 32x18 -f 0 -o out");
    EXPECT_EQ(ran.code, 1u) << ran.said;
    EXPECT_NE(ran.said.find("the output folder out holds .orvane-render.lock"), std::string::npos) << ran.said;
    // Still the link: what it led to, made again, is read through it.
    std::ofstream(target) << "back";
    EXPECT_EQ(tooltest::readFile(dir / L"out" / L".orvane-render.lock"), "back");
    EXPECT_EQ(namesIn(dir / L"out"), std::set<fs::path>{L".orvane-render.lock"});
}

// The output folder's log held open by a viewer (reading, sharing reading and writing, as log
// viewers do, or deleting too), so that no file can be renamed over it: the run's lines are added
// to it where it is,
// after an earlier run's; a file with a second name there, or what a link there leads to, is never
// written.
TEST(ToolOnWindows, TheEffectsLogHeldOpenByAViewerGetsTheRunsLinesInPlace) {
    const fs::path dir = freshFolderForLinks();
    std::ofstream(dir / L"notes.txt") << "notes";
    std::ofstream(dir / L"other.txt") << "other";
    std::ofstream(dir / L"capitals.txt") << "capitals";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool written;
        std::wstring capitals = {};  // a file beside the log that must still hold "capitals"
        DWORD viewerShares = FILE_SHARE_READ | FILE_SHARE_WRITE;
    };
    // A file in the log's folder holding "capitals", and a Unix link named `link` to it there.
    const auto linkBeside = [&](const std::wstring& link, const std::wstring& file) {
        return [=](const fs::path& p) {
            std::ofstream(p.parent_path() / file) << "capitals";
            unixLink(p.parent_path() / file, p.parent_path() / link);
        };
    };
    int n = 0;
    for (const Case& c : std::vector<Case>{
             {"an earlier run's log",
              [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "an earlier run's line\n"; }, true},
             {"an earlier run's log, its viewer sharing deletion too",
              [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "an earlier run's line\n"; }, true, L"",
              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
             {"an earlier run's log beside a file of its name in capitals",
              [&](const fs::path& p) {
                  std::ofstream(p, std::ios::binary) << "an earlier run's line\n";
                  // From the Linux side: Wine would open the log for that name.
                  runUnix(L"/bin/cp", L"", {dir / L"capitals.txt", p.parent_path() / L"EFFECT-DEBUGGER.LOG"});
                  ASSERT_TRUE(
                      tooltest::waitFor([&] { return namesIn(p.parent_path()).count(L"EFFECT-DEBUGGER.LOG"); }));
              },
              true, L"EFFECT-DEBUGGER.LOG"},
             {"a second name of another file", [&](const fs::path& p) { secondName(dir / L"notes.txt", p); }, false},
             {"a link to another file", [&](const fs::path& p) { unixLink(dir / L"other.txt", p); }, false},
             {"a link to a file of its name in capitals beside it",
              linkBeside(L"effect-debugger.log", L"EFFECT-DEBUGGER.LOG"), false, L"EFFECT-DEBUGGER.LOG"},
             {"a link of its name in other letters to a file of it in yet others",
              linkBeside(L"Effect-Debugger.log", L"EFFECT-debugger.LOG"), false, L"EFFECT-debugger.LOG"},
         }) {
        SCOPED_TRACE(c.what);
        const std::wstring out = L"out" + std::to_wstring(n++);
        const fs::path log = dir / out / L"effect-debugger.log";
        fs::create_directories(dir / out);
        c.make(log);
        const HANDLE viewer = CreateFileW(log.c_str(), GENERIC_READ, c.viewerShares, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
        const Ran ran = runTool(dir, L"--size 32x18 -f 0 -o " + out);
        CloseHandle(viewer);
        EXPECT_EQ(tooltest::readFile(dir / L"notes.txt"), "notes");
        EXPECT_EQ(tooltest::readFile(dir / L"other.txt"), "other");
        if (!c.capitals.empty()) {
            EXPECT_EQ(tooltest::readFile(dir / out / c.capitals), "capitals");
        }
        if (!c.written) {
            EXPECT_EQ(ran.code, 2u) << ran.said;
            EXPECT_NE(ran.said.find("cannot write " + fs::path(out).string() + "\\effect-debugger.log"),
                      std::string::npos)
                << ran.said;
            continue;
        }
        EXPECT_EQ(ran.code, 0u) << ran.said;
        const std::string lines = tooltest::readFile(log);
        EXPECT_EQ(lines.rfind("an earlier run's line\n", 0), 0u) << lines;
        EXPECT_NE(lines.find(":: Welcome!"), std::string::npos) << lines;
        std::set<fs::path> names{L"effect-debugger.log", L"frame_0000.png"};
        if (!c.capitals.empty()) names.insert(c.capitals);
        EXPECT_EQ(namesIn(dir / out), names);
    }
}

// A clean-up removed a killed run's folder and left its lock; a folder made later in its place has
// the same file index (Wine's is the inode number, which the file system reuses) and is left as it
// is, while the lock goes.
TEST(ToolOnWindows, AFolderMadeLaterWhereAKilledRunsFolderWasIsLeftAsItIs) {
    const fs::path dir = tooltest::freshTestFolder(kRoot);
    const fs::path tmp = dir / L"tmp";
    fs::create_directories(tmp);
    const Env inTmp{{L"TMP", tmp.wstring()}, {L"TEMP", tmp.wstring()}};
    const PROCESS_INFORMATION killed = startTool(dir, L"--size 320x180 -f 0-999 -o killed", inTmp, dir / L"killed.log");
    const bool rendering = tooltest::waitFor([&] { return fs::exists(dir / L"killed" / L"frame_0000.png"); });
    TerminateProcess(killed.hProcess, 1);
    waitTool(killed);
    ASSERT_TRUE(rendering) << tooltest::readFile(dir / L"killed.log");
    fs::path folder;
    for (const auto& e : fs::directory_iterator(tmp)) {
        if (e.is_directory()) folder = e.path();
    }
    ASSERT_FALSE(folder.empty());
    const auto index = [](const fs::path& p) {
        const HANDLE h = CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        BY_HANDLE_FILE_INFORMATION info{};
        GetFileInformationByHandle(h, &info);
        CloseHandle(h);
        return std::pair{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    };
    const auto was = index(folder);
    fs::remove_all(folder);
    // Folders made a hundred at a time (each takes the lowest number free, which other processes
    // may take meanwhile) until one has it.
    fs::path same;
    for (int round = 0; round < 30 && same.empty(); ++round) {
        std::vector<fs::path> made;
        for (int i = 0; i < 100 && same.empty(); ++i) {
            made.push_back(tmp / (L"candidate-" + std::to_wstring(i)));
            fs::create_directory(made.back());
            if (index(made.back()) == was) same = made.back();
        }
        if (!same.empty()) fs::rename(same, folder);
        for (const fs::path& p : made) fs::remove(p);
    }
    if (same.empty()) GTEST_SKIP() << "no new folder here got the file index of the one removed";
    std::ofstream(folder / L"notes.txt") << "a user's";
    const auto before = tooltest::treeOf(folder);

    const Ran next = runTool(dir, L"--size 32x18 -f 0 -o next", inTmp);
    EXPECT_EQ(next.code, 0u) << next.said;
    ASSERT_TRUE(fs::is_directory(folder)) << "removed";
    EXPECT_EQ(tooltest::treeOf(folder), before);
    EXPECT_EQ(namesIn(tmp), std::set<fs::path>{folder.filename()}) << "the dead run's lock goes";
}

// The effect's log in the output folder: an input under its name (a second name, a link) is
// refused before anything is made; a link or second name of another file is replaced, and what it
// led to is left as it was; an earlier run's log is kept at its top.
TEST(ToolOnWindows, TheEffectsLogIsNeverWrittenThroughALink) {
    const fs::path dir = freshFolderForLinks();
    fs::create_directories(dir / L"clip");
    writeFrame(dir / L"clip" / L"frame_0000.png", 0);
    std::ofstream(dir / L"notes.txt") << "notes";
    const fs::path input = dir / L"clip" / L"frame_0000.png";
    const std::string frame = tooltest::readFile(input);
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool refused;
    };
    int n = 0;
    for (const Case& c : std::vector<Case>{
             {"a link to an input", [&](const fs::path& p) { unixLink(input, p); }, true},
             {"a second name of an input", [&](const fs::path& p) { secondName(input, p); }, true},
             {"a link to another file", [&](const fs::path& p) { unixLink(dir / L"notes.txt", p); }, false},
             {"a second name of another file", [&](const fs::path& p) { secondName(dir / L"notes.txt", p); }, false},
             {"an earlier run's log",
              [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "an earlier run's line\n"; }, false},
         }) {
        SCOPED_TRACE(c.what);
        const std::wstring out = L"out" + std::to_wstring(n++);
        const fs::path log = dir / out / L"effect-debugger.log";
        fs::create_directories(dir / out);
        c.make(log);
        const auto before = tooltest::treeOf(dir / out);
        const Ran ran = runTool(dir, L"-i clip -o " + out);
        EXPECT_EQ(tooltest::readFile(input), frame);
        EXPECT_EQ(tooltest::readFile(dir / L"notes.txt"), "notes");
        if (c.refused) {
            EXPECT_EQ(ran.code, 1u) << ran.said;
            EXPECT_NE(ran.said.find("the output folder " + fs::path(out).string() +
                                    " holds the input frame clip\\frame_0000.png as effect-debugger.log"),
                      std::string::npos)
                << ran.said;
            EXPECT_EQ(tooltest::treeOf(dir / out), before);
            continue;
        }
        EXPECT_EQ(ran.code, 0u) << ran.said;
        const std::string lines = tooltest::readFile(log);
        EXPECT_NE(lines.find(":: Welcome!"), std::string::npos) << lines;
        EXPECT_EQ(lines.rfind("an earlier run's line\n", 0) == 0, std::string(c.what) == "an earlier run's log");
    }
}

}  // namespace
