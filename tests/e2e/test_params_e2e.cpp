// Parameter commands through Orvane.aex as a host sends them, before global setup has filled the
// parameter list, and the shared state's end at unload.
#include <gtest/gtest.h>

#include "hostapi/AE_Params.h"
#include "testhost/AEHost.h"
#include "testhost/Library.h"

// The shared state comes to life on first use and goes with the library, created or not.
TEST(ParamsThroughTheLibrary, CommandsBeforeGlobalSetupAndUnload) {
    for (int round = 0; round < 2; ++round) {
        testhost::Library lib;
        testhost::AEHost host(lib.effectMain);
        host.out.num_params = 5;
        EXPECT_EQ(host.send(PF_Cmd_PARAMS_SETUP), PF_Err_NONE);
        EXPECT_EQ(host.out.num_params, 0);  // no list yet: nothing to declare
        EXPECT_TRUE(host.added.empty());
        EXPECT_TRUE(host.registeredUI.empty());

        PF_UserChangedParamExtra extra{0};
        EXPECT_EQ(host.send(PF_Cmd_USER_CHANGED_PARAM, &extra), PF_Err_NONE);
    }
    // A library that never made the shared state unloads as cleanly.
    testhost::Library untouched;
}
