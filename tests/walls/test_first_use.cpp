// The objects the effect makes once per process, on first use, when their making fails: in a fresh
// process the first allocation of each fails inside the first global setup, which gives the
// dispatcher's code; the next global setup works. A once-flag left "in progress" by the throw (as
// MinGW's std::call_once leaves it) would make one of them wait for ever: the child process then
// never ends, and the test's own short ctest timeout fails it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "Headers/LogsController.h"
#include "Orvane.h"
#include "Orvane_SharedState.h"
#include "testhost/AEHost.h"
#include "walls/AllocationFaults.h"

namespace {

struct FirstUse {
    const char* name;
    std::size_t size;
};

void PrintTo(const FirstUse& use, std::ostream* out) { *out << use.name; }

const FirstUse kFirstUses[] = {
    {"LogConfiguration", sizeof(LoggerConfig)},
    {"SharedState", sizeof(SharedState)},
    {"SystemInformation", sizeof(SystemInfo)},
};

// Run in the child: 0 when the failed setup gave 512 and the next one 0; otherwise which step went wrong.
int twoSetups(std::size_t size) {
    testhost::TempDir tmp;
    testhost::AEHost host(&EffectMain);
    PF_Err first = PF_Err_NONE;
    if (!allocfaults::withNthFailing(1, size, [&] { first = host.send(PF_Cmd_GLOBAL_SETUP); })) return 2;
    if (first != PF_Err_INTERNAL_STRUCT_DAMAGED) return 3;
    host.resetOutData();
    if (host.send(PF_Cmd_GLOBAL_SETUP) != PF_Err_NONE) return 4;
    host.in.global_data = host.out.global_data;
    if (host.send(PF_Cmd_GLOBAL_SETDOWN) != PF_Err_NONE) return 5;
    return 0;
}

class FirstUseFails : public ::testing::TestWithParam<FirstUse> {};

}  // namespace

TEST_P(FirstUseFails, TheNextGlobalSetupWorks) {
    // A child that runs this test alone, so the objects are not made yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(twoSetups(GetParam().size)), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Objects, FirstUseFails, ::testing::ValuesIn(kFirstUses),
                         [](const ::testing::TestParamInfo<FirstUse>& info) { return std::string(info.param.name); });
