/*
 * Drives the kernels of one program through either OpenCL or the CUDA runtime from a single engine
 * object. init chooses the framework: for OpenCL it builds the program from a prefix plus the
 * source and makes a kernel for each table entry, while under CUDA the table's handles already
 * serve as launch keys. Callers then create buffers and textures, reset the arguments and add
 * them, set the block size and run a kernel by name. runKernel flattens the gathered arguments
 * into each API's form, in the order images or textures, frames, buffers, then the scalar record.
 * Each failing call logs a line and returns a KernelEngineError code, and 0 means success.
 */
#include "GPUUtils/KernelEngine.h"

#include "GPUUtils/KernelCudaRuntime.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <sstream>
#include <string_view>

#include "Headers/LogsController.h"

namespace {

// Every method returns engine errors through this cast, as int32_t.
constexpr int32_t code(KernelEngineError error) { return static_cast<int32_t>(error); }

constexpr int32_t value(GPUFramework framework) { return static_cast<int32_t>(framework); }

// A call the effect's own data never makes: an assertion in debug builds and an orderly refusal
// in every build.
#define ENGINE_ASSERT_FAILED(message) \
    do {                              \
        LOG_ERROR(message);           \
        assert(!(message));           \
    } while (0)

// A failed call of each API: its error line, written in the name and at the line of the function
// that made the call, and the engine's code for the failure returned from that function.
#define RETURN_OPENCL_FAILURE(status, error)                         \
    do {                                                             \
        LOG_ERROR("OpenCL Assert: " << OpenCLErrorToString(status)); \
        return code(error);                                          \
    } while (0)

#define RETURN_CUDA_FAILURE(text, error)      \
    do {                                      \
        LOG_ERROR("CUDA Assert: " << (text)); \
        return code(error);                   \
    } while (0)

// Serves as a switch's default: the framework has no name to log, so its raw number is logged
// instead.
#define RETURN_UNKNOWN_FRAMEWORK(framework)                              \
    do {                                                                 \
        LOG_ERROR("Unknown GPU framework. Value: " << value(framework)); \
        return code(KernelEngineError::UnknownFramework);                \
    } while (0)

// The runtime's text for an error. The Windows runtime answers null for some codes (without a
// driver it has no text to give): then the error's name stands in, or failing that its number.
const char* cudaErrorText(cudaError_t error) {
    // Tries the text first, then the name, then a formatted number, e.g. "CUDA error 999".
    if (const char* text = cudaGetErrorString(error)) return text;
    if (const char* name = cudaGetErrorName(error)) return name;
    // thread_local keeps the returned pointer valid until the same thread formats another number,
    // and keeps threads from writing over each other's text.
    thread_local char number[32];
    std::snprintf(number, sizeof number, "CUDA error %d", static_cast<int>(error));
    return number;
}

// A CUDA call's own outcome: null, or the error's text. The runtime also keeps a failure as the
// thread's last error until someone reads it off; it is read off here, so that a failure is
// reported once, by the call that failed, and not by every later check on the thread.
const char* cudaFailure(cudaError_t error) {
    if (error == cudaSuccess) return nullptr;
    // The returned value is discarded; the call only clears the thread's stored error.
    cudaGetLastError();
    return cudaErrorText(error);
}

// Only for queries whose answer is pointer-sized, such as the queue's device or context; `out`
// must hold a pointer.
cl_int queueInfo(void* queue, cl_command_queue_info what, void* out) {
    return clGetCommandQueueInfo(static_cast<cl_command_queue>(queue), what, sizeof(void*), out, nullptr);
}

// The row-pitch alignment, in texels, of images made over buffers, or 0 when the device cannot make
// them: OpenCL 2.0 and later (optional again in 3.0, where a non-zero alignment tells it is there),
// 1.2 devices only with the extension.
cl_uint imagePitchAlignmentOverBuffers(cl_device_id device) {
    constexpr cl_device_info kImagePitchAlignment = 0x104A;  // OpenCL 2.0 and the extension
    // `alignment` stays 0 when the query fails, and `known` records whether it succeeded.
    cl_uint alignment = 0;
    const bool known =
        clGetDeviceInfo(device, kImagePitchAlignment, sizeof alignment, &alignment, nullptr) == CL_SUCCESS;
    std::size_t size = 0;
    // Two calls: the first asks for the size, the second fills a string of that size.
    if (clGetDeviceInfo(device, CL_DEVICE_EXTENSIONS, 0, nullptr, &size) == CL_SUCCESS && size > 0) {
        std::string extensions(size, '\0');
        if (clGetDeviceInfo(device, CL_DEVICE_EXTENSIONS, size, extensions.data(), nullptr) == CL_SUCCESS) {
            // c_str() cuts the text at its terminating NUL, and the stream then yields one
            // extension name per whitespace-separated word.
            std::istringstream words(extensions.c_str());
            for (std::string word; words >> word;) {
                // With the extension, an unknown or zero alignment falls back to 1, which every
                // pitch satisfies in createTexture's modulo test.
                if (word == "cl_khr_image2d_from_buffer") return known && alignment > 0 ? alignment : 1;
            }
        }
    }
    char version[128] = {};
    // Reading one byte less than the array keeps a terminating NUL for strncmp and strtol.
    if (clGetDeviceInfo(device, CL_DEVICE_VERSION, sizeof version - 1, version, nullptr) != CL_SUCCESS) return 0;
    // "OpenCL <major>.<minor> ...", read without sscanf: MinGW's allocates, and writes through a
    // failed allocation.
    constexpr char kPrefix[] = "OpenCL ";
    if (std::strncmp(version, kPrefix, sizeof kPrefix - 1) != 0) return 0;
    char* end = nullptr;
    const long major = std::strtol(version + sizeof kPrefix - 1, &end, 10);
    // Requires digits, a dot and a minor digit, and a major version of 2 or more: "OpenCL 3.0 ..."
    // passes with major 3, while "OpenCL 1.2" answers 0.
    if (end == version + sizeof kPrefix - 1 || end[0] != '.' || end[1] < '0' || end[1] > '9' || major < 2) return 0;
    // Without the extension, a 2.x or 3.x device counts only if it reported an alignment; a 3.0
    // device that reports 0 gets 0, meaning no images over buffers.
    return known ? alignment : 0;
}

}  // namespace

