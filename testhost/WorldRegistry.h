// The worlds a part of the simulated host has made, each with its own record, behind one lock. A
// Record holds its PF_EffectWorld as `world`, whose platform_ref points back at the record.
//
// Thread-safe: worlds may be added, looked up and removed from several threads at once.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "hostapi/AE_SmartRender.h"

namespace testhost {

template <typename Record>
class WorldRegistry {
public:
    // Takes the record and gives out its world.
    PF_EffectWorld* add(std::unique_ptr<Record> record) {
        PF_EffectWorld* world = &record->world;
        std::lock_guard<std::mutex> lock(mutex_);
        worlds_[world] = std::move(record);
        return world;
    }

    // The record of a world given out by add (not of a copy), taken out of the registry; null when
    // there is none.
    std::unique_ptr<Record> remove(const PF_EffectWorld* world) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = worlds_.find(world);
        if (it == worlds_.end()) return nullptr;
        std::unique_ptr<Record> record = std::move(it->second);
        worlds_.erase(it);
        return record;
    }

    // `read`(the world's record, or null when it is not one of these) under the lock, and its
    // result. A copy of a world (a parameter's layer) finds the record of the world it copies.
    template <typename Read>
    auto with(const PF_EffectWorld* world, Read read) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return read(find(world));
    }

    int size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(worlds_.size());
    }

    // `release`(record) for every record, then none are left.
    template <typename Release>
    void clear(Release release) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [world, record] : worlds_) release(*record);
        worlds_.clear();
    }

private:
    const Record* find(const PF_EffectWorld* world) const {
        if (world == nullptr) return nullptr;
        auto it = worlds_.find(world);
        if (it != worlds_.end()) return it->second.get();
        for (const auto& [w, record] : worlds_) {
            if (record.get() == world->platform_ref) return record.get();
        }
        return nullptr;
    }

    mutable std::mutex mutex_;
    std::map<const PF_EffectWorld*, std::unique_ptr<Record>> worlds_;
};

}  // namespace testhost
