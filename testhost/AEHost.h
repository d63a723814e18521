// A simulated After Effects host: command records, suites served by name and version, handles
// with a live count, the parameter and interaction callbacks. Premiere Pro runs effects through
// the same interface, so the same host plays it with appl_id 'PrMr'.
//
// One AEHost is live at a time (the basic suite's callbacks carry no context); it may be used from
// several threads at once.
#pragma once

#include <atomic>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hostapi/AE_Suites.h"
#include "testhost/Faults.h"

namespace testhost {

class PixelFormatSuite;
class UtilitySuite;

enum class HostApp { AfterEffects, Premiere };

class AEHost {
public:
    explicit AEHost(PF_EffectMainFunc entry, HostApp app = HostApp::AfterEffects);
    ~AEHost();
    AEHost(const AEHost&) = delete;
    AEHost& operator=(const AEHost&) = delete;

    static AEHost* current();

    // Sends one command. `params` defaults to the stored parameters (host index order).
    PF_Err send(PF_Cmd cmd, void* extra = nullptr, PF_LayerDef* output = nullptr);
    PF_Err send(PF_Cmd cmd, PF_ParamDef* params[], void* extra, PF_LayerDef* output);

    // Fresh out_data before a command, as hosts hand it.
    void resetOutData();
    // The effect's command entry, for commands sent with in_data and out_data of their own.
    PF_EffectMainFunc entry() const { return entry_; }

    PF_InData in{};
    PF_OutData out{};
    Faults faults;
    HostApp app;

    // ---- suites ---- (faults "AcquireSuite:<name>" and "ReleaseSuite:<name>" fail those calls)
    void registerSuite(const std::string& name, int32_t version, const void* suite);
    // The suite registered under that name and version, or null.
    const void* registeredSuite(const std::string& name, int32_t version) const;
    void refuseSuite(const std::string& name, int32_t version = -1);  // -1: every version
    void allowSuite(const std::string& name);
    int suitesHeld() const;  // acquisitions not yet released
    int acquireCount(const std::string& name) const;

    // Global-setup services (testhost/GlobalSuites.h), served from construction on.
    std::unique_ptr<PixelFormatSuite> pixelFormats;
    std::unique_ptr<UtilitySuite> utility;

    // ---- handles ----
    // Every byte of a new handle's block, before the effect writes it.
    static constexpr unsigned char kNewHandleFill = 0xA5;
    int liveHandles() const;
    bool isLocked(PF_Handle h) const;
    PF_Handle newHandle(uint64_t size);
    void disposeHandle(PF_Handle h);

    // ---- parameters ----
    // Definitions added through add_param, in order (the input layer, host index 0, is the
    // host's own and stands first in `params`).
    std::vector<PF_ParamDef> added;
    std::vector<PF_CustomUIInfo> registeredUI;
    // Stored parameters by host index; filled from `added` by storeAddedParams().
    std::vector<PF_ParamDef> params;
    void storeAddedParams();
    std::vector<PF_ParamDef*> paramPointers();
    // Value of a parameter at a time, for checkout; defaults to the stored definition.
    std::function<void(A_long index, A_long time, PF_ParamDef& def)> paramAtTime;
    int checkedOutParams() const { return checkedOut_.load(); }

    // ANSI callbacks, exposed for the suites of other areas.
    static int ansiSprintf(char* buffer, const char* format, ...);
    static char* ansiStrcpy(char* dest, const char* src);

private:
    static SPErr acquireSuite(const char* name, int32_t version, const void** suite);
    static SPErr releaseSuite(const char* name, int32_t version);
    static PF_Handle hostNewHandle(uint64_t size);
    static void* hostLockHandle(PF_Handle h);
    static void hostUnlockHandle(PF_Handle h);
    static void hostDisposeHandle(PF_Handle h);
    static uint64_t hostGetHandleSize(PF_Handle h);
    static PF_Err addParam(PF_ProgPtr ref, A_long index, PF_ParamDefPtr def);
    static PF_Err registerUi(PF_ProgPtr ref, PF_CustomUIInfo* info);
    static PF_Err checkoutParam(PF_ProgPtr ref, A_long index, A_long what_time, A_long time_step, A_u_long time_scale,
                                PF_ParamDef* param);
    static PF_Err checkinParam(PF_ProgPtr ref, PF_ParamDef* param);

    struct HandleBlock {
        std::vector<unsigned char> bytes;
        void* pointer;  // what the handle points at
        int locks = 0;
    };

    PF_EffectMainFunc entry_;
    SPBasicSuite basic_{};
    PF_UtilCallbacks utils_{};
    PF_HandleSuite2 handleSuite_{};
    PF_ANSICallbacksSuite1 ansiSuite_{};

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, int32_t>, const void*> suites_;
    std::set<std::pair<std::string, int32_t>> refused_;
    std::map<std::string, int> acquireCounts_;
    std::map<std::pair<std::string, int32_t>, int> heldBySuite_;
    int held_ = 0;
    std::map<PF_Handle, std::unique_ptr<HandleBlock>> handles_;
    std::deque<std::string> addedTexts_;  // popup items and labels of `added`, copied as hosts do
    std::atomic<int> checkedOut_{0};
};

// Debugger lines of the effect, captured through ORVANE_DEBUGGER_OUTPUT for the capture's life.
class DebuggerCapture {
public:
    DebuggerCapture();
    ~DebuggerCapture();
    std::string text() const;
    std::vector<std::string> lines() const;
    void clear();

private:
    std::string path_;
};

// A private temporary directory set as TMPDIR (TMP on Windows) for its life, so the log file lands there.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string logFilePath() const { return path_ + "/Quillmere/com.qlm.orvane.log"; }
    std::string logText() const;

private:
    std::string path_;
    std::string oldTmpdir_;
    bool hadTmpdir_ = false;
};

std::string readFile(const std::string& path);

}  // namespace testhost
