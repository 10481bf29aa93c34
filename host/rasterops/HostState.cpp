// Process-wide state of the host layer: GDAL set-up, error capture, handle and buffer tables.
#include <cpl_error.h>
#include <cpl_vsi.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "host/framework/ArchivePaths.h"
#include "host/framework/FailFastFiles.h"
#include "host/rasterops/HostInternal.h"
#include "host/rasterops/native/NativeDriver.h"
#include "vort/file/FilePath.h"
#include "vort/system/Parallel.h"
#include "vort/system/StringUtils.h"

namespace KXHost
{

std::string ToUtf8(const char16_t* text)
{
    return text ? VORT::StringUtils::WideToUtf8(text) : std::string();
}

std::string ToUtf8(const std::u16string& text)
{
    return VORT::StringUtils::WideToUtf8(text);
}

std::u16string FromUtf8(const std::string& text)
{
    return VORT::StringUtils::Utf8ToWideLenient(text.c_str());
}

std::string ToNativePath(const char16_t* path)
{
    return path ? VORT::File::ToNativePath(path) : std::string();
}

std::string InputRasterPath(const char16_t* path)
{
    std::string native = ToNativePath(path);
    VSIStatBufL st;
    if (native.empty() || VSIStatL(native.c_str(), &st) == 0)
        return native;
    const std::string member = GdalZipMemberPath(path);
    return member.empty() ? native : member;
}

std::u16string FromNativePath(const std::string& path)
{
    return VORT::File::FromNativePath(path);
}

void CopyText(char16_t* dst, std::size_t capacity, const std::u16string& text)
{
    std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(dst, text.data(), n * sizeof(char16_t));
    dst[n] = 0;
}

std::u16string ReadText(const char16_t* src, std::size_t capacity)
{
    std::size_t n = 0;
    while (n < capacity && src[n])
        ++n;
    return std::u16string(src, n);
}

// ---------------------------------------------------------------------------------------------

GdalErrorScope::GdalErrorScope()
{
    EnsureGdal();
    CPLPushErrorHandlerEx(&GdalErrorScope::Handler, this);
}

GdalErrorScope::~GdalErrorScope()
{
    CPLPopErrorHandler();
}

namespace
{
thread_local bool t_outOfMemory = false;
}

void NoteOutOfMemory()
{
    t_outOfMemory = true;
}

bool TakeOutOfMemory()
{
    return std::exchange(t_outOfMemory, false);
}

void CPL_STDCALL GdalErrorScope::Handler(CPLErr level, CPLErrorNum number, const char* message)
{
    // libtiff reports an allocation that failed ("No space for output buffer", "Cannot allocate
    // compressor") through GDAL without GDAL's number for it.
    if (number == CPLE_OutOfMemory ||
        (message && (std::strstr(message, "No space for") || strcasestr(message, "cannot allocate") ||
                     strcasestr(message, "out of memory"))))
        NoteOutOfMemory();
    auto* self = static_cast<GdalErrorScope*>(CPLGetErrorHandlerUserData());
    if (!self)
        return;
    // libtiff reports a tag it could not read from the file as a warning ("IO error during
    // reading of ...; tag ignored"), which GDAL passes on without a number of its own.
    if (number == CPLE_FileIO || (message && std::strstr(message, "IO error")))
        ++self->readErrors_;
    if (level >= CE_Failure)
    {
        ++self->failures_;
        // GDAL calls this from inside its own code: no exception may cross it. When memory is too
        // short to keep the text, the failure is counted without it.
        try
        {
            self->lastMessage_ = message ? message : "";
        }
        catch (...)
        {
            self->lastMessage_.clear();
        }
    }
}

void EnsureGdal()
{
    // A function's static, not std::call_once: an exception out of the registration (memory that
    // ran out) reaches the caller, and the next call tries again, instead of aborting inside the C
    // library's pthread_once.
    static const bool ready = []
    {
        // Registering drivers may itself report problems; keep them off the caller's stderr.
        CPLPushErrorHandler(CPLQuietErrorHandler);
        GDALAllRegister();
        Native::RegisterNativeDrivers();
        // A file whose write failed (a full disk) must take no further write (FailFastFiles.h).
        Tarno::InstallFailFastLocalFiles();
        CPLPopErrorHandler();
        // One setting bounds every thread of a run (KX_THREADS, else the cores):
        // GDAL's own threads too, which it takes from GDAL_NUM_THREADS wherever a
        // dataset names none of its own (decoding tiles, warping, a copy's
        // compression). A larger value given to GDAL is lowered to it.
        if (const char* asked = CPLGetConfigOption("GDAL_NUM_THREADS", nullptr))
        {
            const long bound = static_cast<long>(VORT::System::HardwareThreadCount());
            const long given = EQUAL(asked, "ALL_CPUS") ? CPLGetNumCPUs() : std::atol(asked);
            if (given > bound)
                CPLSetConfigOption("GDAL_NUM_THREADS", std::to_string(bound).c_str());
        }
        // GDAL's block cache would take 5 % of the memory (1.4 GB on a large
        // machine) and fill it with blocks the operations never read again. The
        // host bounds it instead: KX_CACHE_MB megabytes, 128 by default; a cache
        // size the user gave GDAL (GDAL_CACHEMAX) is left as it is.
        if (!CPLGetConfigOption("GDAL_CACHEMAX", nullptr))
        {
            long mb = 128;
            if (const char* text = std::getenv("KX_CACHE_MB"))
            {
                char* end = nullptr;
                const long v = std::strtol(text, &end, 10);
                if (end != text && *end == '\0' && v >= 8 && v <= 1L << 20)
                    mb = v;
            }
            GDALSetCacheMax64(static_cast<GIntBig>(mb) << 20);
        }
        return true;
    }();
    (void)ready;
}

// ---------------------------------------------------------------------------------------------

constinit std::atomic<uint64_t> g_releaseOrWriteCount{0};

HostState& HostState::Instance()
{
    static HostState* state = new HostState(); // lives until the process ends
    return *state;
}

uint32_t HostState::Add(HandleKind kind, std::shared_ptr<void> object)
{
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t id = next_++;
    if (next_ == kNoId || next_ == 0)
        next_ = 1;
    while (handles_.count(id) || id == 0 || id == kNoId)
        id = next_++;
    handles_[id] = Entry{kind, std::move(object)};
    return id;
}

std::shared_ptr<void> HostState::Find(uint32_t id, HandleKind kind)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(id);
    if (it == handles_.end() || it->second.kind != kind)
        return nullptr;
    return it->second.object;
}

