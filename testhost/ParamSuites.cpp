/*
 * Implements the parameter suites. The static callbacks get no pointer to this object, so the
 * constructor publishes itself in a process-wide atomic slot that every callback reads. A second
 * live ParamSuites is refused. Most AEGP callbacks record the call and clear their output handle
 * before checking for a fault. They then check handles against the live effect and stream sets,
 * all kept under one mutex. Effect handles are numbers from a counter; stream handles are the
 * addresses of heap Stream objects. setStreamValue converts the double into the field that matches
 * the parameter's type.
 */
#include "testhost/ParamSuites.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace testhost {
namespace {
std::atomic<ParamSuites*> currentSuites{nullptr};
}

ParamSuites::ParamSuites(AEHost& host) : host_(host) {
    ParamSuites* expected = nullptr;
    // The exchange succeeds only while the slot is empty, so two instances cannot both claim the
    // callbacks.
    if (!currentSuites.compare_exchange_strong(expected, this)) {
        throw std::logic_error("only one set of parameter suites at a time");
    }
    paramUtils_.PF_UpdateParamUI = &ParamSuites::updateParamUI;
    // The render side serves the same suite's layer query; keep what it registered.
    if (const void* registered =
            host_.registeredSuite(AEGP_PFInterfaceSuite1::kName, AEGP_PFInterfaceSuite1::kVersion)) {
        pfInterface_ = *static_cast<const AEGP_PFInterfaceSuite1*>(registered);
    }
    // Assigned after the copy, so this entry belongs to this object whichever side registered
    // first.
    pfInterface_.AEGP_GetNewEffectForEffect = &ParamSuites::getNewEffectForEffect;
    effect_.AEGP_DisposeEffect = &ParamSuites::disposeEffect;
    stream10_.AEGP_GetNewEffectStreamByIndex = &ParamSuites::getNewEffectStreamByIndex;
    stream10_.AEGP_DisposeStream = &ParamSuites::disposeStream;
    stream7_.AEGP_SetStreamValue = &ParamSuites::setStreamValue;
    stream7_.AEGP_DisposeStreamValue = &ParamSuites::disposeStreamValue;
    host_.registerSuite(PF_ParamUtilsSuite3::kName, PF_ParamUtilsSuite3::kVersion, &paramUtils_);
    host_.registerSuite(AEGP_PFInterfaceSuite1::kName, AEGP_PFInterfaceSuite1::kVersion, &pfInterface_);
    host_.registerSuite(AEGP_EffectSuite4::kName, AEGP_EffectSuite4::kVersion, &effect_);
    host_.registerSuite(AEGP_StreamSuite10::kName, AEGP_StreamSuite10::kVersion, &stream10_);
    host_.registerSuite(AEGP_StreamSuite7::kName, AEGP_StreamSuite7::kVersion, &stream7_);
}

ParamSuites::~ParamSuites() {
    // Frees streams the effect never disposed. Effect handles are plain numbers and need no
    // freeing.
    for (Stream* s : streams_) delete s;
    // Empties the slot so that a new ParamSuites can be made.
    currentSuites.store(nullptr);
}

ParamSuites* ParamSuites::current() { return currentSuites.load(); }

std::vector<ParamSuites::UpdateUICall> ParamSuites::updateUICalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return updateUICalls_;
}

std::vector<ParamSuites::Call> ParamSuites::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<std::string> ParamSuites::callNames() const {
    std::vector<std::string> names;
    // calls() copies under the lock, so the names are extracted without holding it.
    for (const Call& c : calls()) names.push_back(c.name);
    return names;
}

int ParamSuites::liveEffects() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(effects_.size());
}

int ParamSuites::liveStreams() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(streams_.size());
}

void ParamSuites::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    updateUICalls_.clear();
    calls_.clear();
}

void ParamSuites::record(Call call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
}

PF_Err ParamSuites::updateParamUI(PF_ProgPtr /*effect_ref*/, A_long index, const PF_ParamDef* def) {
    ParamSuites* s = current();
    // Unlike the AEGP calls, a failing PF_UpdateParamUI is not recorded, because the fault check
    // comes first.
    if (const int32_t code = s->host_.faults.check("PF_UpdateParamUI"); code != 0) return code;
    std::lock_guard<std::mutex> lock(s->mutex_);
    s->updateUICalls_.push_back({index, *def});
    return PF_Err_NONE;
}

A_Err ParamSuites::getNewEffectForEffect(AEGP_PluginID id, PF_ProgPtr /*effect_ref*/, AEGP_EffectRefH* effectPH) {
    ParamSuites* s = current();
    // Recording and nulling the output before the fault check means a failed call still shows in
    // calls() and leaves no stale handle.
    s->record({"AEGP_GetNewEffectForEffect", id});
    *effectPH = nullptr;
    if (const int32_t code = s->host_.faults.check("AEGP_GetNewEffectForEffect"); code != 0) return code;
    // A shared counter gives every handle a distinct value, 0x10 apart. Handles are never
    // dereferenced, only looked up in effects_.
    static std::atomic<std::uintptr_t> next{0x1000};
    const auto handle = reinterpret_cast<AEGP_EffectRefH>(next.fetch_add(0x10));
    std::lock_guard<std::mutex> lock(s->mutex_);
    s->effects_.insert(handle);
    *effectPH = handle;
    return 0;
}

