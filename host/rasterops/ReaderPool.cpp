// Block reads of read-only rasters on several threads at once: each read borrows a dataset of
// its own on the raster's file instead of queueing for the raster's single dataset.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "host/rasterops/HostInternal.h"
#include "host/rasterops/native/NativeDriver.h"
#include "vort/system/Parallel.h"

namespace KXHost
{

namespace
{

// More readers than cores would only queue inside the system; every reader costs an open file
// and its directory in memory.
constexpr int kMaxReaders = 16;

bool SameBands(GDALDataset* ds, const ReaderPool::Source& s)
{
    if (ds->GetRasterXSize() != s.columns || ds->GetRasterYSize() != s.rows ||
        ds->GetRasterCount() != int(s.bandTypes.size()))
        return false;
    for (int b = 0; b < ds->GetRasterCount(); ++b)
        if (ds->GetRasterBand(b + 1)->GetRasterDataType() != s.bandTypes[std::size_t(b)])
            return false;
    return true;
}

// Lends a reader for one read and takes it back, however the read ends.
class Lease
{
public:
    Lease(ReaderPool& pool, uint32_t field) : pool_(pool), field_(field)
    {
        dataset_ = pool_.Borrow(field_, closed_);
    }
    ~Lease()
    {
        if (dataset_)
            pool_.Return(field_, dataset_);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    GDALDataset* Dataset() const { return dataset_; }
    bool RasterClosed() const { return closed_; }

private:
    ReaderPool& pool_;
    uint32_t field_;
    GDALDataset* dataset_ = nullptr;
    bool closed_ = false;
};

bool PastEdge(int64_t column, int64_t row, int64_t width, int64_t height, int64_t W, int64_t H)
{
    return column < 0 || row < 0 || column > W - width || row > H - height;
}

void ZeroBlock(int64_t width, int64_t height, uint32_t type, void* data, uint8_t* validity)
{
    const std::size_t cells = std::size_t(width * height);
    std::memset(data, 0, cells * Types::Bytes(type));
    std::memset(validity, 0, cells);
}

} // namespace

// The bounds of a store's budget.
std::atomic<std::size_t> minTileStoreBytes{std::size_t(16) << 20};
constexpr std::size_t kMaxTileStoreBytes = std::size_t(128) << 20;
std::atomic<uint64_t> tilesDecoded{0};
// Buffers of dropped tiles kept for reuse: about what the threads decode between two drops.
constexpr std::size_t kSpareTiles = 8;

uint64_t TileStore::Decoded()
{
    return tilesDecoded.load();
}

void TileStore::CountDecoded()
{
    tilesDecoded.fetch_add(1, std::memory_order_relaxed);
}

std::size_t TileStore::SetFloor(std::size_t bytes)
{
    return minTileStoreBytes.exchange(bytes);
}

namespace
{
std::atomic<std::size_t> allStoresBytes{0};
}

std::size_t TileStore::HeldByAll()
{
    return allStoresBytes.load();
}

TileStore::~TileStore()
{
    allStoresBytes.fetch_sub(used_ + spareBytes_);
}

TileStore::Held TileStore::Get(const Key& key, std::size_t bytes, std::size_t budget)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto found = index_.find(key); found != index_.end())
    {
        order_.splice(order_.begin(), order_, found->second);
        return Held(found->second->tile);
    }
    auto tile = std::make_shared<Tile>();
    // A new tile decodes into the buffers of one dropped before: fresh ones of this size come
    // from the system untouched, and faulting their pages in costs more than the decoding.
    if (!spares_.empty())
    {
        const std::size_t spare = spares_.back().values.capacity() + spares_.back().mask.capacity();
        spareBytes_ -= spare;
        allStoresBytes.fetch_sub(spare);
        tile->values = std::move(spares_.back().values);
        tile->mask = std::move(spares_.back().mask);
        spares_.pop_back();
    }
    order_.push_front({key, std::move(tile), bytes});
    index_[key] = order_.begin();
    used_ += bytes;
    allStoresBytes.fetch_add(bytes);
    const std::size_t floor = minTileStoreBytes.load();
    budget = std::clamp(budget, floor, std::max(floor, kMaxTileStoreBytes));
    const auto overAll = [] { return allStoresBytes.load() > kAllStoresBytes; };
    while ((used_ > budget || overAll()) && order_.size() > 1)
    {
        Entry& last = order_.back();
        used_ -= last.bytes;
        allStoresBytes.fetch_sub(last.bytes);
        // Only a tile no reader holds any more gives its buffers up; nobody can take it from
        // here on, since the store hands tiles out under its lock.
        if (last.tile->holders.load(std::memory_order_acquire) == 0 && spares_.size() < kSpareTiles &&
            !overAll())
        {
            const std::size_t spare = last.tile->values.capacity() + last.tile->mask.capacity();
            spares_.push_back({std::move(last.tile->values), std::move(last.tile->mask)});
            spareBytes_ += spare;
            allStoresBytes.fetch_add(spare);
        }
        index_.erase(last.key);
        order_.pop_back();
    }
    // Past the bound of all stores, the spare buffers go too.
    while (overAll() && !spares_.empty())
    {
        const std::size_t spare = spares_.back().values.capacity() + spares_.back().mask.capacity();
        spares_.pop_back();
        spareBytes_ -= spare;
        allStoresBytes.fetch_sub(spare);
    }
    return Held(order_.front().tile);
}

void TileStore::Forget(const Key& key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto found = index_.find(key); found != index_.end())
    {
        used_ -= found->second->bytes;
        allStoresBytes.fetch_sub(found->second->bytes);
        order_.erase(found->second);
        index_.erase(found);
    }
}

