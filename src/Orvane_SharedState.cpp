#include "Orvane_SharedState.h"

namespace {
// Its destruction at exit is arranged at load, after the log's tables and configuration, so it
// goes before them; the object itself is made on first use.
__attribute__((init_priority(1002))) std::unique_ptr<SharedState> shared;
}  // namespace

SharedState::SharedState() : systemInfo_(std::make_unique<SystemInfo>()) {}

std::unique_ptr<SharedState> SharedState::create() { return std::unique_ptr<SharedState>(new SharedState()); }

SharedState& SharedState::instance() {
    // A local static, not std::call_once: when the making throws, its guard is released and the
    // next call makes it again, where MinGW's call_once would leave every later call waiting.
    static SharedState* const made = [] {
        shared = create();
        return shared.get();
    }();
    return *made;
}

SystemInfo SharedState::systemInfoCopy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return *systemInfo_;
}

std::string SharedState::gpuName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return systemInfo_->gpuName;
}

std::string SharedState::osVersion() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return systemInfo_->osVersion;
}

std::string SharedState::errorMessage() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return systemInfo_->errorMessage;
}

std::string SharedState::errorHint() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return systemInfo_->errorHint;
}

void SharedState::setGpuName(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    systemInfo_->gpuName = std::move(text);
}

void SharedState::setOsVersion(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    systemInfo_->osVersion = std::move(text);
}

void SharedState::setErrorMessage(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    systemInfo_->errorMessage = std::move(text);
}

void SharedState::setErrorHint(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    systemInfo_->errorHint = std::move(text);
}

bool SharedState::isGpuInitialized() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return gpuInstances_ > 0;
}

void SharedState::addGpuInstance() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++gpuInstances_;
}

void SharedState::removeGpuInstance() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (gpuInstances_ > 0) --gpuInstances_;
}

void SharedState::setGpuInitialized(bool value) {
    std::lock_guard<std::mutex> lock(mutex_);
    gpuInstances_ = value ? 1 : 0;
}
