// The effect's own parameter data: the 27-entry list, the presets, the process-wide shared state
// and the render parameter record filled from the parameters.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kernel/KernelParams.h"
#include "Headers/ParamUtils.h"
#include "hostapi/AE_Effect.h"

// Disk ids: projects store parameter values under them, so they never change.
namespace diskid {
inline constexpr int32_t InputLayer = 0;
inline constexpr int32_t About = 1;
inline constexpr int32_t TrailFrames = 2;
inline constexpr int32_t TrailFade = 3;
inline constexpr int32_t Debug = 4;
inline constexpr int32_t BlockSizeX = 5;
inline constexpr int32_t BlockDriftX = 6;
inline constexpr int32_t BlockDriftY = 7;
inline constexpr int32_t BufferSize = 8;
inline constexpr int32_t ChromaticOffset = 10;
inline constexpr int32_t NoiseIntensity = 11;
inline constexpr int32_t PreTrailNoise = 12;
inline constexpr int32_t BlockSizeY = 13;
inline constexpr int32_t BlockMixingStart = 14;
inline constexpr int32_t BlockMixingEnd = 15;
inline constexpr int32_t BlockSizeUniform = 16;
inline constexpr int32_t MotionOnlyNoise = 19;
inline constexpr int32_t NoiseInjectionStart = 20;
inline constexpr int32_t NoiseInjectionEnd = 21;
inline constexpr int32_t Preset = 22;
inline constexpr int32_t BlendWithSource = 23;
inline constexpr int32_t MaskPreview = 25;
inline constexpr int32_t MotionThreshold = 26;
inline constexpr int32_t MotionFeather = 27;
inline constexpr int32_t MotionMaskStart = 28;
inline constexpr int32_t MotionMaskEnd = 29;
inline constexpr int32_t NoiseInjectionLength = 30;
}  // namespace diskid

// The 27 parameter descriptors, host index order. Both hosts get the same list.
std::vector<param::Param> CreateParamList(bool isPremiere);

namespace preset {

struct PresetRow {
    float trailFrames;
    float trailFade;
    float noiseIntensity;
    float noiseInjectionLength;
    float preTrailNoise;
    float motionOnlyNoise;
    float bufferSize;
    float blockSizeX;
    float blockSizeY;
    float blockSizeUniform;
    float blockDriftX;
    float blockDriftY;
    float chromaticOffset;
    float blendWithSource;
    float motionThreshold;
    float motionFeather;
};

inline constexpr std::size_t kCount = 10;

extern const std::array<const char*, kCount> names;
extern const std::array<PresetRow, kCount> presets;

// The order in which apply writes a row: disk id and the row's field.
struct Column {
    int32_t diskId;
    float PresetRow::*field;
};
extern const std::array<Column, 16> columns;

// "Choose Preset...|(-|Default|...": the Preset popup's item text.
std::string makePopupString();

// Writes preset k into the host's definitions, then puts the Preset popup back on item 1 and
// Mask Preview off. k above 9 throws std::out_of_range before anything is written.
int32_t apply(PF_ParamDef* params[], uint32_t k);

}  // namespace preset

// What the custom UI shows and the render paths fill in.
struct SystemInfo {
    std::string gpuName;
    std::string osVersion;
    std::string errorMessage;
    std::string errorHint;
};

// The process-wide state. `params` is written only by global setup and read-only afterwards;
// the system information and the GPU flag change while renders run, so every access to them
// goes through the accessors, which hold one mutex.
class SharedState {
public:
    static SharedState& instance();
    static std::unique_ptr<SharedState> create();

    SharedState(const SharedState&) = delete;
    SharedState& operator=(const SharedState&) = delete;

    // Copies of the texts, taken under the lock.
    SystemInfo systemInfoCopy() const;
    std::string gpuName() const;
    std::string osVersion() const;
    std::string errorMessage() const;
    std::string errorHint() const;
    void setGpuName(std::string text);
    void setOsVersion(std::string text);
    void setErrorMessage(std::string text);
    void setErrorHint(std::string text);

    // Runs `f` on the texts under the lock, for a read and write that must not be split
    // (e.g. "write the message only while it is empty").
    template <typename F>
    auto withSystemInfo(F&& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(*systemInfo_);
    }

    // The GPU flag: true while at least one Premiere Pro GPU filter instance lives, so that
    // disposing one instance does not switch the GPU path off for the others.
    bool isGpuInitialized() const;
    void addGpuInstance();
    void removeGpuInstance();
    // Sets the flag outright: as one live instance, or none.
    void setGpuInitialized(bool value);

private:
    SharedState();

    // Declared in this order so that destruction takes the list first, then the texts.
    std::unique_ptr<SystemInfo> systemInfo_;

public:
    std::vector<param::Param> params;

private:
    int gpuInstances_ = 0;   // live GPU filter instances
    mutable std::mutex mutex_;
};

// The render parameter record: one per frame in After Effects, one per filter instance in
// Premiere Pro. Made zero-filled, padding included, since the block goes to the GPU as bytes.
struct KernelData {
    KernelData() noexcept { std::memset(static_cast<void*>(this), 0, sizeof(KernelData)); }

    int32_t presetIndex;   // Preset item - 3
    int32_t trailFrames;
    int32_t bufferSize;
    KernelParams params;
};
static_assert(alignof(KernelData) == 16);

// Fills `kernelData` from the parameters; 0, or the code of the first failing read.
int32_t ProcessParams(param::ParamHandler* handler, KernelData* kernelData);
