// The host services an effect uses at global setup: "PF Pixel Format Suite" 1 (the CPU pixel
// formats an effect declares) and "AEGP Utility Suite" 7 (registration with the plug-in services).
// Every AEHost serves both.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "hostapi/AEGP_UtilitySuite.h"
#include "hostapi/AE_PixelFormatSuite.h"

namespace testhost {

class AEHost;

// Faults: "AddSupportedPixelFormat", "ClearSupportedPixelFormats".
class PixelFormatSuite {
public:
    explicit PixelFormatSuite(AEHost& host);
    std::vector<PF_PixelFormat> formats() const;  // as declared, after the last clear
    int clears() const;

private:
    static PF_Err add(PF_ProgPtr effect_ref, PF_PixelFormat format);
    static PF_Err clear(PF_ProgPtr effect_ref);

    PF_PixelFormatSuite1 suite_{};
    mutable std::mutex mutex_;
    std::vector<PF_PixelFormat> formats_;
    int clears_ = 0;
};

// Faults: "AEGP_RegisterWithAEGP" (the id is then overwritten with kFailedRegistrationId, which
// no registration gives, so an effect that keeps it shows).
class UtilitySuite {
public:
    struct Registration {
        AEGP_GlobalRefcon refcon;
        std::string name;
        AEGP_PluginID id;
    };
    explicit UtilitySuite(AEHost& host);
    std::vector<Registration> registrations() const;
    AEGP_PluginID nextPluginId = 1001;  // the id the next registration gets
    static constexpr AEGP_PluginID kFailedRegistrationId = 666;

private:
    static A_Err registerWithAEGP(AEGP_GlobalRefcon refcon, const char* name, AEGP_PluginID* id);

    AEGP_UtilitySuite7 suite_{};
    mutable std::mutex mutex_;
    std::vector<Registration> registrations_;
};

}  // namespace testhost
