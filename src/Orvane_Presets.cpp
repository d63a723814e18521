#include "Orvane_Presets.h"

#include <stdexcept>

#include "Headers/LogsController.h"
#include "Orvane_SharedState.h"
#include "Orvane_DiskIds.h"

namespace preset {

const std::array<const char*, kCount> names = {
    "Default",      "Fuzzy Nebula",    "Memory Blocks",  "Particle Drift", "Ghost Static",
    "Ashen Trails", "Kinetic Stripes", "Grainy Stripes", "Spectral Mist",  "Diffraction Grid",
};

// Rows where Block Size Uniform is on may hold Block Size Y 0, below the slider's minimum: the
// kernels ignore it then, and it is written as it stands.
const std::array<PresetRow, kCount> presets = {{
    //  frames fade noise len pre  mot  buffer bx  by  uni driftX driftY chroma blend thresh feather
    {2, 30, 0, 0, 0, 0, 512, 3, 3, 1, 7, 3, 1, 0, 5, 25},
    {5, 0, 0, 0, 0, 0, 512, 3, 0, 1, -13, 13, 1, 0, 10, 100},
    {25, 15, 0, 0, 1, 1, 800, 4, 0, 1, 0, 0, 1, 1, 80, 100},
    {10, 6, 0, 0, 0, 1, 512, 3, 0, 1, 2, 10, 1, 1, 25, 80},
    {20, 10, 100, 0, 1, 1, 512, 8, 4, 0, 4, 4, 2, 1, 20, 60},
    {40, 0, 100, 2, 0, 0, 512, 6, 0, 1, 9, 10, 1, 0, 20, 100},
    {5, 5, 20, 0, 0, 1, 512, 2, 15, 0, 15, 15, 2, 1, 25, 100},
    {15, 5, 25, 0, 0, 1, 1024, 2, 15, 0, 15, 15, 4, 1, 30, 80},
    {10, 20, 50, 1, 1, 0, 256, 4, 0, 1, 7, 7, 4, 1, 30, 95},
    {10, 90, 3, 0, 1, 1, 384, 4, 0, 1, 15, 15, 5, 1, 30, 100},
}};

// Motion Feather is written before Motion Threshold.
const std::array<Column, 16> columns = {{
    {diskid::TrailFrames, &PresetRow::trailFrames},
    {diskid::TrailFade, &PresetRow::trailFade},
    {diskid::NoiseIntensity, &PresetRow::noiseIntensity},
    {diskid::NoiseInjectionLength, &PresetRow::noiseInjectionLength},
    {diskid::PreTrailNoise, &PresetRow::preTrailNoise},
    {diskid::MotionOnlyNoise, &PresetRow::motionOnlyNoise},
    {diskid::BufferSize, &PresetRow::bufferSize},
    {diskid::BlockSizeX, &PresetRow::blockSizeX},
    {diskid::BlockSizeY, &PresetRow::blockSizeY},
    {diskid::BlockSizeUniform, &PresetRow::blockSizeUniform},
    {diskid::BlockDriftX, &PresetRow::blockDriftX},
    {diskid::BlockDriftY, &PresetRow::blockDriftY},
    {diskid::ChromaticOffset, &PresetRow::chromaticOffset},
    {diskid::BlendWithSource, &PresetRow::blendWithSource},
    {diskid::MotionFeather, &PresetRow::motionFeather},
    {diskid::MotionThreshold, &PresetRow::motionThreshold},
}};

std::string makePopupString() {
    std::string text = "Choose Preset...|(-";
    for (const char* name : names) {
        text += '|';
        text += name;
    }
    return text;
}

namespace {
// One value into the definition of a disk id. An id the list lacks gives 513 rather than an
// index outside the host's array.
int32_t write(PF_ParamDef* params[], int32_t diskId, float value) {
    const int32_t index = param::indexByDiskId(diskId, SharedState::instance().params, false);
    if (index < 0) return PF_Err_INVALID_INDEX;
    return param::setParamVal(*params[index], value);
}
}  // namespace

int32_t apply(PF_ParamDef* params[], uint32_t k) {
    if (k >= presets.size()) throw std::out_of_range("invalid array<T, N> subscript");
    const PresetRow& row = presets[k];

    for (const Column& column : columns) {
        const int32_t err = write(params, column.diskId, row.*column.field);
        if (err != PF_Err_NONE) {
            LOG_ERROR("Error. Code: " << PFErrToString(err));
            return err;
        }
    }

    int32_t err = write(params, diskid::Preset, 1.0f);  // back to "Choose Preset..."
    if (err != PF_Err_NONE) {
        LOG_ERROR("Error. Code: " << PFErrToString(err));
        return err;
    }
    err = write(params, diskid::MaskPreview, 0.0f);
    if (err != PF_Err_NONE) LOG_ERROR("Error. Code: " << PFErrToString(err));
    return err;
}

}  // namespace preset
