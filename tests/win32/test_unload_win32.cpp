// What a host's load and unload of the library leaves in the process, run under Wine: the busy blocks
// of every process heap (HeapWalk) and the process's kernel handles by type (GetProcessHandleCount
// answers 0 under Wine; NtQueryObject answers there as on Windows).
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "testhost/AEHost.h"
#include "testhost/Library.h"
#include "testhost/System.h"
#include "win32/GlobalCycle.h"

namespace {

struct HeapTally {
    long long bytes = 0;
    long long blocks = 0;
};

HeapTally busyHeapBlocks() {
    std::vector<HANDLE> heaps(64);
    DWORD count = ::GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    if (count > heaps.size()) {
        heaps.resize(count + 16);
        count = ::GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    }
    HeapTally tally;
    for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
        if (!::HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (::HeapWalk(heaps[i], &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) == 0) continue;
            tally.bytes += entry.cbData;
            ++tally.blocks;
        }
        ::HeapUnlock(heaps[i]);
    }
    return tally;
}

// ntdll's object type query, as declared nowhere in MinGW's headers.
struct TypeName {
    USHORT length;
    USHORT maximumLength;
    wchar_t* buffer;
};
constexpr ULONG kObjectTypeInformation = 2;
using QueryObject = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

// The type of the object `handle` names in this process; empty when it names none.
std::string typeOf(HANDLE handle) {
    static const auto query =
        reinterpret_cast<QueryObject>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryObject"));
    alignas(8) unsigned char buffer[1024];
    if (query(handle, kObjectTypeInformation, buffer, sizeof buffer, nullptr) < 0) return {};
    const auto* name = reinterpret_cast<const TypeName*>(buffer);
    std::string out;
    for (USHORT i = 0; i < name->length / 2; ++i) out += static_cast<char>(name->buffer[i]);
    return out;
}

// This process's handles, counted by object type. Each possible handle value is asked about in
// turn: the system-wide handle table would do it in one call, but Wine's server crashed now and
// then serving it while other processes came and went.
std::map<std::string, int> handlesByType() {
    constexpr ULONG_PTR kLastHandle = 0x10000;  // far past the few hundred a test process holds
    std::map<std::string, int> out;
    for (ULONG_PTR value = 4; value <= kLastHandle; value += 4) {
        if (const std::string type = typeOf(reinterpret_cast<HANDLE>(value)); !type.empty()) ++out[type];
    }
    return out;
}

// A host thread that lives across every load and unload and runs what it is handed.
class HostThread {
public:
    HostThread() : thread_([this] { loop(); }) {}
    ~HostThread() {
        run({});
        thread_.join();
    }
    void run(std::function<void()> job) {
        std::unique_lock<std::mutex> lock(mutex_);
        job_ = std::move(job);
        pending_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !pending_; });
    }

private:
    void loop() {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return pending_; });
            const bool stop = !job_;
            if (job_) job_();
            pending_ = false;
            changed_.notify_all();
            if (stop) return;
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool pending_ = false;
    std::thread thread_;
};

struct Left {
    HeapTally heap;
    std::map<std::string, int> handles;  // by type, only those that changed
};

// What `cycles` loads and unloads leave, after one first cycle (what the system's own libraries keep
// once loaded is not the plug-in's).
Left leftBy(int cycles, const std::function<void()>& cycle) {
    cycle();
    // The handle counts are taken outside the heap counts, so their own blocks are in both.
    const std::map<std::string, int> handlesBefore = handlesByType();
    const HeapTally heapBefore = busyHeapBlocks();
    for (int i = 0; i < cycles; ++i) cycle();
    const HeapTally heapAfter = busyHeapBlocks();
    Left left{{heapAfter.bytes - heapBefore.bytes, heapAfter.blocks - heapBefore.blocks}, handlesByType()};
    for (const auto& [type, count] : handlesBefore) left.handles[type] -= count;
    std::erase_if(left.handles, [](const auto& entry) { return entry.second == 0; });
    std::printf("[ left     ] %d cycles: %lld bytes in %lld blocks;", cycles, left.heap.bytes, left.heap.blocks);
    for (const auto& [type, count] : left.handles) std::printf(" %s %+d", type.c_str(), count);
    std::printf("\n");
    return left;
}

constexpr int kCycles = 200;

