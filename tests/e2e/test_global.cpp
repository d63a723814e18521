// Global setup and setdown through Orvane.aex and the simulated hosts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "Orvane_Global.h"
#include "testhost/AEHost.h"
#include "testhost/GlobalSuites.h"
#include "testhost/Library.h"
#include "testhost/System.h"

namespace {

using testhost::HostApp;

// The part of a debugger line after the bundle prefix, for info lines; error lines keep their head.
std::vector<std::string> messages(const testhost::DebuggerCapture& debugger) {
    std::vector<std::string> out;
    for (const std::string& l : debugger.lines()) {
        // A line counts as prefixed only if it starts with this text, because rfind from position
        // 0 can match only there. So "com.qlm.orvane :: Welcome!" becomes "Welcome!", while a line
        // with another head passes through whole.
        const std::string prefix = "com.qlm.orvane :: ";
        out.push_back(l.rfind(prefix, 0) == 0 ? l.substr(prefix.size()) : l);
    }
    return out;
}

bool hasLineEnding(const std::vector<std::string>& lines, const std::string& end) {
    for (const std::string& l : lines) {
        // The size check comes first because l.size() - end.size() is unsigned and would wrap for
        // a line shorter than the ending. An empty list never matches.
        if (l.size() >= end.size() && l.compare(l.size() - end.size(), end.size(), end) == 0) return true;
    }
    return false;
}

class Global : public ::testing::Test {
protected:
    // Reads the record through the handle's master pointer, so it is only usable after a setup
    // that returned a non-null handle and before setdown frees it.
    const GlobalData& global(const testhost::AEHost& host) const {
        return *static_cast<const GlobalData*>(*host.out.global_data);
    }
    // As a host does: the handle global setup gave comes back on every later command.
    PF_Err setdown(testhost::AEHost& host) {
        // Setup's output becomes setdown's input, and out data is cleared so setdown's results are
        // not mixed with what setup left there.
        host.in.global_data = host.out.global_data;
        host.resetOutData();
        return host.send(PF_Cmd_GLOBAL_SETDOWN);
    }

    // Members are built in declaration order and destroyed in reverse, so the temporary directory
    // and the debugger capture exist before the library loads and outlive its unload.
    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
    testhost::Library lib;
};

}  // namespace

TEST_F(Global, SetupInAfterEffects) {
    testhost::AEHost host(lib.effectMain);
    host.out.out_flags = 0x1;    // OR-ed into
    host.out.out_flags2 = 0x40;  // replaced
    ASSERT_EQ(host.send(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);

    EXPECT_EQ(host.out.my_version, 0x00080001u);
    // The 0x1 preset survives as the low bit. The Premiere test starts from 0 and gets 0x06008404,
    // and 0x06008404 | 0x1 is this value.
    EXPECT_EQ(host.out.out_flags, 0x06008405);
    // The preset 0x40 bit is not set in this value, which shows the field was overwritten rather
    // than combined.
    EXPECT_EQ(host.out.out_flags2, 0x0B001408);
    EXPECT_STREQ(host.out.return_msg, "");
    const auto lines = messages(debugger);
    const std::vector<std::string> welcome = {"Welcome!", "Orvane, v1.0.0 in AE13.28"};
    ASSERT_GE(lines.size(), 2u);
    // Only the last two lines are compared, so earlier output in the capture does not matter.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()), welcome);

    ASSERT_NE(host.out.global_data, nullptr);
    // Setup must hand its handles back unlocked, both this one and the logo pixels below.
    EXPECT_FALSE(host.isLocked(host.out.global_data));
    const GlobalData& g = global(host);
    ASSERT_NE(g.aboutImage, nullptr);
    EXPECT_EQ(g.aboutImage->width, 250);
    EXPECT_EQ(g.aboutImage->height, 80);
    EXPECT_FALSE(host.isLocked(g.aboutImage->pixels));
    const auto registrations = host.utility->registrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].refcon, nullptr);
    EXPECT_EQ(registrations[0].name, "Orvane");
    // The stored id is the one the AEGP registration received, and it must be non-zero.
    EXPECT_EQ(g.aegpPluginId, registrations[0].id);
    EXPECT_NE(g.aegpPluginId, 0);
    // In After Effects no pixel format is declared, and the pixel-format suite is never even
    // acquired.
    EXPECT_TRUE(host.pixelFormats->formats().empty());
    EXPECT_EQ(host.acquireCount(PF_PixelFormatSuite1::kName), 0);
    // Two handles stay alive between setup and setdown, the global data and the logo's pixels, and
    // no suite is left acquired.
    EXPECT_EQ(host.liveHandles(), 2);
    EXPECT_EQ(host.suitesHeld(), 0);

    // The parameter list is in place for parameter setup: the input layer is the host's own.
    host.resetOutData();
    EXPECT_EQ(host.send(PF_Cmd_PARAMS_SETUP), PF_Err_NONE);
    // Parameter setup on the same global data declares 26 parameters.
    EXPECT_EQ(host.added.size(), 26u);

    EXPECT_EQ(setdown(host), PF_Err_NONE);
    // Setdown gives back both handles.
    EXPECT_EQ(host.liveHandles(), 0);
}

