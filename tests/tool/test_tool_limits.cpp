// orvane-render at the limits of the machine and when asked to stop: a run larger than the memory
// left, threads that cannot start, a file size limit, signals that come close together, and a
// SIGINT ignored from the start. Every run that ends early says why and leaves neither temporary
// files nor its lock.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tool/ShellRuns.h"
#include "tool/ToolTestSupport.h"

namespace fs = std::filesystem;

using tooltest::readFile;
using tooltest::shellQuoted;
using tooltest::waitFor;

namespace {

// What a run left in its output folder that it should have removed.
std::string leftovers(const fs::path& folder) {
    std::string names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.find(".partial") != std::string::npos || name == ".orvane-render.lock") names += name + " ";
    }
    return names;
}

class ToolLimits : public ::testing::Test {
protected:
    ToolLimits() : dir(tooltest::freshTestFolder(ORVANE_TOOL_TEST_DIR)) {}

    // The tool with `args` under bash, between `prefix` and `suffix` (shell words before and after
    // the command).
    pid_t start(const std::vector<std::string>& args, const std::string& prefix = "exec",
                const std::string& suffix = "") const {
        std::string command =
            "cd " + shellQuoted(dir.string()) + " || exit 1; " + prefix + " " + shellQuoted(ORVANE_RENDER);
        for (const std::string& a : args) command += " " + shellQuoted(a);
        return tooltest::startShell(command + suffix, dir / "run.out", dir / "run.err");
    }

    fs::path dir;
};

// ---- threads that cannot start ---------------------------------------------------------------------

TEST_F(ToolLimits, AThreadThatCannotStartEndsTheRunWithOutOfMemory) {
    // Threads fail from the k-th the tool and the hosts start (the OpenCL runtime's own start as
    // usual), as they fail when memory runs short; k goes over the stop's thread, the writers, the
    // clearing of new GPU worlds, the Premiere Pro host's conversions and its read-ahead.
    const std::string preload = tooltest::preloading(ORVANE_THREAD_START_FAILS);
    for (const char* host : {"aftereffects", "premiere"}) {
        SCOPED_TRACE(host);
        const std::vector<std::string> args{"--host", host, "--size", "1280x720", "-f", "0-1", "-o", "out"};
        const pid_t counted =
            start(args, "ORVANE_THREADS_COUNT_FILE=" + shellQuoted((dir / "count").string()) + " " + preload + " exec");
        ASSERT_EQ(tooltest::waitEnded(counted, 120).code, 0) << readFile(dir / "run.err");
        const int threads = std::atoi(readFile(dir / "count").c_str());
        ASSERT_GT(threads, 4) << "the C++ library's threads were not seen";

        std::set<int> from;
        for (int k = 1; k <= std::min(threads, 12); ++k) from.insert(k);
        for (int k = 12; k <= threads; k += std::max(1, threads / 8)) from.insert(k);
        from.insert(threads);
        for (int k : from) {
            SCOPED_TRACE("threads fail from the " + std::to_string(k) + "th of " + std::to_string(threads));
            fs::remove_all(dir / "out");
            const tooltest::Ended r = tooltest::waitEnded(start(args, "ORVANE_THREADS_FAIL_FROM=" + std::to_string(k) +
                                                                          " " + preload + " exec"),
                                                          120);
            const std::string err = readFile(dir / "run.err");
            EXPECT_EQ(r.code, 2) << "signal " << r.signal << ": " << err;
            EXPECT_NE(err.find("out of memory"), std::string::npos) << err;
            EXPECT_EQ(err.find("terminate called"), std::string::npos) << err;
            EXPECT_EQ(leftovers(dir / "out"), "");
        }
    }
}

// ---- memory ----------------------------------------------------------------------------------------

// AddressSanitizer reserves terabytes of address space as it starts: under it no address-space
// limit can be set.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSpaceLimits = false;
#else
constexpr bool kAddressSpaceLimits = true;
#endif