// ---- arguments ---------------------------------------------------------------------------------

namespace {
// One HostValue per field of the caller's record, in binding order.
template <typename Record>
std::vector<KernelArg> fieldArgs(const Record& record) {
    std::vector<KernelArg> values;
    values.reserve(std::size(KernelArgFields<Record>::list));
    // Each entry is a HostValue pointing at one int32_t field of `record` itself, in the order of
    // KernelArgFields<Record>::list, with the size of int32_t.
    for (auto field : KernelArgFields<Record>::list) {
        values.push_back({KernelArgKind::HostValue, const_cast<int32_t*>(&(record.*field)), sizeof(int32_t)});
    }
    return values;
}
}  // namespace

// Each setter stores a copy of the record, marks which record is current through `kind`, and
// rebuilds `values` from the record passed in, replacing any earlier scalar list.
void KernelScalarArgs::setResize(const ResizeKernelArgs& record) {
    resize = record;
    kind = KernelScalarKind::Resize;
    values = fieldArgs(record);
}

void KernelScalarArgs::setPixel(const PixelKernelArgs& record) {
    pixel = record;
    kind = KernelScalarKind::Pixel;
    values = fieldArgs(record);
}

void KernelScalarArgs::setMain(const MainKernelArgs& record) {
    main = record;
    kind = KernelScalarKind::Main;
    values = fieldArgs(record);
}

std::vector<KernelArgs::OpenCLArg> KernelArgs::openCLArgs() const {
    std::vector<OpenCLArg> list;
    list.reserve(images.size() + frames.size() + buffers.size() + scalars.values.size());
    // Handles pass the address of the stored handle, since clSetKernelArg reads the cl_mem through
    // a pointer; the order images, frames, buffers is the kernel's parameter order.
    for (const auto* handles : {&images, &frames, &buffers}) {
        for (const KernelArg& arg : *handles) list.push_back({&arg.value, static_cast<std::size_t>(arg.size)});
    }
    // A scalar's value already points at its field, so it is passed as it is, after every handle.
    for (const KernelArg& arg : scalars.values) list.push_back({arg.value, static_cast<std::size_t>(arg.size)});
    return list;
}

// cudaLaunchKernel wants one pointer per argument: a texture's value already points at its
// textureObject, while frames and buffers give the address of their stored device pointer. The
// list points into `args`, so it stays usable only while the arguments are unchanged.
std::vector<void*> KernelArgs::cudaArgPointers() const {
    std::vector<void*> list;
    list.reserve(textures.size() + frames.size() + buffers.size() + scalars.values.size());
    for (const KernelArg& arg : textures) list.push_back(arg.value);
    for (const auto* handles : {&frames, &buffers}) {
        for (const KernelArg& arg : *handles) list.push_back(const_cast<void**>(&arg.value));
    }
    for (const KernelArg& arg : scalars.values) list.push_back(arg.value);
    return list;
}