A_Err ParamSuites::disposeEffect(AEGP_EffectRefH effectH) {
    ParamSuites* s = current();
    s->record({"AEGP_DisposeEffect"});
    if (const int32_t code = s->host_.faults.check("AEGP_DisposeEffect"); code != 0) return code;
    std::lock_guard<std::mutex> lock(s->mutex_);
    // erase returns 1 only for a live handle, so a second dispose or an unknown handle gives
    // PF_Err_BAD_CALLBACK_PARAM.
    return s->effects_.erase(effectH) == 1 ? 0 : PF_Err_BAD_CALLBACK_PARAM;
}

A_Err ParamSuites::getNewEffectStreamByIndex(AEGP_PluginID id, AEGP_EffectRefH effectH, A_long index,
                                             AEGP_StreamRefH* streamPH) {
    ParamSuites* s = current();
    s->record({"AEGP_GetNewEffectStreamByIndex", id, index});
    *streamPH = nullptr;
    if (const int32_t code = s->host_.faults.check("AEGP_GetNewEffectStreamByIndex"); code != 0) return code;
    std::lock_guard<std::mutex> lock(s->mutex_);
    if (s->effects_.count(effectH) == 0) return PF_Err_BAD_CALLBACK_PARAM;
    // The index must name one of the host's parameters: with 5 parameters, 0 to 4 are accepted and
    // 5 is refused.
    if (index < 0 || index >= static_cast<A_long>(s->host_.params.size())) return PF_Err_BAD_CALLBACK_PARAM;
    // The Stream's address becomes the handle. It lives until disposeStream or the destructor
    // deletes it.
    Stream* stream = new Stream{index};
    s->streams_.push_back(stream);
    *streamPH = reinterpret_cast<AEGP_StreamRefH>(stream);
    return 0;
}

A_Err ParamSuites::disposeStream(AEGP_StreamRefH streamH) {
    ParamSuites* s = current();
    s->record({"AEGP_DisposeStream"});
    if (const int32_t code = s->host_.faults.check("AEGP_DisposeStream"); code != 0) return code;
    std::lock_guard<std::mutex> lock(s->mutex_);
    auto* stream = reinterpret_cast<Stream*>(streamH);
    // The handle is found in streams_ before it is deleted, so an unknown handle is refused
    // without being dereferenced.
    auto it = std::find(s->streams_.begin(), s->streams_.end(), stream);
    if (it == s->streams_.end()) return PF_Err_BAD_CALLBACK_PARAM;
    s->streams_.erase(it);
    delete stream;
    return 0;
}

A_Err ParamSuites::setStreamValue(AEGP_PluginID id, AEGP_StreamRefH streamH, AEGP_StreamValue2* valueP) {
    ParamSuites* s = current();
    std::unique_lock<std::mutex> lock(s->mutex_);
    auto* stream = reinterpret_cast<Stream*>(streamH);
    const bool live = std::find(s->streams_.begin(), s->streams_.end(), stream) != s->streams_.end();
    // A stream that is not live is recorded with index -1.
    const A_long index = live ? stream->index : -1;
    // Unlocked before record(), which locks the same std::mutex; one thread cannot lock it twice.
    lock.unlock();
    s->record({"AEGP_SetStreamValue", id, index, valueP->val.one_d});
    if (const int32_t code = s->host_.faults.check("AEGP_SetStreamValue"); code != 0) return code;
    // The value has to name the same stream as the call's handle.
    if (!live || valueP->streamH != streamH) return PF_Err_BAD_CALLBACK_PARAM;

    // The host keeps the value: one-dimensional streams hold it as a double.
    PF_ParamDef& def = s->host_.params[static_cast<std::size_t>(index)];
    const double v = valueP->val.one_d;
    switch (def.param_type) {
        // Integer-valued types truncate toward zero: 2.7 becomes 2.
        case PF_Param_SLIDER: def.u.sd.value = static_cast<A_long>(v); break;
        case PF_Param_CHECKBOX: def.u.bd.value = static_cast<A_long>(v); break;
        case PF_Param_POPUP: def.u.pd.value = static_cast<A_long>(v); break;
        case PF_Param_FLOAT_SLIDER: def.u.fs_d.value = v; break;
        // Angles are stored as 16.16 fixed point: 90.0 becomes 90 x 65536 = 5,898,240.
        case PF_Param_ANGLE: def.u.ad.value = static_cast<PF_Fixed>(v * 65536.0); break;
        // Any other type is refused, after the call has already been recorded.
        default: return PF_Err_BAD_CALLBACK_PARAM;
    }
    return 0;
}

A_Err ParamSuites::disposeStreamValue(AEGP_StreamValue2* /*valueP*/) {
    ParamSuites* s = current();
    s->record({"AEGP_DisposeStreamValue"});
    // Returns the fault check's result directly, which is 0 unless a fault is set under this name.
    return s->host_.faults.check("AEGP_DisposeStreamValue");
}

}  // namespace testhost
