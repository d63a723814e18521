/*
 * Loads the plug-in and drives its entry points the way a host does. Registration passes the
 * effect's texts and numbers to the host's callback exactly once and returns the callback's
 * result. Commands with no handler succeed without holding a suite or writing to the debugger. The
 * about command writes its text in After Effects, writes nothing in Premiere and acquires no ANSI
 * suite there, and returns 516 with a debugger message when that suite is refused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostapi/AE_Suites.h"
#include "testhost/AEHost.h"
#include "testhost/Library.h"

namespace {

// Holds what the last registration callback received, along with how many times it was called.
struct Registration {
    std::vector<std::string> texts;
    std::vector<A_long> numbers;
    int calls = 0;
};

PF_Err recordRegistration(void* inPtr, const char* name, const char* matchName, const char* category,
                          const char* entryPoint, A_long kind, A_long major, A_long minor, A_long reserved) {
    auto* r = static_cast<Registration*>(inPtr);
    ++r->calls;
    r->texts = {name, matchName, category, entryPoint};
    r->numbers = {kind, major, minor, reserved};
    return 7;  // passed back unchanged
}

// Each test gets its own library and its own capture of debugger output.
class Entry : public ::testing::Test {
protected:
    testhost::Library lib;
    testhost::DebuggerCapture debugger;
};

}  // namespace

TEST_F(Entry, RegistrationHandsTheHostTheIdentity) {
    Registration r;
    EXPECT_EQ(lib.pluginDataEntry(&r, &recordRegistration, nullptr, "host", "1.0"), 7);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.texts, (std::vector<std::string>{"Orvane", "QLMORVN", "Quillmere", "EffectMain"}));
    EXPECT_EQ(r.numbers, (std::vector<A_long>{0x65464B54, 13, 28, 8}));
}

TEST_F(Entry, CommandWithoutHandlerReturnsZeroSilently) {
    testhost::AEHost host(lib.effectMain);
    for (PF_Cmd cmd : {PF_Cmd_SEQUENCE_SETUP, PF_Cmd(2), PF_Cmd(34), PF_Cmd(99)}) {
        EXPECT_EQ(host.send(cmd), PF_Err_NONE);
    }
    EXPECT_EQ(host.suitesHeld(), 0);
    EXPECT_EQ(debugger.text(), "");
}

TEST_F(Entry, AboutTextInAfterEffects) {
    testhost::AEHost host(lib.effectMain);
    EXPECT_EQ(host.send(PF_Cmd_ABOUT), PF_Err_NONE);
    // The return message separates its two parts with a carriage return.
    EXPECT_STREQ(host.out.return_msg, "Orvane, v1.0.0\rOrvane");
    EXPECT_EQ(host.suitesHeld(), 0);
}

TEST_F(Entry, AboutTextNotInPremiere) {
    testhost::AEHost host(lib.effectMain, testhost::HostApp::Premiere);
    EXPECT_EQ(host.send(PF_Cmd_ABOUT), PF_Err_NONE);
    EXPECT_STREQ(host.out.return_msg, "");
    EXPECT_EQ(host.acquireCount(PF_ANSICallbacksSuite1::kName), 0);
}

TEST_F(Entry, AboutWithoutAnsiSuiteReturns516) {
    testhost::AEHost host(lib.effectMain);
    // With the ANSI suite refused, the effect catches the failure, reports the command and error
    // code to the debugger, and leaves return_msg empty.
    host.refuseSuite(PF_ANSICallbacksSuite1::kName);
    EXPECT_EQ(host.send(PF_Cmd_ABOUT), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_NE(debugger.text().find(
                  "] :: Try Catch Exception code at event PF_Cmd_ABOUT is PF_Err_BAD_CALLBACK_PARAM (516)\n"),
              std::string::npos);
    EXPECT_STREQ(host.out.return_msg, "");
}