std::string OpenCLErrorToString(int32_t status) {
    std::ostringstream text;
    // The status is printed as an unsigned 32-bit hex value, so -5 reads "Code: 0xFFFFFFFB (...)".
    text << "Code: 0x" << std::uppercase << std::hex << static_cast<uint32_t>(status) << " (";
    const std::string* name = openCLErrorName(status);
    text << (name != nullptr ? *name : std::string("Unknown error")) << ")";
    return text.str();
}

// ---- set-up and tear-down ----------------------------------------------------------------------

KernelEngine::KernelEngine(const KernelProgramDescription& program)
    : kernels(program.kernels.begin(), program.kernels.end()),
      openCLPrefix_(program.openCLPrefix != nullptr ? program.openCLPrefix : ""),
      openCLBuildOptions_(program.openCLBuildOptions) {
    // The engine starts with an empty argument set whose scalar kind is Main, the same state
    // resetArgs restores.
    args.scalars.kind = KernelScalarKind::Main;
    args.scalars.resize = {};
    args.scalars.pixel = {};
    args.scalars.main = {};
}

int32_t KernelEngine::init(GPUFramework requested, void* queue, const char* openCLSource) {
    // Cleared first, so a failed set-up leaves the engine refusing launches; framework and
    // commandQueue change only when set-up succeeds.
    initialized = false;
    const std::string* name = gpuFrameworkName(requested);
    LOG_INFO(
        "Initializing new device: " << (name != nullptr ? *name : "Unknown (" + std::to_string(value(requested)) + ")")
                                    << "...");

    switch (requested) {
        case GPUFramework::CUDA:
            // The kernels were registered with the CUDA runtime when the library loaded.
            break;
        case GPUFramework::OpenCL:
            if (InitializeOpenCL(queue, openCLSource) != 0) {
                LOG_ERROR("Failed to initialize OpenCL");
                return code(KernelEngineError::NotInitialized);
            }
            break;
        case GPUFramework::Metal:
            LOG_ERROR("Metal is not available");
            return code(KernelEngineError::FrameworkNotAvailable);
        default: RETURN_UNKNOWN_FRAMEWORK(requested);
    }

    framework = requested;
    commandQueue = queue;
    initialized = true;
    return 0;
}

namespace {
// What a set-up has made so far: the program, and the table's first `made` kernels. Given back
// when the set-up fails or throws, since the engine then has no framework and its destructor
// releases nothing; the program's reference goes in every case (each kernel holds its own).
struct MadeOpenCLObjects {
    // The engine's own table, so the destructor below can release and clear the handles made into
    // it.
    std::vector<KernelTableEntry>& kernels;
    cl_program program = nullptr;
    std::size_t made = 0;
    // Set once the whole set-up has succeeded; then the kernels stay with the engine and only the
    // program reference is dropped.
    bool kept = false;

    ~MadeOpenCLObjects() {
        if (!kept) {
            // Later entries keep their launch keys.
            for (std::size_t i = 0; i < made; ++i) {
                clReleaseKernel(static_cast<cl_kernel>(kernels[i].handle));
                kernels[i].handle = nullptr;
            }
        }
        if (program != nullptr) clReleaseProgram(program);
    }
};
}  // namespace

