#include "walls/AllocationFaults.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#if !defined(_WIN32)
// The bounds of the program's own code (GNU ld defines them for every executable).
extern "C" char __executable_start;
extern "C" char etext;
#endif

namespace allocfaults {
namespace {

std::atomic<int> armedAt{0};
std::atomic<int> seen{0};
std::atomic<std::size_t> failed{0};
std::atomic<std::size_t> sizeCounted{0};
std::atomic<std::thread::id> armedThread{};

bool fromOwnCode([[maybe_unused]] const void* caller) {
#if defined(_WIN32)
    return true;  // everything but the system's DLLs is linked into the program
#else
    return caller >= &__executable_start && caller < &etext;
#endif
}

void* allocate(std::size_t size, const void* caller) {
    if (armedAt.load() > 0 && armedThread.load() == std::this_thread::get_id() && fromOwnCode(caller) &&
        (sizeCounted.load() == 0 || sizeCounted.load() == size) && ++seen == armedAt.load()) {
        armedAt = 0;
        failed = size;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void failNth(int nth, std::size_t size) {
    armedAt = 0;
    seen = 0;
    failed = 0;
    sizeCounted = size;
    armedThread = std::this_thread::get_id();
    armedAt = nth;
}

int counted() { return seen.load(); }
std::size_t failedSize() { return failed.load(); }

}  // namespace allocfaults

void* operator new(std::size_t size) { return allocfaults::allocate(size, __builtin_return_address(0)); }
void* operator new[](std::size_t size) { return allocfaults::allocate(size, __builtin_return_address(0)); }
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
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
