/*
 * Replaces the global operator new and delete so that tests can make one chosen allocation throw
 * std::bad_alloc. failNth arms the shared atomics, and every operator new passes its size and
 * return address to allocate. allocate asks counts whether the caller lies in the counted code,
 * then asks failsNow whether this is the armed allocation. countLibrary moves the counting to a
 * loaded library: on Linux by recording the bounds of its executable segment, on Windows by
 * redirecting the library's malloc import to countedMalloc. counted and failedSize report the
 * result once the call has returned.
 */
#include "walls/AllocationFaults.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#else
#include <link.h>
// The bounds of the program's own code (GNU ld defines them for every executable).
extern "C" char __executable_start;
extern "C" char etext;
#endif

namespace allocfaults {
namespace {

// The 1-based index of the counted allocation to fail; 0 means disarmed.
std::atomic<int> armedAt{0};
std::atomic<int> seen{0};
std::atomic<std::size_t> failed{0};
// 0 counts allocations of any size.
std::atomic<std::size_t> sizeCounted{0};
std::atomic<std::thread::id> armedThread{};
// The loaded library whose allocations are counted, or null: the program's own.
std::atomic<const void*> library{nullptr};

// Whether this allocation, armed and counted, is the one to fail.
bool failsNow(std::size_t size) {
    // The conditions short-circuit, so seen grows only for matching allocations on the armed
    // thread. For example, after failNth(3) the third match returns true, seen stays at 3, and
    // later allocations are neither counted nor failed.
    if (armedAt.load() > 0 && armedThread.load() == std::this_thread::get_id() &&
        (sizeCounted.load() == 0 || sizeCounted.load() == size) && ++seen == armedAt.load()) {
        armedAt = 0;
        failed = size;
        return true;
    }
    return false;
}

#if defined(_WIN32)
// The library has its own runtime, whose operator new asks the C heap through the library's import
// of malloc: that import is pointed here.
using Malloc = void*(__cdecl*)(std::size_t);
Malloc libraryMalloc = nullptr;

void* __cdecl countedMalloc(std::size_t size) {
    // Returns null, as an exhausted malloc would, instead of throwing.
    return library.load() != nullptr && failsNow(size) ? nullptr : libraryMalloc(size);
}

// Walks the module's import descriptors, whose name list (OriginalFirstThunk) runs in parallel
// with the address slots (FirstThunk). It saves and replaces every slot imported by the name
// malloc and skips imports by ordinal.
void hookMalloc(HMODULE module) {
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0; ++d) {
        auto* name = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; name->u1.AddressOfData != 0; ++name, ++slot) {
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "malloc") != 0) continue;
            DWORD protection = 0;
            // Import slots are often read-only once loaded, so the page is made writable for the
            // store and then restored.
            VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &protection);
            libraryMalloc = reinterpret_cast<Malloc>(slot->u1.Function);
            slot->u1.Function = reinterpret_cast<ULONG_PTR>(&countedMalloc);
            VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
        }
    }
}

bool counts(const void*) { return library.load() == nullptr; }  // else the hook counts
#else
// The bounds of the library's code (its executable segment), found once: dladdr per allocation
// would search the symbols of the OpenCL compiler's libraries.
std::atomic<const char*> libraryStart{nullptr};
std::atomic<const char*> libraryEnd{nullptr};

bool counts(const void* caller) {
    // A half-open range. If findCode found no segment, both bounds are null and nothing is
    // counted.
    if (library.load() != nullptr) return caller >= libraryStart.load() && caller < libraryEnd.load();
    return caller >= &__executable_start && caller < &etext;
}

// The executable segment of a loaded object that holds `address`.
struct Code {
    const char* address;
    const char* start = nullptr;
    const char* end = nullptr;
};

// A dl_iterate_phdr callback: an executable PT_LOAD segment lies at load bias plus p_vaddr.
// Returning nonzero stops the iteration once the segment holding the address is found.
int findCode(dl_phdr_info* info, std::size_t, void* data) {
    auto* code = static_cast<Code*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
        const char* start = reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr);
        if (code->address < start || code->address >= start + segment.p_memsz) continue;
        code->start = start;
        code->end = start + segment.p_memsz;
        return 1;
    }
    return 0;
}
#endif

// A zero size becomes 1 so that malloc still returns a distinct pointer. A real malloc failure
// throws as well.
void* allocate(std::size_t size, const void* caller) {
    if (counts(caller) && failsNow(size)) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

// armedAt is cleared first and set last, so failsNow, which checks it first, ignores allocations
// while the rest of the state is reset.
void failNth(int nth, std::size_t size) {
    armedAt = 0;
    seen = 0;
    failed = 0;
    sizeCounted = size;
    armedThread = std::this_thread::get_id();
    armedAt = nth;
}

void countLibrary(const void* address) {
    if (address == nullptr) {
        library = nullptr;
        return;
    }
#if defined(_WIN32)
    HMODULE module = nullptr;
    // Finds the module that contains the address without changing its reference count.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCSTR>(address), &module);
    // The import is patched only once, on the first library given.
    if (libraryMalloc == nullptr) hookMalloc(module);
    library = module;
#else
    Code code{static_cast<const char*>(address)};
    dl_iterate_phdr(&findCode, &code);
    libraryStart = code.start;
    libraryEnd = code.end;
    library = address;
#endif
}

int counted() { return seen.load(); }
std::size_t failedSize() { return failed.load(); }

}  // namespace allocfaults

// The return address is the code that called operator new, which counts tests against the counted
// bounds.
void* operator new(std::size_t size) { return allocfaults::allocate(size, __builtin_return_address(0)); }
void* operator new[](std::size_t size) { return allocfaults::allocate(size, __builtin_return_address(0)); }
// The nothrow forms turn the bad_alloc from allocate into a null result.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocfaults::allocate(size, __builtin_return_address(0));
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocfaults::allocate(size, __builtin_return_address(0));
    } catch (...) {
        return nullptr;
    }
}
// allocate takes its memory from malloc, so every delete form hands it back to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