int32_t KernelEngine::InitializeOpenCL(void* queue, const char* source) {
    int32_t result = 0;
    cl_device_id device = nullptr;
    cl_context context = nullptr;
    MadeOpenCLObjects objects{kernels};
    // A reference into `objects`, so the program made below is released by its destructor on every
    // return path.
    cl_program& program = objects.program;

    // The device and context are taken from the caller's queue; each later step runs only while
    // `result` is still 0.
    if (const cl_int status = queueInfo(queue, CL_QUEUE_DEVICE, &device); status != CL_SUCCESS) {
        LOG_ERROR("OpenCL Assert: " << OpenCLErrorToString(status));
        result = code(KernelEngineError::NotInitialized);
    }
    if (result == 0) {
        if (const cl_int status = queueInfo(queue, CL_QUEUE_CONTEXT, &context); status != CL_SUCCESS) {
            LOG_ERROR("OpenCL Assert: " << OpenCLErrorToString(status));
            result = code(KernelEngineError::NotInitialized);
        }
    }
    if (result == 0) {
        // The prefix goes before the source as one program, so it is compiled with every kernel; a
        // null source counts as empty.
        const char* strings[2] = {openCLPrefix_, source != nullptr ? source : ""};
        const std::size_t lengths[2] = {std::strlen(strings[0]), std::strlen(strings[1])};
        cl_int status = CL_SUCCESS;
        program = clCreateProgramWithSource(context, 2, strings, lengths, &status);
        if (status != CL_SUCCESS) {
            LOG_ERROR("OpenCL Assert: " << OpenCLErrorToString(status));
            // A failed creation must leave no handle for the destructor to release.
            program = nullptr;
            result = code(KernelEngineError::ProgramFailed);
        }
    }
    // The build covers only the queue's device.
    if (result == 0 && clBuildProgram(program, 1, &device, openCLBuildOptions_, nullptr, nullptr) != CL_SUCCESS) {
        std::size_t size = 0;
        // The log is fetched in two calls, size first; a size of 0 leaves an empty log.
        clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
        std::string buildLog(size, '\0');
        if (size > 0) clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, buildLog.data(), nullptr);
        // The log's terminating NUL stays out of the line.
        buildLog.resize(std::strlen(buildLog.c_str()));
        LOG_ERROR("Build log:\n" << buildLog);
        result = code(KernelEngineError::ProgramFailed);
    }

    if (result != 0) {
        // On a failed build the first table entry is named, since no kernel could be made from the
        // program.
        LOG_ERROR("Can't initialize kernel function \"" << (kernels.empty() ? "" : kernels.front().name) << "\"");
    } else {
        for (std::size_t i = 0; i < kernels.size(); ++i) {
            cl_int status = CL_SUCCESS;
            // A kernel per entry, looked up by the entry's name; the first failure stops the loop.
            cl_kernel kernel = clCreateKernel(program, kernels[i].name, &status);
            if (status != CL_SUCCESS) {
                LOG_ERROR("OpenCL Assert: " << OpenCLErrorToString(status));
                LOG_ERROR("Can't initialize kernel function \"" << kernels[i].name << "\"");
                result = code(KernelEngineError::KernelFailed);
                break;
            }
            kernels[i].handle = kernel;
            // `made` is advanced only after the handle is stored, so a failure releases exactly
            // the kernels made so far.
            objects.made = i + 1;
        }
    }

    // Asked only after a successful set-up; createTexture reads it to choose between an image over
    // a buffer and a copy.
    if (result == 0) openCLImagePitchAlignment = imagePitchAlignmentOverBuffers(device);
    objects.kept = result == 0;
    return result;
}

KernelEngine::~KernelEngine() {
    try {
        // Under CUDA the handles are launch keys and stay as they are.
        if (framework != GPUFramework::CUDA) {
            for (KernelTableEntry& entry : kernels) {
                if (entry.handle == nullptr) continue;
                if (framework == GPUFramework::OpenCL) {
                    const cl_int status = clReleaseKernel(static_cast<cl_kernel>(entry.handle));
                    // The destructor must not throw, so release failures are only logged.
                    if (status != CL_SUCCESS) LOG_NOTHROW(LOG_ERROR("OpenCL Assert: " << OpenCLErrorToString(status)));
                }
                entry.handle = nullptr;
            }
        }
    } catch (const std::exception& e) {
        LOG_NOTHROW(LOG_ERROR("Could not destroy it in a graceful way. Error: " << e.what()));
    } catch (...) {
        LOG_NOTHROW(LOG_ERROR("Could not destroy it in a graceful way. Unknown Error."));
    }
}

// ---- buffers and textures ----------------------------------------------------------------------

int32_t KernelEngine::createBuffer(void** out, const void* host, uint64_t size) {
    switch (framework) {
        case GPUFramework::CUDA:
            // CUDA: allocate, then copy the host bytes; a failed allocation leaves *out null.
            if (const char* error = cudaFailure(cudaMalloc(out, size))) {
                *out = nullptr;
                RETURN_CUDA_FAILURE(error, KernelEngineError::CudaBufferFailed);
            }
            if (const char* error = cudaFailure(cudaMemcpy(*out, host, size, cudaMemcpyHostToDevice))) {
                // The allocation stays in *out for the caller to release.
                RETURN_CUDA_FAILURE(error, KernelEngineError::CudaBufferFailed);
            }
            return 0;
        case GPUFramework::OpenCL: {
            cl_context context = nullptr;
            if (const cl_int status = queueInfo(commandQueue, CL_QUEUE_CONTEXT, &context); status != CL_SUCCESS) {
                *out = nullptr;
                RETURN_OPENCL_FAILURE(status, KernelEngineError::ContextQueryFailed);
            }
            cl_int status = CL_SUCCESS;
            *out = clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, size, const_cast<void*>(host),
                                  &status);
            if (status != CL_SUCCESS) {
                *out = nullptr;
                RETURN_OPENCL_FAILURE(status, KernelEngineError::MemoryObjectFailed);
            }
            return 0;
        }
        // Metal makes nothing and leaves *out as it was.
        case GPUFramework::Metal: return 0;
        default: RETURN_UNKNOWN_FRAMEWORK(framework);
    }
}

