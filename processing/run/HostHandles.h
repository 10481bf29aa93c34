// Owning wrappers for host handles and host buffers: whatever an operation opens or receives
// from the host is released when the wrapper goes, on every path out of the code that made it.
// A release that fails in a destructor is not reported: the wrapper runs on the way out of a
// success (where the handle is still valid, so the release cannot fail) or of a failure that is
// already being reported, and a second report would hide the first.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "host/rasterops/IRasterOps.h"

namespace HostHandles
{

// A handle id, released by Releaser (called with the API object and the id).
template <class Releaser> class TIdHandle
{
public:
    TIdHandle() = default;
    explicit TIdHandle(std::shared_ptr<IRasterOps> api, Releaser release = Releaser())
        : api_(std::move(api)), release_(release)
    {
    }
    TIdHandle(TIdHandle&& other) noexcept
        : api_(std::move(other.api_)), id_(std::exchange(other.id_, kNoId)), release_(other.release_)
    {
    }
    TIdHandle& operator=(TIdHandle&& other) noexcept
    {
        if (this != &other)
        {
            Reset();
            api_ = std::move(other.api_);
            id_ = std::exchange(other.id_, kNoId);
            release_ = other.release_;
        }
        return *this;
    }
    TIdHandle(const TIdHandle&) = delete;
    TIdHandle& operator=(const TIdHandle&) = delete;
    ~TIdHandle() { Reset(); }

    uint32_t Get() const { return id_; }
    explicit operator bool() const { return id_ != kNoId; }
    // Where a host call writes a new id; the handle held so far is released first.
    uint32_t* Out()
    {
        Reset();
        return &id_;
    }
    // Gives up ownership without releasing.
    uint32_t Detach() { return std::exchange(id_, kNoId); }
    // Releases now; the host's answer is returned for callers that act on it.
    int Reset()
    {
        const uint32_t id = std::exchange(id_, kNoId);
        return id != kNoId && api_ ? release_(*api_, id) : 0;
    }

private:
    std::shared_ptr<IRasterOps> api_;
    uint32_t id_ = kNoId;
    Releaser release_;
};

// Releases with one IRasterOps call taking the id.
template <int (IRasterOps::*Call)(uint32_t)> struct TReleaseCall
{
    int operator()(IRasterOps& api, uint32_t id) const { return (api.*Call)(id); }
};

// Closes a raster with the given flags (an input's by default) and tracker 0.
struct CCloseRaster
{
    RasterCloseFlags flags{RasterCloseFlags::kInput};
    int operator()(IRasterOps& api, uint32_t id) const { return api.CloseRaster(id, flags, 0); }
};

using CInfoHandle = TIdHandle<TReleaseCall<&IRasterOps::ReleaseInfo>>;
using CBlockAccessorHandle = TIdHandle<TReleaseCall<&IRasterOps::ReleaseBlockAccessor>>;
using CCellAccessorHandle = TIdHandle<TReleaseCall<&IRasterOps::ReleaseCellAccessor>>;
using CResamplerHandle = TIdHandle<TReleaseCall<&IRasterOps::ReleaseResampler>>;
using CSeqReadHandle = TIdHandle<TReleaseCall<&IRasterOps::ReleaseSeqReadIterator>>;
using CSeqWriteHandle = TIdHandle<TReleaseCall<&IRasterOps::ReleaseSeqWriteIterator>>;
using CRandomTileHandle = TIdHandle<TReleaseCall<&IRasterOps::ReleaseRandomTileIterator>>;
// An open raster; CRasterHandle(api, CCloseRaster{flags}) closes it with other flags.
using CRasterHandle = TIdHandle<CCloseRaster>;

// A buffer the host allocated (cells, validity, a class-table cell, a string), freed with
// FreeBuffer.
template <class T = void> class THostBuffer
{
public:
    THostBuffer() = default;
    explicit THostBuffer(std::shared_ptr<IRasterOps> api) : api_(std::move(api)) {}
    THostBuffer(THostBuffer&& other) noexcept
        : api_(std::move(other.api_)), p_(std::exchange(other.p_, nullptr))
    {
    }
    THostBuffer& operator=(THostBuffer&& other) noexcept
    {
        if (this != &other)
        {
            Reset();
            api_ = std::move(other.api_);
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    THostBuffer(const THostBuffer&) = delete;
    THostBuffer& operator=(const THostBuffer&) = delete;
    ~THostBuffer() { Reset(); }

    T* Get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Where a host call writes the buffer it allocates; the one held so far is freed first.
    T** Out()
    {
        Reset();
        return &p_;
    }
    T* Detach() { return std::exchange(p_, nullptr); }
    void Reset()
    {
        if (T* p = std::exchange(p_, nullptr); p && api_)
            api_->FreeBuffer(const_cast<void*>(
                static_cast<const void*>(p))); // a buffer we hold is the host's own: nothing to report
    }

private:
    std::shared_ptr<IRasterOps> api_;
    T* p_ = nullptr;
};

using CHostBuffer = THostBuffer<void>;
using CValidityBuffer = THostBuffer<uint8_t>;

} // namespace HostHandles
