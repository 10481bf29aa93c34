// Process-wide state of the host layer: GDAL set-up, error capture, handle and buffer tables.
#include <cpl_error.h>

#include <cstdlib>
#include <cstring>

#include "host/rasterops/HostInternal.h"
#include "host/rasterops/native/NativeDriver.h"
#include "vort/file/FilePath.h"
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

void CPL_STDCALL GdalErrorScope::Handler(CPLErr level, CPLErrorNum, const char* message)
{
    auto* self = static_cast<GdalErrorScope*>(CPLGetErrorHandlerUserData());
    if (!self)
        return;
    if (level >= CE_Failure)
    {
        ++self->failures_;
        self->lastMessage_ = message ? message : "";
    }
}

void EnsureGdal()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       // Registering drivers may itself report problems; keep them off the caller's stderr.
                       CPLPushErrorHandler(CPLQuietErrorHandler);
                       GDALAllRegister();
                       Native::RegisterNativeDrivers();
                       CPLPopErrorHandler();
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
                   });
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

void* HostState::Allocate(std::size_t bytes)
{
    void* p = std::malloc(bytes ? bytes : 1);
    if (!p)
        return nullptr;
    std::lock_guard<std::mutex> lock(bufferMutex_);
    buffers_.insert(p);
    return p;
}

bool HostState::Free(void* buffer)
{
    {
        std::lock_guard<std::mutex> lock(bufferMutex_);
        if (!buffers_.erase(buffer))
            return false;
    }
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
    (void)index;
}

} // namespace KXHost
