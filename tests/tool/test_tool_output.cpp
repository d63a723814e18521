// orvane-render and the folders it writes: input frames never overwritten however the output is
// spelled, one run at a time in a folder, problems with the output found before rendering, the
// system's reason on a failed write, and no temporary files left by a stopped run.
#include <gtest/gtest.h>

#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfChannelList.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tool/ShellRuns.h"
#include "tool/ToolTestSupport.h"
#include "testhost/FrameSource.h"
#include "testhost/PngFile.h"

extern char** environ;

namespace fs = std::filesystem;

using tooltest::readFile;
using tooltest::shellQuoted;
using tooltest::waitFor;

namespace {

std::map<std::string, std::string> folderContents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        files[e.path().filename().string()] = e.is_directory() ? "(a folder)" : readFile(e.path());
    return files;
}

std::vector<std::string> temporaries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.find(".partial") != std::string::npos) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += n + " ";
    return s;
}

// Reads an EXR frame the tool wrote; throws when it is not whole.
void readWholeEXR(const fs::path& path) {
    Imf::InputFile file(path.string().c_str());
    const Imath::Box2i w = file.header().dataWindow();
    const int width = w.max.x - w.min.x + 1;
    std::vector<float> red(static_cast<std::size_t>(width) * (w.max.y - w.min.y + 1));
    Imf::FrameBuffer fb;
    fb.insert("R", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(red.data()), sizeof(float),
                              sizeof(float) * static_cast<std::size_t>(width)));
    file.setFrameBuffer(fb);
    file.readPixels(w.min.y, w.max.y);
}

testhost::Image picture(int width, int height, int seed) {
    testhost::Image image(width, height);
    for (std::size_t i = 0; i < image.rgba.size(); ++i)
        image.rgba[i] = static_cast<float>((i * 37 + seed) % 256) / 255.0f;
    return image;
}

struct Finished {
    int code = -1;   // exit code, or -1 when killed
    int signal = 0;  // the signal that ended it
    std::string out;
    std::string err;
};

// `bytes` with the checksum of the chunk whose type is at `type` made to agree.
std::string withChecksum(std::string bytes, std::size_t type) {
    std::uint32_t length = 0;
    for (std::size_t k = type - 4; k < type; ++k) length = (length << 8) | static_cast<unsigned char>(bytes[k]);
    const std::uint32_t crc =
        testhost::pngChunkCrc(reinterpret_cast<const unsigned char*>(bytes.data() + type), length + 4);
    for (int k = 0; k < 4; ++k) bytes[type + 4 + length + k] = static_cast<char>((crc >> (24 - 8 * k)) & 0xFF);
    return bytes;
}

class ToolFolders : public ::testing::Test {
protected:
    ToolFolders() : dir(tooltest::freshTestFolder(ORVANE_TOOL_TEST_DIR)) {}

    // Runs the tool with `args` in `cwd` (the test's folder by default), after the shell commands
    // in `prefix`. `asUser`: without root's right to pass file permissions, so a folder or file
    // without write or read permission is one for the tool too.
    Finished run(const std::vector<std::string>& args, const std::string& prefix = "", bool asUser = false) const {
        std::string command =
            "cd " + shellQuoted(dir.string()) + " && " + (prefix.empty() ? "" : prefix + "; ") + "exec ";
        if (asUser && ::geteuid() == 0) command += "setpriv --bounding-set -dac_override,-dac_read_search ";
        command += shellQuoted(ORVANE_RENDER);
        for (const std::string& a : args) command += " " + shellQuoted(a);
        // Started as a user's shell starts it: no signal ignored or blocked that this test inherited.
        const tooltest::Ended e =
            tooltest::waitEnded(tooltest::startShell(command, dir / "run.out", dir / "run.err"), 240);
        EXPECT_FALSE(e.timedOut);
        Finished f;
        f.code = e.code;
        f.signal = e.signal;
        f.out = readFile(dir / "run.out");
        f.err = readFile(dir / "run.err");
        return f;
    }