TEST_F(ToolLimits, ARunNeedingMoreThanTheAddressSpaceLeftIsRefusedBeforeRendering) {
    if (!kAddressSpaceLimits) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    // The runs' growth in address space as measured (bench/README.md), in MiB; under a limit
    // that leaves a little less than that, they are refused before the first frame, not ended by
    // a lack of memory part way.
    struct Case {
        std::string trail;
        std::string frames;
        std::int64_t measuredMiB;
    };
    const Case cases[] = {{"100", "0-119", 6580}, {"40", "0-59", 2783}};
    const auto args = [](const Case& c) {
        return std::vector<std::string>{"--size", "1920x1080", "--set", "Trail Frames=" + c.trail,
                                        "-f",     c.frames,    "-o",    "out"};
    };
    // What the process holds when it checks, from the refusal under a tight limit: the limit less
    // the address space it says is left.
    constexpr std::int64_t kTightKiB = 1000000;
    tooltest::waitEnded(start(args(cases[0]), "ulimit -v " + std::to_string(kTightKiB) + "; exec"), 120);
    std::string err = readFile(dir / "run.err");
    const auto mib = err.rfind(" MiB");
    ASSERT_NE(mib, std::string::npos) << err;
    const std::int64_t left = std::atoll(err.c_str() + err.rfind(' ', mib - 1) + 1);
    const std::int64_t heldMiB = kTightKiB / 1024 - left;
    ASSERT_GT(left, 0) << err;

    for (const Case& c : cases) {
        SCOPED_TRACE("Trail Frames " + c.trail);
        fs::remove_all(dir / "out");
        const std::int64_t limitKiB = (heldMiB + c.measuredMiB * 95 / 100) * 1024;
        const pid_t pid = start(args(c), "ulimit -v " + std::to_string(limitKiB) + "; exec");
        const bool rendering = waitFor([&] {
                                   return readFile(dir / "run.out").find("frame 0 (") != std::string::npos ||
                                          !readFile(dir / "run.err").empty();
                               }) &&
                               readFile(dir / "run.out").find("frame 0 (") != std::string::npos;
        if (rendering) ::kill(pid, SIGKILL);  // accepted: it would end part way
        const tooltest::Ended r = tooltest::waitEnded(pid, 60);
        err = readFile(dir / "run.err");
        EXPECT_FALSE(rendering) << "accepted under ulimit -v " << limitKiB;
        EXPECT_EQ(r.code, 1) << err;
        EXPECT_NE(err.find("cannot render 1920 x 1080 frames with Trail Frames " + c.trail), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

// ---- a file size limit -----------------------------------------------------------------------------

TEST_F(ToolLimits, AFileSizeLimitEndsTheRunWithTheFailedWriteNamed) {
    // Under `ulimit -f` a write past the limit raises SIGXFSZ, whose default ends the process.
    // Large frames: several pass the limit at once on the writers (repeated, as they need not);
    // a lower limit: the OpenCL compiler's own output passes it, and the compiler ends the process.
    struct Case {
        std::string limit;
        std::vector<std::string> args;
    };
    const std::vector<std::string> frames{"--size", "2560x1440", "-f", "0-5", "--exr", "-o", "out"};
    const Case cases[] = {{"2000", frames},
                          {"2000", frames},
                          {"2000", frames},
                          {"1000", {"--size", "1280x720", "-f", "0-5", "--exr", "-o", "out"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("ulimit -f " + c.limit + " " + c.args[1]);
        fs::remove_all(dir / "out");
        const tooltest::Ended r = tooltest::waitEnded(start(c.args, "ulimit -f " + c.limit + "; exec"), 120);
        const std::string err = readFile(dir / "run.err");
        EXPECT_EQ(r.signal, 0) << err;
        EXPECT_NE(r.code, 0) << err;
        EXPECT_NE(err.find("File too large"), std::string::npos) << err;
        EXPECT_EQ(leftovers(dir / "out"), "");
    }
}

// ---- asked to stop ---------------------------------------------------------------------------------

TEST_F(ToolLimits, SignalsInQuickSuccessionStopTheRunOnceAndCleanly) {
    // One of the signals stops the run (those sent together arrive together); the others, whatever
    // handler a library has put in place meanwhile, neither end it another way nor cut the stop
    // short. Repeated: the window they once fell into is narrow.
    const std::vector<std::vector<int>> cases = {
        {SIGINT, SIGINT},  {SIGINT, SIGTERM, SIGINT}, {SIGTERM, SIGTERM},        {SIGINT, SIGINT, SIGINT},
        {SIGINT, SIGTERM}, {SIGINT, SIGINT},          {SIGINT, SIGTERM, SIGINT}, {SIGTERM, SIGTERM},
    };
    for (const std::vector<int>& signals : cases) {
        fs::remove_all(dir / "out");
        const pid_t pid = start({"--size", "1280x720", "-f", "0-199", "--exr", "-o", "out"});
        // Once it writes a frame: the OpenCL runtime has long put its handlers in place.
        ASSERT_TRUE(waitFor([&] { return leftovers(dir / "out").find(".partial") != std::string::npos; }))
            << readFile(dir / "run.err");
        for (int s : signals) ::kill(pid, s);
        const tooltest::Ended r = tooltest::waitEnded(pid, 60);
        const std::string err = readFile(dir / "run.err");
        SCOPED_TRACE(err);
        ASSERT_TRUE(r.signal == SIGINT || r.signal == SIGTERM) << "exit " << r.code << ", signal " << r.signal;
        EXPECT_NE(std::count(signals.begin(), signals.end(), r.signal), 0);
        EXPECT_NE(err.find(r.signal == SIGINT ? "orvane-render: stopped: interrupted (SIGINT)"
                                              : "orvane-render: stopped: terminated (SIGTERM)"),
                  std::string::npos);
        EXPECT_EQ(leftovers(dir / "out"), "");
    }
}

TEST_F(ToolLimits, AStopSignalIgnoredFromTheStartStaysIgnored) {
    // A background job of a script starts with SIGINT ignored: Ctrl-C in the script's terminal is
    // not for it. A run started with nohup (or after trap '' HUP) starts with SIGHUP ignored: a
    // closed terminal is not for it. SIGTERM still stops either.
    struct Case {
        int signal;
        std::string prefix;
        std::string why;  // what the signal would have said
    };
    for (const Case& c : {Case{SIGINT, "", "interrupted"}, Case{SIGHUP, "trap '' HUP;", "terminal was closed"}}) {
        SCOPED_TRACE(c.why);
        fs::remove_all(dir / "out");
        const pid_t shell = start({"--size", "1280x720", "-f", "0-199", "--exr", "-o", "out"}, c.prefix,
                                  " & echo $! > tool.pid; wait $!");
        ASSERT_TRUE(waitFor([&] { return readFile(dir / "run.out").find("frame 0 (") != std::string::npos; }))
            << readFile(dir / "run.err");
        const pid_t tool = std::atoi(readFile(dir / "tool.pid").c_str());
        ASSERT_GT(tool, 0);
        ::kill(tool, c.signal);
        ::kill(tool, c.signal);
        const std::string later = "frame 3 (";
        waitFor([&] {
            return readFile(dir / "run.out").find(later) != std::string::npos || !readFile(dir / "run.err").empty();
        });
        EXPECT_NE(readFile(dir / "run.out").find(later), std::string::npos) << readFile(dir / "run.err");
        ::kill(tool, SIGTERM);
        const tooltest::Ended r = tooltest::waitEnded(shell, 60);
        const std::string err = readFile(dir / "run.err");
        EXPECT_EQ(r.code, 128 + SIGTERM) << err;  // bash's word for its job ended by SIGTERM
        EXPECT_EQ(err.find(c.why), std::string::npos) << err;
        EXPECT_NE(err.find("orvane-render: stopped: terminated (SIGTERM)"), std::string::npos) << err;
        EXPECT_EQ(leftovers(dir / "out"), "");
    }
}

// ---- runs that end unusually leave nothing -----------------------------------------------------------

TEST_F(ToolLimits, AStopWhileTheUiPicturesFolderIsCheckedLeavesNothingTheCheckMade) {
    // The check makes the folders a/b/c and a file of the longest picture's name in them; its making
    // made slow, the stop comes while it stands.
    const pid_t pid = start({"--size", "32x18", "-f", "0", "-o", "out", "--ui-pictures", "a/b/c"},
                            "ORVANE_SLOW_PARTIAL_MS=2000 " + tooltest::preloading(ORVANE_SLOW_CALLS) + " exec");
    ASSERT_TRUE(waitFor([&] {
        std::error_code ec;
        return fs::is_directory(dir / "a" / "b" / "c", ec) && !fs::is_empty(dir / "a" / "b" / "c", ec);
    })) << readFile(dir / "run.err");
    ::kill(pid, SIGTERM);
    const tooltest::Ended r = tooltest::waitEnded(pid, 120);
    const std::string err = readFile(dir / "run.err");
    EXPECT_EQ(r.signal, SIGTERM) << "exit " << r.code << ": " << err;
    EXPECT_NE(err.find("orvane-render: stopped: terminated (SIGTERM)"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(ToolLimits, AStopWhileTheRunStartsEndsItBeforeItMakesMore) {
    // The removal of the run's folders made slow: the run must not go on starting meanwhile (making
    // its output folder and lock, its effect making its log's folder in the folder being removed).
    fs::create_directories(dir / "tmp");
    const pid_t pid =
        start({"--size", "64x36", "-f", "0-9", "-o", "out"},
              "TMPDIR=tmp ORVANE_SLOW_FOLDER_REMOVAL_MS=400 " + tooltest::preloading(ORVANE_SLOW_CALLS) + " exec");
    // The run's temporary folder is its first.
    ASSERT_TRUE(waitFor([&] { return !fs::is_empty(dir / "tmp"); })) << readFile(dir / "run.err");
    ::kill(pid, SIGTERM);
    const tooltest::Ended r = tooltest::waitEnded(pid, 120);
    const std::string err = readFile(dir / "run.err");
    EXPECT_EQ(r.signal, SIGTERM) << "exit " << r.code << ": " << err;
    EXPECT_NE(err.find("orvane-render: stopped: terminated (SIGTERM)"), std::string::npos) << err;
    EXPECT_EQ(err.find("Failed to open log file."), std::string::npos) << err;
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(ToolLimits, TheTemporaryFolderOfARunKilledOutrightIsRemovedByTheNextRun) {
    // Two runs share a temporary folder; one is killed outright. A third removes what the killed
    // one left, and leaves the live one's folder, a folder of the same stem that is not a run's, and
    // one a run of an earlier version of the tool made (it held no lock).
    const std::set<std::string> others{"orvane-render-run-notes", "orvane-render-123"};
    for (const std::string& name : others) fs::create_directories(dir / "tmp" / name);
    const auto runInto = [&](const std::string& out, const std::string& frames) {
        return tooltest::startShell("cd " + shellQuoted(dir.string()) + " && TMPDIR=tmp exec " +
                                        shellQuoted(ORVANE_RENDER) + " --size 320x180 -f " + frames + " -o " + out,
                                    dir / (out + ".out"), dir / (out + ".err"));
    };
    const auto started = [&](const std::string& out) {
        return waitFor([&] { return readFile(dir / (out + ".out")).find("frame 0 (") != std::string::npos; });
    };
    // A run's entries: its folder and the lock file beside it.
    const auto runEntries = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "tmp")) names.insert(e.path().filename().string());
        for (const std::string& name : others) EXPECT_EQ(names.erase(name), 1u) << name;
        return names.size();
    };
    const pid_t killed = runInto("killed", "0-999");
    const pid_t live = runInto("live", "0-999");
    ASSERT_TRUE(started("killed") && started("live")) << readFile(dir / "killed.err") << readFile(dir / "live.err");
    ::kill(killed, SIGKILL);
    EXPECT_EQ(tooltest::waitEnded(killed, 60).signal, SIGKILL);
    EXPECT_EQ(runEntries(), 4u);

    const tooltest::Ended next = tooltest::waitEnded(runInto("next", "0"), 120);
    EXPECT_EQ(next.code, 0) << readFile(dir / "next.err");
    EXPECT_EQ(runEntries(), 2u);

    ::kill(live, SIGTERM);
    EXPECT_EQ(tooltest::waitEnded(live, 60).signal, SIGTERM);
    EXPECT_EQ(runEntries(), 0u);
}

TEST_F(ToolLimits, ARunKilledWhileItMakesALockLeavesNothingInTheNextRunsWay) {
    // The run's locks in the order it makes them: its own in the temporary folder, the output
    // folder's, the UI pictures folder's. The run is killed as it marks one: before the mark is
    // written, or after it (then, where a lock cannot be made with no name, a file of the run's own
    // stands marked). The next run into the same folders renders, and no lock or part of one stays.
    struct Case {
        int nth;
        bool after;
        bool noTmpFile;
    };
    const std::vector<std::string> args{"--size", "32x18", "-f", "0", "-o", "out", "--ui-pictures", "ui"};
    const auto lockEntries = [&](const fs::path& folder) {
        std::string names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            const std::string name = e.path().filename().string();
            if (folder == dir / "tmp" || name.find(".lock") != std::string::npos) names += name + " ";
        }
        return names;
    };
    fs::create_directories(dir / "tmp");
    for (const Case c :
         {Case{1, false, false}, Case{2, false, false}, Case{3, false, false}, Case{1, true, false},
          Case{2, true, false}, Case{3, true, false}, Case{1, true, true}, Case{2, true, true}, Case{3, true, true}}) {
        SCOPED_TRACE("lock " + std::to_string(c.nth) + (c.after ? ", marked" : ", unmarked") +
                     (c.noTmpFile ? ", made under a name" : ""));
        const std::string slow =
            "TMPDIR=tmp ORVANE_SLOW_LOCK_MARK_MS=120000 ORVANE_SLOW_LOCK_MARK_NTH=" + std::to_string(c.nth) +
            (c.after ? " ORVANE_SLOW_LOCK_MARK_AFTER=1" : "") + (c.noTmpFile ? " ORVANE_NO_TMPFILE=1" : "") + " " +
            tooltest::preloading(ORVANE_SLOW_CALLS) + " exec";
        const pid_t killed = start(args, slow);
        const bool waits = waitFor(
            [&] { return readFile(dir / "run.err").find("slow-calls: a lock's mark waits") != std::string::npos; });
        ::kill(killed, SIGKILL);
        ASSERT_TRUE(waits) << readFile(dir / "run.err");
        EXPECT_EQ(tooltest::waitEnded(killed, 60).signal, SIGKILL);

        const tooltest::Ended next = tooltest::waitEnded(start(args, "TMPDIR=tmp exec"), 120);
        EXPECT_EQ(next.code, 0) << readFile(dir / "run.err");
        for (const char* folder : {"tmp", "out", "ui"}) EXPECT_EQ(lockEntries(dir / folder), "") << folder;
    }
}

TEST_F(ToolLimits, ALockLeftUnderTheNameItWasMadeUnderTooIsTakenAndBothNamesGo) {
    // Where a file system cannot rename without replacing (NFS), a lock is given its name as a
    // second one; a run killed before it let go of the first leaves a dead lock with both.
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "tmp");
    for (const fs::path& lock : {dir / "out" / ".orvane-render.lock", dir / "tmp" / "orvane-render-run-5.lock"}) {
        std::ofstream(lock) << "orvane-render lock\nprocess 4000000\n";
        fs::path unplaced = lock;
        unplaced += ".making-4000000-0";
        fs::create_hard_link(lock, unplaced);
    }
    const tooltest::Ended r =
        tooltest::waitEnded(start({"--size", "32x18", "-f", "0", "-o", "out"}, "TMPDIR=tmp exec"), 120);
    EXPECT_EQ(r.code, 0) << readFile(dir / "run.err");
    EXPECT_EQ(leftovers(dir / "out"), "");
    EXPECT_FALSE(fs::exists(dir / "out" / ".orvane-render.lock.making-4000000-0"));
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

TEST_F(ToolLimits, ARunThatComesWhileAnotherMakesItsLockIsNeverToldToRemoveIt) {
    // The first run's output folder lock is being made (its marking held up): the second run finds
    // the folder free, or held; never a lock to remove.
    const std::vector<std::string> args{"--size", "32x18", "-f", "0", "-o", "out"};
    const pid_t first = start(args, "ORVANE_SLOW_LOCK_MARK_MS=3000 ORVANE_SLOW_LOCK_MARK_NTH=2 " +
                                        tooltest::preloading(ORVANE_SLOW_CALLS) + " exec");
    if (!waitFor(
            [&] { return readFile(dir / "run.err").find("slow-calls: a lock's mark waits") != std::string::npos; })) {
        tooltest::waitEnded(first, 0);
        FAIL() << readFile(dir / "run.err");
    }
    const pid_t second = tooltest::startShell("cd " + shellQuoted(dir.string()) + " && exec " +
                                                  shellQuoted(ORVANE_RENDER) + " --size 32x18 -f 0 -o out",
                                              dir / "second.out", dir / "second.err");
    const tooltest::Ended secondEnded = tooltest::waitEnded(second, 120);
    const tooltest::Ended firstEnded = tooltest::waitEnded(first, 120);
    for (const auto& [ended, err] :
         {std::pair{secondEnded, readFile(dir / "second.err")}, std::pair{firstEnded, readFile(dir / "run.err")}}) {
        EXPECT_EQ(err.find("not a lock this tool made"), std::string::npos) << err;
        if (ended.code != 0) {
            EXPECT_NE(err.find("is being written by another run"), std::string::npos) << err;
        }
    }
    EXPECT_EQ(secondEnded.code, 0) << "the folder was free: " << readFile(dir / "second.err");
}

TEST_F(ToolLimits, AFolderMadeLaterWhereAKilledRunsFolderWasIsLeftAsItIs) {
    // A clean-up removed a killed run's folder and left its lock; a folder made later in its place
    // has the same inode number (file systems reuse them), and is someone else's.
    fs::create_directories(dir / "tmp");
    const pid_t killed = start({"--size", "320x180", "-f", "0-999", "-o", "out"}, "TMPDIR=tmp exec");
    const bool rendering = waitFor([&] { return fs::exists(dir / "out" / "frame_0000.png"); });
    ::kill(killed, SIGKILL);
    ASSERT_TRUE(rendering) << readFile(dir / "run.err");
    EXPECT_EQ(tooltest::waitEnded(killed, 60).signal, SIGKILL);
    fs::path folder;
    for (const auto& e : fs::directory_iterator(dir / "tmp")) {
        if (e.is_directory()) folder = e.path();
    }
    ASSERT_FALSE(folder.empty());
    struct stat was {};
    ASSERT_EQ(::stat(folder.c_str(), &was), 0);
    fs::remove_all(folder);
    // Folders made a hundred at a time (each takes the lowest number free, which other processes
    // may take meanwhile) until one has it.
    fs::path same;
    for (int round = 0; round < 30 && same.empty(); ++round) {
        std::vector<fs::path> made;
        for (int i = 0; i < 100 && same.empty(); ++i) {
            made.push_back(dir / "tmp" / ("candidate-" + std::to_string(i)));
            fs::create_directory(made.back());
            struct stat info {};
            ASSERT_EQ(::stat(made.back().c_str(), &info), 0);
            if (info.st_dev == was.st_dev && info.st_ino == was.st_ino) same = made.back();
        }
        if (!same.empty()) fs::rename(same, folder);
        for (const fs::path& p : made) fs::remove(p);
    }
    if (same.empty()) GTEST_SKIP() << "no new folder here got the inode number of the one removed";
    std::ofstream(folder / "notes.txt") << "a user's";
    const auto before = tooltest::treeOf(folder);

    const tooltest::Ended next =
        tooltest::waitEnded(start({"--size", "32x18", "-f", "0", "-o", "next"}, "TMPDIR=tmp exec"), 120);
    EXPECT_EQ(next.code, 0) << readFile(dir / "run.err");
    ASSERT_TRUE(fs::is_directory(folder)) << "removed";
    EXPECT_EQ(tooltest::treeOf(folder), before);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "tmp")) names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{folder.filename().string()}) << "the dead run's lock goes";
}

// ---- what a run removes of what others left -------------------------------------------------------

TEST_F(ToolLimits, WhatMerelyHasARunsNameIsLeftAsItIsAndNoLinkIsFollowed) {
    // Entries in the temporary folder named as a run's folder or lock that no run of this tool made,
    // or that lead outside it. The run takes, writes and removes none of them, nor what they lead
    // to; only a lock of this tool's that no run holds goes, and never the link its folder's name is.
    const fs::path tmp = dir / "tmp";
    const fs::path outside = dir / "outside";
    fs::create_directories(tmp);
    fs::create_directories(outside / "folder");
    std::ofstream(outside / "folder" / "photo.png") << "photo";
    std::ofstream(outside / "notes.txt") << "notes";
    const std::string mark = "orvane-render lock\nprocess 4000000\n";
    std::ofstream(outside / "a-dead-run's-lock") << mark;
    struct stat folder {};
    ASSERT_EQ(::stat((outside / "folder").c_str(), &folder), 0);
    const std::string notesFolder = "folder " + std::to_string(folder.st_dev) + " " + std::to_string(folder.st_ino);

    struct Entry {
        std::string name;
        std::function<void(const fs::path&)> make;
    };
    const auto file = [](const std::string& text) { return [text](const fs::path& p) { std::ofstream(p) << text; }; };
    const auto link = [](const fs::path& to) { return [to](const fs::path& p) { fs::create_symlink(to, p); }; };
    const auto secondName = [](const fs::path& of) { return [of](const fs::path& p) { fs::create_hard_link(of, p); }; };
    for (const Entry& e : std::vector<Entry>{
             {"orvane-render-run-7", [](const fs::path& p) { fs::create_directories(p); }},
             {"orvane-render-run-7/notes.txt", file("a user's folder")},
             {"orvane-render-run-8.lock", file("a user's file")},
             {"orvane-render-run-9.lock", file("")},
             {"orvane-render-run-9", [](const fs::path& p) { fs::create_directories(p); }},
             {"orvane-render-run-12.lock", secondName(outside / "notes.txt")},
             {"orvane-render-run-13.lock", link(outside / "notes.txt")},
             {"orvane-render-run-14", link(outside / "folder")},
             {"orvane-render-run-15.lock", file(mark + notesFolder + "\n")},  // its folder is now a link
             {"orvane-render-run-15", link(outside / "folder")},
             {"orvane-render-run-16.lock", secondName(outside / "a-dead-run's-lock")},
             {"orvane-render-run-17.lock", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
             {"orvane-render-run-18.lock", link(outside / "a-dead-run's-lock")},
         }) {
        e.make(tmp / e.name);
    }
    std::map<std::string, std::string> kept = tooltest::treeOf(tmp);
    kept.erase("orvane-render-run-15.lock");
    const std::map<std::string, std::string> beyond = tooltest::treeOf(outside);

    const tooltest::Ended r =
        tooltest::waitEnded(start({"--size", "32x18", "-f", "0", "-o", "out"}, "TMPDIR=tmp exec"), 120);
    EXPECT_EQ(r.code, 0) << readFile(dir / "run.err");
    EXPECT_EQ(tooltest::treeOf(tmp), kept);
    EXPECT_EQ(tooltest::treeOf(outside), beyond);
}

TEST_F(ToolLimits, ALiveRunsOutputFolderNamedLikeARunsFolderKeepsEveryFrameWhileAnotherRunStarts) {
    fs::create_directories(dir / "tmp");
    const fs::path out = dir / "tmp" / "orvane-render-run-5";
    const pid_t live = start({"--size", "320x180", "-f", "0-119", "-o", out.string()}, "TMPDIR=tmp exec");
    ASSERT_TRUE(waitFor([&] { return fs::exists(out / "frame_0000.png"); })) << readFile(dir / "run.err");
    const pid_t next = tooltest::startShell("cd " + shellQuoted(dir.string()) + " && TMPDIR=tmp exec " +
                                                shellQuoted(ORVANE_RENDER) + " --size 32x18 -f 0 -o next",
                                            dir / "next.out", dir / "next.err");
    EXPECT_EQ(tooltest::waitEnded(next, 120).code, 0) << readFile(dir / "next.err");
    EXPECT_EQ(::waitpid(live, nullptr, WNOHANG), 0) << "the live run ended before the next one had started";

    EXPECT_EQ(tooltest::waitEnded(live, 240).code, 0) << readFile(dir / "run.err");
    for (int frame = 0; frame < 120; ++frame) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%04d.png", frame);
        EXPECT_TRUE(fs::is_regular_file(out / name)) << name;
    }
}

}  // namespace
