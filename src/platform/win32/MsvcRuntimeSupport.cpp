// Four symbols of Microsoft's C runtime that NVIDIA's static CUDA runtime (built by Microsoft's
// compiler with stack cookies, /GS, and control-flow guard, /guard:cf) refers to and MinGW-w64 does
// not provide. Each behaves as Microsoft's own: a random cookie set at load, a check that ends the
// process on a mismatch, a dispatcher that calls its target, and an exception-handler check of the
// frame's cookie. Linked only where that runtime is (the Windows build's CUDA::cudart_static).
#include <windows.h>

#include <cstdint>

extern "C" {
// The cookie /GS frames store (XORed with their stack pointer) and check before returning. Until
// load replaces it, it holds Microsoft's default value.
uintptr_t __security_cookie = 0x00002B992DDFA232ull;

void __security_check_cookie(uintptr_t cookie);
EXCEPTION_DISPOSITION __GSHandlerCheck(EXCEPTION_RECORD* record, void* establisherFrame, CONTEXT* context,
                                       DISPATCHER_CONTEXT* dispatcher);
// Control-flow guard: Microsoft's compiler calls indirect targets through this pointer, target in RAX.
extern void* const __guard_dispatch_icall_fptr;
void orvaneGuardDispatchIcall();
[[noreturn]] void orvaneReportGsFailure();
}

namespace {

constexpr uintptr_t kDefaultCookie = 0x00002B992DDFA232ull;

// As Microsoft's runtime makes it: time, process, thread, tick and performance counters mixed,
// with the processor's time stamp and an address of the stack; the top 16 bits stay clear, and the
// default value is never kept.
int initSecurityCookie() {
    FILETIME time{};
    GetSystemTimeAsFileTime(&time);
    uintptr_t cookie = (static_cast<uintptr_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    cookie ^= static_cast<uintptr_t>(GetCurrentThreadId()) << 32;
    cookie ^= GetCurrentProcessId();
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    cookie ^= (static_cast<uintptr_t>(counter.LowPart) << 32) ^ static_cast<uintptr_t>(counter.QuadPart);
    cookie ^= GetTickCount64();
    cookie ^= __builtin_ia32_rdtsc() * 0x9E3779B97F4A7C15ull;
    cookie ^= reinterpret_cast<uintptr_t>(&cookie);
    cookie &= 0x0000FFFFFFFFFFFFull;
    if (cookie == kDefaultCookie || cookie == 0) cookie = kDefaultCookie + 1;
    __security_cookie = cookie;
    return 0;
}

// Set among the C initializers (.CRT$XI*), which the DLL's start-up runs before the C++ ones of the
// CUDA runtime (.CRT$XC*) and before the library's own constructors: no frame that checks the
// cookie is alive when it changes.
__attribute__((section(".CRT$XIB"), used)) int (*const securityCookieInitializer)() = initSecurityCookie;

// Microsoft's handler data of a /GS frame (after the handler's address in the unwind data): the
// cookie's offset with three flags in its low bits, and for frames realigned in the prologue the
// offset and alignment of the base the cookie is addressed from.
struct GsHandlerData {
    int32_t cookieOffsetAndFlags;
    int32_t alignedBaseOffset;
    int32_t alignment;
};
constexpr int32_t kGsHasAlignment = 4;

}  // namespace

// Called with the cookie in RCX by the epilogue of a /GS function, which has its return value in
// RAX (or RDX, XMM0) already: so written in assembly, touching only the flags.
__asm__(
    ".text\n"
    ".globl __security_check_cookie\n"
    ".def __security_check_cookie; .scl 2; .type 32; .endef\n"
    "__security_check_cookie:\n"
    "    cmpq __security_cookie(%rip), %rcx\n"
    "    jne 1f\n"
    "    ret\n"
    "1:  jmp orvaneReportGsFailure\n"
    // The dispatcher without checks (Microsoft's own when the guard is off): jump to the target.
    ".globl orvaneGuardDispatchIcall\n"
    ".def orvaneGuardDispatchIcall; .scl 2; .type 32; .endef\n"
    "orvaneGuardDispatchIcall:\n"
    "    jmp *%rax\n");

void* const __guard_dispatch_icall_fptr = reinterpret_cast<void*>(&orvaneGuardDispatchIcall);

// A stack cookie that does not match: the stack is not to be trusted, so the process ends at once,
// without unwinding or running handlers, as Microsoft's runtime ends it.
void orvaneReportGsFailure() {
    if (IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE)) {
        __asm__ volatile("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE) : "memory");
    }
    TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
    for (;;) __builtin_trap();
}

// The language handler of /GS frames without exception handling of their own: when an exception
// passes the frame, its cookie is checked (a mismatch ends the process) and the search goes on.
// Without the dispatcher's function entry or the frame's handler data there is no cookie to find,
// and the search simply goes on.
EXCEPTION_DISPOSITION __GSHandlerCheck(EXCEPTION_RECORD*, void* establisherFrame, CONTEXT*,
                                       DISPATCHER_CONTEXT* dispatcher) {
    if (dispatcher == nullptr || dispatcher->HandlerData == nullptr || dispatcher->FunctionEntry == nullptr) {
        return ExceptionContinueSearch;
    }
    const auto* data = static_cast<const GsHandlerData*>(dispatcher->HandlerData);
    const auto frame = reinterpret_cast<uintptr_t>(establisherFrame);
    uintptr_t base = frame;
    if ((data->cookieOffsetAndFlags & kGsHasAlignment) != 0) {
        base = (frame + static_cast<intptr_t>(data->alignedBaseOffset)) &
               (0 - static_cast<uintptr_t>(static_cast<uint32_t>(data->alignment)));
    }
    const intptr_t cookieOffset = data->cookieOffsetAndFlags & ~int32_t{7};
    // The cookie was XORed with the frame pointer the function set up: the establisher frame plus
    // the frame register's offset (16-byte units) from the unwind information.
    const auto* unwindInfo =
        reinterpret_cast<const uint8_t*>(dispatcher->ImageBase + dispatcher->FunctionEntry->UnwindData);
    uintptr_t xorValue = frame;
    if (const unsigned frameOffset = unwindInfo[3] >> 4; frameOffset != 0) xorValue += uintptr_t{frameOffset} * 16;
    __security_check_cookie(*reinterpret_cast<const uintptr_t*>(base + cookieOffset) ^ xorValue);
    return ExceptionContinueSearch;
}