    // A run in the background, its output in files named after `name`.
    struct Started {
        pid_t pid = -1;
        fs::path out;
        fs::path err;
    };
    Started start(const std::string& name, const std::vector<std::string>& args) const {
        Started s;
        s.out = dir / (name + ".out");
        s.err = dir / (name + ".err");
        std::vector<std::string> words{ORVANE_RENDER};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(posix_spawn(&s.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        return s;
    }

    static Finished wait(const Started& s) {
        int status = 0;
        waitpid(s.pid, &status, 0);
        Finished f;
        if (WIFEXITED(status)) f.code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) f.signal = WTERMSIG(status);
        f.out = readFile(s.out);
        f.err = readFile(s.err);
        return f;
    }

    // A run that takes a while: many large EXR frames.
    static std::vector<std::string> longRun(const fs::path& out) {
        return {"--size", "1280x720", "-f", "0-199", "--exr", "-o", out.string()};
    }

    fs::path dir;
};

// ---- the output never overwrites the input -------------------------------------------------------

TEST_F(ToolFolders, EverySpellingOfTheInputFolderIsRefusedAndNothingIsMade) {
    const auto makeInput = [&] {
        fs::remove_all(dir / "in");
        fs::create_directories(dir / "in");
        for (int i = 0; i < 3; ++i)
            testhost::savePNG((dir / "in" / ("img" + std::to_string(i) + ".png")).string(), picture(16, 9, i));
        return folderContents(dir / "in");
    };
    fs::create_directory_symlink(dir, dir / "up");  // a link to the input's parent

    const std::vector<std::vector<std::string>> cases = {
        {"-o", "in/new/.."},
        {"-o", "in/new/../"},
        {"-o", "./in/x/../."},
        {"-o", "up/in"},
        {"-o", "out", "--ui-pictures", "in/new/.."},
    };
    for (const auto& c : cases) {
        const auto before = makeInput();
        std::vector<std::string> args{"-i", "in"};
        args.insert(args.end(), c.begin(), c.end());
        const Finished r = run(args);
        SCOPED_TRACE(joined(args));
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("holds the input frame"), std::string::npos) << r.err;
        EXPECT_EQ(folderContents(dir / "in"), before);  // no frame overwritten, no folder made
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
    // A folder inside the input folder is another folder.
    makeInput();
    const Finished r = run({"-i", "in", "-o", "in/new/../sub"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "in" / "sub" / "frame_0002.png"));
    EXPECT_FALSE(fs::exists(dir / "in" / "new"));
}

// The entries of folders by path (see entriesOf).
std::map<std::string, std::string> entries(const std::vector<fs::path>& folders) {
    std::map<std::string, std::string> all;
    for (const fs::path& folder : folders) all.merge(tooltest::entriesOf(folder));
    return all;
}

TEST_F(ToolFolders, InputsAreKnownByWhatTheyAreNotByThePathsThatLeadToThem) {
    // links/ holds links to frames in elsewhere/; out/frame_0000.png is a link to one of them, and
    // chain/x.png a link to it.
    for (const char* folder : {"elsewhere", "links", "chain", "out"}) fs::create_directories(dir / folder);
    for (int i = 0; i < 3; ++i) {
        testhost::savePNG((dir / "elsewhere" / ("frame_00x" + std::to_string(i) + ".png")).string(), picture(16, 9, i));
        fs::create_symlink("../elsewhere/frame_00x" + std::to_string(i) + ".png",
                           dir / "links" / ("frame_000" + std::to_string(i) + ".png"));
    }
    fs::create_symlink("../elsewhere/frame_00x0.png", dir / "out" / "frame_0000.png");
    fs::create_symlink("../out/frame_0000.png", dir / "chain" / "x.png");
    const std::vector<fs::path> folders{dir / "elsewhere", dir / "links", dir / "chain", dir / "out"};
    const auto before = entries(folders);
    const std::string target = (fs::canonical(dir) / "elsewhere" / "frame_00x0.png").string();

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"-i", "links", "-o", "links"}, "the output folder links holds the input frame links/frame_0000.png"},
        {{"-i", "links", "-o", "elsewhere/new/.."},
         "the output folder elsewhere/new/.. holds the input frame " + target + " (where links/frame_0000.png leads)"},
        {{"-i", "links/frame_0001.png", "-o", "fresh", "--ui-pictures", "elsewhere"},
         "the UI pictures folder elsewhere holds the input frame"},
        {{"-i", "chain", "-o", "out"},
         "the output folder out holds the input frame chain/x.png as frame_0000.png, which this run would write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const Finished r = run(c.args);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(entries(folders), before);
        EXPECT_FALSE(fs::exists(dir / "fresh"));
    }
    // Beside them, the same input renders.
    EXPECT_EQ(run({"-i", "links", "-o", "fresh"}).code, 0);
}

