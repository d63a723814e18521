// The four Microsoft runtime symbols the static CUDA runtime needs, as this program links them
// (src/platform/win32/MsvcRuntimeSupport.cpp), called the way Microsoft's compiler calls them.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" {
extern uintptr_t __security_cookie;
void __security_check_cookie(uintptr_t cookie);
EXCEPTION_DISPOSITION __GSHandlerCheck(EXCEPTION_RECORD* record, void* establisherFrame, CONTEXT* context,
                                       DISPATCHER_CONTEXT* dispatcher);
extern void* const __guard_dispatch_icall_fptr;
}

namespace {

constexpr uintptr_t kDefaultCookie = 0x00002B992DDFA232ull;

// A /GS epilogue: the return value is in RAX when the cookie (RCX) is checked.
uint64_t checkCookieKeepingRax(uintptr_t cookie, uint64_t rax) {
    __asm__ volatile("call __security_check_cookie"
                     : "+a"(rax), "+c"(cookie)
                     :
                     : "rdx", "r8", "r9", "r10", "r11", "memory", "cc");
    return rax;
}

bool stackCookieFailure(int status) { return static_cast<DWORD>(status) == STATUS_STACK_BUFFER_OVERRUN; }

// The cookie another run of this program gets at load.
std::string cookieOfAnotherProcess() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string command = std::string("\"\"") + path +
                                "\" --gtest_filter=MsvcStackCookie.DISABLED_Print --gtest_also_run_disabled_tests\"";
    FILE* output = _popen(command.c_str(), "r");
    if (output == nullptr) return "";
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, output) != nullptr) text += buffer;
    _pclose(output);
    const auto at = text.find("cookie=");
    return at == std::string::npos ? text : text.substr(at + 7, text.find('\n', at) - at - 7);
}

TEST(MsvcStackCookie, DISABLED_Print) {
    std::printf("cookie=%llx\n", static_cast<unsigned long long>(__security_cookie));
}

TEST(MsvcStackCookie, RandomPerProcessAndSetAtLoad) {
    EXPECT_NE(__security_cookie, kDefaultCookie);
    EXPECT_NE(__security_cookie, 0u);
    EXPECT_EQ(__security_cookie >> 48, 0u) << "the top 16 bits stay clear";
    const std::string first = cookieOfAnotherProcess();
    const std::string second = cookieOfAnotherProcess();
    char own[32];
    std::snprintf(own, sizeof own, "%llx", static_cast<unsigned long long>(__security_cookie));
    EXPECT_NE(first, "");
    EXPECT_NE(first, second);
    EXPECT_NE(first, own);
}

TEST(MsvcStackCookie, AMatchReturnsWithTheResultIntactAMismatchEndsTheProcess) {
    EXPECT_EQ(checkCookieKeepingRax(__security_cookie, 0x1234567890ull), 0x1234567890ull);
    EXPECT_EXIT(checkCookieKeepingRax(__security_cookie ^ 0x10, 0), stackCookieFailure, "");
}

int addOne(int value) { return value + 1; }

// An indirect call as /guard:cf compiles it: the target in RAX, the call through the pointer.
int callThroughGuard(int (*target)(int), int argument) {
    uint64_t rax = reinterpret_cast<uint64_t>(target);
    uint64_t rcx = static_cast<uint64_t>(argument);
    __asm__ volatile(
        "subq $40, %%rsp\n\t"
        "callq *%[dispatch]\n\t"
        "addq $40, %%rsp"
        : "+a"(rax), "+c"(rcx)
        : [dispatch] "m"(__guard_dispatch_icall_fptr)
        : "rdx", "r8", "r9", "r10", "r11", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "memory", "cc");
    return static_cast<int>(rax);
}

TEST(MsvcGuardDispatch, CallsTheTargetInRax) {
    int (*volatile target)(int) = addOne;
    EXPECT_EQ(callThroughGuard(target, 41), 42);
}

// A /GS frame as the exception dispatcher shows it to the frame's handler: the establisher frame,
// the function's unwind information (frame register offset in the high nibble of its fourth
// byte) and the handler data (cookie offset with flags, aligned base offset, alignment).
struct GsFrame {
    alignas(64) unsigned char stack[256] = {};
    unsigned char unwindInfo[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    RUNTIME_FUNCTION function{};
    int32_t handlerData[3] = {};
    DISPATCHER_CONTEXT dispatcher{};

    GsFrame(unsigned frameOffset, int32_t cookieOffsetAndFlags, int32_t alignedBaseOffset, int32_t alignment,
            uintptr_t cookieBaseFromStack) {
        unwindInfo[3] = static_cast<unsigned char>(frameOffset << 4 | (frameOffset != 0 ? 5 : 0));  // RBP
        dispatcher.ImageBase = reinterpret_cast<ULONG64>(unwindInfo) - 0x100;
        function.UnwindData = 0x100;
        dispatcher.FunctionEntry = &function;
        handlerData[0] = cookieOffsetAndFlags;
        handlerData[1] = alignedBaseOffset;
        handlerData[2] = alignment;
        dispatcher.HandlerData = handlerData;
        const uintptr_t establisher = reinterpret_cast<uintptr_t>(stack) + 8;
        // The cookie, XORed with the frame pointer the function set up, where the function stored it.
        *reinterpret_cast<uintptr_t*>(reinterpret_cast<uintptr_t>(stack) + cookieBaseFromStack +
                                      (cookieOffsetAndFlags & ~7)) =
            __security_cookie ^ (establisher + frameOffset * 16);
    }
    EXCEPTION_DISPOSITION check() { return __GSHandlerCheck(nullptr, stack + 8, nullptr, &dispatcher); }
    void corrupt() {
        for (unsigned char& byte : stack) byte ^= 0x5A;
    }
};

TEST(MsvcGSHandlerCheck, ChecksTheFramesCookieAndContinuesTheSearch) {
    struct Case {
        const char* what;
        unsigned frameOffset;
        int32_t cookieOffsetAndFlags;
        int32_t alignedBaseOffset;
        int32_t alignment;
        uintptr_t cookieBaseFromStack;  // where the cookie's offset counts from, from the buffer's start
    };
    // The establisher frame is the buffer's start + 8; with the alignment flag (4) the base is
    // (establisher + 56) rounded down to 64, the buffer's start + 64.
    for (const Case c : {Case{"plain frame", 0, 0x20, 0, 0, 8}, Case{"frame register at +32", 2, 0x30, 0, 0, 8},
                         Case{"realigned frame", 0, 0x20 | 4, 56, 64, 64},
                         Case{"handler flags kept out of the offset", 1, 0x40 | 1, 0, 0, 8}}) {
        SCOPED_TRACE(c.what);
        GsFrame frame(c.frameOffset, c.cookieOffsetAndFlags, c.alignedBaseOffset, c.alignment, c.cookieBaseFromStack);
        EXPECT_EQ(frame.check(), ExceptionContinueSearch);
        EXPECT_EXIT(
            {
                frame.corrupt();
                frame.check();
            },
            stackCookieFailure, "");
    }
    // Without handler data there is no cookie to find: the search goes on.
    GsFrame frame(0, 0x20, 0, 0, 8);
    frame.dispatcher.HandlerData = nullptr;
    frame.corrupt();
    EXPECT_EQ(frame.check(), ExceptionContinueSearch);
}

}  // namespace
