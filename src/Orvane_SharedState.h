// The process-wide state: the parameter list, what the custom UI shows, the GPU flag.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Headers/ParamUtils.h"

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
    int gpuInstances_ = 0;  // live GPU filter instances
    mutable std::mutex mutex_;
};
