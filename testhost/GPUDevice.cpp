/*
 * Implements the simulated GPU device. The constructor takes the first OpenCL platform and its
 * first device, then makes the context and the queue that every later call enqueues on.
 * createWorld makes a buffer, zeroes it if asked, and fills a PF_EffectWorld that describes it. It
 * hands the Record to the registry, so memory, format, owns and disposeWorld all find a world by
 * its address. write and read copy whole buffers with blocking transfers, turning the image's RGBA
 * order into the buffer's BGRA order and back. The reference-count helpers let tests see whether
 * everything made on the context was released.
 */
#include "testhost/GPUDevice.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testhost/Threads.h"

namespace testhost {
namespace {

// Turns any status other than CL_SUCCESS into a std::runtime_error that carries the call's name
// and the numeric status.
void check(cl_int status, const char* what) {
    if (status != CL_SUCCESS)
        throw std::runtime_error(std::string("OpenCL: ") + what + " failed: " + std::to_string(status));
}

}  // namespace

GPUDevice::GPUDevice(bool profiling) {
    cl_uint platforms = 0;
    // Asks for at most one platform. The count says how many exist, and a successful call can
    // still report zero.
    check(clGetPlatformIDs(1, &platform, &platforms), "clGetPlatformIDs");
    if (platforms == 0) throw std::runtime_error("OpenCL: no platform");
    // CL_DEVICE_TYPE_ALL accepts whichever device the platform lists first, CPU or GPU.
    check(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr), "clGetDeviceIDs");
    cl_int status = CL_SUCCESS;
    // A zero-terminated property list that ties the context to the chosen platform.
    const cl_context_properties props[] = {CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform), 0};
    context = clCreateContext(props, 1, &device, nullptr, nullptr, &status);
    check(status, "clCreateContext");
    // No out-of-order flag is passed, so commands run in the order they were enqueued; clear and
    // the transfers rely on that.
    queue = clCreateCommandQueue(context, device, profiling ? CL_QUEUE_PROFILING_ENABLE : 0, &status);  // in order
    check(status, "clCreateCommandQueue");
}

GPUDevice::~GPUDevice() {
    // Buffers of worlds never disposed are released before the queue and context that they were
    // made on.
    worlds_.clear([](Record& record) { clReleaseMemObject(record.memory); });
    clReleaseCommandQueue(queue);
    clReleaseContext(context);
}

// Zeroes a buffer at memory speed. A fill command runs on one thread on PoCL (tens of
// milliseconds for a 1920 x 1080 float frame), where a host GPU clears at memory bandwidth; the
// mapped buffer is cleared on all cores instead. A thread that cannot start fails the clear as a
// lack of memory.
cl_int GPUDevice::clear(cl_mem memory, std::size_t bytes) {
    cl_int status = CL_SUCCESS;
    // Blocking map with CL_MAP_WRITE_INVALIDATE_REGION. The old contents need not reach the host,
    // because every byte is overwritten.
    void* mapped = clEnqueueMapBuffer(queue, memory, CL_TRUE, CL_MAP_WRITE_INVALIDATE_REGION, 0, bytes, 0, nullptr,
                                      nullptr, &status);
    if (status != CL_SUCCESS) return status;
    auto* base = static_cast<unsigned char*>(mapped);
    cl_int cleared = CL_SUCCESS;
    try {
        // Passes 4 MiB (4 << 20 bytes) as the chunk size; each call of the lambda zeroes the byte
        // range [first, end).
        acrossCores(bytes, std::size_t{4} << 20,
                    [base](std::size_t first, std::size_t end) { std::memset(base + first, 0, end - first); });
    } catch (const std::bad_alloc&) {
        cleared = CL_OUT_OF_HOST_MEMORY;
    }
    // Unmaps even when the memset failed, so the mapping is not left open. clFinish then waits
    // until the unmap has completed.
    status = clEnqueueUnmapMemObject(queue, memory, mapped, 0, nullptr, nullptr);
    if (status == CL_SUCCESS) status = clFinish(queue);
    // A failed clear is reported in place of the unmap's status.
    return cleared != CL_SUCCESS ? cleared : status;
}

PF_EffectWorld* GPUDevice::createWorld(const GPUWorldSpec& spec, cl_int* statusOut) {
    auto record = std::make_unique<Record>();
    // Padding is part of every row: width 100 with padding 4 gives 104 x 16 = 1664 bytes per row.
    const std::size_t rowBytes = static_cast<std::size_t>(spec.width + spec.rowPadding) * kBytesPerPixel;
    const std::size_t bytes = rowBytes * static_cast<std::size_t>(spec.height);
    cl_int status = CL_SUCCESS;
    // A world of no pixels still gets a small buffer: OpenCL has no empty buffers.
    record->memory = clCreateBuffer(context, CL_MEM_READ_WRITE, bytes == 0 ? kBytesPerPixel : bytes, nullptr, &status);
    // The status is written on success too, so a caller's variable is always set.
    if (statusOut != nullptr) *statusOut = status;
    if (status != CL_SUCCESS) return nullptr;
    // A buffer of zero bytes is skipped, because a world with no pixels has nothing to zero.
    if (spec.clear && bytes > 0) {
        status = clear(record->memory, bytes);
        if (status != CL_SUCCESS) {
            // The unique_ptr frees the record on return, but the OpenCL buffer has to be released
            // by hand.
            clReleaseMemObject(record->memory);
            if (statusOut != nullptr) *statusOut = status;
            return nullptr;
        }
    }
    record->format = spec.format;
    PF_EffectWorld& w = record->world;
    w.world_flags = PF_WorldFlag_DEEP;
    w.data = nullptr;  // GPU pixels are reached through the device suite only
    w.rowbytes = static_cast<A_long>(rowBytes);
    w.width = spec.width;
    w.height = spec.height;
    w.extent_hint = {0, 0, spec.width, spec.height};
    w.origin_x = spec.originX;
    w.origin_y = spec.originY;
    // platform_ref points at the record that contains this world. The world is a member of that
    // record, so its address stays fixed while the registry holds it.
    w.platform_ref = record.get();
    w.pix_aspect_ratio = spec.pixelAspect;
    // The registry takes ownership, and the world pointer returned here is the key that remove and
    // with look it up by.
    return worlds_.add(std::move(record));
}