bool HostState::Remove(uint32_t id, HandleKind kind)
{
    std::shared_ptr<void> doomed; // destroyed outside the table lock
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = handles_.find(id);
        if (it == handles_.end() || it->second.kind != kind)
            return false;
        doomed = std::move(it->second.object);
        handles_.erase(it);
        g_releaseOrWriteCount.fetch_add(1, std::memory_order_release);
    }
    return true;
}

std::vector<std::shared_ptr<OpenRaster>> HostState::OpenRasters()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<OpenRaster>> out;
    for (auto& [id, entry] : handles_)
        if (entry.kind == HandleKind::Raster)
            out.push_back(std::static_pointer_cast<OpenRaster>(entry.object));
    return out;
}

std::size_t HostState::LiveHandles()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return handles_.size();
}

std::size_t HostState::LiveBuffers()
{
    std::lock_guard<std::mutex> lock(bufferMutex_);
    return buffers_.size();
}

namespace
{
// Block buffers are asked for and handed back block after block by the same worker, at the same
// few sizes. Freed, a buffer this large goes back to the system, and the next one costs a page
// fault per 4 KiB, which the kernel also has to zero: more than reading the block itself. So each
// thread keeps the last few it gave back and hands them out again. Bounded: a few buffers and a
// few tens of MiB a thread, freed when the thread ends.
class RecycledBuffers
{
public:
    static constexpr std::size_t kSmallest = 64 * 1024;
    static constexpr std::size_t kKept = 4;
    static constexpr std::size_t kKeptBytes = 64 * 1024 * 1024;

