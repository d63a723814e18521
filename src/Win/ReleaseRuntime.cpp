// What the MinGW runtime linked into the library takes from the process and never gives back, given
// back here when the library is unloaded, so a host that loads and unloads it again and again keeps
// nothing of it:
//   - winpthreads (under the emulated thread_local, call_once and exceptions) takes a
//     thread-local-storage slot at its first use; the process has ~1000. The link wraps this
//     library's import of TlsAlloc (-Wl,--wrap=__imp_TlsAlloc): every slot taken from inside it is
//     noted here and freed.
//   - libstdc++ allocates its emergency exception pool (73 KiB) at load; __freeres frees it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace __gnu_cxx {
void __freeres() noexcept;
}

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

struct ReleaseRuntime {
    ~ReleaseRuntime() {
        const LONG count = notedCount < kMaxNoted ? notedCount : kMaxNoted;
        for (LONG i = 0; i < count; ++i) ::TlsFree(noted[i]);
        __gnu_cxx::__freeres();
    }
};
// Made before every other static of the library, so destroyed after them all, once nothing of the
// library runs any more (nothing throws after it).
__attribute__((init_priority(101))) ReleaseRuntime releaseRuntime;

}  // namespace

DWORD WINAPI orvaneNotedTlsAlloc() {
    const DWORD slot = __real___imp_TlsAlloc();
    if (slot != TLS_OUT_OF_INDEXES) {
        const LONG at = ::InterlockedIncrement(&notedCount) - 1;
        if (at < kMaxNoted) noted[at] = slot;
    }
    return slot;
}