TEST_F(ToolFolders, AFolderMountedOverTheInputFolderIsTheInputFolder) {
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "bound");
    for (int i = 0; i < 3; ++i)
        testhost::savePNG((dir / "in" / ("img" + std::to_string(i) + ".png")).string(), picture(16, 9, i));
    const auto before = entries({dir / "in"});
    const auto inNamespace = [&](const std::string& then) {
        const std::string command = "cd " + shellQuoted(dir.string()) + " && unshare -m bash -c " +
                                    shellQuoted("mount --bind in bound && " + then) + " > run.out 2> run.err";
        return std::system(("bash -c " + shellQuoted(command)).c_str());
    };
    if (inNamespace("true") != 0) GTEST_SKIP() << "no mount namespace here: " << readFile(dir / "run.err");

    const int status = inNamespace("exec " + shellQuoted(ORVANE_RENDER) + " -i in -o bound");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << readFile(dir / "run.err");
    EXPECT_NE(readFile(dir / "run.err").find("the output folder bound holds the input frame in/img0.png"),
              std::string::npos)
        << readFile(dir / "run.err");
    EXPECT_EQ(entries({dir / "in"}), before);
}

TEST_F(ToolFolders, AFolderThatChangesAfterItIsCheckedIsCheckedAgainAsTheRunClaimsIt) {
    // Each folder is a link to an empty folder when the run checks it, and to the input folder by the
    // time the run writes there: the output folder while the effect library loads (slowly), the UI
    // pictures folder once the frames are rendered (the effect then removes its old log file as it
    // starts again for the pictures, slowly).
    fs::create_directories(dir / "in");
    for (int i = 0; i < 2; ++i)
        testhost::savePNG((dir / "in" / ("frame_000" + std::to_string(i) + ".png")).string(), picture(16, 9, i));
    fs::create_directories(dir / "tmp");
    const auto before = entries({dir / "in"});
    const auto switchToInput = [&](const std::string& link) {
        fs::create_symlink("in", dir / (link + ".new"));
        fs::rename(dir / (link + ".new"), dir / link);
    };
    struct Case {
        std::vector<std::string> args;
        std::string slow;               // the calls made slow meanwhile
        std::function<bool()> checked;  // true once the folder has been checked
        std::string message;
    };
    const Case cases[] = {
        {{"-i", "in", "-o", "o"},
         "ORVANE_SLOW_LOAD_MS=300",
         [&] { return !fs::is_empty(dir / "tmp"); },  // the run's temporary folder is made after the checks
         "the output folder o holds the input frame in/frame_0000.png"},
        {{"-i", "in", "-o", "out", "--ui-pictures", "o"},
         "ORVANE_SLOW_UNLINK_MS=300",
         [&] { return readFile(dir / "run.out").find("rendered 2 frames") != std::string::npos; },
         "the UI pictures folder o holds the input frame in/frame_0000.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        fs::remove_all(dir / "empty");
        fs::create_directories(dir / "empty");
        fs::remove(dir / "o");
        fs::create_directory_symlink("empty", dir / "o");
        std::string command = "cd " + shellQuoted(dir.string()) + " && TMPDIR=tmp " + c.slow + " " +
                              tooltest::preloading(ORVANE_SLOW_CALLS) + " exec " + shellQuoted(ORVANE_RENDER);
        for (const std::string& a : c.args) command += " " + shellQuoted(a);
        const pid_t pid = tooltest::startShell(command, dir / "run.out", dir / "run.err");
        ASSERT_TRUE(waitFor(c.checked)) << readFile(dir / "run.err");
        switchToInput("o");
        const tooltest::Ended r = tooltest::waitEnded(pid, 120);
        const std::string err = readFile(dir / "run.err");
        EXPECT_EQ(r.code, 1) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(entries({dir / "in"}), before);
        EXPECT_TRUE(fs::is_empty(dir / "empty"));
    }
}

// ---- a link to nothing is not a folder to make ----------------------------------------------------

TEST_F(ToolFolders, ALinkToNothingIsRefusedAndLeftAsItIs) {
    // Where a disk that is not mounted would be.
    const fs::path target = dir / "unmounted" / "disk";
    fs::create_symlink(target, dir / "dang");
    const std::string link = " is a link to " + target.string() + ", which does not exist";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"-o", "dang"}, "cannot make the output folder dang: it" + link},
        {{"-o", "dang/frames"},
         "cannot make the output folder dang/frames: " + (fs::canonical(dir) / "dang").string() + link},
        {{"-o", "out", "--ui-pictures", "dang"}, "cannot make the UI pictures folder dang: it" + link},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        std::vector<std::string> args{"--size", "32x18", "-f", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Finished r = run(args);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("frame 0 ("), std::string::npos) << r.out;
        ASSERT_TRUE(fs::is_symlink(dir / "dang"));
        EXPECT_EQ(fs::read_symlink(dir / "dang"), target);
        EXPECT_FALSE(fs::exists(dir / "unmounted"));
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

// ---- one run at a time in a folder ---------------------------------------------------------------