    ~RecycledBuffers()
    {
        for (std::size_t i = 0; i < count_; ++i)
            std::free(kept_[i].p);
    }

    // A kept buffer of at least `bytes` and not much larger, or null.
    void* Take(std::size_t bytes, std::size_t& capacity)
    {
        for (std::size_t i = 0; i < count_; ++i)
            if (kept_[i].bytes >= bytes && kept_[i].bytes / 2 <= bytes)
            {
                void* p = kept_[i].p;
                capacity = kept_[i].bytes;
                held_ -= capacity;
                kept_[i] = kept_[--count_];
                return p;
            }
        return nullptr;
    }

    bool Keep(void* p, std::size_t bytes)
    {
        if (bytes < kSmallest || bytes > kKeptBytes)
            return false;
        if (count_ == kKept || held_ + bytes > kKeptBytes)
        {
            // Make room by letting the oldest go: the sizes a loop uses now are the ones to keep.
            std::free(kept_[0].p);
            held_ -= kept_[0].bytes;
            std::move(kept_ + 1, kept_ + count_, kept_);
            --count_;
            if (held_ + bytes > kKeptBytes)
                return false;
        }
        kept_[count_++] = {p, bytes};
        held_ += bytes;
        return true;
    }

private:
    struct Kept
    {
        void* p;
        std::size_t bytes;
    };
    Kept kept_[kKept] = {};
    std::size_t count_ = 0, held_ = 0;
};

RecycledBuffers& Recycled()
{
    thread_local RecycledBuffers recycled;
    return recycled;
}
} // namespace

void* HostState::Allocate(std::size_t bytes)
{
    if (!bytes)
        bytes = 1;
    std::size_t capacity = bytes;
    void* p = bytes >= RecycledBuffers::kSmallest ? Recycled().Take(bytes, capacity) : nullptr;
    if (!p)
        p = std::malloc(bytes);
    if (!p)
    {
        NoteOutOfMemory();
        return nullptr;
    }
    try
    {
        std::lock_guard<std::mutex> lock(bufferMutex_);
        buffers_.emplace(p, capacity);
    }
    catch (const std::bad_alloc&)
    {
        std::free(p);
        NoteOutOfMemory();
        return nullptr;
    }
    return p;
}

bool HostState::Free(void* buffer)
{
    std::size_t capacity = 0;
    {
        std::lock_guard<std::mutex> lock(bufferMutex_);
        const auto it = buffers_.find(buffer);
        if (it == buffers_.end())
            return false;
        capacity = it->second;
        buffers_.erase(it);
    }
    if (!Recycled().Keep(buffer, capacity))
        std::free(buffer);
    return true;
}

// ---------------------------------------------------------------------------------------------

void InitRasterInfo(RasterInfo& info)
{
    std::memset(&info, 0, sizeof info);
}

void InitFieldInfo(FieldInfo& info)
{
    std::memset(&info, 0, sizeof info);
    info.fieldType = RasterFieldContinuous;
    info.compressionCodec = -1;
    info.perBandValidity = 1;
    info.originX = CoordValue{1, 0.0, 0, 1};
    info.originY = CoordValue{1, 0.0, 0, 1};
    info.cellSizeX = CoordValue{1, 1.0, 1, 1};
    info.cellSizeY = CoordValue{1, 1.0, 1, 1};
}

void InitBandInfo(BandInfo& info, uint32_t index)
{
    std::memset(&info, 0, sizeof info);
    info.unitCode = -1;
    info.dataType = Types::Real32;
    info.secondaryDataType = Types::Real32;
    info.perBandDefault = 1;
    info.bandOption = -1;
    info.optionB = 1;
    info.transformScale = 1;
    (void)index;
}

} // namespace KXHost
