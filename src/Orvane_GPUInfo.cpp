#include "Orvane_GPUInfo.h"

// GCC 12 warns of a maybe-uninitialized member inside <regex> itself in optimised sanitizer
// builds; the warning is about the library's code, not this file's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include "Headers/LogsController.h"
#include "platform/Platform.h"
#include "Orvane_SharedState.h"

std::string ExtractGPUModel(const std::string& description) {
    const std::regex pattern(".*(GeForce|Quadro|Radeon|RX|GTX|RTX|Navi)\\s*([0-9]+)([A-Za-z]*)\\s*.*");
    std::smatch match;
    if (!std::regex_search(description, match, pattern)) return description;
    return match[1].str() + " " + match[2].str() + match[3].str();
}

void CollectSystemInfo(SystemInfo& info) {
    if (const std::optional<platform::AdapterIdentifier> adapter = platform::primaryAdapter()) {
        LOG_INFO("GPU DeviceName: " << adapter->deviceName);
        LOG_INFO("GPU Driver: " << adapter->driver);
        LOG_INFO("GPU Description: " << adapter->description);
        info.gpuName = ExtractGPUModel(adapter->description);
    }
    const platform::OSVersionNumber version = platform::osVersionNumber().value_or(platform::OSVersionNumber{});
    info.osVersion = std::to_string(version.major) + "." + std::to_string(version.minor);
    LOG_INFO("GPU: " << info.gpuName << ", OS: " << info.osVersion);
}

void DescribeGPUIfUnknown() {
    // Test and fill under one lock: two renders never describe at once, and the CPU fallback's
    // clearing of the model or the UI's reading never meet a half-written text.
    SharedState::instance().withSystemInfo([](SystemInfo& info) {
        if (info.gpuName.empty()) CollectSystemInfo(info);
    });
}
