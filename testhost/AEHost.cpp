/*
 * Simulates a plugin host for tests. A single live AEHost is published in a process-wide atomic,
 * and the static callbacks handed to the effect find it through current() or through the
 * effect_ref pointer stored in the in-data. The constructor fills the in-data with callback
 * tables, registers the handle and ANSI suites, and adds the host's layer parameter, and send()
 * then calls the effect's entry with the in-data, out-data and parameter pointers. Suite
 * acquisitions, handle blocks and parameter checkouts are counted so tests can check that the
 * effect balances them, and most callbacks first ask faults.check, whose nonzero code makes them
 * fail. DebuggerCapture and TempDir point environment variables at temporary files for their own
 * lifetime.
 */
#include "testhost/AEHost.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testhost/GlobalSuites.h"
#include "testhost/System.h"

namespace testhost {
namespace {
// The constructor sets this by compare-and-swap and the destructor clears it. Suite and handle
// callbacks cannot reach any other instance.
std::atomic<AEHost*> currentHost{nullptr};
}

AEHost* AEHost::current() { return currentHost.load(); }

// Throws logic_error while another host is alive, before any member is wired up.
AEHost::AEHost(PF_EffectMainFunc entry, HostApp hostApp) : app(hostApp), entry_(entry) {
    AEHost* expected = nullptr;
    if (!currentHost.compare_exchange_strong(expected, this)) {
        throw std::logic_error("only one simulated After Effects host at a time");
    }
    basic_.AcquireSuite = &AEHost::acquireSuite;
    basic_.ReleaseSuite = &AEHost::releaseSuite;
    utils_.ansi.sprintf = &AEHost::ansiSprintf;
    utils_.ansi.strcpy = &AEHost::ansiStrcpy;
    handleSuite_.host_new_handle = &AEHost::hostNewHandle;
    handleSuite_.host_lock_handle = &AEHost::hostLockHandle;
    handleSuite_.host_unlock_handle = &AEHost::hostUnlockHandle;
    handleSuite_.host_dispose_handle = &AEHost::hostDisposeHandle;
    handleSuite_.host_get_handle_size = &AEHost::hostGetHandleSize;
    ansiSuite_.sprintf = &AEHost::ansiSprintf;
    ansiSuite_.strcpy = &AEHost::ansiStrcpy;
    registerSuite(PF_HandleSuite2::kName, PF_HandleSuite2::kVersion, &handleSuite_);
    registerSuite(PF_ANSICallbacksSuite1::kName, PF_ANSICallbacksSuite1::kVersion, &ansiSuite_);
    pixelFormats = std::make_unique<PixelFormatSuite>(*this);
    utility = std::make_unique<UtilitySuite>(*this);

    in.inter.add_param = &AEHost::addParam;
    in.inter.register_ui = &AEHost::registerUi;
    in.inter.checkout_param = &AEHost::checkoutParam;
    in.inter.checkin_param = &AEHost::checkinParam;
    in.utils = &utils_;
    // The parameter callbacks cast effect_ref back to AEHost, so this must stay the host's own
    // address.
    in.effect_ref = reinterpret_cast<PF_ProgPtr>(this);
    in.version = {13, 28};
    in.appl_id = app == HostApp::Premiere ? PF_APPL_ID_PREMIERE : PF_APPL_ID_AE;
    in.time_step = 1;
    // Each time step is 1/24 of a second.
    in.time_scale = 24;
    in.downsample_x = {1, 1};
    in.downsample_y = {1, 1};
    in.pica_basicP = &basic_;

    // Host index 0: the effect's input layer, the host's own parameter.
    PF_ParamDef layer{};
    layer.param_type = PF_Param_LAYER;
    // params keeps this entry at index 0, and storeAddedParams resizes back to 1 to preserve it.
    params.push_back(layer);
}

AEHost::~AEHost() { currentHost.store(nullptr); }

PF_Err AEHost::send(PF_Cmd cmd, void* extra, PF_LayerDef* output) {
    std::vector<PF_ParamDef*> ptrs = paramPointers();
    return send(cmd, ptrs.data(), extra, output);
}

PF_Err AEHost::send(PF_Cmd cmd, PF_ParamDef* paramArray[], void* extra, PF_LayerDef* output) {
    // Taken from params even when the caller passes its own array, so that array must match params
    // in length.
    in.num_params = static_cast<A_long>(params.size());
    return entry_(cmd, &in, &out, paramArray, output, extra);
}

void AEHost::resetOutData() {
    const PF_Handle global = out.global_data;
    out = PF_OutData{};
    // The global handle survives the reset, so the effect's global data carries over between
    // commands.
    out.global_data = global;
}

// ---- suites -----------------------------------------------------------------------------------

void AEHost::registerSuite(const std::string& name, int32_t version, const void* suite) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Registering the same name and version again replaces the earlier pointer.
    suites_[{name, version}] = suite;
}