ReaderPool::ReaderPool(std::vector<Source> sources, int limit) : limit_(std::max(limit, 1))
{
    fields_.resize(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i)
        fields_[i].source = std::move(sources[i]);
}

FileIdentity FileIdentity::Of(const std::string& path)
{
    FileIdentity id;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return id;
    id.known = true;
    id.device = uint64_t(st.st_dev);
    id.inode = uint64_t(st.st_ino);
    id.size = int64_t(st.st_size);
    id.modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec);
    return id;
}

ReaderPool::~ReaderPool()
{
    Close();
}

GDALDataset* ReaderPool::Borrow(uint32_t field, bool& closed)
{
    closed = false;
    Source source;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_)
        {
            closed = true;
            return nullptr;
        }
        if (field >= fields_.size())
            return nullptr;
        Field& f = fields_[field];
        if (!f.idle.empty())
        {
            GDALDataset* ds = f.idle.back();
            f.idle.pop_back();
            return ds;
        }
        if (f.failed || f.open >= limit_)
            return nullptr;
        ++f.open; // the place is taken while the file opens, outside the lock
        source = f.source;
    }
    GdalErrorScope errors;
    const char* drivers[2] = {source.driver.c_str(), nullptr};
    // The name must still give the raster's own file, before and after the open.
    GDALDataset* ds = source.identity.Names(source.name)
                          ? GDALDataset::Open(source.name.c_str(), source.openFlags,
                                              source.driver.empty() ? nullptr : drivers, nullptr, nullptr)
                          : nullptr;
    if (ds && SameBands(ds, source) && source.identity.Names(source.name))
        return ds;
    if (ds)
        GDALClose(ds);
    std::lock_guard<std::mutex> lock(mutex_);
    Field& f = fields_[field];
    --f.open;
    f.failed = true; // the file changed or no longer opens: reads go to the raster's own dataset
    return nullptr;
}

void ReaderPool::Return(uint32_t field, GDALDataset* dataset)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!closed_)
        {
            fields_[field].idle.push_back(dataset);
            return;
        }
        --fields_[field].open;
    }
    GdalErrorScope errors;
    GDALClose(dataset);
}

void ReaderPool::Close()
{
    std::vector<GDALDataset*> idle;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        for (Field& f : fields_)
        {
            f.open -= int(f.idle.size());
            idle.insert(idle.end(), f.idle.begin(), f.idle.end());
            f.idle.clear();
        }
    }
    GdalErrorScope errors;
    for (GDALDataset* ds : idle)
        GDALClose(ds);
}

int ReaderPool::OpenCount()
{
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const Field& f : fields_)
        n += f.open;
    return n;
}

void SetUpReaders(OpenRaster& raster, const std::vector<std::string>& names, unsigned openFlags)
{
    if (raster.writable || Native::IsNativeDriver(raster.driverName) || names.size() != raster.fields.size())
        return;
    std::vector<ReaderPool::Source> sources(raster.fields.size());
    for (std::size_t i = 0; i < raster.fields.size(); ++i)
    {
        RasterField& f = raster.fields[i];
        GDALDataset* ds = f.dataset;
        GDALDriver* driver = ds->GetDriver();
        ReaderPool::Source& s = sources[i];
        s.name = names[i];
        if (s.name == raster.path)
            s.identity = raster.identity;
        s.driver = driver ? driver->GetDescription() : "";
        if (Native::IsNativeDriver(s.driver))
            return;
        s.openFlags = openFlags;
        s.columns = ds->GetRasterXSize();
        s.rows = ds->GetRasterYSize();
        for (int b = 0; b < ds->GetRasterCount(); ++b)
            s.bandTypes.push_back(ds->GetRasterBand(b + 1)->GetRasterDataType());
    }
    for (RasterField& f : raster.fields)
        f.wholeTileReads = true;
    // As many readers as the run has threads to read with.
    const int threads =
        static_cast<int>(std::min<uint32_t>(VORT::System::HardwareThreadCount(), kMaxReaders));
    raster.readers = std::make_unique<ReaderPool>(std::move(sources), std::max(threads, 1));
}

int ReadFieldBlockShared(OpenRaster& raster, uint32_t field, int32_t level, uint32_t band, int64_t column,
                         int64_t row, int64_t width, int64_t height, uint32_t type, void* data,
                         uint8_t* validity)
{
    // The pool and the field's description are fixed once the raster is open read-only; the
    // raster's closed flag and own dataset belong to its lock, the pool answers for its readers.
    if (raster.readers && field < raster.fields.size() && !IsColumnBand(raster.fields[field], band))
    {
        const RasterField& f = raster.fields[field];
        Lease lease(*raster.readers, field);
        if (lease.RasterClosed())
            return HostResult::RasterClosed;
        if (GDALDataset* ds = lease.Dataset())
        {
            int64_t W = 0, H = 0;
            DatasetLevelSize(f, ds, level, W, H);
            if (PastEdge(column, row, width, height, W, H))
                ZeroBlock(width, height, type, data, validity);
            return ReadDatasetBlock(f, ds, level, band, column, row, width, height, type, data, validity,
                                    &raster.readers->Tiles(), field);
        }
    }
    std::lock_guard<std::mutex> lock(raster.mutex);
    int64_t W = 0, H = 0;
    if (!raster.closed)
        raster.LevelSize(field, level, W, H);
    if (PastEdge(column, row, width, height, W, H))
        ZeroBlock(width, height, type, data, validity);
    return ReadFieldBlock(raster, field, level, band, column, row, width, height, type, data, validity);
}

} // namespace KXHost