int32_t KernelEngine::releaseBuffer(void* buffer) {
    switch (framework) {
        case GPUFramework::CUDA:
            if (const char* error = cudaFailure(cudaFree(buffer))) {
                RETURN_CUDA_FAILURE(error, KernelEngineError::MemoryObjectFailed);
            }
            return 0;
        case GPUFramework::OpenCL:
            if (const cl_int status = clReleaseMemObject(static_cast<cl_mem>(buffer)); status != CL_SUCCESS) {
                RETURN_OPENCL_FAILURE(status, KernelEngineError::MemoryObjectFailed);
            }
            return 0;
        case GPUFramework::Metal: return 0;
        default: RETURN_UNKNOWN_FRAMEWORK(framework);
    }
}

int32_t KernelEngine::createTexture(Texture& texture, const void* source, int32_t width, int32_t height, int32_t pitch,
                                    bool is16f) {
    // Half storage replaces only Float4 data; every other data type is kept whatever is16f says.
    const TextureDataType type =
        (is16f && texture.dataType == TextureDataType::Float4) ? TextureDataType::Half4 : texture.dataType;
    const ImageFormat* format = imageFormat(type);
    if (format == nullptr) {
        ENGINE_ASSERT_FAILED("Invalid Texture Data Type");
        return code(KernelEngineError::TextureFailed);
    }
    // Rows hold `width` texels but start `pitch` texels apart: for width 1920 and pitch 2048 at B
    // bytes per pixel, rowBytes is 1920 * B and pitchBytes is 2048 * B.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * format->bytesPerPixel;
    const std::size_t pitchBytes = static_cast<std::size_t>(pitch) * format->bytesPerPixel;

    if (framework == GPUFramework::CUDA) {
        // A new array each time; the record's earlier handle is replaced without being released
        // here.
        cudaArray_t array = nullptr;
        if (const char* error =
                cudaFailure(cudaMallocArray(&array, &format->cudaFormat, static_cast<std::size_t>(width),
                                            static_cast<std::size_t>(height), 0))) {
            texture.handle = nullptr;
            RETURN_CUDA_FAILURE(error, KernelEngineError::TextureFailed);
        }
        // Until this array's own texture object exists, the record must not name an older one,
        // which a release after a failed copy would destroy.
        texture.textureObject = 0;
        // Device-to-device when the source is a buffer already on the device, otherwise
        // host-to-device.
        const cudaMemcpyKind kind =
            texture.copyKind == TextureCopyKind::FromDeviceBuffer ? cudaMemcpyDeviceToDevice : cudaMemcpyHostToDevice;
        const cudaError_t copied =
            cudaMemcpy2DToArray(array, 0, 0, source, pitchBytes, rowBytes, static_cast<std::size_t>(height), kind);
        texture.handle = array;  // also after a failed copy, for the caller's release
        if (const char* error = cudaFailure(copied)) {
            RETURN_CUDA_FAILURE(error, KernelEngineError::TextureFailed);
        }

        cudaResourceDesc resource{};
        resource.resType = cudaResourceTypeArray;
        resource.res.array.array = array;
        cudaTextureDesc description{};
        // Wrap and Border map to their CUDA modes, and any other mode becomes clamp.
        const cudaTextureAddressMode mode = texture.addressMode == TextureAddressMode::Wrap     ? cudaAddressModeWrap
                                            : texture.addressMode == TextureAddressMode::Border ? cudaAddressModeBorder
                                                                                                : cudaAddressModeClamp;
        description.addressMode[0] = mode;
        description.addressMode[1] = mode;
        // Only two dimensions are sampled; the third mode has no effect on a 2-D array.
        description.addressMode[2] = cudaAddressModeWrap;
        description.filterMode =
            texture.filterMode == TextureFilterMode::Linear ? cudaFilterModeLinear : cudaFilterModePoint;
        // Texels are read in their stored type, and coordinates are normalised, as in the OpenCL
        // samplers.
        description.readMode = cudaReadModeElementType;
        description.normalizedCoords = 1;
        // A failed creation leaves 0 here, never an older object that a release would destroy.
        cudaTextureObject_t object = 0;
        const cudaError_t created = cudaCreateTextureObject(&object, &resource, &description, nullptr);
        texture.textureObject = object;
        if (const char* error = cudaFailure(created)) {
            RETURN_CUDA_FAILURE(error, KernelEngineError::TextureFailed);
        }
        return 0;
    }

    if (framework == GPUFramework::OpenCL) {
        cl_context context = nullptr;
        if (const cl_int status = queueInfo(commandQueue, CL_QUEUE_CONTEXT, &context); status != CL_SUCCESS) {
            texture.handle = nullptr;
            RETURN_OPENCL_FAILURE(status, KernelEngineError::ContextQueryFailed);
        }
        cl_image_desc description{};
        description.image_type = CL_MEM_OBJECT_IMAGE2D;
        description.image_width = static_cast<std::size_t>(width);
        description.image_height = static_cast<std::size_t>(height);
        // The row pitch tells the image where each row of `source` begins.
        description.image_row_pitch = pitchBytes;

        cl_int status = CL_SUCCESS;
        cl_mem image = nullptr;
        switch (texture.copyKind) {
            case TextureCopyKind::FromHost:
                image = clCreateImage(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, &format->clFormat, &description,
                                      const_cast<void*>(source), &status);
                break;
            case TextureCopyKind::FromDeviceBuffer:
                // An image over a buffer needs the device's support and a row pitch it accepts.
                if (openCLImagePitchAlignment > 0 && pitch % static_cast<int32_t>(openCLImagePitchAlignment) == 0) {
                    // The image shares the buffer's memory, so no copy is made.
                    description.buffer = static_cast<cl_mem>(const_cast<void*>(source));
                    image =
                        clCreateImage(context, CL_MEM_READ_WRITE, &format->clFormat, &description, nullptr, &status);
                } else {
                    // The device cannot see a buffer as an image: copy the buffer into a new image
                    // on the engine's queue, which runs it before the kernels queued after it.
                    description.image_row_pitch = 0;
                    image = clCreateImage(context, CL_MEM_READ_ONLY, &format->clFormat, &description, nullptr, &status);
                    if (status == CL_SUCCESS) {
                        const auto queue = static_cast<cl_command_queue>(commandQueue);
                        const auto buffer = static_cast<cl_mem>(const_cast<void*>(source));
                        // Rows of the buffer are `pitch` texels apart; the copy takes them packed.
                        const std::size_t rows = pitch == width ? 1 : static_cast<std::size_t>(height);
                        const std::size_t region[3] = {static_cast<std::size_t>(width),
                                                       pitch == width ? static_cast<std::size_t>(height) : 1, 1};
                        for (std::size_t y = 0; y < rows && status == CL_SUCCESS; ++y) {
                            const std::size_t origin[3] = {0, y, 0};
                            status = clEnqueueCopyBufferToImage(queue, buffer, image, y * pitchBytes, origin, region, 0,
                                                                nullptr, nullptr);
                        }
                        if (status != CL_SUCCESS) {
                            // After a failed copy the new image is released here, so the caller
                            // gets no handle.
                            clReleaseMemObject(image);
                            image = nullptr;
                        }
                    }
                }
                break;
            default:
                ENGINE_ASSERT_FAILED("Invalid Texture Copy Kind");
                texture.handle = nullptr;
                return code(KernelEngineError::TextureFailed);
        }
        // On success the image handle replaces the record's earlier handle; on failure it is null.
        texture.handle = status == CL_SUCCESS ? image : nullptr;
        if (status != CL_SUCCESS) {
            RETURN_OPENCL_FAILURE(status, KernelEngineError::TextureFailed);
        }
        return 0;
    }

    // Metal and any other framework: nothing to make.
    return 0;
}