const void* AEHost::registeredSuite(const std::string& name, int32_t version) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = suites_.find({name, version});
    return it == suites_.end() ? nullptr : it->second;
}

void AEHost::refuseSuite(const std::string& name, int32_t version) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Version -1 refuses every version of the name, because acquireSuite also looks up {name, -1}.
    refused_.insert({name, version});
}

void AEHost::allowSuite(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Removes each refusal with this name, whatever its version.
    for (auto it = refused_.begin(); it != refused_.end();) {
        it = it->first == name ? refused_.erase(it) : std::next(it);
    }
}

int AEHost::suitesHeld() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

int AEHost::acquireCount(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = acquireCounts_.find(name);
    return it == acquireCounts_.end() ? 0 : it->second;
}

SPErr AEHost::acquireSuite(const char* name, int32_t version, const void** suite) {
    AEHost* h = current();
    *suite = nullptr;
    if (h == nullptr) return -1;
    if (const int32_t code = h->faults.check(std::string("AcquireSuite:") + name); code != 0) return code;
    std::lock_guard<std::mutex> lock(h->mutex_);
    // Counted before the refusal check, so refused or unknown requests still count: acquiring a
    // refused suite twice gives acquireCount 2 with held_ unchanged.
    h->acquireCounts_[name]++;
    if (h->refused_.count({name, version}) || h->refused_.count({name, -1})) return 1;
    auto it = h->suites_.find({name, version});
    if (it == h->suites_.end()) return 1;
    *suite = it->second;
    ++h->held_;
    // Held counts are kept per name and version, so only a release with the same version is
    // matched.
    ++h->heldBySuite_[{name, version}];
    return 0;
}

SPErr AEHost::releaseSuite(const char* name, int32_t version) {
    AEHost* h = current();
    if (h == nullptr) return -1;
    // A failing release gives nothing back: the suite stays held.
    if (const int32_t code = h->faults.check(std::string("ReleaseSuite:") + name); code != 0) return code;
    std::lock_guard<std::mutex> lock(h->mutex_);
    // A release without a matching acquisition is the effect's fault: refuse it so tests see it.
    auto it = h->heldBySuite_.find({name, version});
    if (it == h->heldBySuite_.end() || it->second == 0) return 1;
    --it->second;
    --h->held_;
    return 0;
}

int AEHost::ansiSprintf(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Assumes a 256-byte buffer. Longer output is cut there, and the return value is the full
    // length that would have been written.
    const int n = std::vsnprintf(buffer, 256, format, args);
    va_end(args);
    return n;
}

char* AEHost::ansiStrcpy(char* dest, const char* src) { return std::strcpy(dest, src); }

// ---- handles -----------------------------------------------------------------------------------

