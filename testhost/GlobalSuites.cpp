/*
 * Implements the two global-setup suites. Each constructor fills its function table with static
 * functions and registers it with the host. Those functions find their object again through the
 * host, and they record what the effect declares under a mutex so that tests can read it from
 * another thread.
 */
#include "testhost/GlobalSuites.h"

#include "testhost/AEHost.h"

namespace testhost {

PixelFormatSuite::PixelFormatSuite(AEHost& host) {
    suite_.AddSupportedPixelFormat = &PixelFormatSuite::add;
    suite_.ClearSupportedPixelFormats = &PixelFormatSuite::clear;
    host.registerSuite(PF_PixelFormatSuite1::kName, PF_PixelFormatSuite1::kVersion, &suite_);
}

std::vector<PF_PixelFormat> PixelFormatSuite::formats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return formats_;
}

int PixelFormatSuite::clears() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clears_;
}

PF_Err PixelFormatSuite::add(PF_ProgPtr effect_ref, PF_PixelFormat format) {
    // The effect reference is the AEHost itself, and the suite object is reached through
    // host->pixelFormats.
    AEHost* host = reinterpret_cast<AEHost*>(effect_ref);
    // A fault set under this name returns its code before anything is recorded.
    if (const int32_t code = host->faults.check("AddSupportedPixelFormat"); code != 0) return code;
    PixelFormatSuite& self = *host->pixelFormats;
    std::lock_guard<std::mutex> lock(self.mutex_);
    self.formats_.push_back(format);
    return PF_Err_NONE;
}

PF_Err PixelFormatSuite::clear(PF_ProgPtr effect_ref) {
    AEHost* host = reinterpret_cast<AEHost*>(effect_ref);
    if (const int32_t code = host->faults.check("ClearSupportedPixelFormats"); code != 0) return code;
    PixelFormatSuite& self = *host->pixelFormats;
    std::lock_guard<std::mutex> lock(self.mutex_);
    self.formats_.clear();
    ++self.clears_;
    return PF_Err_NONE;
}

UtilitySuite::UtilitySuite(AEHost& host) {
    suite_.AEGP_RegisterWithAEGP = &UtilitySuite::registerWithAEGP;
    host.registerSuite(AEGP_UtilitySuite7::kName, AEGP_UtilitySuite7::kVersion, &suite_);
}

std::vector<UtilitySuite::Registration> UtilitySuite::registrations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return registrations_;
}

A_Err UtilitySuite::registerWithAEGP(AEGP_GlobalRefcon refcon, const char* name, AEGP_PluginID* id) {
    // This callback receives no effect reference, so it reaches the host through
    // AEHost::current().
    AEHost* host = AEHost::current();
    if (const int32_t code = host->faults.check("AEGP_RegisterWithAEGP"); code != 0) {
        *id = kFailedRegistrationId;
        return code;
    }
    UtilitySuite& self = *host->utility;
    std::lock_guard<std::mutex> lock(self.mutex_);
    *id = self.nextPluginId++;
    // A null name is stored as an empty string.
    self.registrations_.push_back({refcon, name != nullptr ? name : "", *id});
    return 0;
}

}  // namespace testhost