int32_t KernelEngine::releaseTexture(Texture& texture) {
    switch (framework) {
        case GPUFramework::CUDA: {
            // The texture object is destroyed before its array is freed.
            if (const char* error =
                    cudaFailure(cudaDestroyTextureObject(static_cast<cudaTextureObject_t>(texture.textureObject)))) {
                // The array is freed all the same; one line reports the release.
                cudaFailure(cudaFreeArray(static_cast<cudaArray_t>(texture.handle)));
                texture.handle = nullptr;
                RETURN_CUDA_FAILURE(error, KernelEngineError::TextureFailed);
            }
            const cudaError_t freed = cudaFreeArray(static_cast<cudaArray_t>(texture.handle));
            // Cleared whether or not the free succeeds.
            texture.handle = nullptr;
            if (const char* error = cudaFailure(freed)) {
                RETURN_CUDA_FAILURE(error, KernelEngineError::TextureFailed);
            }
            return 0;
        }
        case GPUFramework::OpenCL: {
            // The handle is cleared even when the release fails, so a second release cannot reach
            // the same object.
            const cl_int status = clReleaseMemObject(static_cast<cl_mem>(texture.handle));
            texture.handle = nullptr;
            if (status != CL_SUCCESS) {
                RETURN_OPENCL_FAILURE(status, KernelEngineError::TextureFailed);
            }
            return 0;
        }
        // Metal and unknown frameworks only clear the handle.
        default: texture.handle = nullptr; return 0;
    }
}