bool GPUDevice::disposeWorld(PF_EffectWorld* world) {
    // Ownership comes back out of the registry, so the buffer is released once; a second call
    // finds nothing.
    const std::unique_ptr<Record> record = worlds_.remove(world);
    if (record == nullptr) return false;
    clReleaseMemObject(record->memory);
    return true;
}

bool GPUDevice::owns(const PF_EffectWorld* world) const {
    return worlds_.with(world, [](const Record* r) { return r != nullptr; });
}

cl_mem GPUDevice::memory(const PF_EffectWorld* world) const {
    return worlds_.with(world, [](const Record* r) { return r == nullptr ? nullptr : r->memory; });
}

PF_PixelFormat GPUDevice::format(const PF_EffectWorld* world) const {
    return worlds_.with(world, [](const Record* r) { return r == nullptr ? PF_PixelFormat_INVALID : r->format; });
}

void GPUDevice::write(PF_EffectWorld* world, const Image& image, float padding) {
    const cl_mem mem = memory(world);
    if (mem == nullptr) throw std::logic_error("write to a world the device did not make");
    if (image.width != world->width || image.height != world->height)
        throw std::logic_error("image size differs from the world's");
    // Example: 1664 bytes per row give 416 floats, 400 for 100 pixels and 16 for the padding.
    const std::size_t rowFloats = static_cast<std::size_t>(world->rowbytes) / sizeof(float);
    // Every float starts as `padding`, and the loop then overwrites only real pixels, so just the
    // floats past the width keep it.
    std::vector<float> rows(rowFloats * world->height, padding);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const float* s = image.pixel(x, y);
            float* d = &rows[y * rowFloats + static_cast<std::size_t>(x) * 4];
            // Swaps red and blue, because the image is RGBA and the buffer is BGRA.
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = s[3];
        }
    }
    // A world of zero height makes no transfer, since OpenCL rejects a transfer of size zero.
    if (!rows.empty()) {
        // The write is blocking because `rows` is a local vector that must outlive the copy.
        check(clEnqueueWriteBuffer(queue, mem, CL_TRUE, 0, rows.size() * sizeof(float), rows.data(), 0, nullptr,
                                   nullptr),
              "clEnqueueWriteBuffer");
    }
}

std::vector<float> GPUDevice::readRaw(const PF_EffectWorld* world) const {
    const cl_mem mem = memory(world);
    if (mem == nullptr) throw std::logic_error("read of a world the device did not make");
    // Sized from rowbytes, so the padding floats are read as well.
    std::vector<float> rows(static_cast<std::size_t>(world->rowbytes) / sizeof(float) * world->height);
    if (!rows.empty()) {
        check(clEnqueueReadBuffer(queue, mem, CL_TRUE, 0, rows.size() * sizeof(float), rows.data(), 0, nullptr,
                                  nullptr),
              "clEnqueueReadBuffer");
    }
    return rows;
}

Image GPUDevice::read(const PF_EffectWorld* world) const {
    const std::vector<float> rows = readRaw(world);
    return imageFromRows(*world, rows);
}

Image GPUDevice::imageFromRows(const PF_EffectWorld& world, const std::vector<float>& rows) {
    const std::size_t rowFloats = static_cast<std::size_t>(world.rowbytes) / sizeof(float);
    Image image(world.width, world.height);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // Reads at the padded row stride and skips the padding floats; R and B are swapped
            // back to RGBA.
            const float* s = &rows[y * rowFloats + static_cast<std::size_t>(x) * 4];
            float* d = image.pixel(x, y);
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = s[3];
        }
    }
    return image;
}

int GPUDevice::liveWorlds() const { return worlds_.size(); }

cl_uint GPUDevice::contextReferences() const {
    cl_uint count = 0;
    // The query's status is ignored, so a failure returns 0.
    clGetContextInfo(context, CL_CONTEXT_REFERENCE_COUNT, sizeof count, &count, nullptr);
    return count;
}

cl_uint GPUDevice::settledContextReferences(std::optional<cl_uint> expected) const {
    // Waits for every queued command first, so the count reflects finished work.
    clFinish(queue);
    cl_uint count = contextReferences();
    int still = 0;
    // 200 polls of 5 ms cap the wait at about one second, plus the time the queries take.
    for (int i = 0; i < 200; ++i) {
        // With `expected`, the loop stops as soon as the count has come down to it. Without one,
        // it stops after ten equal readings in a row.
        if (expected ? count <= *expected : still >= 10) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const cl_uint now = contextReferences();
        // A changed reading resets the run: a reading of 5 followed by eleven readings of 4 stops
        // with still = 10.
        still = now == count ? still + 1 : 0;
        count = now;
    }
    return count;
}

}  // namespace testhost