PF_Handle AEHost::newHandle(uint64_t size) {
    if (faults.check("host_new_handle") != 0) return nullptr;
    auto block = std::make_unique<HandleBlock>();
    // Hosts hand out handle memory as they find it: a pattern, so nothing can count on zeros.
    block->bytes.assign(size, kNewHandleFill);
    block->pointer = block->bytes.data();
    // The handle is the address of the block's pointer field. The unique_ptr keeps that address
    // fixed while the map changes, and it doubles as the map key.
    PF_Handle h = &block->pointer;
    std::lock_guard<std::mutex> lock(mutex_);
    handles_[h] = std::move(block);
    return h;
}

void AEHost::disposeHandle(PF_Handle h) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An unknown handle is ignored, and a locked block is disposed of all the same.
    handles_.erase(h);
}

int AEHost::liveHandles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(handles_.size());
}

bool AEHost::isLocked(PF_Handle h) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(h);
    return it != handles_.end() && it->second->locks > 0;
}

PF_Handle AEHost::hostNewHandle(uint64_t size) { return current()->newHandle(size); }

void* AEHost::hostLockHandle(PF_Handle h) {
    AEHost* host = current();
    if (host->faults.check("host_lock_handle") != 0) return nullptr;
    std::lock_guard<std::mutex> lock(host->mutex_);
    auto it = host->handles_.find(h);
    if (it == host->handles_.end()) return nullptr;
    ++it->second->locks;
    // Each lock adds one. The data pointer stays the same between locks because the bytes are
    // never resized.
    return it->second->bytes.data();
}

void AEHost::hostUnlockHandle(PF_Handle h) {
    AEHost* host = current();
    std::lock_guard<std::mutex> lock(host->mutex_);
    auto it = host->handles_.find(h);
    // Unlocking an unknown or unlocked handle does nothing, so the count never goes below zero.
    if (it != host->handles_.end() && it->second->locks > 0) --it->second->locks;
}

void AEHost::hostDisposeHandle(PF_Handle h) { current()->disposeHandle(h); }

uint64_t AEHost::hostGetHandleSize(PF_Handle h) {
    AEHost* host = current();
    std::lock_guard<std::mutex> lock(host->mutex_);
    auto it = host->handles_.find(h);
    // An unknown handle reports size 0.
    return it == host->handles_.end() ? 0 : it->second->bytes.size();
}

// ---- parameters --------------------------------------------------------------------------------

void AEHost::storeAddedParams() {
    // Drops any effect parameters stored before and appends the added ones in order, so calling it
    // twice does not duplicate them.
    params.resize(1);
    for (const PF_ParamDef& def : added) params.push_back(def);
}

std::vector<PF_ParamDef*> AEHost::paramPointers() {
    std::vector<PF_ParamDef*> ptrs;
    for (PF_ParamDef& p : params) ptrs.push_back(&p);
    return ptrs;
}

PF_Err AEHost::addParam(PF_ProgPtr ref, A_long index, PF_ParamDefPtr def) {
    AEHost* host = reinterpret_cast<AEHost*>(ref);
    if (const int32_t code = host->faults.check("add_param"); code != 0) return code;
    // Only index -1, meaning append, is accepted.
    if (index != -1) return PF_Err_BAD_CALLBACK_PARAM;
    std::lock_guard<std::mutex> lock(host->mutex_);
    PF_ParamDef copy = *def;
    // The effect's texts need not outlive the call: keep copies.
    auto keep = [host](const char*& text) {
        if (text == nullptr) return;
        host->addedTexts_.emplace_back(text);
        // The definition now points at the host's copy in addedTexts_.
        text = host->addedTexts_.back().c_str();
    };
    // Only popup names, button names and checkbox names are copied.
    if (copy.param_type == PF_Param_POPUP) keep(copy.u.pd.namesptr);
    if (copy.param_type == PF_Param_BUTTON) keep(copy.u.button_d.namesptr);
    if (copy.param_type == PF_Param_CHECKBOX) keep(copy.u.bd.nameptr);
    host->added.push_back(copy);
    return PF_Err_NONE;
}