bool KernelEngine::queryDeviceLimits(DeviceLimits& limits) const {
    // On any false return the limits keep their default values.
    limits = DeviceLimits{};
    switch (framework) {
        case GPUFramework::CUDA: {
            // Return values only: a failed query must not leave an error behind for the calls
            // after it, so the thread's last error is cleared when one fails.
            int device = 0;
            int width = 0;
            int height = 0;
            std::size_t freeBytes = 0;
            std::size_t totalBytes = 0;
            // The first failing query ends the chain.
            if (cudaGetDevice(&device) != cudaSuccess ||
                cudaDeviceGetAttribute(&width, cudaDevAttrMaxTexture2DWidth, device) != cudaSuccess ||
                cudaDeviceGetAttribute(&height, cudaDevAttrMaxTexture2DHeight, device) != cudaSuccess ||
                cudaMemGetInfo(&freeBytes, &totalBytes) != cudaSuccess) {
                cudaGetLastError();
                return false;
            }
            limits.maxImageWidth = static_cast<uint64_t>(width);
            limits.maxImageHeight = static_cast<uint64_t>(height);
            // CUDA reports the device's total memory as the largest allocation; the free byte
            // count is not used.
            limits.maxAllocation = totalBytes;
            return true;
        }
        case GPUFramework::OpenCL: {
            cl_device_id device = nullptr;
            std::size_t width = 0;
            std::size_t height = 0;
            cl_ulong allocation = 0;
            // OpenCL keeps no per-thread error, so a failed query needs no clearing.
            if (queueInfo(commandQueue, CL_QUEUE_DEVICE, &device) != CL_SUCCESS ||
                clGetDeviceInfo(device, CL_DEVICE_IMAGE2D_MAX_WIDTH, sizeof width, &width, nullptr) != CL_SUCCESS ||
                clGetDeviceInfo(device, CL_DEVICE_IMAGE2D_MAX_HEIGHT, sizeof height, &height, nullptr) != CL_SUCCESS ||
                clGetDeviceInfo(device, CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof allocation, &allocation, nullptr) !=
                    CL_SUCCESS) {
                return false;
            }
            limits.maxImageWidth = width;
            limits.maxImageHeight = height;
            limits.maxAllocation = allocation;
            return true;
        }
        default: return false;
    }
}

// ---- arguments and launches --------------------------------------------------------------------

void KernelEngine::resetArgs() {
    // Empties every argument list and restores the constructor's scalar state, so the next
    // kernel's arguments start from nothing.
    args.textures.clear();
    args.buffers.clear();
    args.frames.clear();
    args.images.clear();
    args.scalars.values.clear();
    args.scalars.kind = KernelScalarKind::Main;
    args.scalars.resize = {};
    args.scalars.pixel = {};
    args.scalars.main = {};
}

void KernelEngine::addTextureArg(const Texture& texture) {
    switch (framework) {
        case GPUFramework::CUDA:
            // CUDA keeps the address of the texture's textureObject and reads it at launch, so
            // `texture` must still exist at runKernel.
            args.textures.push_back(
                {KernelArgKind::HostValue, const_cast<uint64_t*>(&texture.textureObject), sizeof(uint64_t)});
            break;
        case GPUFramework::OpenCL:
        case GPUFramework::Metal:
            // OpenCL and Metal keep the handle's value itself.
            args.images.push_back({KernelArgKind::DeviceHandle, texture.handle, sizeof(void*)});
            break;
        default: break;
    }
}

void KernelEngine::addBufferArg(void* buffer) {
    // Buffers and frames are kept in the order added, but every frame precedes every buffer at
    // launch, whichever was added first.
    args.buffers.push_back({KernelArgKind::DeviceHandle, buffer, sizeof(void*)});
}

void KernelEngine::addFrameArg(void* frame) {
    args.frames.push_back({KernelArgKind::DeviceHandle, frame, sizeof(void*)});
}

int32_t KernelEngine::setThreadBlockSize(int32_t width, int32_t height, int32_t block) {
    if (!initialized) {
        LOG_ERROR("Kernel not initialized");
        return code(KernelEngineError::NotInitialized);
    }
    switch (framework) {
        case GPUFramework::CUDA: {
            const auto w = static_cast<uint32_t>(width);
            const auto h = static_cast<uint32_t>(height);
            const auto b = static_cast<uint32_t>(block);
            blockDim = {b, b, 1};
            // The grid is the ceiling of size over block: 1920 x 1080 with blocks of 16 gives 120
            // x 68 blocks.
            gridDim = {(w + b - 1) / b, (h + b - 1) / b, 1};
            break;
        }
        case GPUFramework::OpenCL: {
            const auto w = static_cast<uint64_t>(static_cast<uint32_t>(width));
            const auto h = static_cast<uint64_t>(static_cast<uint32_t>(height));
            const auto b = static_cast<uint64_t>(static_cast<uint32_t>(block));
            localSize = {b, b};
            // The global size is rounded up to a multiple of the block: 1080 with blocks of 16
            // becomes 1088, so kernels receive positions past the image and must stop there.
            globalSize = {(w + b - 1) / b * b, (h + b - 1) / b * b};
            break;
        }
        case GPUFramework::Metal: break;
        default: RETURN_UNKNOWN_FRAMEWORK(framework);
    }
    return 0;
}

