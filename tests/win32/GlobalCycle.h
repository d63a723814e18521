// The least a host does with a loaded library: global setup, then global setdown.
#pragma once

#include <gtest/gtest.h>

#include "testhost/AEHost.h"
#include "testhost/Library.h"

inline void globalSetupAndSetdown(const testhost::Library& lib) {
    testhost::AEHost host(lib.effectMain);
    ASSERT_EQ(host.send(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
    host.in.global_data = host.out.global_data;
    host.resetOutData();
    ASSERT_EQ(host.send(PF_Cmd_GLOBAL_SETDOWN), PF_Err_NONE);
}