PF_Err AEHost::registerUi(PF_ProgPtr ref, PF_CustomUIInfo* info) {
    AEHost* host = reinterpret_cast<AEHost*>(ref);
    if (const int32_t code = host->faults.check("register_ui"); code != 0) return code;
    std::lock_guard<std::mutex> lock(host->mutex_);
    host->registeredUI.push_back(*info);
    return PF_Err_NONE;
}

PF_Err AEHost::checkoutParam(PF_ProgPtr ref, A_long index, A_long what_time, A_long /*time_step*/,
                             A_u_long /*time_scale*/, PF_ParamDef* param) {
    AEHost* host = reinterpret_cast<AEHost*>(ref);
    // Counted before the fault check, and checkinParam subtracts even when its own check fails, so
    // a checkout-checkin pair always nets zero.
    ++host->checkedOut_;
    if (const int32_t code = host->faults.check("checkout_param"); code != 0) {
        // A failed checkout hands back an all-zero definition.
        std::memset(param, 0, sizeof *param);
        return code;
    }
    // Index 0 is the host's layer, and 1 onward are the effect's parameters.
    if (index < 0 || index >= static_cast<A_long>(host->params.size())) return PF_Err_BAD_CALLBACK_PARAM;
    *param = host->params[static_cast<std::size_t>(index)];
    // Lets a test change the copy handed out for a given time.
    if (host->paramAtTime) host->paramAtTime(index, what_time, *param);
    return PF_Err_NONE;
}

PF_Err AEHost::checkinParam(PF_ProgPtr ref, PF_ParamDef* /*param*/) {
    AEHost* host = reinterpret_cast<AEHost*>(ref);
    --host->checkedOut_;
    return host->faults.check("checkin_param");
}

// ---- captures ----------------------------------------------------------------------------------

std::string readFile(const std::string& path) {
    // Reads the whole file in binary, with the path taken as UTF-8.
    std::ifstream f(pathFromUtf8(path), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

DebuggerCapture::DebuggerCapture() {
    path_ = makeTempFile("orvane-debugger");
    listenToDebuggerOutput();
    // debuggerOutput reads this variable on each call, so setting it here redirects all later
    // output to the temporary file.
    setEnv("ORVANE_DEBUGGER_OUTPUT", path_);
}

DebuggerCapture::~DebuggerCapture() {
    // Unset before the file is removed, so later output goes back to stderr.
    unsetEnv("ORVANE_DEBUGGER_OUTPUT");
    std::error_code ec;
    // The error code is taken so that a failed removal does not throw.
    std::filesystem::remove(pathFromUtf8(path_), ec);
}

std::string DebuggerCapture::text() const { return readFile(path_); }

std::vector<std::string> DebuggerCapture::lines() const {
    std::vector<std::string> out;
    std::istringstream s(text());
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// A temporary stream opened with trunc empties the file and closes it at once.
void DebuggerCapture::clear() { std::ofstream(pathFromUtf8(path_), std::ios::trunc); }

TempDir::TempDir() {
    path_ = makeTempDir("orvane-tmpdir");
    // The earlier value is kept apart from its absence, so the destructor can restore an empty
    // value or unset the variable.
    if (const std::optional<std::string> old = getEnv(tempDirVariable())) {
        hadTmpdir_ = true;
        oldTmpdir_ = *old;
    }
    setEnv(tempDirVariable(), path_);
}

TempDir::~TempDir() {
    if (hadTmpdir_)
        setEnv(tempDirVariable(), oldTmpdir_);
    else
        unsetEnv(tempDirVariable());
    std::error_code ec;
    // Removes the folder and everything in it, and errors are ignored.
    std::filesystem::remove_all(pathFromUtf8(path_), ec);
}

std::string TempDir::logText() const { return readFile(logFilePath()); }

}  // namespace testhost
