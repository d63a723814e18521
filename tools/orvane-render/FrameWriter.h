// Writes rendered frames on worker threads while the next frames render. A frame goes to a
// temporary name of this run in its folder and is renamed into place once whole, so a run stopped
// at any moment leaves whole frames or none under the frames' names. The queue is bounded: rendering waits when the writers fall
// behind. Each frame's line is printed once it is written, in frame order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvane-render/Hosts.h"
#include "testhost/FrameSource.h"

namespace orvane_render {

// Writes `image` to `path` through a temporary file beside it; throws std::runtime_error.
void writeFrameFile(const std::filesystem::path& path, const testhost::Image& image, bool exr);

class FrameWriter {
public:
    // The run's frames are `count` frames from frame number `first` on.
    FrameWriter(int workers, std::size_t capacity, bool exr, std::int64_t first, std::int64_t count);
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Queues frame `index` (0-based in the run) of frame number `frame`; blocks while the queue
    // is full. False when a write has failed (nothing more is queued).
    bool push(std::int64_t index, std::int64_t frame, std::filesystem::path path, FrameRender rendered,
              double effectMs);
    // Waits for every queued frame; returns the first write error with the frames of the run that
    // were not written, or an empty text.
    std::string finish();
    // Sum of the write times so far, in milliseconds.
    double writeMs() const;

private:
    struct Job {
        std::int64_t index;
        std::int64_t frame;
        std::filesystem::path path;
        FrameRender rendered;
        double effectMs;
    };
    struct Done {
        std::int64_t frame;
        std::string path;
        double effectMs;
        double writeMs;
    };
    void work();
    void report(std::int64_t index, const Done& done);  // under mutex_
    std::string notWritten() const;                     // under mutex_

    const bool exr_;
    const std::int64_t first_;
    const std::int64_t count_;
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    bool closing_ = false;
    std::string error_;
    std::map<std::int64_t, Done> done_;  // written, not yet printed
    std::int64_t nextToPrint_ = 0;
    double writeMs_ = 0.0;
    std::vector<std::thread> workers_;
};

}  // namespace orvane_render
