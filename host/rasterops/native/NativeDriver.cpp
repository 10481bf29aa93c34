// The native drivers seen through GDAL: a container opens as a dataset listing one subdataset per
// field ("KX_MRR:<field>:<path>"); each field is a tiled dataset whose bands read and write the
// container's tiles, with its levels as overviews and its validity planes as masks: one plane as
// the per-dataset mask, or one plane per band as the band's own mask. GDAL's block cache gives
// read-back of blocks written in the same session. The drivers are registered in this process only.
#include "host/rasterops/native/NativeDriver.h"

#include <cpl_string.h>
#include <gdal_priv.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>

#include "host/rasterops/Drivers.h"
#include "host/rasterops/FieldStatistics.h"
#include "host/rasterops/files/Landing.h"
#include "host/rasterops/native/NativeContainer.h"
#include "vort/file/OutputFiles.h"

namespace KXHost::Native
{
namespace
{

constexpr const char* kDomain = "KX";
constexpr const char* kClassTableDomain = "xml:KX_CLASSTABLE";
constexpr int32_t kHostCodecLz4 = 7; // the host's codec code for LZ4 tiles (native drivers only)

thread_local int gOpenFailure = 0;

// One open container, shared by the datasets of its fields.
struct Session
{
    std::unique_ptr<CNativeContainer> container;
    std::string key;
    ~Session();
};

std::mutex gRegistryMutex;
std::map<std::string, std::weak_ptr<Session>>& Registry()
{
    static auto* registry = new std::map<std::string, std::weak_ptr<Session>>();
    return *registry;
}

std::string SessionKey(const std::string& path, bool update)
{
    return (update ? "w:" : "r:") + path;
}

Session::~Session()
{
    {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        auto it = Registry().find(key);
        if (it != Registry().end() && it->second.expired())
            Registry().erase(it);
    }
    // A file opened for update (a copy of it, really) is committed and put in place when its last
    // dataset closes, as GDAL's drivers do; a raster this process creates is finished by
    // CloseNativeRaster instead, and one left unfinished is discarded.
    if (container && container->Writable())
        container->Close(!container->UpdatesCopy());
}

std::shared_ptr<Session> AcquireSession(const std::string& path, bool update, bool mayOpen, int& rc)
{
    rc = 0;
    const std::string key = SessionKey(path, update);
    {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        if (auto it = Registry().find(key); it != Registry().end())
            if (auto live = it->second.lock())
                return live;
    }
    if (!mayOpen)
        return nullptr;
    // Opened outside the registry's lock: a session that fails is destroyed, which takes the lock.
    auto session = std::make_shared<Session>();
    session->key = key;
    rc = CNativeContainer::Open(path, update, session->container);
    if (rc)
        return nullptr;
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    if (auto it = Registry().find(key); it != Registry().end())
        if (auto live = it->second.lock())
            return live; // another thread opened it meanwhile; ours closes unused
    Registry()[key] = session;
    return session;
}

GDALDataType StorageOf(const NativeBand& b)
{
    return static_cast<GDALDataType>(b.storageType);
}

void PutNodata(const NativeBand& b, void* buffer, std::size_t cells)
{
    const GDALDataType dt = StorageOf(b);
    const double nodata = b.hasNodata ? b.nodata : 0.0;
    GDALCopyWords64(&nodata, GDT_Float64, 0, buffer, dt, GDALGetDataTypeSizeBytes(dt),
                    static_cast<GPtrDiff_t>(cells));
}

ClassTable ToHost(const NativeClassTable& t)
{
    ClassTable out;
    out.name = t.name;
    for (const auto& c : t.columns)
    {
        ClassTableColumnDef def{};
        CopyText(def.name, kRasterTextLength, c.name);
        def.kind = c.kind;
        def.dataType = c.dataType;
        out.columns.push_back(def);
    }
    for (const auto& record : t.records)
    {
        std::vector<ClassTableCell> cells;
        for (const auto& cell : record)
            cells.push_back(ClassTableCell{cell.type, cell.bytes});
        out.records.push_back(std::move(cells));
    }
    return out;
}

NativeClassTable FromHost(const ClassTable& t)
{
    NativeClassTable out;
    out.name = t.name;
    for (const auto& c : t.columns)
        out.columns.push_back({ReadText(c.name, kRasterTextLength), c.kind, c.dataType});
    for (const auto& record : t.records)
    {
        std::vector<NativeClassCell> cells;
        for (std::size_t c = 0; c < t.columns.size(); ++c)
            cells.push_back(c < record.size() ? NativeClassCell{record[c].type, record[c].bytes}
                                              : NativeClassCell{});
        out.records.push_back(std::move(cells));
    }
    return out;
}

class FieldDataset;

class NativeRasterBand : public GDALRasterBand
{
public:
    NativeRasterBand(FieldDataset* ds, uint32_t plane, int bandNumber);
    CPLErr IReadBlock(int blockX, int blockY, void* image) override;
    CPLErr IWriteBlock(int blockX, int blockY, void* image) override;
    CPLErr IRasterIO(GDALRWFlag rw, int x, int y, int width, int height, void* data, int bufferWidth,
                     int bufferHeight, GDALDataType bufferType, GSpacing pixelSpace, GSpacing lineSpace,
                     GDALRasterIOExtraArg* extra) override;
    double GetNoDataValue(int* success) override;
    int64_t GetNoDataValueAsInt64(int* success) override;
    uint64_t GetNoDataValueAsUInt64(int* success) override;
    CPLErr SetNoDataValue(double value) override;
    CPLErr SetNoDataValueAsInt64(int64_t value) override;
    CPLErr SetNoDataValueAsUInt64(uint64_t value) override;
    CPLErr DeleteNoDataValue() override;
    int GetMaskFlags() override;
    GDALRasterBand* GetMaskBand() override;
    int GetOverviewCount() override;
    GDALRasterBand* GetOverview(int i) override;
    GDALColorInterp GetColorInterpretation() override;
    const char* GetMetadataItem(const char* name, const char* domain) override;
    char** GetMetadata(const char* domain) override;

private:
    FieldDataset* field_;
    uint32_t plane_;
    std::string item_;
    CPLStringList classTable_;
    CPLStringList items_; // the default domain with the stored statistics
};

class FieldDataset : public GDALDataset
{
public:
    FieldDataset(std::shared_ptr<Session> session, uint32_t field, uint32_t level, GDALAccess access)
        : session_(std::move(session)), field_(field), level_(level)
    {
        eAccess = access;
        const NativeField& f = Field();
        int64_t columns = 0, rows = 0;
        LevelSize(f, level, columns, rows);
        nRasterXSize = static_cast<int>(columns);
        nRasterYSize = static_cast<int>(rows);
        for (uint32_t b = 0; b < f.bands.size(); ++b)
            SetBand(int(b) + 1, new NativeRasterBand(this, b, int(b) + 1));
        for (uint32_t m = 0; m < ValidityPlaneCount(f); ++m)
            masks_.push_back(std::make_unique<NativeRasterBand>(this, uint32_t(f.bands.size()) + m, 0));
        const std::u16string& clause = session_->container->Directory().clause;
        if (!clause.empty() && SpatialRefFromClause(clause, srs_))
            hasSrs_ = true;
        RefreshLevels();
    }
    // The validity planes and the levels are no bands of the dataset: they are flushed here, while
    // this object is whole (a band flushed by its own destructor no longer reaches our tiles).
    ~FieldDataset() override { FieldDataset::FlushCache(true); }
    void FlushCache(bool atClosing) override // a failed tile store reports itself
    {
        GDALDataset::FlushCache(atClosing);
        for (auto& mask : masks_)
            mask->FlushCache(atClosing);
        for (auto& level : levels_)
            level->FlushCache(atClosing);
    }

