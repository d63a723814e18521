/*
 * RenderCPU refuses to render an effect meant for the GPU. If the input or output world is
 * missing, it returns an error. If the GPU is set up, it logs and returns without writing the
 * output. Otherwise the first caller to find no stored error message records the CPU message and a
 * hint in the shared SystemInfo and shows them to the user. The frame is then passed through the
 * iterate suite that matches its pixel format, using a callback that keeps alpha and halves each
 * colour channel.
 */
#include "Orvane_CPU.h"

#include <string>

#include "Headers/LogsController.h"
#include "Orvane_Identity.h"
#include "hostapi/AE_SuiteHandling.h"
#include "Orvane_SharedState.h"

namespace {

constexpr const char* kCPUMessage = "Orvane cannot render using CPU only.";
constexpr const char* kReturnMessage =
    "Wrong Settings for GPU Acceleration\n\nSorry, the current version of the plugin only supports GPU acceleration. ";

template <typename Channel>
Channel half(Channel v) {
    // The product goes back through the channel type, so integer channels truncate: 8-bit 255
    // gives 127.5, stored as 127, while a float 1.0 gives exactly 0.5.
    return static_cast<Channel>(static_cast<double>(v) * 0.5);
}

template <typename Pixel>
PF_Err halve(const Pixel* in, Pixel* out) {
    out->alpha = in->alpha;
    out->red = half(in->red);
    out->green = half(in->green);
    out->blue = half(in->blue);
    return PF_Err_NONE;
}

}  // namespace

PF_Err HalveColor8(void*, A_long, A_long, PF_Pixel8* in, PF_Pixel8* out) { return halve(in, out); }
PF_Err HalveColor16(void*, A_long, A_long, PF_Pixel16* in, PF_Pixel16* out) { return halve(in, out); }
PF_Err HalveColorFloat(void*, A_long, A_long, PF_PixelFloat* in, PF_PixelFloat* out) { return halve(in, out); }

PF_Err RenderCPU(PF_InData* in_data, PF_OutData* out_data, PF_EffectWorld* input, PF_EffectWorld* output) {
    if (input == nullptr || output == nullptr) {
        LOG_ERROR("Input or Output data is unavailable");
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    SharedState& state = SharedState::instance();
    if (state.isGpuInitialized()) {
        LOG_ERROR("GPU is initialized, but for some reason rendering still happens on CPU");
        return PF_Err_NONE;
    }

    // The message is written once per process, also when several render threads get here together.
    const bool premiere = orvane::IsPremiere(in_data);
    std::string hint;
    const bool first = state.withSystemInfo([&](SystemInfo& info) {
        // A stored message means an earlier render already reported, so this returns false and
        // nothing is shown again; the hint is built only on the reporting call.
        if (!info.errorMessage.empty()) return false;
        hint = std::string(premiere ? "Go in File > Project Settings > General" : "Go in File > Project Settings") +
               " and select 'Mercury GPU Acceleration'";
        // Clearing the model makes DescribeGPUIfUnknown collect the system info again at the next
        // GPU render.
        info.gpuName.clear();
        info.errorMessage = kCPUMessage;
        info.errorHint = hint;
        return true;
    });
    if (first) {
        LOG_ERROR("Cannot render on CPU");
        in_data->utils->ansi.strcpy(out_data->return_msg, (std::string(kReturnMessage) + hint).c_str());
        out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
    }

    AEFX_SuiteScoper<PF_WorldSuite2> worldSuite(in_data, out_data);
    PF_PixelFormat format = PF_PixelFormat_INVALID;
    // When this fails, the format may stay INVALID, and the switch then takes the 8-bit default.
    if (const PF_Err err = worldSuite->PF_GetPixelFormat(input, &format); err != PF_Err_NONE) {
        LOG_ERROR("Error. Code: " << PFErrToString(err));
    }
    if (premiere) {
        AEFX_SuiteScoper<PF_PixelFormatSuite1> pixelFormatSuite(in_data, out_data);
        // In Premiere the format suite's answer replaces the world suite's; its error is not
        // checked, so an unset format also lands on the 8-bit path.
        format = PF_PixelFormat_INVALID;
        pixelFormatSuite->GetPixelFormat(input, &format);
    }

    AEGP_SuiteHandler suites(in_data->pica_basicP);
    switch (format) {
        case PF_PixelFormat_ARGB128:
            // Progress runs over the output's rows; the null area and refcon mean the whole world,
            // and the callbacks ignore the refcon.
            return suites.get<PF_IterateFloatSuite1>()->iterate(in_data, 0, output->height, input, nullptr, nullptr,
                                                                HalveColorFloat, output);
        case PF_PixelFormat_ARGB64:
            return suites.get<PF_Iterate16Suite1>()->iterate(in_data, 0, output->height, input, nullptr, nullptr,
                                                             HalveColor16, output);
        default:
            return suites.get<PF_Iterate8Suite1>()->iterate(in_data, 0, output->height, input, nullptr, nullptr,
                                                            HalveColor8, output);
    }
}
