#include "Orvane_AboutImage.h"

#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "Headers/LogsController.h"
#include "hostapi/AE_SuiteHandling.h"
#include "platform/Platform.h"

// Static, so a second copy of stb_image elsewhere in a process cannot clash with this one.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

const void* GetOwnModuleHandle() { return platform::ownModuleHandle(); }

PF_Err LoadAboutImage(PF_InData* in_data, AboutImage& image) {
    const void* module = GetOwnModuleHandle();
    const std::optional<platform::Resource> resource =
        module != nullptr ? platform::findResource(kAboutResourceType, kAboutResourceId) : std::nullopt;
    if (!resource) {
        LOG_ERROR("Cannot find 'about' resource.");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (resource->data == nullptr) {
        LOG_ERROR("Cannot lock 'about' resource.");
        return PF_Err_BAD_CALLBACK_PARAM;
    }

    // The decoder takes an int length; anything larger is no logo of ours.
    const int size = resource->size > static_cast<std::size_t>(INT_MAX) ? 0 : static_cast<int>(resource->size);
    std::unique_ptr<stbi_uc, void (*)(void*)> decoded(stbi_load_from_memory(static_cast<const stbi_uc*>(resource->data),
                                                                            size, &image.width, &image.height,
                                                                            &image.channels, 4),
                                                      &stbi_image_free);
    if (!decoded) {
        LOG_ERROR("Cannot load 'about' image.");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // The store, its size and the row length the draw handler derives all assume four bytes per
    // pixel; the decoder reports the file's own channel count, so anything else would be misread.
    if (image.channels != 4) {
        LOG_ERROR("The 'about' image has " << image.channels << " channels; 4 expected.");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    image.pixelLayout = kAboutPixelLayout;

    const std::size_t pixelCount = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    std::vector<unsigned char> work(pixelCount * 4);
    const stbi_uc* src = decoded.get();
    for (std::size_t i = 0; i < pixelCount; ++i) {
        work[i * 4 + 0] = src[i * 4 + 2];
        work[i * 4 + 1] = src[i * 4 + 1];
        work[i * 4 + 2] = src[i * 4 + 0];
        work[i * 4 + 3] = src[i * 4 + 3];
    }
    decoded.reset();

    AEGP_SuiteHandler suites(in_data->pica_basicP);
    const PF_HandleSuite2* handles = suites.get<PF_HandleSuite2>();
    const std::size_t n = static_cast<std::size_t>(image.height) * static_cast<std::size_t>(image.channels) *
                          static_cast<std::size_t>(image.width);
    PF_Handle pixels = handles->host_new_handle(n);
    if (pixels == nullptr) {
        LOG_ERROR("Cannot allocate 'about' image memory.");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    void* target = handles->host_lock_handle(pixels);
    if (target == nullptr) {
        handles->host_dispose_handle(pixels);
        LOG_ERROR("Cannot lock 'about' image memory.");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    std::memcpy(target, work.data(), n);
    handles->host_unlock_handle(pixels);
    image.pixels = pixels;
    return PF_Err_NONE;
}