    CNativeContainer& Container() const { return *session_->container; }
    const NativeField& Field() const { return Container().Directory().fields[field_]; }
    uint32_t FieldIndex() const { return field_; }
    uint32_t Level() const { return level_; }
    const std::shared_ptr<Session>& GetSession() const { return session_; }
    bool HasMasks() const { return !masks_.empty(); }
    const std::vector<std::unique_ptr<NativeRasterBand>>& Masks() const { return masks_; }
    // The validity plane of a band, or a validity plane itself (by its plane); null for a field
    // without validity planes.
    NativeRasterBand* MaskOf(uint32_t plane) const
    {
        if (masks_.empty())
            return nullptr;
        const NativeField& f = Field();
        const uint32_t bands = uint32_t(f.bands.size());
        const uint32_t m = (plane < bands ? ValidityPlaneOf(f, plane) : plane) - bands;
        return m < masks_.size() ? masks_[m].get() : nullptr;
    }
    FieldDataset* LevelDataset(int i) const
    {
        return i >= 0 && std::size_t(i) < levels_.size() ? levels_[std::size_t(i)].get() : nullptr;
    }
    int LevelDatasetCount() const { return static_cast<int>(levels_.size()); }

    // Datasets of the reduced levels (level 0 only), after the container gained levels.
    void RefreshLevels()
    {
        if (level_ != 0)
            return;
        for (uint32_t l = uint32_t(levels_.size()) + 1; l < Field().levelCount; ++l)
            levels_.push_back(std::make_unique<FieldDataset>(session_, field_, l, eAccess));
    }

    CPLErr GetGeoTransform(double* gt) override
    {
        const NativeField& f = Field();
        const double sx = f.cellX * double(f.columns) / nRasterXSize;
        const double sy = f.cellY * double(f.rows) / nRasterYSize;
        gt[0] = f.originX;
        gt[1] = sx;
        gt[2] = 0;
        gt[3] = f.originY + double(f.rows) * f.cellY;
        gt[4] = 0;
        gt[5] = -sy;
        return CE_None;
    }
    const OGRSpatialReference* GetSpatialRef() const override { return hasSrs_ ? &srs_ : nullptr; }

    const char* GetMetadataItem(const char* name, const char* domain) override
    {
        if (!domain || !EQUAL(domain, kDomain) || !name)
            return GDALDataset::GetMetadataItem(name, domain);
        const NativeField& f = Field();
        const NativeDirectory& d = Container().Directory();
        if (EQUAL(name, "FIELD_TYPE"))
            item_ = std::to_string(f.fieldType);
        else if (EQUAL(name, "FIELD_NAME"))
            item_ = ToUtf8(f.name);
        else if (EQUAL(name, "CODEC"))
            item_ = std::to_string(f.hostCodec);
        else if (EQUAL(name, "LEVEL"))
            item_ = std::to_string(f.codecLevel);
        else if (EQUAL(name, "TITLE"))
            item_ = ToUtf8(d.title);
        else if (EQUAL(name, "COORDSYS") && !d.clause.empty())
            item_ = ToUtf8(d.clause);
        else
            return nullptr;
        return item_.c_str();
    }

