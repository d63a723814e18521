// The MinGW runtime linked into the library (winpthreads, under the emulated thread_local, call_once
// and exceptions) takes a thread-local-storage slot at its first use and never frees it, so each
// load and unload by a host would cost the process one of its ~1000 slots. The link wraps this
// library's import of TlsAlloc (-Wl,--wrap=__imp_TlsAlloc): every slot taken from inside it is
// noted here and freed when the library is unloaded.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" {
extern DWORD(WINAPI* __real___imp_TlsAlloc)();
DWORD WINAPI orvaneNotedTlsAlloc();
DWORD(WINAPI* __wrap___imp_TlsAlloc)() = &orvaneNotedTlsAlloc;
}

namespace {

// The runtime takes one; noting must not allocate.
constexpr LONG kMaxNoted = 8;
DWORD noted[kMaxNoted];
LONG notedCount = 0;

struct FreeNotedSlots {
    ~FreeNotedSlots() {
        const LONG count = notedCount < kMaxNoted ? notedCount : kMaxNoted;
        for (LONG i = 0; i < count; ++i) ::TlsFree(noted[i]);
    }
};
// Made before every other static of the library, so destroyed after them all, once nothing of the
// library runs any more.
__attribute__((init_priority(101))) FreeNotedSlots freeNotedSlots;

}  // namespace

DWORD WINAPI orvaneNotedTlsAlloc() {
    const DWORD slot = __real___imp_TlsAlloc();
    if (slot != TLS_OUT_OF_INDEXES) {
        const LONG at = ::InterlockedIncrement(&notedCount) - 1;
        if (at < kMaxNoted) noted[at] = slot;
    }
    return slot;
}