TEST_F(Global, SetupInPremiere) {
    testhost::AEHost host(lib.effectMain, HostApp::Premiere);
    // This version pair appears in the welcome line as "Premiere12.5".
    host.in.version = {12, 5};
    ASSERT_EQ(host.send(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);

    // This differs from the After Effects value only in the low bit, which there came from the
    // caller's preset 0x1.
    EXPECT_EQ(host.out.out_flags, 0x06008404);
    EXPECT_EQ(host.out.out_flags2, 0x0B001408);
    EXPECT_TRUE(hasLineEnding(messages(debugger), "Orvane, v1.0.0 in Premiere12.5"));
    // The supported list is cleared once and then given exactly one format.
    EXPECT_EQ(host.pixelFormats->clears(), 1);
    EXPECT_EQ(host.pixelFormats->formats(), std::vector<PF_PixelFormat>{0x62677261});
    // Premiere gets no AEGP registration, so the stored plugin id stays 0, yet the logo is still
    // made.
    EXPECT_TRUE(host.utility->registrations().empty());
    EXPECT_EQ(global(host).aegpPluginId, 0);
    EXPECT_NE(global(host).aboutImage, nullptr);
    EXPECT_EQ(host.suitesHeld(), 0);
    EXPECT_EQ(setdown(host), PF_Err_NONE);
    EXPECT_EQ(host.liveHandles(), 0);
}

TEST_F(Global, SecondSetupRestartsTheLog) {
    testhost::AEHost host(lib.effectMain);
    ASSERT_EQ(host.send(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
    ASSERT_EQ(setdown(host), PF_Err_NONE);
    // Setdown's "Clean data" line goes to the same log that tmp reads back.
    EXPECT_NE(tmp.logText().find("Clean data"), std::string::npos);

    host.resetOutData();
    // The second setup starts the log afresh, so the earlier setdown line is gone.
    ASSERT_EQ(host.send(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
    const std::string log = tmp.logText();
    EXPECT_EQ(log.find("Clean data"), std::string::npos);
    const auto first = log.find("com.qlm.orvane :: Welcome!\n");
    EXPECT_NE(first, std::string::npos);
    // "com.qlm.orvane :: Welcome!" is 26 characters long, so first + 26 is its newline, and no
    // second welcome may follow it.
    EXPECT_EQ(log.find("Welcome!", first + 26), std::string::npos);
    // The first newline can only be at first + 26 if first is 0, so the welcome line opens the
    // file.
    EXPECT_EQ(log.find('\n'), first + 26);  // the first line of the file
    ASSERT_EQ(setdown(host), PF_Err_NONE);
}

TEST_F(Global, LogSetupFailureGoesToTheMessageUndisplayed) {
#ifdef _WIN32
    // Windows names a temporary folder whether or not it exists; what it cannot give is one that
    // does not fit the 260 characters: it answers with the length it needs (Windows) or with 0
    // (Wine), and the effect reports what it was told.
    const std::string tooLong = tmp.path() + "\\" + std::string(300, 'x');
    // Pointing the temporary-directory variable at an unusable path makes the effect's log setup
    // fail.
    testhost::setEnv(testhost::tempDirVariable(), tooLong);
    char probe[260];
    // The system is asked here too, so the expected text carries whatever length, or 0, this
    // system reports.
    const unsigned long told = ::GetTempPathA(sizeof probe, probe);
    const std::string expected = told == 0 ? "Failed to get temp path on Windows."
                                           : "Temp path is too long: " + std::to_string(told) + " characters.";
#else
    // Here the variable names a directory that does not exist, and the expected message is the one
    // used for a 0 answer.
    testhost::setEnv(testhost::tempDirVariable(), tmp.path() + "/absent");
    const std::string expected = "Failed to get temp path on Windows.";
#endif
    testhost::AEHost host(lib.effectMain);
    ASSERT_EQ(host.send(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
    EXPECT_EQ(std::string(host.out.return_msg), expected);
    // The message is returned but not flagged for display, and setup still returns no error.
    EXPECT_FALSE(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
    // Without a log no welcome line is written, but the global data and the logo are still built.
    EXPECT_FALSE(hasLineEnding(messages(debugger), "Welcome!"));
    EXPECT_NE(global(host).aboutImage, nullptr);
    ASSERT_EQ(setdown(host), PF_Err_NONE);
    EXPECT_EQ(host.liveHandles(), 0);
}

TEST_F(Global, FailureRows) {
    // One row per injected failure: how the host is broken, what setup must return and print, and
    // whether a global handle survives.
    struct Case {
        const char* name;
        HostApp app;
        std::function<void(testhost::AEHost&)> arrange;
        PF_Err code;
        std::vector<std::string> lines;  // debugger lines end with these, in this order
        const char* message;             // return message
        // Whether setup may leave a handle in out.global_data. Only the registration row, which
        // still returns 0, does.
        bool hasGlobal;
    };
    // Expected tails of debugger lines. The head before them, which names the source location, is
    // not compared.
    const std::string damaged = ":EffectMain] :: PF_Cmd_GLOBAL_SETUP. Code: PF_Err_INTERNAL_STRUCT_DAMAGED (512)";
    const std::string thrown = ":EffectMain] :: Try Catch Exception code at event PF_Cmd_GLOBAL_SETUP is ";
    // clang-format off
    const Case cases[] = {
        {"no handle", HostApp::AfterEffects, [](auto& h) { h.faults.fail("host_new_handle", 1); }, 512,
         {":GlobalSetup] :: Global Data Handle memory allocation failed", damaged}, "", false},
        {"handle not lockable", HostApp::AfterEffects, [](auto& h) { h.faults.fail("host_lock_handle", 1); }, 512,
         {":GlobalSetup] :: Global Data memory allocation failed", damaged}, "", false},
        {"no pixel-format suite", HostApp::Premiere, [](auto& h) { h.refuseSuite(PF_PixelFormatSuite1::kName); },
         13, {thrown + "PF_Err?UNKNOWN (13)"}, "Not able to acquire AEFX Suite.", false},
        {"registration fails", HostApp::AfterEffects, [](auto& h) { h.faults.fail("AEGP_RegisterWithAEGP", 7); },
         0, {":GlobalSetup] :: Error. Code: PF_Err?UNKNOWN (7)"}, "", true},
        {"no utility suite", HostApp::AfterEffects, [](auto& h) { h.refuseSuite(AEGP_UtilitySuite7::kName); },
         516, {thrown + "PF_Err_BAD_CALLBACK_PARAM (516)"}, "", false},
        {"no handle suite", HostApp::AfterEffects, [](auto& h) { h.refuseSuite(PF_HandleSuite2::kName); },
         516, {thrown + "PF_Err_BAD_CALLBACK_PARAM (516)"}, "", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testhost::AEHost host(lib.effectMain, c.app);
        c.arrange(host);
        // Cleared after arranging, so only the lines from this setup are checked.
        debugger.clear();
        EXPECT_EQ(host.send(PF_Cmd_GLOBAL_SETUP), c.code);
        const auto lines = debugger.lines();
        ASSERT_GE(lines.size(), c.lines.size()) << debugger.text();
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            // This aligns the expected lines with the end of the capture. With 5 captured and 2
            // expected, lines[3] and lines[4] are checked.
            EXPECT_TRUE(hasLineEnding({lines[lines.size() - c.lines.size() + i]}, c.lines[i])) << debugger.text();
        }
        EXPECT_STREQ(host.out.return_msg, c.message);
        // The display flag must be set exactly when a return message is expected.
        EXPECT_EQ(std::string(c.message).empty(), !(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE));
        EXPECT_EQ(host.out.global_data != nullptr, c.hasGlobal);
        if (host.out.global_data != nullptr) {
            EXPECT_FALSE(host.isLocked(host.out.global_data));
            if (c.code == PF_Err_NONE) {
                // A failed registration is logged but not fatal, and the record is kept with
                // plugin id 0.
                EXPECT_EQ(global(host).aegpPluginId, 0);
            }
        }
        EXPECT_EQ(host.suitesHeld(), 0);
        // Faults are cleared so the setdown below runs without injected failures.
        host.faults.reset();
        // A host sends no setdown after a failed setup: the setup gave back all it made.
        if (c.code == PF_Err_NONE) {
            EXPECT_EQ(setdown(host), PF_Err_NONE);
        }
        // Whether setup failed or setdown ran, no handle may remain.
        EXPECT_EQ(host.liveHandles(), 0);
    }
}

TEST_F(Global, SetdownWithoutGlobalData) {
    testhost::AEHost host(lib.effectMain);
    // With no global data, setdown still succeeds and writes only its closing line.
    EXPECT_EQ(host.send(PF_Cmd_GLOBAL_SETDOWN), PF_Err_NONE);
    const auto lines = debugger.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(hasLineEnding(lines, ":: Clean data"));
    // With nothing to free, the handle suite is never acquired.
    EXPECT_EQ(host.acquireCount(PF_HandleSuite2::kName), 0);
}

TEST_F(Global, SetdownGivesBackAHandleItCannotLockWithItsLogo) {
    testhost::AEHost host(lib.effectMain);
    ASSERT_EQ(host.send(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
    ASSERT_EQ(host.liveHandles(), 2);  // the global data and the logo's pixels
    ASSERT_NE(global(host).aboutImage, nullptr);
    // The lock fails once, during setdown.
    host.faults.fail("host_lock_handle", 1);
    EXPECT_EQ(setdown(host), PF_Err_NONE);
    // The record is read through the handle's master pointer: the logo goes with it.
    EXPECT_EQ(host.liveHandles(), 0);
    EXPECT_EQ(host.suitesHeld(), 0);
}

TEST_F(Global, SetdownWithoutTheHandleSuiteStillDestroysTheLogoRecord) {
    testhost::AEHost host(lib.effectMain);
    ASSERT_EQ(host.send(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
    // Both handles are saved before setdown so the test can free them afterwards.
    const PF_Handle handle = host.out.global_data;
    const PF_Handle pixels = global(host).aboutImage->pixels;
    host.refuseSuite(PF_HandleSuite2::kName);
    // Without the handle suite, setdown returns the callback error.
    EXPECT_EQ(setdown(host), PF_Err_BAD_CALLBACK_PARAM);
    // Only the suite gives handles back; the record was the effect's own (LeakSanitizer sees it).
    EXPECT_EQ(static_cast<const GlobalData*>(*handle)->aboutImage, nullptr);
    // Both handles outlive setdown. The test disposes of them, pixels before the record that
    // points to them, so the host ends empty.
    EXPECT_EQ(host.liveHandles(), 2);
    host.disposeHandle(pixels);
    host.disposeHandle(handle);
}

TEST_F(Global, NothingAliveAfterCyclesAndInjectedFailures) {
    // Every host call of the set-up path failing once, in both hosts, then setdown.
    const std::pair<const char*, int> faults[] = {
        {"", 0},
        {"host_new_handle", 1},
        {"host_new_handle", 2},
        {"host_lock_handle", 1},
        {"host_lock_handle", 2},
        {"AcquireSuite:PF Handle Suite", 1},
        {"AcquireSuite:PF Handle Suite", 2},
        {"AcquireSuite:AEGP Utility Suite", 1},
        {"AcquireSuite:PF Pixel Format Suite", 1},
        {"AEGP_RegisterWithAEGP", 1},
        {"AddSupportedPixelFormat", 1},
        {"ClearSupportedPixelFormats", 1},
    };
    // One host per application is reused for every fault row, so a handle or suite left by any
    // cycle shows up in the counts.
    for (HostApp app : {HostApp::AfterEffects, HostApp::Premiere}) {
        testhost::AEHost host(lib.effectMain, app);
        for (const auto& [call, nth] : faults) {
            SCOPED_TRACE(std::string(call) + " #" + std::to_string(nth));
            host.faults.reset();
            // The empty name is the baseline row, with no fault injected.
            if (*call != '\0') host.faults.fail(call, 5, nth);
            host.resetOutData();
            // Cleared so a handle from the previous cycle is not taken for this setup's result.
            host.out.global_data = nullptr;
            const PF_Err err = host.send(PF_Cmd_GLOBAL_SETUP);
            // Faults end before setdown, which must then free everything setup made.
            host.faults.reset();
            // No setdown follows a failed setup.
            if (err == PF_Err_NONE) {
                EXPECT_EQ(setdown(host), PF_Err_NONE);
            }
            EXPECT_EQ(host.liveHandles(), 0);
            EXPECT_EQ(host.suitesHeld(), 0);
        }
    }
}
