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

// A handle id released by one IRasterOps call taking the id.
template <int (IRasterOps::*ReleaseCall)(uint32_t)> class THandle
{
public:
    THandle() = default;
    explicit THandle(std::shared_ptr<IRasterOps> api, uint32_t id = kNoId) : api_(std::move(api)), id_(id) {}
    THandle(THandle&& other) noexcept : api_(std::move(other.api_)), id_(std::exchange(other.id_, kNoId)) {}
    THandle& operator=(THandle&& other) noexcept
    {
        if (this != &other)
        {
            Reset();
            api_ = std::move(other.api_);
            id_ = std::exchange(other.id_, kNoId);
        }
        return *this;
    }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    ~THandle() { Reset(); }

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
        return id != kNoId && api_ ? (api_.get()->*ReleaseCall)(id) : 0;
    }

private:
    std::shared_ptr<IRasterOps> api_;
    uint32_t id_ = kNoId;
};

using CInfoHandle = THandle<&IRasterOps::ReleaseInfo>;
using CBlockAccessorHandle = THandle<&IRasterOps::ReleaseBlockAccessor>;
using CCellAccessorHandle = THandle<&IRasterOps::ReleaseCellAccessor>;
using CResamplerHandle = THandle<&IRasterOps::ReleaseResampler>;
using CSeqReadHandle = THandle<&IRasterOps::ReleaseSeqReadIterator>;
using CSeqWriteHandle = THandle<&IRasterOps::ReleaseSeqWriteIterator>;
using CRandomTileHandle = THandle<&IRasterOps::ReleaseRandomTileIterator>;

// An open raster, closed with the given flags (an input's by default) and tracker 0.
class CRasterHandle
{
public:
    CRasterHandle() = default;
    explicit CRasterHandle(std::shared_ptr<IRasterOps> api,
                           RasterCloseFlags flags = RasterCloseFlags{RasterCloseFlags::kInput})
        : api_(std::move(api)), flags_(flags)
    {
    }
    CRasterHandle(CRasterHandle&& other) noexcept
        : api_(std::move(other.api_)), id_(std::exchange(other.id_, kNoId)), flags_(other.flags_)
    {
    }
    CRasterHandle& operator=(CRasterHandle&& other) noexcept
    {
        if (this != &other)
        {
            Reset();
            api_ = std::move(other.api_);
            id_ = std::exchange(other.id_, kNoId);
            flags_ = other.flags_;
        }
        return *this;
    }
    CRasterHandle(const CRasterHandle&) = delete;
    CRasterHandle& operator=(const CRasterHandle&) = delete;
    ~CRasterHandle() { Reset(); }

    uint32_t Get() const { return id_; }
    explicit operator bool() const { return id_ != kNoId; }
    uint32_t* Out()
    {
        Reset();
        return &id_;
    }
    uint32_t Detach() { return std::exchange(id_, kNoId); }
    int Reset()
    {
        const uint32_t id = std::exchange(id_, kNoId);
        return id != kNoId && api_ ? api_->CloseRaster(id, flags_, 0) : 0;
    }

private:
    std::shared_ptr<IRasterOps> api_;
    uint32_t id_ = kNoId;
    RasterCloseFlags flags_{RasterCloseFlags::kInput};
};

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
