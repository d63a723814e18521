// The effect in a simulated After Effects session, as a user would drive it: global and
// parameter setup, parameters set by their names, presets chosen from the Preset popup, a GPU
// device, and frames rendered through smart pre-render and smart render.
#pragma once

#include <string>
#include <vector>

#include "testhost/AEHost.h"
#include "testhost/RenderHost.h"

namespace testhost {

// The parameter and preset operations of EffectSession below, on any host's stored parameters
// (the Premiere host's command side too).
int paramIndex(const AEHost& host, const std::string& name);
std::string setParam(AEHost& host, const std::string& name, const std::string& value);
// setParam as a user's change in the effect's controls: a parameter the effect supervises is then
// reported to it (PF_Cmd_USER_CHANGED_PARAM), as hosts do, so picking a preset applies it.
std::string changeParam(AEHost& host, const std::string& name, const std::string& value);
std::vector<std::string> presetNames(const AEHost& host);
std::string applyPreset(AEHost& host, const std::string& name);

class EffectSession {
public:
    // With `profiling` the device queue records command times (benchmarks).
    explicit EffectSession(PF_EffectMainFunc entry, bool profiling = false);
    ~EffectSession();
    EffectSession(const EffectSession&) = delete;
    EffectSession& operator=(const EffectSession&) = delete;

    AEHost host;
    RenderHost render;

    // Global setup and parameter setup; the added definitions become the stored parameters.
    PF_Err start();
    // Device set-down when a device is set up, then global setdown.
    PF_Err stop();

    // Host index of the parameter with that name, or -1.
    int paramIndex(const std::string& name) const;
    // Sets a stored parameter from text: a decimal number for sliders (a whole one for integer
    // sliders), on/off for checkboxes, an item name or number for popups (not a separator). The value must lie in the
    // parameter's valid range. Returns an empty text, or why the value was refused.
    std::string setParam(const std::string& name, const std::string& value);
    // The Preset popup's preset names, in order.
    std::vector<std::string> presetNames() const;
    // Picks the preset in the Preset popup and tells the effect, which writes its values.
    // Returns an empty text, or why it failed.
    std::string applyPreset(const std::string& name);

private:
    bool started_ = false;
};

}  // namespace testhost