TEST_F(ToolFolders, ASecondRunIntoAFolderBeingWrittenIsRefusedUntilTheFirstEnds) {
    const Started first = start("first", longRun(dir / "out"));
    ASSERT_TRUE(waitFor([&] { return readFile(first.out).find("frame 0 (") != std::string::npos; }))
        << readFile(first.err);

    const auto frames = folderContents(dir / "out");
    const Finished second = run({"--size", "32x18", "-f", "0-1", "-o", "out/."});
    EXPECT_EQ(second.code, 1) << second.out << second.err;
    EXPECT_NE(second.err.find("the output folder out/. is being written by another run (process " +
                              std::to_string(first.pid) + ")"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.out.find("frame 0 ("), std::string::npos) << second.out;
    // The first run's finished frames are as it wrote them.
    for (const auto& [name, bytes] : frames) {
        if (name.rfind("frame_", 0) == 0 && name.find(".partial") == std::string::npos) {
            EXPECT_EQ(readFile(dir / "out" / name), bytes) << name;
        }
    }

    // Killed outright, the first run holds the folder no more.
    kill(first.pid, SIGKILL);
    EXPECT_EQ(wait(first).signal, SIGKILL);
    const Finished third = run({"--size", "32x18", "-f", "0-1", "--exr", "-o", "out"});
    EXPECT_EQ(third.code, 0) << third.err;
    EXPECT_EQ(joined(temporaries(dir / "out")), "");
    EXPECT_FALSE(fs::exists(dir / "out" / ".orvane-render.lock"));
}

// ---- a stopped run ------------------------------------------------------------------------------

TEST_F(ToolFolders, AStoppedRunRemovesItsTemporaryFilesAndSaysWhy) {
    struct Case {
        int signal;
        const char* why;
    };
    for (const Case& c : {Case{SIGINT, "orvane-render: stopped: interrupted (SIGINT)"},
                          Case{SIGTERM, "orvane-render: stopped: terminated (SIGTERM)"},
                          Case{SIGHUP, "orvane-render: stopped: its terminal was closed (SIGHUP)"}}) {
        SCOPED_TRACE(c.why);
        const fs::path out = dir / std::to_string(c.signal);
        const Started s = start(std::to_string(c.signal), longRun(out));
        // Stopped while a frame is being written, under a name of this run's own.
        std::vector<std::string> seen;
        ASSERT_TRUE(waitFor([&] { return !(seen = temporaries(out)).empty(); })) << readFile(s.err);
        kill(s.pid, c.signal);
        const std::string own = ".partial-" + std::to_string(s.pid);
        for (const std::string& name : seen) EXPECT_EQ(name.substr(name.size() - own.size()), own);
        const Finished r = wait(s);
        EXPECT_EQ(r.signal, c.signal);
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_EQ(joined(temporaries(out)), "");
        EXPECT_FALSE(fs::exists(out / ".orvane-render.lock"));
        for (const auto& e : fs::directory_iterator(out)) {
            if (e.path().extension() == ".exr") {
                EXPECT_NO_THROW(readWholeEXR(e.path())) << e.path();
            }
        }
    }

    // Its output closed: "| head -1" takes the first frame's line and goes.
    const fs::path out = dir / "pipe";
    std::string command = shellQuoted(ORVANE_RENDER);
    for (const std::string& a : longRun(out)) command += " " + shellQuoted(a);
    command += " 2> " + shellQuoted((dir / "pipe.err").string()) + " | head -1 > /dev/null; echo ${PIPESTATUS[0]} > " +
               shellQuoted((dir / "pipe.status").string());
    ASSERT_EQ(std::system(("bash -c " + shellQuoted(command)).c_str()), 0);
    EXPECT_EQ(readFile(dir / "pipe.status"), std::to_string(128 + SIGPIPE) + "\n");
    EXPECT_NE(readFile(dir / "pipe.err").find("orvane-render: stopped: its output was closed (SIGPIPE)"),
              std::string::npos)
        << readFile(dir / "pipe.err");
    EXPECT_EQ(joined(temporaries(out)), "");
}

TEST_F(ToolFolders, ALaterRunRemovesTheTemporaryFilesAStoppedRunLeft) {
    const fs::path out = dir / "out";
    const fs::path ui = dir / "ui";
    fs::create_directories(out);
    fs::create_directories(ui);
    std::ofstream(dir / "notes.txt") << "notes";
    // What runs killed outright leave: temporary frames, logs and pictures, and the lock file no
    // process holds.
    for (const fs::path& left :
         {out / "frame_0003.exr.partial-4000000", out / "frame_0000.png.partial-0", out / "frame_0001.png.partial-12-3",
          out / "effect-debugger.log.partial-77", ui / "about-before-render.png.partial-31"})
        std::ofstream(left) << "left";
    std::ofstream(out / ".orvane-render.lock") << "orvane-render lock\nprocess 4000000\n";
    // Not the tool's: kept, and so is what a link leads to.
    for (const fs::path& mine :
         {out / "notes.partial-1", out / "frame_0009.png", out / "frame_0002.png.partial-x", ui / "notes.partial-1"})
        std::ofstream(mine) << "mine";
    fs::create_symlink("../notes.txt", out / "frame_0005.png.partial-9");
    fs::create_hard_link(dir / "notes.txt", ui / "comp-cpu-render.png.partial-8");

    const Finished r = run({"--size", "32x18", "-f", "0", "-o", "out", "--ui-pictures", "ui"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("removed 4 unfinished files that a stopped run left in out"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("removed 1 unfinished file that a stopped run left in ui"), std::string::npos) << r.out;
    EXPECT_EQ(joined(temporaries(out)), "frame_0002.png.partial-x frame_0005.png.partial-9 notes.partial-1 ");
    EXPECT_EQ(joined(temporaries(ui)), "comp-cpu-render.png.partial-8 notes.partial-1 ");
    EXPECT_EQ(readFile(out / "frame_0009.png"), "mine");
    EXPECT_EQ(readFile(dir / "notes.txt"), "notes");
    EXPECT_FALSE(fs::exists(out / ".orvane-render.lock"));
    EXPECT_FALSE(fs::exists(ui / ".orvane-render.lock"));
}

TEST_F(ToolFolders, AFileThatMerelyHasTheLocksNameIsNeitherTakenNorWrittenNorRemoved) {
    std::ofstream(dir / "notes.txt") << "notes";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    int n = 0;
    for (const Case& c : std::vector<Case>{
             {"a file of the user's", [](const fs::path& p) { std::ofstream(p) << "mine"; }},
             {"a second name of another file", [&](const fs::path& p) { fs::create_hard_link(dir / "notes.txt", p); }},
             {"a link to another file", [&](const fs::path& p) { fs::create_symlink(dir / "notes.txt", p); }},
         }) {
        SCOPED_TRACE(c.what);
        const std::string out = "out" + std::to_string(n++);
        fs::create_directories(dir / out);
        c.make(dir / out / ".orvane-render.lock");
        const auto before = tooltest::treeOf(dir / out);
        const Finished r = run({"--size", "32x18", "-f", "0", "-o", out});
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("the output folder " + out +
                             " holds .orvane-render.lock, which is not a lock this tool "
                             "made: remove it or choose another folder"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(tooltest::treeOf(dir / out), before);
        EXPECT_EQ(readFile(dir / "notes.txt"), "notes");
    }
}

TEST_F(ToolFolders, ALeftoverBearingThisRunsOwnProcessIdIsRemovedBeforeTheRunWritesThere) {
    // In a container every run can be process 1: a run killed outright left what this run would
    // name its own temporary of the last frame. `exec` keeps the shell's process id for the tool.
    fs::create_directories(dir / "out");
    const Finished r = run({"--size", "32x18", "-f", "0-1", "-o", "out"},
                           "echo left > out/frame_0001.png.partial-$$; echo left > out/frame_0000.png.partial-$$");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("removed 2 unfinished files that a stopped run left in out"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(dir / "out" / "frame_0001.png"));
    EXPECT_EQ(joined(temporaries(dir / "out")), "");
}

// ---- the UI pictures ------------------------------------------------------------------------------

TEST_F(ToolFolders, UiPicturesAreWrittenWholeNeverThroughALinkNorOverAnInput) {
    // An input frame under a picture's name (a hard link): refused before anything is made.
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "ui");
    for (int i = 0; i < 2; ++i)
        testhost::savePNG((dir / "in" / ("frame_000" + std::to_string(i) + ".png")).string(), picture(16, 9, i));
    fs::create_hard_link(dir / "in" / "frame_0000.png", dir / "ui" / "about-before-render.png");
    const auto before = entries({dir / "in", dir / "ui"});
    Finished r = run({"-i", "in", "-o", "out", "--ui-pictures", "ui"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("the UI pictures folder ui holds the input frame in/frame_0000.png as "
                         "about-before-render.png, which this run would write"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(entries({dir / "in", dir / "ui"}), before);
    EXPECT_FALSE(fs::exists(dir / "out"));

    // A link under a picture's name: the picture takes the name, and what the link led to is left as it was.
    std::ofstream(dir / "notes.txt") << "notes";
    fs::create_directories(dir / "ui2");
    fs::create_symlink("../notes.txt", dir / "ui2" / "about-cpu-render.png");
    r = run({"--size", "16x16", "-f", "0", "-o", "out2", "--ui-pictures", "ui2"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(dir / "notes.txt"), "notes");
    EXPECT_FALSE(fs::is_symlink(dir / "ui2" / "about-cpu-render.png"));
    for (const char* name : {"about-before-render.png", "about-cpu-render.png", "comp-cpu-render.png"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(r.out.find(std::string("UI picture: ui2/") + name), std::string::npos) << r.out;
        EXPECT_NO_THROW(testhost::loadPNG((dir / "ui2" / name).string()));
    }
    EXPECT_EQ(joined(temporaries(dir / "ui2")), "");
}

// ---- the output is checked before rendering --------------------------------------------------------

TEST_F(ToolFolders, AnOutputTheSystemCannotTakeIsRefusedBeforeRendering) {
    fs::create_directories(dir / "read-only");
    fs::permissions(dir / "read-only", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // A folder the system takes, in which a frame's path goes past its limit.
    fs::path deep = dir;
    const std::size_t length = PATH_MAX - 10;
    while (deep.string().size() < length)
        deep /= std::string(std::min<std::size_t>(200, length - deep.string().size() - 1), 'd');
    fs::create_directories(deep);
    std::ofstream(dir / "a-file") << "not a folder";

    struct Case {
        std::vector<std::string> args;
        std::string message;
        fs::path untouched;  // a folder left empty, or not made
    };
    const Case cases[] = {
        {{"-o", "read-only"}, "cannot write in the output folder read-only: Permission denied", dir / "read-only"},
        {{"-o", deep.string()}, ": File name too long", deep},
        {{"-o", "out", "--ui-pictures", "a-file"},
         "cannot make the UI pictures folder a-file: it is a file",
         dir / "out"},
        {{"-o", "out", "--ui-pictures", "a-file/pictures"}, "a-file is a file, not a folder", dir / "out"},
        {{"-o", "out", "--ui-pictures", "read-only"},
         "cannot write in the UI pictures folder read-only: Permission denied",
         dir / "out"},
        {{"-o", "out", "--ui-pictures", "read-only/new"},
         "cannot make the UI pictures folder read-only/new: Permission denied",
         dir / "out"},
        {{"-o", "out", "--ui-pictures", (deep / std::string(12, 'u')).string()}, ": File name too long", dir / "out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args{"--size", "32x18", "-f", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Finished r = run(args, "", true);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("frame 0 ("), std::string::npos) << r.out;
        EXPECT_TRUE(folderContents(c.untouched).empty());
    }
    fs::permissions(dir / "read-only", fs::perms::owner_all);
}

TEST_F(ToolFolders, AFailedWriteNamesTheSystemsReason) {
    // A file size limit: writes past it fail with "File too large", as they fail with "No space
    // left on device" on a full disk; its signal does not end the run. Noise at full resolution
    // keeps the frames above it.
    testhost::Image noise(2048, 1280);
    std::mt19937 random(7);
    for (float& v : noise.rgba) v = static_cast<float>(random() % 256) / 255.0f;
    testhost::savePNG((dir / "noise.png").string(), noise);
    for (const bool exr : {false, true}) {
        const std::string frame = exr ? "out/frame_0000.exr" : "out/frame_0000.png";
        SCOPED_TRACE(frame);
        std::vector<std::string> args{"-i", "noise.png", "-o", "out", "--set", "Buffer Size=2048"};
        if (exr) args.push_back("--exr");
        const Finished r = run(args, "ulimit -f 2000");
        EXPECT_EQ(r.code, 2) << r.out << r.err;
        EXPECT_NE(r.err.find("orvane-render: cannot write " + frame + ": File too large"), std::string::npos) << r.err;
        EXPECT_EQ(joined(temporaries(dir / "out")), "");
        EXPECT_FALSE(fs::exists(dir / "out" / ".orvane-render.lock"));
        fs::remove_all(dir / "out");
    }
}

TEST_F(ToolFolders, AWriteFailingMidRunNamesEveryFrameThatIsMissing) {
    // Flat frames, then noise: under the file size limit (its signal ignored, as a full disk gives
    // "No space left on device") the first two are written and the rest cannot be.
    fs::create_directories(dir / "in");
    testhost::Image noise(1536, 1024);
    std::mt19937 random(7);
    for (float& v : noise.rgba) v = static_cast<float>(random() % 256) / 255.0f;
    testhost::savePNG((dir / "in" / "frame_0002.png").string(), noise);
    for (const char* name : {"frame_0003.png", "frame_0004.png", "frame_0005.png"})
        fs::copy_file(dir / "in" / "frame_0002.png", dir / "in" / name);
    testhost::savePNG((dir / "in" / "frame_0000.png").string(), testhost::Image(1536, 1024));
    testhost::savePNG((dir / "in" / "frame_0001.png").string(), testhost::Image(1536, 1024));

    const Finished r = run({"-i", "in", "-o", "out", "--set", "Buffer Size=2048"}, "trap '' XFSZ; ulimit -f 2000");
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(": File too large; frames 2-5 were not written\n"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(dir / "out" / "frame_0001.png"));
    EXPECT_EQ(joined(temporaries(dir / "out")), "");
}

// ---- the effect's own log ------------------------------------------------------------------------------

TEST_F(ToolFolders, TheEffectsLogOpensWhateverTheSharedTemporaryFolderHoldsAndNothingIsLeftThere) {
    // Where the effect's log would be in the temporary folder stands a folder, as a log of another
    // user's would stand in the way.
    const fs::path temp = dir / "tmp";
    fs::create_directories(temp / "Quillmere" / "com.qlm.orvane.log");
    const auto before = folderContents(temp);
    const std::string inTemp = "export TMPDIR=" + shellQuoted(temp.string());
    const Finished r = run({"--size", "32x18", "-f", "0", "-o", "out"}, inTemp);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("Failed to open log file."), std::string::npos) << r.err;
    EXPECT_NE(readFile(dir / "out" / "effect-debugger.log").find(":: Welcome!"), std::string::npos);
    EXPECT_EQ(folderContents(temp), before);

    // A run refused, and one stopped, leave nothing there either.
    EXPECT_EQ(run({"--size", "32x18", "-f", "0", "-o", "refused", "--preset", "None"}, inTemp).code, 1);
    EXPECT_EQ(folderContents(temp), before);
    ::setenv("TMPDIR", temp.c_str(), 1);
    const Started s = start("stopped", longRun(dir / "stopped"));
    ::unsetenv("TMPDIR");
    ASSERT_TRUE(waitFor([&] { return !temporaries(dir / "stopped").empty(); })) << readFile(s.err);
    kill(s.pid, SIGTERM);
    EXPECT_EQ(wait(s).signal, SIGTERM);
    EXPECT_EQ(folderContents(temp), before);
}

TEST_F(ToolFolders, TheEffectsLogIsNeverWrittenThroughALink) {
    fs::create_directories(dir / "in");
    testhost::savePNG((dir / "in" / "frame_0000.png").string(), picture(16, 9, 0));
    std::ofstream(dir / "notes.txt") << "notes";
    const fs::path input = dir / "in" / "frame_0000.png";
    const std::string frame = readFile(input);
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool refused;  // up front, nothing made
    };
    int n = 0;
    for (const Case& c : std::vector<Case>{
             {"a link to an input", [&](const fs::path& p) { fs::create_symlink(input, p); }, true},
             {"a second name of an input", [&](const fs::path& p) { fs::create_hard_link(input, p); }, true},
             {"a link to another file", [&](const fs::path& p) { fs::create_symlink(dir / "notes.txt", p); }, false},
             {"a second name of another file", [&](const fs::path& p) { fs::create_hard_link(dir / "notes.txt", p); },
              false},
             {"an earlier run's log", [](const fs::path& p) { std::ofstream(p) << "an earlier run's line\n"; }, false},
         }) {
        SCOPED_TRACE(c.what);
        const std::string out = "out" + std::to_string(n++);
        const fs::path log = dir / out / "effect-debugger.log";
        fs::create_directories(dir / out);
        c.make(log);
        const auto before = tooltest::treeOf(dir / out);
        const Finished r = run({"-i", "in", "-o", out});
        EXPECT_EQ(readFile(input), frame);
        if (c.refused) {
            EXPECT_EQ(r.code, 1) << r.err;
            EXPECT_NE(r.err.find("the output folder " + out +
                                 " holds the input frame in/frame_0000.png as "
                                 "effect-debugger.log, which this run would write"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(tooltest::treeOf(dir / out), before);
            continue;
        }
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(readFile(dir / "notes.txt"), "notes");
        EXPECT_FALSE(fs::is_symlink(log));
        EXPECT_EQ(fs::hard_link_count(log), 1u);
        const std::string lines = readFile(log);
        EXPECT_NE(lines.find(":: Welcome!"), std::string::npos) << lines;
        // A plain log is kept, the run's lines after it; what a link led to is not the log.
        EXPECT_EQ(lines.rfind("an earlier run's line\n", 0) == 0, std::string(c.what) == "an earlier run's log");
        EXPECT_EQ(lines.find("notes"), std::string::npos);
    }
}

// ---- refusals that say what is wrong -----------------------------------------------------------------

TEST_F(ToolFolders, RefusalsSayWhatIsWrongAndWithWhichFile) {
    testhost::savePNG((dir / "good.png").string(), picture(16, 9, 1));
    const std::string good = readFile(dir / "good.png");
    std::ofstream(dir / "cut.png", std::ios::binary) << good.substr(0, 20);
    // The image data's checksum broken; the data itself still decodes.
    std::string damaged = good;
    const std::size_t idat = damaged.find("IDAT");
    std::size_t length = 0;
    for (std::size_t i = idat - 4; i < idat; ++i) length = (length << 8) | static_cast<unsigned char>(damaged[i]);
    damaged[idat + 4 + length] = static_cast<char>(damaged[idat + 4 + length] ^ 1);
    std::ofstream(dir / "damaged.png", std::ios::binary) << damaged;
    std::ofstream(dir / "locked.png", std::ios::binary) << good;
    fs::permissions(dir / "locked.png", fs::perms::none);
    // Files whose chunks are whole but which no PNG decoder takes, each refused with its reason.
    const std::size_t ihdr = good.find("IHDR");
    const auto withHeader = [&](std::size_t at, const std::string& values) {
        std::string bytes = good;
        bytes.replace(ihdr + 4 + at, values.size(), values);
        return withChecksum(bytes, ihdr);
    };
    std::ofstream(dir / "interlace.png", std::ios::binary) << withHeader(12, "\x05");
    std::ofstream(dir / "rgb-at-4-bits.png", std::ios::binary) << withHeader(8, "\x04\x02");
    std::string noData = good;
    noData.erase(idat - 4, 12 + length);
    std::ofstream(dir / "no-idat.png", std::ios::binary) << noData;
    std::ofstream(dir / "no-palette.png", std::ios::binary) << withHeader(9, "\x03");
    // An ancillary chunk whose checksum fails is skipped, as PNG readers skip it.
    std::string text("\0\0\0\x05tEXtabcde", 13);
    text += std::string(4, '\x55');
    std::string withText = good;
    withText.insert(idat - 4, text);
    std::ofstream(dir / "bad-text.png", std::ios::binary) << withText;
    // OpenEXR files the reader cannot take: a colour channel of a quarter of the samples, a file
    // cut short in its pixel data.
    {
        Imf::Header header(16, 8);
        header.channels().insert("R", Imf::Channel(Imf::FLOAT));
        header.channels().insert("G", Imf::Channel(Imf::FLOAT));
        header.channels().insert("B", Imf::Channel(Imf::FLOAT, 2, 2));
        std::vector<float> values(16 * 8, 0.5f);
        Imf::OutputFile file((dir / "subsampled.exr").c_str(), header);
        Imf::FrameBuffer fb;
        for (const char* n : {"R", "G"})
            fb.insert(n, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(values.data()), 4, 64));
        fb.insert("B", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(values.data()), 4, 64, 2, 2));
        file.setFrameBuffer(fb);
        file.writePixels(8);
    }
    ASSERT_EQ(run({"--size", "64x100", "-f", "0", "--exr", "-o", "whole"}).code, 0);
    const std::string exr = readFile(dir / "whole" / "frame_0000.exr");
    std::ofstream(dir / "cut.exr", std::ios::binary) << exr.substr(0, exr.size() / 2);

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--set", "=5"}, "--set \"=5\" names no parameter"},
        {{"--size", "64x36", "-i", "good.png"},
         "--size is the generated clip's size: frames from --input keep their own"},
        {{"-i", "cut.png"}, "cannot read cut.png: the file is cut short in its IHDR chunk (the file has 20 bytes)"},
        {{"-i", "damaged.png"}, "cannot read damaged.png: the IDAT chunk's checksum fails"},
        {{"-i", "locked.png"}, "cannot read locked.png: Permission denied"},
        {{"-i", "interlace.png"}, "cannot read interlace.png: interlace method 5 is not PNG's"},
        {{"-i", "rgb-at-4-bits.png"},
         "cannot read rgb-at-4-bits.png: bit depth 4 with colour type 2 is not a PNG pixel format"},
        {{"-i", "no-idat.png"}, "cannot read no-idat.png: it has no image data (no IDAT chunk)"},
        {{"-i", "no-palette.png"},
         "cannot read no-palette.png: a palette image without a PLTE chunk before its image data"},
        {{"-i", "subsampled.exr"},
         "cannot read subsampled.exr: the channel B is subsampled (2 x 2); only full-resolution channels are read"},
        {{"-i", "cut.exr"}, "cannot read cut.exr: the file is cut short in its pixel data (block "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args{"-f", "0", "-o", "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Finished r = run(args, "", true);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
    // The same file whole renders, and as it does with a damaged text chunk.
    EXPECT_EQ(run({"-i", "good.png", "-o", "out"}).code, 0);
    const Finished r = run({"-i", "bad-text.png", "-o", "text"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(dir / "text" / "frame_0000.png"), readFile(dir / "out" / "frame_0000.png"));
}

}  // namespace