KernelTableEntry* KernelEngine::findKernel(const char* name) {
    if (name == nullptr) return nullptr;
    for (KernelTableEntry& entry : kernels) {
        // strnlen stops at the array's size, so a name that fills the whole array still compares;
        // the first matching entry wins.
        if (std::string_view(entry.name, strnlen(entry.name, sizeof entry.name)) == name) return &entry;
    }
    return nullptr;
}

int32_t KernelEngine::runKernel(const char* name, bool finishOpenCL, bool syncCUDA) {
    if (!initialized) {
        LOG_ERROR("Kernel not initialized");
        return code(KernelEngineError::NotInitialized);
    }
    KernelTableEntry* entry = findKernel(name);
    if (entry == nullptr) {
        LOG_ERROR("Kernel `" << (name != nullptr ? name : "") << "` is not available");
        return code(KernelEngineError::KernelFailed);
    }

    switch (framework) {
        case GPUFramework::OpenCL: {
            const auto kernel = static_cast<cl_kernel>(entry->handle);
            const auto queue = static_cast<cl_command_queue>(commandQueue);
            // Built again for each launch from the current arguments, and set in index order,
            // which must match the kernel's parameter list.
            const auto list = args.openCLArgs();
            for (std::size_t index = 0; index < list.size(); ++index) {
                const cl_int status =
                    clSetKernelArg(kernel, static_cast<cl_uint>(index), list[index].size, list[index].value);
                if (status != CL_SUCCESS) {
                    RETURN_OPENCL_FAILURE(status, KernelEngineError::SetArgFailed);
                }
            }
            // Sizes from the last setThreadBlockSize call.
            const std::size_t global[2] = {globalSize[0], globalSize[1]};
            const std::size_t local[2] = {localSize[0], localSize[1]};
            // No event is asked for, and the launch only queues work unless finishOpenCL is set.
            if (const cl_int status =
                    clEnqueueNDRangeKernel(queue, kernel, 2, nullptr, global, local, 0, nullptr, nullptr);
                status != CL_SUCCESS) {
                RETURN_OPENCL_FAILURE(status, KernelEngineError::KernelFailed);
            }
            // With finishOpenCL the call returns only after the queue has run everything queued on
            // it.
            if (finishOpenCL) {
                if (const cl_int status = clFinish(queue); status != CL_SUCCESS) {
                    RETURN_OPENCL_FAILURE(status, KernelEngineError::KernelFailed);
                }
            }
            return 0;
        }
        case GPUFramework::CUDA: {
            // The pointer list must live until cudaLaunchKernel returns, which it does within this
            // scope.
            auto pointers = args.cudaArgPointers();
            const dim3 grid(gridDim[0], gridDim[1], gridDim[2]);
            const dim3 block(blockDim[0], blockDim[1], blockDim[2]);
            // The entry's handle is the launch key; the launch uses no dynamic shared memory and
            // the default stream.
            cudaError_t launched = cudaLaunchKernel(entry->handle, grid, block, pointers.data(), 0, nullptr);
            // The launch's outcome is also the thread's last error: read it off here, where the
            // launch is judged, so that it does not linger for a later check.
            if (const cudaError_t last = cudaGetLastError(); launched == cudaSuccess) launched = last;
            if (const char* error = cudaFailure(launched)) {
                RETURN_CUDA_FAILURE(error, KernelEngineError::KernelFailed);
            }
            // With syncCUDA the call waits for the whole device, not only this kernel.
            if (syncCUDA) {
                if (const char* error = cudaFailure(cudaDeviceSynchronize())) {
                    RETURN_CUDA_FAILURE(error, KernelEngineError::KernelFailed);
                }
            }
            return 0;
        }
        case GPUFramework::Metal: return 0;
        default:
            // This one line has its own spelling, which readers of the log match on.
            LOG_ERROR("Uknown GPU framework. Value: " << value(framework));
            return code(KernelEngineError::UnknownFramework);
    }
}

int32_t KernelEngine::resetEncoder() {
    if (!initialized) {
        LOG_ERROR("Kernel not initialized");
        return code(KernelEngineError::NotInitialized);
    }
    // Nothing is reset for any framework; the call only checks set-up and the framework's value.
    switch (framework) {
        case GPUFramework::CUDA:
        case GPUFramework::OpenCL:
        case GPUFramework::Metal: return 0;
        default: RETURN_UNKNOWN_FRAMEWORK(framework);
    }
}
