/*
 * Runs a fixed set of worker threads that write queued frames to disk, sharing one mutex and
 * condition variable with the rendering thread. push adds jobs to a bounded deque, and each worker
 * takes one and writes it through writeFrameFile. Results that arrive out of order wait in done_
 * until every earlier run index is printed. The first write failure is kept in error_, which drops
 * later jobs and makes push return false. finish lets the workers drain the queue, joins them, and
 * reports which frames are missing.
 */
#include "orvane-render/FrameWriter.h"

#include <chrono>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "orvane-render/ExrIO.h"
#include "orvane-render/OutputFolder.h"
#include "testhost/Threads.h"

namespace fs = std::filesystem;

namespace orvane_render {

// EXR is saved inside the writeWhole callback, while PNG is encoded fully in memory before
// writeWhole runs, so its callback only copies bytes.
void writeFrameFile(const fs::path& path, const testhost::Image& image, bool exr) {
    if (exr) {
        writeWhole(path, [&](os::NewFile& file) { saveEXR(file, image); });
        return;
    }
    const std::string png = testhost::encodePNG(image);
    writeWhole(path, [&](os::NewFile& file) { file.write(png.data(), png.size()); });
}

FrameWriter::FrameWriter(int workers, std::size_t capacity, bool exr, std::int64_t first, std::int64_t count)
    : exr_(exr), first_(first), count_(count), capacity_(capacity) {
    workers_.reserve(static_cast<std::size_t>(workers));  // so that a started thread is always held
    try {
        for (int i = 0; i < workers; ++i) workers_.push_back(testhost::startThread([this] { work(); }));
    } catch (...) {
        finish();  // the writers already started end before the failure goes on
        throw;
    }
}

FrameWriter::~FrameWriter() { finish(); }

bool FrameWriter::push(std::int64_t index, std::int64_t frame, fs::path path, FrameRender rendered, double effectMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A failure also wakes a blocked caller, so rendering never waits on a queue that workers have
    // stopped writing.
    changed_.wait(lock, [&] { return queue_.size() < capacity_ || !error_.empty(); });
    if (!error_.empty()) return false;
    queue_.push_back({index, frame, std::move(path), std::move(rendered), effectMs});
    changed_.notify_all();
    return true;
}

std::string FrameWriter::finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // closing_ only lets idle workers return; jobs still queued are taken before the joins
        // below finish.
        closing_ = true;
        changed_.notify_all();
    }
    for (std::thread& t : workers_) {
        if (t.joinable()) t.join();
    }
    workers_.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    // Finishing a second time, as the destructor does after an explicit call, joins nothing and
    // returns the same text again.
    return error_.empty() ? error_ : error_ + "; " + notWritten();
}

double FrameWriter::writeMs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writeMs_;
}

void FrameWriter::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
            // Workers leave only once closing_ is set and the queue is empty.
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            // Taking a job frees a slot for a push that is waiting.
            changed_.notify_all();
            // A dropped job is never reported, so notWritten counts it as missing.
            if (!error_.empty()) continue;  // drop what is left after a failure
        }
        const auto started = std::chrono::steady_clock::now();
        std::string failure;
        try {
            writeFrameFile(job.path, job.rendered.image(), exr_);
        } catch (const std::bad_alloc&) {
            failure = "cannot write " + job.path.string() + ": out of memory";
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Releases the frame's pixels before the lock is taken.
        job.rendered = {};
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure.empty()) {
            // Only the first failure is kept; later ones just wake any waiters.
            if (error_.empty()) error_ = failure;
            changed_.notify_all();
            continue;
        }
        writeMs_ += ms;
        report(job.index, {job.frame, job.path.string(), job.effectMs, ms});
    }
}

void FrameWriter::report(std::int64_t index, const Done& done) {
    done_.emplace(index, done);
    // Prints every consecutive index from nextToPrint_ on. With indexes finishing as 2, then 0,
    // then 1, index 2 waits in done_, 0 prints alone, and then 1 prints followed by 2.
    for (auto it = done_.find(nextToPrint_); it != done_.end(); it = done_.find(nextToPrint_)) {
        const Done& d = it->second;
        std::printf("frame %lld (%lld of %lld): %s, effect %.1f ms, write %.1f ms\n", static_cast<long long>(d.frame),
                    static_cast<long long>(nextToPrint_ + 1), static_cast<long long>(count_), d.path.c_str(),
                    d.effectMs, d.writeMs);
        std::fflush(stdout);
        done_.erase(it);
        ++nextToPrint_;
    }
}

// After a failed write: the frames printed are 0 to nextToPrint_ - 1 of the run, done_ holds those
// written after a gap, and every other one is missing (failed, dropped or never rendered).
std::string FrameWriter::notWritten() const {
    // With first_ 100, count_ 6, nextToPrint_ 2 and done_ holding 3 and 4, the gaps are (2,2) and
    // (5,5), which gives "frames 102 and 105 were not written".
    std::vector<std::pair<std::int64_t, std::int64_t>> gaps;  // indexes, first and last
    std::int64_t from = nextToPrint_;
    for (const auto& [index, done] : done_) {
        if (index > from) gaps.emplace_back(from, index - 1);
        from = index + 1;
    }
    if (from < count_) gaps.emplace_back(from, count_ - 1);
    std::string list;
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        const auto [a, b] = gaps[i];
        // Entries are joined by commas, with " and " before the last one.
        list += i == 0 ? "" : i + 1 == gaps.size() ? " and " : ", ";
        list += std::to_string(first_ + a) + (a == b ? "" : "-" + std::to_string(first_ + b));
    }
    // The singular wording is used only for a single missing frame, not for a single range.
    const bool one = gaps.size() == 1 && gaps[0].first == gaps[0].second;
    return (one ? "frame " : "frames ") + list + (one ? " was" : " were") + " not written";
}

}  // namespace orvane_render
