/*
 * Checks RunHandler, which runs a command's handler and turns each failure into a host code and a
 * single error line attributed to EffectMain that names the command. A returned or thrown PF_Err
 * keeps its own code, and any other exception becomes 512. A success writes nothing.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "Headers/LogsController.h"
#include "Orvane.h"
#include "testhost/AEHost.h"

namespace {

// The one error line the dispatcher writes, without its "ERROR [file:line:function] :: " head.
std::string dispatcherMessage(const testhost::DebuggerCapture& debugger) {
    const auto lines = debugger.lines();
    EXPECT_EQ(lines.size(), 1u);
    // An empty result when nothing was logged makes the comparison fail instead of reading past
    // the end.
    if (lines.empty()) return {};
    const auto pos = lines[0].find("] :: ");
    EXPECT_NE(lines[0].find(":EffectMain] :: "), std::string::npos) << lines[0];
    // A line without the "] :: " head is returned whole, so the mismatch shows the full text.
    return pos == std::string::npos ? lines[0] : lines[0].substr(pos + 5);
}

}  // namespace

TEST(Dispatch, FailuresBecomeOneErrorLineAndAHostCode) {
    struct Case {
        PF_Cmd cmd;
        std::function<PF_Err()> handler;
        PF_Err code;
        std::string message;
    };
    const Case cases[] = {
        {PF_Cmd_SMART_RENDER, [] { return PF_Err(4); }, 4, "PF_Cmd_SMART_RENDER. Code: PF_Err_OUT_OF_MEMORY (4)"},
        {PF_Cmd_GLOBAL_SETUP, []() -> PF_Err { throw PF_Err(13); }, 13,
         "Try Catch Exception code at event PF_Cmd_GLOBAL_SETUP is PF_Err?UNKNOWN (13)"},
        {PF_Cmd_PARAMS_SETUP, []() -> PF_Err { throw std::runtime_error("bad thing"); }, 512,
         "Try Catch Exception at event PF_Cmd_PARAMS_SETUP. Error is bad thing"},
        {PF_Cmd_SMART_PRE_RENDER, []() -> PF_Err { throw std::bad_alloc(); }, 512,
         "Try Catch Exception at event PF_Cmd_SMART_PRE_RENDER. Error is std::bad_alloc"},
        {PF_Cmd_EVENT, []() -> PF_Err { throw 2.5; }, 512, "Try Catch Uknown Exception at event PF_Cmd_EVENT"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case means the check sees only that case's line.
        testhost::DebuggerCapture debugger;
        EXPECT_EQ(RunHandler(c.cmd, c.handler), c.code) << c.message;
        EXPECT_EQ(dispatcherMessage(debugger), c.message);
    }
}

TEST(Dispatch, SuccessWritesNothing) {
    testhost::DebuggerCapture debugger;
    EXPECT_EQ(RunHandler(PF_Cmd_RENDER, [] { return PF_Err_NONE; }), PF_Err_NONE);
    EXPECT_EQ(debugger.text(), "");
}