// The probe sees a block and a handle of each type it counts, so a probe that saw nothing under some
// Wine could not pass the tests below.
TEST(Win32UnloadProbe, SeesABlockAndHandlesByType) {
    const HeapTally before = busyHeapBlocks();
    void* block = ::HeapAlloc(::GetProcessHeap(), 0, 74752);
    const HeapTally after = busyHeapBlocks();
    ::HeapFree(::GetProcessHeap(), 0, block);
    EXPECT_EQ(after.blocks - before.blocks, 1);
    EXPECT_EQ(after.bytes - before.bytes, 74752);

    std::map<std::string, int> expected = handlesByType();
    HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE semaphore = ::CreateSemaphoreA(nullptr, 0, 1, nullptr);
    HANDLE thread = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &thread, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
    const std::map<std::string, int> handles = handlesByType();
    for (HANDLE handle : {event, semaphore, thread}) ::CloseHandle(handle);
    ++expected["Event"];
    ++expected["Semaphore"];
    ++expected["Thread"];
    EXPECT_EQ(handles, expected);
}

// What a load and unload may leave, per cycle. The static CUDA runtime makes a critical section at
// load and never deletes it: Wine gives each one a 48-byte debug record. Where a command ran,
// winpthreads inside the library keeps its thread-key lock (a condition with two semaphores) and
// its records; each thread that entered the library and still lives at the unload keeps its thread
// record (a duplicate of its thread handle and an event). The README's Windows section gives these.
constexpr long long kCudaLockBytes = 48;
constexpr long long kPerLoadBytes = 1024;
constexpr long long kPerThreadBytes = 1024;
constexpr long long kBlocksPerLoad = 16;
constexpr long long kBlocksPerThread = 8;
// What the system's libraries and the test itself allocate once while the cycles run.
constexpr long long kOnceBytes = 4096;
constexpr long long kOnceBlocks = 16;
// And the handles Wine makes once for itself (an event, seen once in a busy run where a thread ended).
constexpr int kOnceHandles = 2;

struct Entering {
    const char* name;
    bool unloadingThread;  // the thread that loads and unloads sends a command
    bool outliving;        // a host thread that lives on after the unload sends one
    bool ending;           // a thread that ends before the unload sends one
    int threadsKept;       // threads that entered and live on after the unload
};

void PrintTo(const Entering& e, std::ostream* out) { *out << e.name; }

class Win32UnloadCycle : public ::testing::TestWithParam<Entering> {};

TEST_P(Win32UnloadCycle, LeavesAtMostWhatTheRuntimeKeeps) {
    const Entering e = GetParam();
    const std::string path = testhost::Library::defaultPath();
    testhost::TempDir tmp;
    std::optional<HostThread> worker;
    if (e.outliving) worker.emplace();
    const Left left = leftBy(kCycles, [&] {
        testhost::Library lib(path);
        if (e.unloadingThread) globalSetupAndSetdown(lib);
        if (e.outliving) worker->run([&lib] { globalSetupAndSetdown(lib); });
        if (e.ending) std::thread([&lib] { globalSetupAndSetdown(lib); }).join();
    });
    const bool commandRan = e.unloadingThread || e.outliving || e.ending;
    const long long perCycleBytes =
        kCudaLockBytes + (commandRan ? kPerLoadBytes : 0) + e.threadsKept * kPerThreadBytes;
    const long long perCycleBlocks = 1 + (commandRan ? kBlocksPerLoad : 0) + e.threadsKept * kBlocksPerThread;
    EXPECT_LE(left.heap.bytes, kCycles * perCycleBytes + kOnceBytes);
    EXPECT_LE(left.heap.blocks, kCycles * perCycleBlocks + kOnceBlocks);
    std::map<std::string, int> allowed;
    if (commandRan) allowed["Semaphore"] = 2 * kCycles;
    if (e.threadsKept > 0) allowed["Thread"] = allowed["Event"] = e.threadsKept * kCycles;
    for (const auto& [type, count] : left.handles) {
        EXPECT_LE(count, allowed[type] + kOnceHandles) << type << " handles";
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, Win32UnloadCycle,
                         ::testing::Values(Entering{"Bare", false, false, false, 0},
                                           Entering{"FromTheUnloadingThread", true, false, false, 1},
                                           Entering{"FromAThreadThatOutlivesTheUnload", false, true, false, 1},
                                           Entering{"FromBoth", true, true, false, 2},
                                           Entering{"FromAThreadThatEndsBeforeTheUnload", false, false, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