    char** GetFileList() override
    {
        char** list = nullptr;
        return CSLAddString(list, Container().Path().c_str());
    }

private:
    std::shared_ptr<Session> session_;
    uint32_t field_;
    uint32_t level_;
    std::vector<std::unique_ptr<NativeRasterBand>> masks_;
    std::vector<std::unique_ptr<FieldDataset>> levels_;
    OGRSpatialReference srs_;
    bool hasSrs_ = false;
    std::string item_;
};

NativeRasterBand::NativeRasterBand(FieldDataset* ds, uint32_t plane, int bandNumber)
    : field_(ds), plane_(plane)
{
    poDS = ds;
    nBand = bandNumber;
    eAccess = ds->GetAccess();
    const NativeField& f = ds->Field();
    eDataType = plane < f.bands.size() ? StorageOf(f.bands[plane]) : GDT_Byte;
    nBlockXSize = int(f.tileWidth);
    nBlockYSize = int(f.tileHeight);
    nRasterXSize = ds->GetRasterXSize();
    nRasterYSize = ds->GetRasterYSize();
    if (plane < f.bands.size())
        SetDescription(ToUtf8(f.bands[plane].name).c_str());
    // Signed bytes are stored as bytes: GDAL's readers take them as signed only where the band
    // says so, as a GeoTIFF of signed bytes does (else -1 reads as 255).
    if (eDataType == GDT_Byte && plane < f.bands.size() && Types::IsSignedByte(f.bands[plane].dataType))
        GDALRasterBand::SetMetadataItem("PIXELTYPE", "SIGNEDBYTE", "IMAGE_STRUCTURE");
}

CPLErr NativeRasterBand::IReadBlock(int blockX, int blockY, void* image)
{
    CNativeContainer& c = field_->Container();
    bool present = false;
    const int rc = c.ReadTile(field_->FieldIndex(), field_->Level(), plane_, blockX, blockY, image, present);
    if (rc)
    {
        CPLError(CE_Failure, CPLE_FileIO, "native raster %s: tile %d,%d of field %u is damaged (%d)",
                 c.Path().c_str(), blockX, blockY, field_->FieldIndex(), rc);
        return CE_Failure;
    }
    if (!present)
    {
        // A tile never written holds no value.
        const NativeField& f = field_->Field();
        const std::size_t cells = std::size_t(nBlockXSize) * std::size_t(nBlockYSize);
        if (plane_ < f.bands.size())
            PutNodata(f.bands[plane_], image, cells);
        else
            std::memset(image, 0, cells);
    }
    return CE_None;
}

// A read of a window decodes the tiles it needs that are not in GDAL's block cache on the worker
// threads first; GDAL's own loop then finds each of them decoded.
CPLErr NativeRasterBand::IRasterIO(GDALRWFlag rw, int x, int y, int width, int height, void* data,
                                   int bufferWidth, int bufferHeight, GDALDataType bufferType,
                                   GSpacing pixelSpace, GSpacing lineSpace, GDALRasterIOExtraArg* extra)
{
    if (rw == GF_Read && width == bufferWidth && height == bufferHeight && width > 0 && height > 0)
    {
        std::vector<std::pair<int64_t, int64_t>> missing;
        for (int by = y / nBlockYSize; by <= (y + height - 1) / nBlockYSize; ++by)
            for (int bx = x / nBlockXSize; bx <= (x + width - 1) / nBlockXSize; ++bx)
            {
                if (GDALRasterBlock* cached = TryGetLockedBlockRef(bx, by))
                    cached->DropLock();
                else
                    missing.emplace_back(bx, by);
            }
        if (missing.size() > 1)
            field_->Container().Prefetch(field_->FieldIndex(), field_->Level(), plane_, missing);
    }
    return GDALRasterBand::IRasterIO(rw, x, y, width, height, data, bufferWidth, bufferHeight, bufferType,
                                     pixelSpace, lineSpace, extra);
}

CPLErr NativeRasterBand::IWriteBlock(int blockX, int blockY, void* image)
{
    CNativeContainer& c = field_->Container();
    const int rc = c.WriteTile(field_->FieldIndex(), field_->Level(), plane_, blockX, blockY, image);
    if (rc)
    {
        CPLError(CE_Failure, CPLE_FileIO, "native raster %s: tile %d,%d of field %u could not be stored (%d)",
                 c.Path().c_str(), blockX, blockY, field_->FieldIndex(), rc);
        return CE_Failure;
    }
    return CE_None;
}

double NativeRasterBand::GetNoDataValue(int* success)
{
    const NativeField& f = field_->Field();
    const bool has = plane_ < f.bands.size() && !f.mask && f.bands[plane_].hasNodata;
    if (success)
        *success = has ? 1 : 0;
    return has ? f.bands[plane_].nodata : 0.0;
}

// 64-bit bands answer GDAL's 64-bit questions: GDAL finds their empty cells through these alone
// (its nodata mask of an Int64 or UInt64 band never asks for the double). The container keeps the
// value as a double, which holds the types' usual marks (-2^63, the largest double below 2^64)
// and every value it was given exactly.
int64_t NativeRasterBand::GetNoDataValueAsInt64(int* success)
{
    int has = 0;
    const double v = GetNoDataValue(&has);
    const bool fits = has && eDataType == GDT_Int64 && v >= -9223372036854775808.0 &&
                      v < 9223372036854775808.0 && v == std::trunc(v);
    if (success)
        *success = fits ? 1 : 0;
    return fits ? static_cast<int64_t>(v) : std::numeric_limits<int64_t>::min();
}

uint64_t NativeRasterBand::GetNoDataValueAsUInt64(int* success)
{
    int has = 0;
    const double v = GetNoDataValue(&has);
    const bool fits =
        has && eDataType == GDT_UInt64 && v >= 0 && v < 18446744073709551616.0 && v == std::trunc(v);
    if (success)
        *success = fits ? 1 : 0;
    return fits ? static_cast<uint64_t>(v) : std::numeric_limits<uint64_t>::max();
}

// A 64-bit nodata value the container's double cannot hold exactly is refused rather than moved
// onto another value (which may be a valid cell's).
CPLErr NativeRasterBand::SetNoDataValueAsInt64(int64_t value)
{
    const double v = static_cast<double>(value);
    if (eDataType != GDT_Int64 || v >= 9223372036854775808.0 || static_cast<int64_t>(v) != value)
        return CE_Failure;
    return SetNoDataValue(v);
}

CPLErr NativeRasterBand::SetNoDataValueAsUInt64(uint64_t value)
{
    const double v = static_cast<double>(value);
    if (eDataType != GDT_UInt64 || v >= 18446744073709551616.0 || static_cast<uint64_t>(v) != value)
        return CE_Failure;
    return SetNoDataValue(v);
}

// The nodata value of a band of a field without validity plane, changed while it is written (the
// close settles a mark that valid cells hold).
CPLErr NativeRasterBand::SetNoDataValue(double value)
{
    if (plane_ >= field_->Field().bands.size() || field_->HasMasks() || field_->Level() != 0 ||
        field_->Container().SetBandNodata(field_->FieldIndex(), plane_, true, value) != 0)
        return CE_Failure;
    return CE_None;
}

CPLErr NativeRasterBand::DeleteNoDataValue()
{
    if (plane_ >= field_->Field().bands.size() || field_->HasMasks() || field_->Level() != 0 ||
        field_->Container().SetBandNodata(field_->FieldIndex(), plane_, false, 0) != 0)
        return CE_Failure;
    return CE_None;
}

int NativeRasterBand::GetMaskFlags()
{
    const NativeField& f = field_->Field();
    if (plane_ >= f.bands.size())
        return GMF_ALL_VALID;
    if (f.mask == kValidityShared)
        return GMF_PER_DATASET;
    if (f.mask == kValidityPerBand)
        return 0; // a mask of the band's own
    return GDALRasterBand::GetMaskFlags();
}

GDALRasterBand* NativeRasterBand::GetMaskBand()
{
    if (plane_ < field_->Field().bands.size())
        if (NativeRasterBand* mask = field_->MaskOf(plane_))
            return mask;
    return GDALRasterBand::GetMaskBand();
}

int NativeRasterBand::GetOverviewCount()
{
    return field_->LevelDatasetCount();
}

GDALRasterBand* NativeRasterBand::GetOverview(int i)
{
    FieldDataset* level = field_->LevelDataset(i);
    if (!level)
        return nullptr;
    if (plane_ >= field_->Field().bands.size())
        return level->MaskOf(plane_);
    return level->GetRasterBand(int(plane_) + 1);
}

GDALColorInterp NativeRasterBand::GetColorInterpretation()
{
    static const GDALColorInterp channels[4] = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand, GCI_AlphaBand};
    const NativeField& f = field_->Field();
    if (f.fieldType == RasterFieldImage && plane_ < 4 && plane_ < f.bands.size())
        return channels[plane_];
    return GCI_Undefined;
}

// The statistics items GDAL reads (GetStatistics without a pass, gdalinfo), answered from the
// statistics the container stores for the band; empty when none are stored.
CPLStringList StatisticsItems(const NativeField& f, uint32_t plane)
{
    CPLStringList items;
    if (plane >= f.statistics.size() || !f.statistics[plane].present)
        return items;
    const NativeBandStatistics& s = f.statistics[plane];
    const auto text = [](double v) { return CPLSPrintf("%.17g", v); };
    items.SetNameValue("STATISTICS_MINIMUM", text(s.minimum));
    items.SetNameValue("STATISTICS_MAXIMUM", text(s.maximum));
    items.SetNameValue("STATISTICS_MEAN", text(s.mean));
    items.SetNameValue("STATISTICS_STDDEV", text(s.standardDeviation));
    if (s.cellCount > 0)
        items.SetNameValue("STATISTICS_VALID_PERCENT",
                           text(100.0 * double(s.validCount) / double(s.cellCount)));
    return items;
}

const char* NativeRasterBand::GetMetadataItem(const char* name, const char* domain)
{
    const NativeField& f = field_->Field();
    if ((!domain || !*domain) && name && STARTS_WITH_CI(name, "STATISTICS_") && field_->Level() == 0)
    {
        const CPLStringList items = StatisticsItems(f, plane_);
        const char* v = items.FetchNameValue(name);
        if (!v)
            return GDALRasterBand::GetMetadataItem(name, domain);
        item_ = v;
        return item_.c_str();
    }
    // Signed bytes say so as GDAL's own formats do: a reader would take -1 for 255 otherwise.
    if (domain && EQUAL(domain, "IMAGE_STRUCTURE") && name && EQUAL(name, "PIXELTYPE") &&
        plane_ < f.bands.size() && Types::IsSignedByte(f.bands[plane_].dataType))
        return "SIGNEDBYTE";
    if (!domain || !EQUAL(domain, kDomain) || !name || plane_ >= f.bands.size())
        return GDALRasterBand::GetMetadataItem(name, domain);
    if (EQUAL(name, "DATATYPE"))
        item_ = std::to_string(f.bands[plane_].dataType);
    else if (EQUAL(name, "UNIT") && f.bands[plane_].unitCode >= 0)
        item_ = std::to_string(f.bands[plane_].unitCode);
    else
        return nullptr;
    return item_.c_str();
}

char** NativeRasterBand::GetMetadata(const char* domain)
{
    if (domain && EQUAL(domain, kClassTableDomain) && plane_ == 0)
    {
        const NativeClassTable& t = field_->Field().classTable;
        if (t.columns.empty() && t.name.empty())
            return nullptr;
        classTable_.Clear();
        classTable_.AddString(ClassTableToXml(ToHost(t)).c_str());
        return classTable_.List();
    }
    if ((!domain || !*domain) && field_->Level() == 0)
    {
        CPLStringList items = StatisticsItems(field_->Field(), plane_);
        if (!items.empty())
        {
            items_.Assign(CSLDuplicate(GDALRasterBand::GetMetadata(domain)), TRUE);
            for (int i = 0; i < items.size(); ++i)
            {
                char* key = nullptr;
                const char* value = CPLParseNameValue(items[i], &key);
                if (key && !items_.FetchNameValue(key))
                    items_.SetNameValue(key, value);
                CPLFree(key);
            }
            return items_.List();
        }
    }
    return GDALRasterBand::GetMetadata(domain);
}

// The container itself: no bands, one subdataset per field, the raster's title and clause.
class ContainerDataset : public GDALDataset
{
public:
    ContainerDataset(std::shared_ptr<Session> session, const char* prefix) : session_(std::move(session))
    {
        const NativeDirectory& d = session_->container->Directory();
        CPLStringList subs;
        for (std::size_t i = 0; i < d.fields.size(); ++i)
        {
            const std::string n = std::to_string(i + 1);
            subs.SetNameValue(
                ("SUBDATASET_" + n + "_NAME").c_str(),
                (std::string(prefix) + ":" + std::to_string(i) + ":" + session_->container->Path()).c_str());
            subs.SetNameValue(("SUBDATASET_" + n + "_DESC").c_str(), ToUtf8(d.fields[i].name).c_str());
        }
        GDALDataset::SetMetadata(subs.List(), "SUBDATASETS");
    }
    const char* GetMetadataItem(const char* name, const char* domain) override
    {
        if (domain && EQUAL(domain, kDomain) && name)
        {
            const NativeDirectory& d = session_->container->Directory();
            if (EQUAL(name, "TITLE"))
                item_ = ToUtf8(d.title);
            else if (EQUAL(name, "COORDSYS") && !d.clause.empty())
                item_ = ToUtf8(d.clause);
            else
                return nullptr;
            return item_.c_str();
        }
        return GDALDataset::GetMetadataItem(name, domain);
    }
    const OGRSpatialReference* GetSpatialRef() const override { return nullptr; }
    char** GetFileList() override { return CSLAddString(nullptr, session_->container->Path().c_str()); }

private:
    std::shared_ptr<Session> session_;
    std::string item_;
};

GDALDataset* OpenNative(GDALOpenInfo* info, ContainerKind kind, const char* prefix)
{
    const std::string name = info->pszFilename;
    const bool update = info->eAccess == GA_Update;
    const std::string head = std::string(prefix) + ":";
    int rc = 0;
    if (name.compare(0, head.size(), head) == 0)
    {
        // <prefix>:<field>:<path>
        const std::size_t colon = name.find(':', head.size());
        if (colon == std::string::npos || colon == head.size() || colon - head.size() > 4)
            return nullptr;
        const std::string digits = name.substr(head.size(), colon - head.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos)
            return nullptr;
        const uint32_t field = uint32_t(std::stoul(digits));
        auto session = AcquireSession(name.substr(colon + 1), update, true, rc);
        if (!session)
        {
            gOpenFailure = rc;
            return nullptr;
        }
        const NativeDirectory& d = session->container->Directory();
        if (d.kind != kind || field >= d.fields.size())
            return nullptr;
        return new FieldDataset(session, field, 0, update ? GA_Update : GA_ReadOnly);
    }
    auto session = AcquireSession(name, update, false, rc);
    if (!session)
    {
        if (!CNativeContainer::LooksLikeCompoundFile(info->pabyHeader,
                                                     std::size_t(std::max(info->nHeaderBytes, 0))))
            return nullptr;
        session = AcquireSession(name, update, true, rc);
        if (!session)
        {
            gOpenFailure = rc;
            CPLError(CE_Failure, CPLE_OpenFailed, "%s is not a readable native raster (%d)", name.c_str(),
                     rc);
            return nullptr;
        }
    }
    if (session->container->Directory().kind != kind)
        return nullptr; // the other native driver's file
    return new ContainerDataset(session, prefix);
}

GDALDataset* OpenMultiField(GDALOpenInfo* info)
{
    return OpenNative(info, ContainerKind::MultiField, kMultiFieldDriver);
}

GDALDataset* OpenGrid(GDALOpenInfo* info)
{
    return OpenNative(info, ContainerKind::Grid, kGridDriver);
}

// --- creation ---------------------------------------------------------------------------------

double Number(const CoordValue& v)
{
    return v.kind == 1 ? v.value : (v.denominator ? double(v.numerator) / double(v.denominator) : 0.0);
}

void CodecOf(int32_t hostCodec, int32_t level, NativeField& f)
{
    f.hostCodec = hostCodec;
    f.codecLevel = level > 0 ? level : -1;
    switch (hostCodec)
    {
    case 0:
        f.codec = TileCodec::None;
        break;
    case 4:
    case 105:
        f.codec = TileCodec::Lzma;
        break;
    case kHostCodecLz4:
    case 106:
        f.codec = TileCodec::Lz4;
        break;
    default: // the driver's default, deflate, and codecs the container does not have
        f.codec = TileCodec::Zlib;
        break;
    }
}

// The grid driver's own class-table columns, whatever the description holds.
std::vector<NativeClassColumn> GridColumns()
{
    return {{u"Value", ClassTableColumnValue, Types::UInt16},
            {u"Data1", ClassTableColumnOtherData, Types::UInt8},
            {u"Red", ClassTableColumnOtherData, Types::Red},
            {u"Green", ClassTableColumnOtherData, Types::Green},
            {u"Blue", ClassTableColumnOtherData, Types::Blue},
            {u"Data2", ClassTableColumnOtherData, Types::UInt8},
            {u"Label", ClassTableColumnOtherData, Types::Text}};
}

// Whether a band keeps the nodata value the description gives it: one it carries (not one only
// preferred, which may be a valid cell's) that the stored type holds exactly.
bool CarriesOwnNodata(const BandInfo& bi, GDALDataType storage)
{
    double held = 0, back = 0;
    GDALCopyWords(&bi.nodataValue, GDT_Float64, 0, &held, storage, 0, 1);
    GDALCopyWords(&held, storage, 0, &back, GDT_Float64, 0, 1);
    return bi.nodataState && bi.nodataState != kNodataPreferred && back == bi.nodataValue;
}

int BuildDirectory(const std::string& path, bool grid, const RasterDescription& desc, NativeDirectory& d)
{
    d.kind = grid ? ContainerKind::Grid : ContainerKind::MultiField;
    d.title = ReadText(desc.info.title, kRasterTextLength);
    if (d.title.empty())
        d.title = FromUtf8(std::filesystem::path(path).stem().string());
    d.clause = ReadText(desc.info.coordSysClause, kRasterTextLength);
    if (desc.fields.empty())
        return HostResult::InvalidArgument;
    if (grid && desc.fields.size() > 1)
        return HostResult::NotSupported;
    auto tile = [](uint32_t v) { return v == 0 ? 512u : std::clamp((v + 15u) / 16u * 16u, 64u, 4096u); };
    for (std::size_t i = 0; i < desc.fields.size(); ++i)
    {
        const FieldInfo& fi = desc.fields[i]->info;
        // The grid holds class numbers of 16 bits: the cells of any other kind of field would be
        // written as such numbers, every value outside them changed.
        if (grid && fi.fieldType != RasterFieldClassified)
            return HostResult::DataTypeNotSupported;
        NativeField f;
        f.fieldType = grid ? int32_t(RasterFieldClassified) : std::clamp<int32_t>(fi.fieldType, 0, 3);
        f.name = ReadText(fi.name, kRasterTextLength);
        f.longText = ReadText(fi.longText, kRasterTextLength);
        CodecOf(fi.compressionCodec, fi.compressionLevel, f);
        f.tileWidth = tile(desc.info.blockWidth);
        f.tileHeight = tile(desc.info.blockHeight);
        // The raster's counts size the first field, as for every driver; further fields keep
        // their own grid (a merge of several resolutions writes one field per resolution).
        const int64_t infoColumns = int64_t(desc.info.columnCount), infoRows = int64_t(desc.info.rowCount);
        f.columns = (i == 0 && infoColumns) || fi.columnCount <= 0 ? infoColumns : fi.columnCount;
        f.rows = (i == 0 && infoRows) || fi.rowCount <= 0 ? infoRows : fi.rowCount;
        f.originX = Number(fi.originX);
        f.originY = Number(fi.originY);
        f.cellX = Number(fi.cellSizeX);
        f.cellY = Number(fi.cellSizeY);
        f.mask = f.fieldType != RasterFieldContinuous ? kValidityShared : kValidityByValue;
        std::vector<const BandInfo*> bands;
        for (const auto& b : desc.fields[i]->bands)
            if (b->flag == 0)
                bands.push_back(b.get());
        if (bands.empty())
            return HostResult::InvalidArgument;
        if (f.fieldType == RasterFieldImage)
        {
            uint32_t t = bands[0]->dataType;
            const int channels = (t == Types::RGB || t == Types::PackedRGB) ? 3 : 4;
            if (!Types::IsColour(t))
                t = channels == 3 ? uint32_t(Types::RGB) : uint32_t(Types::RGBA);
            for (int c = 0; c < channels; ++c)
                f.bands.push_back({c == 0 ? ReadText(bands[0]->name, kRasterTextLength) : std::u16string(),
                                   c == 0 ? t : uint32_t(Types::UInt8), uint32_t(GDT_Byte), 1, -1, 0, 0.0});
        }
        else
        {
            const auto typeOf = [grid](const BandInfo* bi) -> uint32_t
            {
                if (grid)
                    return Types::UInt16;
                return bi->dataType == 0 ? uint32_t(Types::Real32) : bi->dataType;
            };
            // A signed-byte or 64-bit band that carries no nodata value of its own has no value to
            // spare for its empty cells: the type's lowest would make a valid -1 or -2^63 empty, and
            // the close can neither move the mark off those types' valid cells nor widen them. A
            // field with such a band keeps its validity in planes instead, and every value stays a
            // value: one plane for a field of one band, one plane per band for several (their empty
            // cells need not lie in the same places).
            const auto wantsPlane = [&](const BandInfo* bi)
            {
                const uint32_t t = typeOf(bi);
                const GDALDataType storage = Types::StorageType(t);
                return !CarriesOwnNodata(*bi, storage) &&
                       (Types::IsSignedByte(t) || storage == GDT_Int64 || storage == GDT_UInt64);
            };
            if (f.mask == kValidityByValue && std::any_of(bands.begin(), bands.end(), wantsPlane))
                f.mask = bands.size() == 1 ? kValidityShared : kValidityPerBand;
            for (std::size_t b = 0; b < bands.size(); ++b)
            {
                const BandInfo* bi = bands[b];
                const uint32_t t = typeOf(bi);
                const GDALDataType storage = Types::StorageType(t);
                if (storage == GDT_Unknown || GDALDataTypeIsComplex(storage))
                    return HostResult::DataTypeNotSupported;
                NativeBand nb;
                nb.name = ReadText(bi->name, kRasterTextLength);
                if (nb.name.empty())
                    nb.name = u"Band" + FromUtf8(std::to_string(b + 1));
                nb.dataType = t;
                nb.storageType = uint32_t(storage);
                nb.cellBytes = uint32_t(GDALGetDataTypeSizeBytes(storage));
                nb.unitCode = bi->unitCode;
                if (f.mask == kValidityByValue)
                {
                    // Continuous bands mark cells without value by a value, their own when the
                    // stored type holds it exactly, else the type's lowest (a value only
                    // preferred may be a valid cell's).
                    nb.hasNodata = 1;
                    nb.nodata =
                        CarriesOwnNodata(*bi, storage) ? bi->nodataValue : Types::NodataSentinel(storage);
                }
                f.bands.push_back(nb);
            }
        }
        if (f.fieldType == RasterFieldClassified || f.fieldType == RasterFieldImagePalette)
        {
            f.classTable.name = ReadText(fi.classTableName, kRasterTextLength);
            if (grid)
                f.classTable.columns = GridColumns();
            else
                for (uint32_t c = 0; c < std::min<uint32_t>(fi.classTableColumnCount, kMaxClassTableColumns);
                     ++c)
                    f.classTable.columns.push_back({ReadText(fi.classTableColumns[c].name, kRasterTextLength),
                                                    fi.classTableColumns[c].kind,
                                                    fi.classTableColumns[c].dataType});
        }
        d.fields.push_back(std::move(f));
    }
    return 0;
}

FieldDataset* FieldOf(const RasterField& f)
{
    return dynamic_cast<FieldDataset*>(f.dataset);
}

// Each band's exact statistics over its cells with value, as GetBandStatistics computes them;
// none for an image's packed colour. rc takes the first failure.
std::vector<NativeBandStatistics> FieldStatistics(OpenRaster& raster, uint32_t field, int& rc)
{
    std::vector<NativeBandStatistics> out;
    const RasterField& f = raster.fields[field];
    if (f.image)
        return out;
    for (int b = 0; b < f.bandCount && !rc; ++b)
    {
        BandStatistics st{};
        rc = ComputeFieldBandStatistics(raster, field, uint32_t(b), st);
        NativeBandStatistics s;
        s.present = st.validCount > 0 ? 1 : 0;
        s.cellCount = int64_t(st.cellCount);
        s.validCount = int64_t(st.validCount);
        if (s.present)
        {
            s.sum = st.sum;
            s.minimum = st.minimum;
            s.maximum = st.maximum;
            s.mean = st.mean;
            s.variance = st.variance;
            s.standardDeviation = st.standardDeviation;
        }
        out.push_back(s);
    }
    if (rc)
        out.clear();
    return out;
}

// count reduced levels, each half the last (fewer when the field runs out of cells); averages for
// Continuous fields, nearest otherwise.
int BuildLevels(OpenRaster& raster, uint32_t count)
{
    for (std::size_t i = 0; i < raster.fields.size(); ++i)
    {
        FieldDataset* ds = FieldOf(raster.fields[i]);
        if (!ds)
            return HostResult::CommitFailed;
        const NativeField& f = ds->Field();
        uint32_t levels = 1;
        int64_t c = f.columns, r = f.rows;
        while (levels <= count && (c > 1 || r > 1))
        {
            c = (c + 1) / 2;
            r = (r + 1) / 2;
            ++levels;
        }
        if (levels <= 1)
            continue;
        if (ds->Container().SetLevelCount(ds->FieldIndex(), levels) != 0)
            return HostResult::CommitFailed;
        ds->RefreshLevels();
        const char* method = f.fieldType == RasterFieldContinuous ? "AVERAGE" : "NEAREST";
        std::vector<GDALRasterBand*> planes;
        for (int b = 1; b <= ds->GetRasterCount(); ++b)
            planes.push_back(ds->GetRasterBand(b));
        for (const auto& mask : ds->Masks())
            planes.push_back(mask.get());
        for (GDALRasterBand* band : planes)
        {
            std::vector<GDALRasterBandH> overviews;
            for (int l = 0; l < band->GetOverviewCount(); ++l)
                overviews.push_back(GDALRasterBand::ToHandle(band->GetOverview(l)));
            if (overviews.empty())
                continue;
            if (GDALRegenerateOverviews(GDALRasterBand::ToHandle(band), int(overviews.size()),
                                        overviews.data(), method, nullptr, nullptr) != CE_None)
                return HostResult::CommitFailed;
        }
    }
    return 0;
}

// Stores the bands of a field listed in `crowded` (SettleImposedMarks: every value of their type is
// a valid cell's, and some cell is empty) in the next wider type, whose usual nodata value no cell
// of the narrow type can hold: the empty cells (holding the mark, not noted in the field's
// `taken` file) take that value, every other cell keeps its own. The field's dataset is opened
// anew on the wider bands. 21008 for a type without a wider one.
int WidenCrowdedBands(OpenRaster& raster, std::size_t index, const std::vector<int>& crowded,
                      std::string& types)
{
    RasterField& f = raster.fields[index];
    FieldDataset* ds = FieldOf(f);
    if (!ds || !f.taken)
        return HostResult::CommitFailed;
    ds->FlushCache(false);
    f.taken->FlushCache(false);
    CNativeContainer& container = ds->Container();
    const uint32_t field = ds->FieldIndex();
    const int W = ds->GetRasterXSize(), H = ds->GetRasterYSize();
    for (int b : crowded)
    {
        const NativeBand& band = ds->Field().bands[std::size_t(b)];
        const GDALDataType narrow = StorageOf(band);
        GDALDataType wide = GDT_Unknown;
        uint32_t code = 0;
        switch (narrow)
        {
        case GDT_Byte:
            wide = GDT_Int16, code = Types::Int16;
            break;
        case GDT_UInt16:
        case GDT_Int16:
            wide = GDT_Int32, code = Types::Int32;
            break;
        case GDT_UInt32:
        case GDT_Int32:
        case GDT_Float32:
            wide = GDT_Float64, code = Types::Real64;
            break;
        default:
            return HostResult::DataTypeNotSupported;
        }
        const double nodata = Types::NodataSentinel(wide);
        const int narrowBytes = GDALGetDataTypeSizeBytes(narrow), wideBytes = GDALGetDataTypeSizeBytes(wide);
        uint8_t markStored[16] = {}, wideMark[16] = {};
        GDALCopyWords(&band.nodata, GDT_Float64, 0, markStored, narrow, 0, 1);
        GDALCopyWords(&nodata, GDT_Float64, 0, wideMark, wide, 0, 1);
        const int tw = int(ds->Field().tileWidth), th = int(ds->Field().tileHeight);
        GDALRasterBand* takenBand = f.taken->GetRasterBand(b + 1);
        std::vector<uint8_t> noted(std::size_t(tw) * th);
        const int rc = container.WidenBand(
            field, uint32_t(b), uint32_t(wide), uint32_t(wideBytes), code, nodata,
            [&](int64_t column, int64_t row, const uint8_t* cells, uint8_t* out)
            {
                GDALCopyWords64(cells, narrow, narrowBytes, out, wide, wideBytes, GPtrDiff_t(tw) * th);
                const int x0 = int(column) * tw, y0 = int(row) * th;
                const int w = std::min(tw, W - x0), h = std::min(th, H - y0);
                if (w <= 0 || h <= 0)
                    return true;
                if (takenBand->RasterIO(GF_Read, x0, y0, w, h, noted.data(), w, h, GDT_Byte, 0, 0, nullptr) !=
                    CE_None)
                    return false;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                    {
                        const std::size_t i = std::size_t(y) * tw + x;
                        if (!noted[std::size_t(y) * w + x] &&
                            std::memcmp(cells + i * narrowBytes, markStored, std::size_t(narrowBytes)) == 0)
                            std::memcpy(out + i * wideBytes, wideMark, std::size_t(wideBytes));
                    }
                return true;
            });
        if (rc)
            return rc == NativeResult::BadDescription ? HostResult::DataTypeNotSupported
                                                      : HostResult::CommitFailed;
        f.bandTypes[std::size_t(b)] = code;
        f.hasNodata[std::size_t(b)] = 1;
        f.nodata[std::size_t(b)] = nodata;
        types += std::string(types.empty() ? "" : ", ") + GDALGetDataTypeName(wide) + " (band " +
                 std::to_string(b + 1) + ")";
    }
    // The bands' GDAL type is fixed when the dataset is made: a new one over the same session.
    auto* fresh = new FieldDataset(ds->GetSession(), field, 0, GA_Update);
    GDALClose(f.dataset);
    f.dataset = fresh;
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------

bool IsNativeDriver(const std::string& driverName)
{
    return driverName == kMultiFieldDriver || driverName == kGridDriver;
}

bool LooksLikeNativeContainer(const uint8_t* header, std::size_t size)
{
    return header && CNativeContainer::LooksLikeCompoundFile(header, size);
}

void RegisterNativeDrivers()
{
    GDALDriverManager* manager = GetGDALDriverManager();
    struct Spec
    {
        const char* name;
        const char* longName;
        const char* extension;
        GDALDataset* (*open)(GDALOpenInfo*);
    } specs[] = {{kMultiFieldDriver, "Native multi-field raster", "mrr", &OpenMultiField},
                 {kGridDriver, "Native classified grid", "grc", &OpenGrid}};
    for (const Spec& s : specs)
    {
        if (manager->GetDriverByName(s.name))
            continue;
        auto* driver = new GDALDriver();
        driver->SetDescription(s.name);
        driver->SetMetadataItem(GDAL_DCAP_RASTER, "YES");
        driver->SetMetadataItem(GDAL_DMD_LONGNAME, s.longName);
        driver->SetMetadataItem(GDAL_DMD_EXTENSION, s.extension);
        driver->SetMetadataItem(GDAL_DMD_SUBDATASETS, "YES");
        driver->pfnOpen = s.open;
        manager->RegisterDriver(driver);
    }
    // Writers of the host: several fields, bands, classified fields and per-band values for the
    // container, whose further fields keep their own grids; one classified field of the
    // raster's size for the grid.
    DriverEntry mrr;
    mrr.name = kMultiFieldDriver;
    mrr.capabilities = DriverCapability::SeveralFields | DriverCapability::SeveralBands |
                       DriverCapability::Classified | DriverCapability::Image |
                       DriverCapability::ImagePalette | DriverCapability::Continuous |
                       (1u << DriverCapability::PerBandDefaultShift);
    mrr.extension = ".mrr";
    mrr.longName = specs[0].longName;
    mrr.create = [](const std::string& path, const RasterDescription& desc, std::shared_ptr<OpenRaster>& out)
    { return CreateNativeRaster(path, kMultiFieldDriver, desc, out); };
    RegisterNativeDriver(mrr);
    DriverEntry grid;
    grid.name = kGridDriver;
    grid.capabilities = DriverCapability::Classified | DriverCapability::FieldsSpanRaster;
    grid.extension = ".grc";
    grid.longName = specs[1].longName;
    grid.create = [](const std::string& path, const RasterDescription& desc, std::shared_ptr<OpenRaster>& out)
    { return CreateNativeRaster(path, kGridDriver, desc, out); };
    RegisterNativeDriver(grid);
}

int TakeOpenFailure(int fallback)
{
    const int code = gOpenFailure;
    gOpenFailure = 0;
    return code ? code : fallback;
}

int CreateNativeRaster(const std::string& path, const std::string& driverName, const RasterDescription& desc,
                       std::shared_ptr<OpenRaster>& out)
{
    if (path.empty())
        return HostResult::InvalidArgument;
    NativeDirectory d;
    if (const int rc = BuildDirectory(path, driverName == kGridDriver, desc, d))
        return rc;
    if (CheckDirectory(d) != 0)
        return HostResult::InvalidArgument;
    // Written under a temporary name beside the final one and moved there when closed whole;
    // only a regular file or a link at the final name may be replaced.
    std::string temp;
    if (VORT::File::ExamineOutputTarget(path) == VORT::File::OutputTarget::Refused ||
        !VORT::File::CreateTemporaryBeside(path, temp))
        return HostResult::CreateFailed;
    auto session = std::make_shared<Session>();
    session->key = SessionKey(temp, true);
    if (CNativeContainer::Create(temp, d, session->container) != 0)
    {
        ::unlink(temp.c_str());
        return HostResult::CreateFailed;
    }
    {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        Registry()[session->key] = session;
    }
    std::shared_ptr<OpenRaster> raster;
    const int rc = OpenRasterFile(temp, true, raster);
    if (rc)
    {
        session.reset();
        ::unlink(temp.c_str());
        return HostResult::CreateFailed;
    }
    raster->path = path;
    for (RasterField& f : raster->fields)
    {
        f.classTableDirty = f.fieldType == RasterFieldClassified || f.fieldType == RasterFieldImagePalette;
        // Validity of the fields with a validity plane is written there, not as a value.
        if (FieldDataset* ds = FieldOf(f))
            f.useMask = ds->HasMasks();
    }
    // A band given the type's usual nodata value only to mark its empty cells (its cells carry
    // none) keeps a valid cell that holds it; the close settles the mark (SettleImposedMarks).
    for (std::size_t i = 0; i < raster->fields.size() && i < desc.fields.size(); ++i)
    {
        RasterField& f = raster->fields[i];
        f.markOnly.assign(std::size_t(f.bandCount), 0);
        f.bandTaken.assign(std::size_t(f.bandCount), 0);
        f.takenPath = ValidityPath(temp + "." + std::to_string(i));
        if (f.useMask || f.image || f.fieldType != RasterFieldContinuous)
            continue;
        std::size_t b = 0;
        for (const auto& bi : desc.fields[i]->bands)
        {
            if (bi->flag != 0)
                continue;
            if (b >= f.markOnly.size())
                break;
            const GDALDataType storage = f.dataset->GetRasterBand(int(b) + 1)->GetRasterDataType();
            const uint32_t t = bi->dataType == 0 ? uint32_t(Types::Real32) : bi->dataType;
            f.markOnly[b] = f.hasNodata[b] && Types::IsPlainNumber(storage) && !Types::IsSignedByte(t) &&
                            !CarriesOwnNodata(*bi, storage);
            ++b;
        }
    }
    out = std::move(raster);
    return 0;
}

int CloseNativeRaster(OpenRaster& raster, RasterCloseFlags flags, const std::function<bool()>& stopRequested)
{
    GdalErrorScope errors;
    if (raster.closed)
        return HostResult::UnknownId;
    // A mark that valid cells took is settled first: the statistics read the finished cells.
    // A band whose every value is a valid cell's, with cells empty, is stored in a wider type: the
    // native format never moves a valid value.
    int settleRc = 0;
    std::string widened;
    for (std::size_t i = 0; i < raster.fields.size(); ++i)
    {
        RasterField& f = raster.fields[i];
        std::vector<int> crowded;
        if (raster.writable && !flags.Discards() && !settleRc && f.dataset)
            settleRc = SettleImposedMarks(f, crowded);
        if (!settleRc && !crowded.empty())
            settleRc = WidenCrowdedBands(raster, i, crowded, widened);
        DropTakenFile(f);
    }
    if (!settleRc && !widened.empty())
        raster.closeWarning = "The output format " + raster.driverName +
                              " has no value of the cells' type to mark the empty cells with: the output is "
                              "written as " +
                              widened + ".";
    // Statistics asked for at close (modeA 2) are read from the finished cells while the raster
    // is still open, and stored in the container once the last tiles are in.
    std::vector<std::vector<NativeBandStatistics>> statistics;
    int statisticsRc = settleRc;
    if (raster.writable && !flags.Discards() && flags.ModeA() == 2 && !statisticsRc)
        for (uint32_t i = 0; i < raster.fields.size() && !statisticsRc; ++i)
            statistics.push_back(FieldStatistics(raster, i, statisticsRc));
    raster.closed = true;
    std::shared_ptr<Session> session;
    for (const RasterField& f : raster.fields)
        if (FieldDataset* ds = FieldOf(f))
            session = ds->GetSession();
    auto closeDatasets = [&raster]
    {
        for (RasterField& f : raster.fields)
            if (f.dataset)
                GDALClose(f.dataset), f.dataset = nullptr;
    };
    if (!raster.writable || !session)
    {
        closeDatasets();
        return 0;
    }
    const std::string temp = session->container->Path();
    int rc = flags.Discards() ? 0 : settleRc;
    if (!flags.Discards())
    {
        for (std::size_t i = 0; i < raster.fields.size() && !rc; ++i)
        {
            RasterField& f = raster.fields[i];
            if (BandsValidityDiffers(f))
            {
                rc = HostResult::CommitFailed;
                raster.closeFailure = kBandsValidityDiffers;
            }
            else if (f.classTableDirty &&
                     session->container->SetClassTable(uint32_t(i), FromHost(f.classTable)) != 0)
                rc = HostResult::CommitFailed;
            f.dataset->FlushCache(false);
        }
        // Levels when the close asks for them (mode B 2: level C levels), as for every driver.
        if (!rc && flags.ModeB() == 2)
            rc = BuildLevels(raster, flags.LevelC());
        if (!rc)
            rc = statisticsRc;
        for (std::size_t i = 0; i < statistics.size() && !rc; ++i)
            if (!statistics[i].empty() && session->container->SetStatistics(uint32_t(i), statistics[i]) != 0)
                rc = HostResult::CommitFailed;
    }
    closeDatasets();
    if (!rc && !flags.Discards())
    {
        if (errors.HadFailure() || session->container->Close(false) != 0)
            rc = HostResult::CommitFailed;
    }
    session->container->Close(true);
    session.reset();
    // A stop that came while the file was being finished leaves no output.
    if (!rc && !flags.Discards() && stopRequested && stopRequested())
        rc = static_cast<int>(VORT::RESULT_CANCELLED);
    // The container lands as every other output does (Files::LandOutput): the files of the raster
    // being replaced that it does not take the place of go with it, in the same set.
    std::string refusal;
    if (!rc && !flags.Discards())
        rc = Files::LandOutput({temp}, temp, raster.inputFiles, refusal);
    if (rc || flags.Discards())
    {
        ::unlink(temp.c_str());
        if (rc && !refusal.empty())
            raster.closeFailure = refusal;
        return flags.Discards() ? 0 : rc;
    }
    return 0;
}

} // namespace KXHost::Native
