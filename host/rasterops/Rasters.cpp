// Opening, describing, creating and closing rasters through GDAL.
#include <cpl_minixml.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_rat.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "coordsys/CoordSysDef.h"
#include "host/rasterops/FieldStatistics.h"
#include "host/rasterops/HostInternal.h"
#include "host/rasterops/files/Landing.h"
#include "host/rasterops/files/RasterFileSet.h"
#include "host/rasterops/native/NativeDriver.h"
#include "vort/file/FilePath.h"
#include "vort/file/OutputFiles.h"
#include "host/utility/Settings.h"
#include "vort/system/Parallel.h"
#include "vort/system/StringUtils.h"

namespace KXHost
{
namespace
{

// Metadata the layer keeps inside the files it writes (domain "KX" of the dataset and bands).
constexpr const char* kDomain = "KX";
constexpr const char* kClassTableDomain = "xml:KX_CLASSTABLE";
constexpr const char* kFieldTypeKey = "FIELD_TYPE";
constexpr const char* kFieldNameKey = "FIELD_NAME";
constexpr const char* kTitleKey = "TITLE";
constexpr const char* kCoordSysKey = "COORDSYS";
constexpr const char* kDataTypeKey = "DATATYPE";
constexpr const char* kUnitKey = "UNIT";
constexpr const char* kCodecKey = "CODEC";
constexpr const char* kLevelKey = "LEVEL";

std::u16string FileTitle(const std::string& path)
{
    std::filesystem::path p(path);
    return FromNativePath(p.stem().string());
}

bool FileExists(const std::string& path)
{
    VSIStatBufL st;
    return VSIStatL(path.c_str(), &st) == 0;
}

// Side files GDAL may put beside an output.
std::vector<std::string> SideFileCandidates(const std::string& path)
{
    return VORT::File::SideFilesOf(path);
}

// Whether a band of the type holds the number exactly (a finite value).
bool StoredExactly(double value, GDALDataType type)
{
    if (!std::isfinite(value))
        return false;
    double held = 0, back = 0;
    GDALCopyWords(&value, GDT_Float64, 0, &held, type, 0, 1);
    GDALCopyWords(&held, type, 0, &back, GDT_Float64, 0, 1);
    return back == value;
}

uint32_t NominalTile(int block)
{
    return (block >= 64 && block <= 4096) ? uint32_t(block) : 512u;
}

int32_t CodecFromCompression(const char* compression)
{
    if (!compression)
        return -1;
    std::string c = compression;
    if (EQUAL(c.c_str(), "NONE"))
        return 0;
    if (EQUAL(c.c_str(), "DEFLATE"))
        return 1;
    if (EQUAL(c.c_str(), "LZW"))
        return 2;
    if (EQUAL(c.c_str(), "ZSTD"))
        return 3;
    if (EQUAL(c.c_str(), "LZMA"))
        return 4;
    if (EQUAL(c.c_str(), "PACKBITS"))
        return 5;
    if (STARTS_WITH_CI(c.c_str(), "JPEG"))
        return 6;
    return -1;
}

// --- class tables ----------------------------------------------------------------------------

std::string EscapeXml(const std::string& s)
{
    char* e = CPLEscapeString(s.c_str(), static_cast<int>(s.size()), CPLES_XML);
    std::string out = e;
    CPLFree(e);
    return out;
}

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

std::string SerializeClassTable(const ClassTable& table)
{
    std::string xml = "<KXClassTable name=\"" + EscapeXml(ToUtf8(table.name)) + "\">";
    for (const auto& c : table.columns)
        xml += "<Column kind=\"" + std::to_string(c.kind) + "\" type=\"" + std::to_string(c.dataType) +
               "\" name=\"" + EscapeXml(ToUtf8(ReadText(c.name, kRasterTextLength))) + "\"/>";
    std::vector<uint8_t> blob;
    for (const auto& record : table.records)
        for (std::size_t c = 0; c < table.columns.size(); ++c)
        {
            const ClassTableCell* cell = c < record.size() ? &record[c] : nullptr;
            PutU32(blob, cell ? cell->type : 0);
            PutU32(blob, cell ? static_cast<uint32_t>(cell->bytes.size()) : 0);
            if (cell)
                blob.insert(blob.end(), cell->bytes.begin(), cell->bytes.end());
        }
    char* b64 = CPLBase64Encode(static_cast<int>(blob.size()), blob.data());
    xml += "<Records count=\"" + std::to_string(table.records.size()) + "\">" + b64 +
           "</Records></KXClassTable>";
    CPLFree(b64);
    return xml;
}

bool ParseClassTable(const char* xml, ClassTable& table)
{
    CPLXMLNode* root = CPLParseXMLString(xml);
    if (!root)
        return false;
    bool ok = false;
    CPLXMLNode* node = CPLSearchXMLNode(root, "=KXClassTable");
    if (node)
    {
        table = ClassTable{};
        table.name = FromUtf8(CPLGetXMLValue(node, "name", ""));
        uint32_t count = 0;
        std::string data;
        for (CPLXMLNode* child = node->psChild; child; child = child->psNext)
        {
            if (child->eType != CXT_Element)
                continue;
            if (EQUAL(child->pszValue, "Column"))
            {
                ClassTableColumnDef def{};
                def.kind = static_cast<uint32_t>(atoi(CPLGetXMLValue(child, "kind", "4")));
                def.dataType = static_cast<uint32_t>(atoi(CPLGetXMLValue(child, "type", "0")));
                CopyText(def.name, kRasterTextLength, FromUtf8(CPLGetXMLValue(child, "name", "")));
                if (table.columns.size() < kMaxClassTableColumns)
                    table.columns.push_back(def);
            }
            else if (EQUAL(child->pszValue, "Records"))
            {
                const GIntBig stated = CPLAtoGIntBig(CPLGetXMLValue(child, "count", "0"));
                count =
                    stated < 0 || stated > kMaxClassTableRecords ? UINT32_MAX : static_cast<uint32_t>(stated);
                data = CPLGetXMLValue(child, nullptr, "");
            }
        }
        std::vector<uint8_t> blob(data.begin(), data.end());
        blob.push_back(0);
        int n = CPLBase64DecodeInPlace(blob.data());
        const uint8_t* p = blob.data();
        const uint8_t* end = p + std::max(n, 0);
        // Every cell takes at least its type and size words, so the data bounds the records
        // before any is made; a table without columns holds no records.
        const std::size_t perRecord = table.columns.size() * 8;
        ok = count == 0 ||
             (perRecord > 0 && count != UINT32_MAX && count <= static_cast<std::size_t>(end - p) / perRecord);
        if (ok)
            table.records.assign(count, std::vector<ClassTableCell>(table.columns.size()));
        else
            table.records.clear();
        for (uint32_t r = 0; r < count && ok; ++r)
            for (std::size_t c = 0; c < table.columns.size(); ++c)
            {
                if (end - p < 8)
                {
                    ok = false;
                    break;
                }
                uint32_t type = GetU32(p), size = GetU32(p + 4);
                p += 8;
                if (static_cast<std::size_t>(end - p) < size)
                {
                    ok = false;
                    break;
                }
                table.records[r][c].type = type;
                table.records[r][c].bytes.assign(p, p + size);
                p += size;
            }
    }
    CPLDestroyXMLNode(root);
    return ok;
}

void ClassTableFromColourTable(const GDALColorTable* ct, char** categoryNames, ClassTable& table)
{
    table = ClassTable{};
    ClassTableColumnDef def{};
    CopyText(def.name, kRasterTextLength, u"Color");
    def.kind = ClassTableColumnPackedColour;
    def.dataType = Types::RGBA;
    table.columns.push_back(def);
    // The band's category names name the palette's entries: they travel as a label column, which
    // outputs give back as category names (WriteClassTable).
    const int names = CSLCount(categoryNames);
    bool named = false;
    for (int i = 0; i < names && !named; ++i)
        named = categoryNames[i][0] != 0;
    if (named)
    {
        ClassTableColumnDef label{};
        CopyText(label.name, kRasterTextLength, u"Label");
        label.kind = ClassTableColumnLabel;
        label.dataType = Types::TextB;
        table.columns.push_back(label);
    }
    for (int i = 0; i < ct->GetColorEntryCount(); ++i)
    {
        const GDALColorEntry* e = ct->GetColorEntry(i);
        ClassTableCell cell;
        cell.type = Types::RGBA;
        cell.bytes = {static_cast<uint8_t>(std::clamp<int>(e->c1, 0, 255)),
                      static_cast<uint8_t>(std::clamp<int>(e->c2, 0, 255)),
                      static_cast<uint8_t>(std::clamp<int>(e->c3, 0, 255)),
                      static_cast<uint8_t>(std::clamp<int>(e->c4, 0, 255))};
        std::vector<ClassTableCell> record = {cell};
        if (named)
        {
            ClassTableCell text;
            text.type = Types::TextB;
            if (i < names)
                text.bytes.assign(categoryNames[i], categoryNames[i] + std::strlen(categoryNames[i]));
            record.push_back(std::move(text));
        }
        table.records.push_back(std::move(record));
    }
}

void ClassTableFromRat(const GDALRasterAttributeTable* rat, ClassTable& table)
{
    table = ClassTable{};
    struct Source
    {
        int column;
        uint32_t type;
    };
    std::vector<Source> sources;
    bool haveValue = false;
    for (int i = 0; i < rat->GetColumnCount() && table.columns.size() < kMaxClassTableColumns; ++i)
    {
        ClassTableColumnDef def{};
        CopyText(def.name, kRasterTextLength, FromUtf8(rat->GetNameOfCol(i)));
        GDALRATFieldType ft = rat->GetTypeOfCol(i);
        GDALRATFieldUsage use = rat->GetUsageOfCol(i);
        if (use == GFU_Red || use == GFU_Green || use == GFU_Blue)
        {
            def.kind = use == GFU_Red     ? ClassTableColumnRed
                       : use == GFU_Green ? ClassTableColumnGreen
                                          : ClassTableColumnBlue;
            def.dataType = use == GFU_Red ? Types::Red : use == GFU_Green ? Types::Green : Types::Blue;
        }
        else if (ft == GFT_String)
        {
            def.kind = use == GFU_Name ? ClassTableColumnLabel : ClassTableColumnOtherData;
            def.dataType = Types::TextB;
        }
        else if (ft == GFT_Integer)
        {
            def.kind = (!haveValue) ? ClassTableColumnValue : ClassTableColumnOtherData;
            def.dataType = (!haveValue) ? Types::UInt32 : Types::Int32;
            haveValue = true;
        }
        else
        {
            def.kind = ClassTableColumnOtherData;
            def.dataType = Types::Real64;
        }
        table.columns.push_back(def);
        sources.push_back({i, def.dataType});
    }
    for (int r = 0; r < rat->GetRowCount(); ++r)
    {
        std::vector<ClassTableCell> record(sources.size());
        for (std::size_t c = 0; c < sources.size(); ++c)
        {
            ClassTableCell& cell = record[c];
            cell.type = sources[c].type;
            int col = sources[c].column;
            switch (cell.type)
            {
            case Types::TextB:
            {
                std::string s = rat->GetValueAsString(r, col);
                cell.bytes.assign(s.begin(), s.end());
                break;
            }
            case Types::Real64:
            {
                double v = rat->GetValueAsDouble(r, col);
                cell.bytes.resize(8);
                std::memcpy(cell.bytes.data(), &v, 8);
                break;
            }
            case Types::Red:
            case Types::Green:
            case Types::Blue:
                cell.bytes = {static_cast<uint8_t>(std::clamp(rat->GetValueAsInt(r, col), 0, 255))};
                break;
            default:
            {
                int32_t v = rat->GetValueAsInt(r, col);
                cell.bytes.resize(4);
                std::memcpy(cell.bytes.data(), &v, 4);
                break;
            }
            }
        }
        table.records.push_back(std::move(record));
    }
}

} // namespace

bool RecordColour(const ClassTable& table, std::size_t r, GDALColorEntry& e)
{
    const auto& columns = table.columns;
    const auto& record = table.records[r];
    bool any = false;
    uint8_t rgba[4] = {0, 0, 0, 255};
    for (std::size_t c = 0; c < columns.size() && c < record.size(); ++c)
    {
        const ClassTableCell& cell = record[c];
        if (cell.bytes.empty())
            continue;
        std::vector<uint8_t> v;
        if (columns[c].kind == ClassTableColumnPackedColour)
        {
            if (Types::ConvertValue(cell.type, cell.bytes.data(), uint32_t(cell.bytes.size()), Types::RGBA,
                                    v) &&
                v.size() == 4)
            {
                std::memcpy(rgba, v.data(), 4);
                any = true;
            }
        }
        else if (columns[c].kind >= ClassTableColumnRed && columns[c].kind <= ClassTableColumnBlue)
        {
            rgba[columns[c].kind - ClassTableColumnRed] = cell.bytes[0];
            any = true;
        }
    }
    e = GDALColorEntry{rgba[0], rgba[1], rgba[2], rgba[3]};
    return any;
}

bool HasColourColumn(const ClassTable& table)
{
    for (const auto& c : table.columns)
        if (c.kind == ClassTableColumnPackedColour ||
            (c.kind >= ClassTableColumnRed && c.kind <= ClassTableColumnBlue))
            return true;
    return false;
}

namespace
{

// --- fields ----------------------------------------------------------------------------------

// The worker threads the GeoTIFF driver may compress tiles with: GDAL_NUM_THREADS (a number or
// ALL_CPUS, the default), never more than the run's threads (KX_THREADS, else the cores) nor
// kMaxCompressionThreads. None under a limit on the address space or the data size: GDAL's
// threaded writer then spins for good on a tile whose worker could not get its memory, while the
// single-threaded writer fails cleanly.
constexpr int kMaxCompressionThreads = 16;
int CompressionThreads()
{
    for (int resource : {RLIMIT_AS, RLIMIT_DATA})
    {
        rlimit limit{};
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            return 1;
    }
    const int bound = static_cast<int>(std::min<uint32_t>(VORT::System::HardwareThreadCount(), INT_MAX));
    const char* asked = CPLGetConfigOption("GDAL_NUM_THREADS", "ALL_CPUS");
    int threads = EQUAL(asked, "ALL_CPUS") ? bound : std::atoi(asked);
    return std::clamp(threads, 1, std::min(bound, kMaxCompressionThreads));
}

// The data-type code a band's metadata records, when it is a code of cells with a width; else
// the code its GDAL type gives.
uint32_t StoredDataType(const char* text, uint32_t fromGdal)
{
    if (!text)
        return fromGdal;
    const GIntBig code = CPLAtoGIntBig(text);
    if (code < 0 || code > INT32_MAX || GetRasterDataTypeBitCount(static_cast<int32_t>(code)) == 0)
        return fromGdal;
    return static_cast<uint32_t>(code);
}

int SetupField(GDALDataset* ds, const std::string& path, RasterField& f)
{
    f.dataset = ds;
    f.columns = ds->GetRasterXSize();
    f.rows = ds->GetRasterYSize();
    if (ds->GetRasterCount() < 1 || f.columns < 1 || f.rows < 1)
        return HostResult::OpenFailed;
    double gt[6] = {0, 1, 0, 0, 0, -1};
    if (ds->GetGeoTransform(gt) != CE_None)
    {
        // A raster placed only by ground control points has no grid: taken as a grid of unit
        // cells, every output on its grid would lose its place (and its coordinate system), and
        // every position in it would be a row and a column. Refused like a rotated grid.
        if (ds->GetGCPCount() > 0)
            return HostResult::PlacedByControlPoints;
        gt[0] = 0, gt[1] = 1, gt[2] = 0, gt[3] = double(f.rows), gt[4] = 0, gt[5] = -1;
    }
    if (gt[2] != 0.0 || gt[4] != 0.0 || gt[1] <= 0.0 || gt[5] == 0.0)
        return HostResult::RotatedGrid;
    f.cellX = gt[1];
    f.originX = gt[0];
    if (gt[5] < 0)
    {
        f.flip = true;
        f.cellY = -gt[5];
        f.originY = gt[3] + double(f.rows) * gt[5];
    }
    else
    {
        f.flip = false;
        f.cellY = gt[5];
        f.originY = gt[3];
    }
    GDALRasterBand* b1 = ds->GetRasterBand(1);
    int bw = 0, bh = 0;
    b1->GetBlockSize(&bw, &bh);
    f.tileWidth = NominalTile(bw);
    f.tileHeight = NominalTile(bh);
    if (f.tileWidth != uint32_t(bw) || f.tileHeight != uint32_t(bh))
        f.tileWidth = f.tileHeight = 512;
    f.codec = CodecFromCompression(ds->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE"));
    if (const char* c = ds->GetMetadataItem(kCodecKey, kDomain))
        f.codec = atoi(c);
    if (const char* l = ds->GetMetadataItem(kLevelKey, kDomain))
        f.level = atoi(l);
    f.perBandValidity = (b1->GetMaskFlags() & GMF_PER_DATASET) == 0;
    const char* name = ds->GetMetadataItem(kFieldNameKey, kDomain);
    f.name = name ? FromUtf8(name) : FileTitle(path);

    // Field type: our own record first, then what the file shows.
    const char* stored = ds->GetMetadataItem(kFieldTypeKey, kDomain);
    const GDALColorTable* ct = b1->GetColorTable();
    const GDALRasterAttributeTable* rat = b1->GetDefaultRAT();
    int n = ds->GetRasterCount();
    bool rgb = n >= 3 && n <= 4;
    for (int i = 1; rgb && i <= n; ++i)
        rgb = ds->GetRasterBand(i)->GetRasterDataType() == GDT_Byte;
    if (rgb)
        rgb = ds->GetRasterBand(1)->GetColorInterpretation() == GCI_RedBand &&
              ds->GetRasterBand(2)->GetColorInterpretation() == GCI_GreenBand &&
              ds->GetRasterBand(3)->GetColorInterpretation() == GCI_BlueBand &&
              (n == 3 || ds->GetRasterBand(4)->GetColorInterpretation() == GCI_AlphaBand);
    if (stored)
    {
        f.fieldType = std::clamp(atoi(stored), 0, 3);
    }
    else if (ct && b1->GetColorInterpretation() == GCI_PaletteIndex)
    {
        f.fieldType = RasterFieldImagePalette;
    }
    else if (rgb)
    {
        f.fieldType = RasterFieldImage;
    }
    else if (rat && rat->GetRowCount() > 0)
    {
        f.fieldType = RasterFieldClassified;
    }
    else
    {
        f.fieldType = RasterFieldContinuous;
    }
    if (f.fieldType == RasterFieldImage && !rgb)
        f.fieldType = RasterFieldContinuous;

    if (f.fieldType == RasterFieldImage)
    {
        f.image = true;
        f.imageChannels = n;
        f.bandCount = 1;
        uint32_t type = n == 4 ? uint32_t(Types::RGBA) : uint32_t(Types::RGB);
        type = StoredDataType(b1->GetMetadataItem(kDataTypeKey, kDomain), type);
        f.bandTypes = {type};
        const char* d = b1->GetDescription();
        f.bandNames = {d && *d ? FromUtf8(d) : u"Band1"};
        f.unitCodes = {-1};
        f.scales = {1.0};
        f.offsets = {0.0};
        f.unitNames = {u""};
    }
    else
    {
        f.bandCount = n;
        for (int i = 1; i <= n; ++i)
        {
            GDALRasterBand* b = ds->GetRasterBand(i);
            uint32_t type = Types::FromGdalBand(b);
            type = StoredDataType(b->GetMetadataItem(kDataTypeKey, kDomain), type);
            f.bandTypes.push_back(type);
            const char* d = b->GetDescription();
            f.bandNames.push_back(d && *d ? FromUtf8(d) : u"Band" + FromUtf8(std::to_string(i)));
            const char* u = b->GetMetadataItem(kUnitKey, kDomain);
            f.unitCodes.push_back(u ? atoi(u) : -1);
            // GDAL's transform of the cells into real values (a DEM of centimetres stored as
            // Int16): what the band's values mean, kept by outputs of the same values.
            int hasScale = 0, hasOffset = 0;
            const double scale = b->GetScale(&hasScale), offset = b->GetOffset(&hasOffset);
            f.scales.push_back(hasScale ? scale : 1.0);
            f.offsets.push_back(hasOffset ? offset : 0.0);
            const char* unit = b->GetUnitType();
            f.unitNames.push_back(unit ? FromUtf8(unit) : std::u16string());
            // A nodata value the band's type cannot hold marks no cell in GDAL's reading: the
            // band has none, and an output made from it carries none.
            double nd = 0;
            const bool has = Types::MarkingNodata(b, nd);
            f.hasNodata.push_back(has ? 1 : 0);
            f.nodata.push_back(has ? nd : 0.0);
        }
    }

    // Class table: ours, else a foreign attribute table, else the colour table.
    if (f.fieldType == RasterFieldClassified || f.fieldType == RasterFieldImagePalette)
    {
        char** xml = b1->GetMetadata(kClassTableDomain);
        if (xml && xml[0])
        {
            // Our own table, damaged: refused rather than replaced by what the file also shows.
            if (!ParseClassTable(xml[0], f.classTable))
                return HostResult::ClassTableInvalid;
        }
        else
        {
            if (rat && rat->GetColumnCount() > 0)
                ClassTableFromRat(rat, f.classTable);
            else if (ct)
                ClassTableFromColourTable(ct, b1->GetCategoryNames(), f.classTable);
        }
    }
    return 0;
}

void FillFieldInfo(const RasterField& f, FieldInfo& info)
{
    InitFieldInfo(info);
    info.fieldType = f.fieldType;
    CopyText(info.name, kRasterTextLength, f.name);
    info.compressionCodec = f.codec;
    info.compressionLevel = f.level;
    info.multiBandFlag = f.bandCount > 1;
    info.perBandValidity = f.perBandValidity ? 1 : 0;
    CopyText(info.classTableName, kRasterTextLength, f.classTable.name);
    info.classTableColumnCount = static_cast<uint32_t>(f.classTable.columns.size());
    for (std::size_t i = 0; i < f.classTable.columns.size(); ++i)
        info.classTableColumns[i] = f.classTable.columns[i];
    info.originX = CoordValue{1, f.originX, 0, 1};
    info.originY = CoordValue{1, f.originY, 0, 1};
    info.cellSizeX = CoordValue{1, f.cellX, 0, 1};
    info.cellSizeY = CoordValue{1, f.cellY, 0, 1};
    info.worldMinX = f.originX;
    info.worldMinY = f.originY;
    info.worldMaxX = f.originX + double(f.columns) * f.cellX;
    info.worldMaxY = f.originY + double(f.rows) * f.cellY;
    info.columnCount = f.columns;
    info.rowCount = f.rows;
}

void FillBandInfo(const RasterField& f, int band, BandInfo& info)
{
    InitBandInfo(info, uint32_t(band));
    info.flag = 0;
    CopyText(info.name, kRasterTextLength, f.bandNames[band]);
    info.unitCode = f.unitCodes[band];
    if (band < int(f.scales.size()) && (f.scales[band] != 1.0 || f.offsets[band] != 0.0))
    {
        info.transformState = 1;
        info.transformScale = f.scales[band];
        info.transformOffset = f.offsets[band];
    }
    if (band < int(f.unitNames.size()))
        CopyText(info.unitName, kRasterTextLength, f.unitNames[band]);
    info.dataType = f.bandTypes[band];
    info.secondaryDataType = f.bandTypes[band];
    if (band < int(f.hasNodata.size()) && f.hasNodata[band])
    {
        info.nodataState = 1;
        info.nodataValue = f.nodata[band];
    }
}

// Removes what an output wrote under its temporary name: the listed files, the temporary
// file itself and any side file of it. Files are removed only when they carry the temporary
// name, so nothing of the caller's is ever touched.
void RemoveOutputFiles(OpenRaster& raster, const std::vector<std::string>& files)
{
    if (raster.temporaryPath.empty())
        return;
    std::vector<std::string> own;
    // The staging files of a copy format carry side files of their own: GDAL saves a staging
    // file's statistics or metadata beside it when it closes the file after a failed write.
    for (const std::string& file :
         {raster.temporaryPath, StagingPath(raster.temporaryPath), FilledStagingPath(raster.temporaryPath),
          ValidityPath(raster.temporaryPath), ValidityPath(StagingPath(raster.temporaryPath))})
    {
        own.push_back(file);
        for (const std::string& side : SideFileCandidates(file))
            own.push_back(side);
    }
    for (const auto& f : files)
        if (VORT::File::FinalNameOf(f, raster.temporaryPath) != f)
            own.push_back(f);
    VORT::File::RemoveFilesQuietly(own);
    raster.temporaryPath.clear();
    // A copy format written in place: its private folder and what it holds.
    if (!raster.inPlaceFolder.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all(raster.inPlaceFolder, ignored);
        raster.inPlaceFolder.clear();
    }
}

// Statistics asked for at close (modeA 2): each band's exact statistics, computed as
// GetBandStatistics computes them, stored as GDAL's statistics items of the band so that GDAL's
// tools (and the copy formats, through their own side files) show them without a pass of their
// own. The caller holds the raster's lock.
int StoreStatistics(OpenRaster& raster, uint32_t field)
{
    RasterField& f = raster.fields[field];
    if (f.image)
        return 0; // a packed colour has no statistics
    for (int b = 0; b < f.bandCount; ++b)
    {
        BandStatistics st{};
        int rc = ComputeFieldBandStatistics(raster, field, uint32_t(b), st);
        if (rc)
            return rc;
        if (st.validCount <= 0)
            continue; // nothing to state
        GDALRasterBand* band = f.dataset->GetRasterBand(b + 1);
        const auto text = [](double v) { return CPLSPrintf("%.17g", v); };
        band->SetMetadataItem("STATISTICS_MINIMUM", text(st.minimum));
        band->SetMetadataItem("STATISTICS_MAXIMUM", text(st.maximum));
        band->SetMetadataItem("STATISTICS_MEAN", text(st.mean));
        band->SetMetadataItem("STATISTICS_STDDEV", text(st.standardDeviation));
        band->SetMetadataItem("STATISTICS_VALID_PERCENT", text(100.0 * st.validCount / st.cellCount));
    }
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------

void WriteClassTable(RasterField& f)
{
    GDALRasterBand* b1 = f.dataset->GetRasterBand(1);
    std::string xml = SerializeClassTable(f.classTable);
    char* items[2] = {const_cast<char*>(xml.c_str()), nullptr};
    b1->SetMetadata(items, kClassTableDomain);
    // Mirror the colours as a GDAL colour table so that other tools show them; only where the
    // format keeps it inside the file (8- and 16-bit index bands).
    GDALDataType dt = b1->GetRasterDataType();
    std::size_t limit = dt == GDT_Byte ? 256 : dt == GDT_UInt16 ? 65536 : 0;
    if (!f.image && limit && HasColourColumn(f.classTable) && !f.classTable.records.empty() &&
        f.classTable.records.size() <= limit)
    {
        GDALColorTable ct;
        for (std::size_t r = 0; r < f.classTable.records.size(); ++r)
        {
            GDALColorEntry e;
            RecordColour(f.classTable, r, e);
            ct.SetColorEntry(static_cast<int>(r), &e);
        }
        // Once the first tile is in the file, GeoTIFF cannot change the photometric tag any
        // more: an unchanged table is therefore left as it is (see WriteClassTableBeforeCells).
        // The mirror is a courtesy to other tools and the class table stored above holds the
        // colours anyway, so a refused mirror does not fail the close.
        GdalErrorScope mirror;
        const GDALColorTable* existing = b1->GetColorTable();
        bool same = existing && existing->GetColorEntryCount() >= ct.GetColorEntryCount();
        for (int r = 0; same && r < ct.GetColorEntryCount(); ++r)
        {
            const GDALColorEntry* x = existing->GetColorEntry(r);
            const GDALColorEntry* y = ct.GetColorEntry(r);
            same = x && y && x->c1 == y->c1 && x->c2 == y->c2 && x->c3 == y->c3 && x->c4 == y->c4;
        }
        if (!same)
            b1->SetColorTable(&ct);
        if (b1->GetColorInterpretation() != GCI_PaletteIndex)
            b1->SetColorInterpretation(GCI_PaletteIndex);
    }
    f.classTableDirty = false;
}

void WriteClassTableBeforeCells(OpenRaster& raster, RasterField& f)
{
    // The native drivers store their class tables themselves, at close.
    if (f.classTableDirty && f.dataset && !Native::IsNativeDriver(raster.driverName))
        WriteClassTable(f);
}

namespace
{
// About what the disk takes in a tenth of a second: often enough that little is left at close,
// seldom enough that asking costs nothing.
constexpr uint64_t kWritebackStep = uint64_t(16) << 20;
} // namespace

Writeback::~Writeback()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void Writeback::Follow(const std::string& path)
{
    if (fd_ < 0)
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

void Writeback::Written(uint64_t bytes)
{
    if (fd_ < 0 || pending_.fetch_add(bytes, std::memory_order_relaxed) + bytes < kWritebackStep)
        return;
    if (pending_.exchange(0, std::memory_order_relaxed) < kWritebackStep)
        return; // another thread has just asked
    // Only starts the writing of what is dirty now; waits for nothing. A failure here changes
    // nothing: the flush at close writes whatever is left and answers for errors.
    (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

OpenRaster::~OpenRaster()
{
    if (closed)
        return;
    GdalErrorScope errors;
    for (auto& f : fields)
    {
        DropValidityFile(f);
        if (f.dataset)
            GDALClose(f.dataset);
    }
    // An output never closed is no output: its temporary files go.
    RemoveOutputFiles(*this, {});
}

GDALRasterBand* OpenRaster::GdalBand(uint32_t field, int gdalBandIndex, int32_t level) const
{
    if (field >= fields.size())
        return nullptr;
    GDALRasterBand* b = fields[field].dataset->GetRasterBand(gdalBandIndex);
    if (!b || level <= 0)
        return b;
    return b->GetOverview(level - 1);
}

bool OpenRaster::LevelSize(uint32_t field, int32_t level, int64_t& columns, int64_t& rows) const
{
    if (field >= fields.size())
        return false;
    if (level <= 0)
    {
        columns = fields[field].columns;
        rows = fields[field].rows;
        return true;
    }
    GDALRasterBand* b = GdalBand(field, 1, level);
    if (!b)
        return false;
    columns = b->GetXSize();
    rows = b->GetYSize();
    return true;
}

std::string ClassTableToXml(const ClassTable& table)
{
    return SerializeClassTable(table);
}

bool SkipUnreadableCellsSetting()
{
    auto value = ReadSetting(kRasterKeyPath, u"SkipUnreadableCells");
    return value && (*value == u"1" || VORT::StringUtils::EqualsNoCase(*value, std::u16string(u"true")));
}

int32_t BandKindOf(const RasterField& f, uint32_t band)
{
    if (f.image)
        return 1; // the packed colour of the image's channels
    GDALRasterBand* b = f.dataset ? f.dataset->GetRasterBand(int(band) + 1) : nullptr;
    switch (b ? b->GetColorInterpretation() : GCI_Undefined)
    {
    case GCI_RedBand:
    case GCI_GreenBand:
    case GCI_BlueBand:
    case GCI_AlphaBand:
        return 1; // a colour channel, not a measured value
    default:
        return 0;
    }
}

static bool IsNativeContainerFile(const std::string& path)
{
    VSIStatBufL st;
    if (VSIStatL(path.c_str(), &st) != 0 || !VSI_ISREG(st.st_mode))
        return false;
    VSILFILE* f = VSIFOpenL(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t header[4] = {};
    const std::size_t n = VSIFReadL(header, 1, sizeof header, f);
    VSIFCloseL(f);
    return Native::LooksLikeNativeContainer(header, n);
}

GDALDataset* OpenGdalRaster(const std::string& path, unsigned flags)
{
    static const char* const nativeDrivers[] = {Native::kMultiFieldDriver, Native::kGridDriver, nullptr};
    return GDALDataset::Open(path.c_str(), flags, IsNativeContainerFile(path) ? nativeDrivers : nullptr,
                             nullptr, nullptr);
}

int OpenRasterFile(const std::string& path, bool forUpdate, std::shared_ptr<OpenRaster>& out)
{
    GdalErrorScope errors;
    if (path.empty())
        return HostResult::InvalidArgument;
    // A set of files that a killed writer left half replaced is completed before it is read.
    VORT::File::SettleInterruptedCommit(path);
    if (!FileExists(path))
        return HostResult::FileNotFound;
    // GDAL would wait for ever on a FIFO without a writer, or read a device without end.
    if (VORT::File::IsSpecialFile(path))
        return HostResult::OpenFailed;
    unsigned flags = GDAL_OF_RASTER | (forUpdate ? GDAL_OF_UPDATE : GDAL_OF_READONLY);
    const FileIdentity before = FileIdentity::Of(path);
    GDALDataset* ds = OpenGdalRaster(path, flags);
    if (!ds)
        return Native::TakeOpenFailure(HostResult::OpenFailed); // a damaged native file says why
    auto raster = std::make_shared<OpenRaster>();
    raster->path = path;
    // The file GDAL opened, when the path named the same one before and after the open.
    if (!forUpdate && FileIdentity::Of(path) == before)
        raster->identity = before;
    raster->driverName = ds->GetDriver() ? ds->GetDriver()->GetDescription() : "";
    raster->writable = forUpdate;
    raster->skipUnreadableCells = SkipUnreadableCellsSetting();
    const char* title = ds->GetMetadataItem(kTitleKey, kDomain);
    raster->title = title ? FromUtf8(title) : FileTitle(path);
    if (const char* clause = ds->GetMetadataItem(kCoordSysKey, kDomain))
        raster->clause = FromUtf8(clause);
    else
        raster->clause = ClauseFromSpatialRef(ds->GetSpatialRef());
    raster->coordSysSource = RememberSpatialRef(raster->clause, ds->GetSpatialRef());

    std::vector<GDALDataset*> datasets;
    std::vector<std::string> names; // what each field's dataset was opened from
    if (ds->GetRasterCount() > 0)
    {
        datasets.push_back(ds);
        names.push_back(path);
    }
    else
    {
        // A container of subdatasets: each becomes a field.
        char** subs = ds->GetMetadata("SUBDATASETS");
        for (int i = 1;; ++i)
        {
            std::string key = "SUBDATASET_" + std::to_string(i) + "_NAME";
            const char* name = CSLFetchNameValue(subs, key.c_str());
            if (!name)
                break;
            GDALDataset* sub = GDALDataset::Open(name, flags, nullptr, nullptr, nullptr);
            if (sub)
            {
                datasets.push_back(sub);
                names.push_back(name);
            }
        }
        GDALClose(ds);
    }
    if (datasets.empty())
        return HostResult::OpenFailed;
    raster->fields.resize(datasets.size());
    int rc = 0;
    for (std::size_t i = 0; i < datasets.size(); ++i)
    {
        raster->fields[i].dataset = datasets[i];
        if (!rc)
            rc = SetupField(datasets[i], path, raster->fields[i]);
    }
    if (rc)
        return rc; // the raster's destructor closes the datasets
    // A file cut short or damaged where GDAL reads its description (a GeoTIFF whose metadata
    // tag lies past its end) would be described without what was lost, a classified raster as
    // a plain one: its read failed, and it is said so.
    if (errors.HadReadError())
        return HostResult::ReadFailed;
    for (const RasterField& f : raster->fields)
        ColumnBands(f); // derived once, before other threads may ask
    // An output must never land on a file the raster reads, through a virtual raster's sources
    // at any depth too.
    std::vector<GDALDataset*> opened;
    for (const RasterField& f : raster->fields)
        opened.push_back(f.dataset);
    raster->files = FilesReadWithRaster(opened, path);
    if (raster->files.empty())
        raster->files.push_back(path);
    SetUpReaders(*raster, names, flags);
    out = std::move(raster);
    return 0;
}

int DescribeRaster(OpenRaster& raster, RasterDescription& out)
{
    InitRasterInfo(out.info);
    CopyText(out.info.title, kRasterTextLength, raster.title);
    std::strncpy(out.info.driverName, raster.driverName.c_str(), kDriverNameLength - 1);
    // A clause too long for the record is refused, never cut: a cut can fall inside a number.
    if (!CopyCoordSysClause(ToUtf8(raster.clause), out.info.coordSysClause, kRasterTextLength))
        return HostResult::InvalidArgument;
    out.info.coordSysSource = raster.coordSysSource;
    out.fields.clear();
    for (const auto& f : raster.fields)
    {
        out.info.columnCount = std::max<uint64_t>(out.info.columnCount, uint64_t(f.columns));
        out.info.rowCount = std::max<uint64_t>(out.info.rowCount, uint64_t(f.rows));
        auto fd = std::make_unique<FieldDescription>();
        FillFieldInfo(f, fd->info);
        for (int b = 0; b < f.bandCount; ++b)
        {
            auto bi = std::make_unique<BandInfo>();
            FillBandInfo(f, b, *bi);
            fd->bands.push_back(std::move(bi));
        }
        // Column bands follow, read-only (kind 3): a description made from this raster creates
        // only the bands of kind 0.
        static const char16_t* const kChannelNames[4] = {u"_Red", u"_Green", u"_Blue", u"_Alpha"};
        for (const ColumnBand& c : ColumnBands(f))
        {
            auto bi = std::make_unique<BandInfo>();
            InitBandInfo(*bi, uint32_t(fd->bands.size()));
            bi->flag = 3;
            std::u16string name = ReadText(f.classTable.columns[c.column].name, kRasterTextLength);
            if (c.channel >= 0)
                name += kChannelNames[c.channel];
            CopyText(bi->name, kRasterTextLength, name);
            bi->dataType = bi->secondaryDataType = c.type;
            fd->bands.push_back(std::move(bi));
        }
        out.fields.push_back(std::move(fd));
    }
    if (!raster.fields.empty())
    {
        out.info.blockWidth = raster.fields[0].tileWidth;
        out.info.blockHeight = raster.fields[0].tileHeight;
    }
    return 0;
}

namespace
{
// The most a TIFF writer may hold of its tile index (an offset and a byte count, 8 bytes each, per
// tile of every plane): libtiff keeps the whole index in memory and writes it when the file is
// made, so a larger one takes more than a second and memory the run does not have.
constexpr uint64_t kMaxTileIndexBytes = uint64_t(256) << 20;

// Whether a GeoTIFF output of this size can be written: 0, 21018 for a grid past what the format
// holds (more than 2^32 - 1 tiles in a plane, or a tile index beyond kMaxTileIndexBytes), 21019
// for an uncompressed one that needs more than twice the free space of the output's file system
// (a copy driver's output is staged as a GeoTIFF first: twice its size).
int CheckOutputSize(const std::string& path, int64_t columns, int64_t rows, uint32_t tileWidth,
                    uint32_t tileHeight, int bands, bool mask, GDALDataType storage, bool compressed,
                    bool copied)
{
    const uint64_t across = (uint64_t(columns) + tileWidth - 1) / tileWidth;
    const uint64_t down = (uint64_t(rows) + tileHeight - 1) / tileHeight;
    const uint64_t tiles = across * down;
    const uint64_t planes = uint64_t(std::max(bands, 1)) + (mask ? 1 : 0);
    if (tiles > uint64_t(UINT32_MAX) - 1 || tiles * planes > kMaxTileIndexBytes / 16)
        return HostResult::OutputTooLarge;
    if (compressed)
        return 0;
    const long double bytes =
        static_cast<long double>(columns) * static_cast<long double>(rows) *
        (static_cast<long double>(std::max(bands, 1)) * GDALGetDataTypeSizeBytes(storage) +
         (mask ? 0.125L : 0)) *
        (copied ? 2 : 1);
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    struct statvfs fs;
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &fs) != 0)
        return 0; // nothing known: the writes will tell
    const long double free = static_cast<long double>(fs.f_bavail) * static_cast<long double>(fs.f_frsize);
    return bytes > 2 * free ? HostResult::OutputExceedsSpace : 0;
}
} // namespace

int CreateRasterFromDescription(const std::string& path, const std::string& driverName,
                                const RasterDescription& desc, std::shared_ptr<OpenRaster>& out)
{
    GdalErrorScope errors;
    DriverEntry entry;
    if (!FindDriver(driverName, entry))
        // The native drivers answer "not built" until they register themselves.
        return driverName == "KX_MRR" || driverName == "KX_Relievo_GRC" ? HostResult::NotSupported
                                                                        : HostResult::UnknownDriver;
    if (path.empty())
        return HostResult::InvalidArgument;
    if (entry.write == DriverWrite::Native)
    {
        // The native container keeps no band transform: cells that mean cell x scale + offset
        // would read back as the bare cells there, so such an output is refused before it is made.
        for (const auto& field : desc.fields)
            for (const auto& b : field->bands)
                if (b->flag == 0 && b->transformState)
                {
                    if (b->transformScale != 1.0)
                        return HostResult::TransformScaleNotHonoured;
                    if (b->transformOffset != 0.0)
                        return HostResult::TransformOffsetNotHonoured;
                }
        return entry.create ? entry.create(path, desc, out) : HostResult::NotSupported;
    }
    // Every GDAL output is written as a tiled GeoTIFF: in place, or as a staging file that is
    // copied into the driver's format when the output is closed.
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (!driver)
        return HostResult::UnknownDriver;
    const bool copied = entry.write == DriverWrite::CopyAtClose;
    if (desc.fields.empty())
        return HostResult::InvalidArgument;
    if (desc.fields.size() > 1)
        return HostResult::NotSupported; // one field per GeoTIFF

    const FieldInfo& fi = desc.fields[0]->info;
    int64_t columns = desc.info.columnCount ? int64_t(desc.info.columnCount) : fi.columnCount;
    int64_t rows = desc.info.rowCount ? int64_t(desc.info.rowCount) : fi.rowCount;
    if (columns < 1 || rows < 1)
        return HostResult::InvalidArgument;
    // GDAL counts a side in an int: a grid past it cannot be written by any of its drivers.
    if (columns > INT_MAX || rows > INT_MAX)
        return HostResult::OutputTooLarge;
    auto number = [](const CoordValue& v)
    { return v.kind == 1 ? v.value : (v.denominator ? double(v.numerator) / double(v.denominator) : 0.0); };
    double originX = number(fi.originX), originY = number(fi.originY);
    double cellX = number(fi.cellSizeX), cellY = number(fi.cellSizeY);
    if (!(cellX > 0) || !(cellY > 0) || !std::isfinite(originX) || !std::isfinite(originY))
        return HostResult::InvalidArgument;

    std::vector<const BandInfo*> bands;
    for (const auto& b : desc.fields[0]->bands)
        if (b->flag == 0)
            bands.push_back(b.get());
    if (bands.empty())
        return HostResult::InvalidArgument;

    RasterField f;
    f.fieldType = std::clamp<int32_t>(fi.fieldType, 0, 3);
    f.columns = columns;
    f.rows = rows;
    f.originX = originX;
    f.originY = originY;
    f.cellX = cellX;
    f.cellY = cellY;
    f.flip = true;
    f.codec = fi.compressionCodec;
    f.level = fi.compressionLevel;
    f.name = ReadText(fi.name, kRasterTextLength);
    auto tile = [](uint32_t v) { return v == 0 ? 512u : std::clamp((v + 15u) / 16u * 16u, 16u, 4096u); };
    f.tileWidth = tile(desc.info.blockWidth);
    f.tileHeight = tile(desc.info.blockHeight);

    int gdalBands = 0;
    GDALDataType storage = GDT_Unknown;
    char** options = nullptr;
    bool signedBytes = false; // bands of signed bytes (PIXELTYPE=SIGNEDBYTE)
    if (f.fieldType == RasterFieldImage)
    {
        uint32_t t = bands[0]->dataType;
        f.image = true;
        f.imageChannels = (t == Types::RGB || t == Types::PackedRGB) ? 3 : 4;
        f.bandCount = 1;
        f.bandTypes = {uint32_t(f.imageChannels == 3 ? Types::RGB : Types::RGBA)};
        if (Types::IsColour(t))
            f.bandTypes[0] = t;
        f.bandNames = {ReadText(bands[0]->name, kRasterTextLength)};
        f.unitCodes = {-1};
        f.scales = {1.0};
        f.offsets = {0.0};
        f.unitNames = {u""};
        gdalBands = f.imageChannels;
        storage = GDT_Byte;
        options = CSLSetNameValue(options, "PHOTOMETRIC", "RGB");
        options = CSLSetNameValue(options, "INTERLEAVE", "PIXEL");
        if (gdalBands == 4)
            options = CSLSetNameValue(options, "ALPHA", "YES");
    }
    else
    {
        bool allSigned = true;
        uint32_t bitsType = Types::Bits(bands[0]->dataType);
        bool sameNBits = true;
        for (const BandInfo* b : bands)
        {
            uint32_t t = b->dataType == 0 ? uint32_t(Types::Real32) : b->dataType;
            GDALDataType dt = Types::StorageType(t);
            if (dt == GDT_Unknown)
            {
                CSLDestroy(options);
                return HostResult::DataTypeNotSupported;
            }
            storage = storage == GDT_Unknown ? dt : GDALDataTypeUnion(storage, dt);
            allSigned = allSigned && Types::IsSignedByte(t);
            sameNBits = sameNBits && Types::Bits(t) == bitsType;
            f.bandTypes.push_back(t);
            f.bandNames.push_back(ReadText(b->name, kRasterTextLength));
            f.unitCodes.push_back(b->unitCode);
            const bool transform = b->transformState != 0;
            f.scales.push_back(transform ? b->transformScale : 1.0);
            f.offsets.push_back(transform ? b->transformOffset : 0.0);
            f.unitNames.push_back(ReadText(b->unitName, kRasterTextLength));
            f.hasNodata.push_back(b->nodataState && b->nodataState != kNodataPreferred ? 1 : 0);
            f.nodata.push_back(b->nodataValue);
        }
        f.bandCount = static_cast<int>(bands.size());
        gdalBands = f.bandCount;
        signedBytes = allSigned && storage == GDT_Byte;
        // A nodata value carried over that the output's type does not hold exactly (an input's -1
        // or 300 on a Byte band, which marked no cell there, a fraction on an integer band) would
        // be declared as some other value, which valid cells may hold: such a band carries none,
        // and its empty cells are kept in the mask.
        for (std::size_t i = 0; i < f.hasNodata.size(); ++i)
            if (f.hasNodata[i] &&
                !(signedBytes
                      ? f.nodata[i] >= -128 && f.nodata[i] <= 127 && f.nodata[i] == std::trunc(f.nodata[i])
                      : StoredExactly(f.nodata[i], storage) ||
                            (std::isnan(f.nodata[i]) && (storage == GDT_Float32 || storage == GDT_Float64))))
                f.hasNodata[i] = 0;
        if (signedBytes)
            options = CSLSetNameValue(options, "PIXELTYPE", "SIGNEDBYTE");
        if (sameNBits && storage == GDT_Byte && bitsType < 8)
            options = CSLSetNameValue(options, "NBITS", std::to_string(bitsType).c_str());
        if (sameNBits && bands[0]->dataType == Types::Real16 && storage == GDT_Float32)
            options = CSLSetNameValue(options, "NBITS", "16");
        options = CSLSetNameValue(options, "INTERLEAVE", "BAND");
    }
    // A codec the driver does not write, or a level its codec does not take, would be written as
    // something else.
    const CompressionVerdict verdict = JudgeCompression(entry.capabilities, f.fieldType, f.codec, f.level,
                                                        fi.compressionState == kCompressionAsked);
    if (verdict != CompressionVerdict::Kept && verdict != CompressionVerdict::FormatDefault)
    {
        CSLDestroy(options);
        return HostResult::InvalidArgument;
    }
    // The file written now: the output itself, or the GeoTIFF a copy driver's copy is made from.
    // A staged GeoTIFF is only read once more, by the copy and its checks: it is written without
    // a codec (compressing it, and decompressing it for the copy and for every check, cost more
    // than the whole copy; a lossy codec would also lose twice). The copy writes the codec asked
    // for, or the format's own.
    int32_t codec = f.codec, level = f.level;
    if (copied)
        codec = level = 0;
    static const uint32_t kFieldTypeBit[4] = {DriverCapability::Classified, DriverCapability::Image,
                                              DriverCapability::ImagePalette, DriverCapability::Continuous};
    if (!(entry.capabilities & kFieldTypeBit[f.fieldType]) || !DriverStoresType(entry, storage) ||
        (f.fieldType != RasterFieldImage && gdalBands > 1 &&
         !(entry.capabilities & DriverCapability::SeveralBands)))
    {
        CSLDestroy(options);
        return HostResult::DataTypeNotSupported;
    }
    // A continuous field whose bands carry no nodata value may use every value of its type, so no
    // value can mark its empty cells: they live in the mask, as they do for the other fields.
    const bool anyNodata =
        std::any_of(f.hasNodata.begin(), f.hasNodata.end(), [](uint8_t h) { return h != 0; });
    // 64-bit integers keep their empty cells in the mask too: a nodata value reaches the host as
    // a double, which cannot tell the values near either end of the type apart, so a value taken
    // over from the input could mark cells that hold a value.
    const bool wideIntegers = storage == GDT_Int64 || storage == GDT_UInt64;
    f.useMask = f.fieldType != RasterFieldContinuous || !anyNodata || wideIntegers;
    f.perBandValidity = !f.useMask;
    // Programs that read no mask (gdaldem, or anything that reads the cells and the nodata value)
    // would take the empty cells of such a field for values: they hold a mark as well, the value
    // the description prefers, else the type's usual nodata value, declared the nodata value at
    // close when no valid cell holds it. Signed bytes and 64-bit integers keep the mask alone.
    // Bands of fewer bits than their type (NBITS) have no room for the type's values either.
    const bool markable =
        !f.image && !signedBytes && Types::IsPlainNumber(storage) && !CSLFetchNameValue(options, "NBITS");
    f.markEmpty = f.useMask && markable;
    // Several continuous bands that do not all carry one nodata value may have their empty cells
    // in different places: neither one per-dataset mask nor a value that some band's valid cells
    // may hold keeps them all. Each band's empty cells hold the mark instead (see bandMarks).
    const auto agreed = [&](double& value)
    {
        bool found = false;
        for (int i = 0; i < gdalBands; ++i)
        {
            if (!f.hasNodata[i] || !StoredExactly(f.nodata[i], storage) || (found && f.nodata[i] != value))
                return false;
            value = f.nodata[i];
            found = true;
        }
        return found;
    };
    double shared = 0;
    f.bandMarks = markable && gdalBands > 1 && f.fieldType == RasterFieldContinuous && !wideIntegers &&
                  (f.useMask || !agreed(shared));
    if (f.bandMarks)
    {
        f.useMask = false;
        f.markEmpty = f.perBandValidity = true;
    }
    if (f.markEmpty)
    {
        f.mark = Types::NodataSentinel(storage);
        if (f.fieldType == RasterFieldContinuous)
        {
            // The value the bands that carry one agree on, first.
            bool found = false, conflict = false;
            for (int i = 0; i < gdalBands && f.bandMarks && !conflict; ++i)
                if (f.hasNodata[i] && StoredExactly(f.nodata[i], storage))
                {
                    conflict = found && f.nodata[i] != f.mark;
                    f.mark = f.nodata[i];
                    found = true;
                }
            if (conflict)
                f.mark = Types::NodataSentinel(storage);
            for (const BandInfo* b : bands)
                if (b->nodataState == kNodataPreferred && StoredExactly(b->nodataValue, storage))
                {
                    f.mark = b->nodataValue;
                    break;
                }
        }
        if (f.bandMarks)
        {
            f.ownMarks.assign(std::size_t(gdalBands), f.mark);
            for (int i = 0; i < gdalBands; ++i)
                if (f.hasNodata[i] && StoredExactly(f.nodata[i], storage))
                    f.ownMarks[std::size_t(i)] = f.nodata[i];
                else if (std::size_t(i) < bands.size() &&
                         bands[std::size_t(i)]->nodataState == kNodataPreferred &&
                         StoredExactly(bands[std::size_t(i)]->nodataValue, storage))
                    f.ownMarks[std::size_t(i)] = bands[std::size_t(i)]->nodataValue;
        }
    }
    options = CSLSetNameValue(options, "TILED", "YES");
    options = CSLSetNameValue(options, "BLOCKXSIZE", std::to_string(f.tileWidth).c_str());
    options = CSLSetNameValue(options, "BLOCKYSIZE", std::to_string(f.tileHeight).c_str());
    options = CSLSetNameValue(options, "BIGTIFF", "IF_SAFER");
    options = CompressionOptions(driver, options, codec, level, CompressionThreads());
    options = WriteEveryTile(options);
    f.fileCodec = codec;
    f.fileLevel = level;

    if (const int size = CheckOutputSize(path, columns, rows, f.tileWidth, f.tileHeight, gdalBands, f.useMask,
                                         storage, codec > 0, copied))
    {
        CSLDestroy(options);
        return size;
    }
    if (f.markEmpty)
    {
        // Once the grid is known to be one the format holds (a bound on its tiles).
        f.tilesUntouched = f.tilesNotWhole = uint64_t((columns + f.tileWidth - 1) / f.tileWidth) *
                                             uint64_t((rows + f.tileHeight - 1) / f.tileHeight);
        f.tilesWritten.assign(f.tilesUntouched, kTileUntouched);
    }

    auto raster = std::make_shared<OpenRaster>();
    raster->path = path;
    raster->driverName = entry.name;
    raster->copyAtClose = copied;
    if (copied && verdict == CompressionVerdict::Kept)
        raster->copyOptions.Assign(
            CompressionOptions(GetGDALDriverManager()->GetDriverByName(entry.name.c_str()), nullptr, f.codec,
                               f.level, CompressionThreads()));
    raster->writable = true;
    raster->title = ReadText(desc.info.title, kRasterTextLength);
    if (raster->title.empty())
        raster->title = FileTitle(path);
    raster->clause = ReadText(desc.info.coordSysClause, kRasterTextLength);

    // The output is written under a temporary name beside the final one and moved there when it
    // is closed whole; what is at the final name now stays untouched until then. Only a regular
    // file or a link (replaced, never written through) may be replaced.
    if (VORT::File::ExamineOutputTarget(path) == VORT::File::OutputTarget::Refused ||
        !VORT::File::CreateTemporaryBeside(path, raster->temporaryPath))
    {
        CSLDestroy(options);
        return HostResult::CreateFailed;
    }
    // A GeoTIFF holds one nodata value for all its bands: the value the bands that carry one
    // agree on (when the storage type holds it exactly), else the type's sentinel, so that the
    // empty cells of every band read back as empty.
    double sentinel = Types::NodataSentinel(storage);
    if (!f.image && !f.useMask)
    {
        bool found = false, conflict = false;
        double agreed = 0;
        for (int i = 0; i < gdalBands && !conflict; ++i)
        {
            if (!f.hasNodata[i])
                continue;
            double held = 0, back = 0;
            GDALCopyWords(&f.nodata[i], GDT_Float64, 0, &held, storage, 0, 1);
            GDALCopyWords(&held, storage, 0, &back, GDT_Float64, 0, 1);
            // NaN marks empty cells of real bands as well as any number (a NaN is never a value of
            // a cell).
            const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
            if (!same(back, f.nodata[i]) || (found && !same(agreed, f.nodata[i])))
                conflict = true;
            agreed = f.nodata[i];
            found = true;
        }
        if (found && !conflict)
            sentinel = agreed;
    }
    // The system, the grid, the host's metadata, the bands' nodata values and names, the mask.
    const auto setUp = [&](GDALDataset* ds)
    {
        double gt[6] = {originX, cellX, 0, originY + double(rows) * cellY, 0, -cellY};
        ds->SetGeoTransform(gt);
        if (!raster->clause.empty())
        {
            // In the system of the file the description came from, the output says it as that
            // file did; a system chosen or converted to is built from the clause.
            OGRSpatialReference srs;
            if (RememberedSpatialRef(desc.info.coordSysSource, raster->clause, srs))
            {
                ds->SetSpatialRef(&srs);
                raster->coordSysSource = desc.info.coordSysSource;
            }
            else if (SpatialRefFromClause(raster->clause, srs))
                ds->SetSpatialRef(&srs);
            ds->SetMetadataItem(kCoordSysKey, ToUtf8(raster->clause).c_str(), kDomain);
        }
        ds->SetMetadataItem(kFieldTypeKey, std::to_string(f.fieldType).c_str(), kDomain);
        ds->SetMetadataItem(kTitleKey, ToUtf8(raster->title).c_str(), kDomain);
        ds->SetMetadataItem(kFieldNameKey, ToUtf8(f.name).c_str(), kDomain);
        ds->SetMetadataItem(kCodecKey, std::to_string(f.codec).c_str(), kDomain);
        ds->SetMetadataItem(kLevelKey, std::to_string(f.level).c_str(), kDomain);
        if (f.image)
        {
            static const GDALColorInterp interp[4] = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand,
                                                      GCI_AlphaBand};
            for (int i = 0; i < gdalBands; ++i)
                ds->GetRasterBand(i + 1)->SetColorInterpretation(interp[i]);
            GDALRasterBand* b1 = ds->GetRasterBand(1);
            b1->SetMetadataItem(kDataTypeKey, std::to_string(f.bandTypes[0]).c_str(), kDomain);
            if (!f.bandNames[0].empty())
                b1->SetDescription(ToUtf8(f.bandNames[0]).c_str());
        }
        else
            for (int i = 0; i < gdalBands; ++i)
            {
                GDALRasterBand* b = ds->GetRasterBand(i + 1);
                if (f.bandMarks)
                {
                    // Each band's empty cells hold the mark, its nodata value (settled at close).
                    f.hasNodata[i] = 1;
                    f.nodata[i] = f.mark;
                    Types::SetNodata(b, f.mark);
                }
                else if (!f.useMask)
                {
                    f.hasNodata[i] = 1;
                    f.nodata[i] = sentinel;
                    Types::SetNodata(b, sentinel);
                }
                else if (f.markEmpty)
                    // The file's own nodata value for now (the mask still decides what is empty),
                    // so that GDAL fills the cells of tiles written in part, and tiles never
                    // written, with the mark; settled at close (MarkEmptyCellsAtClose).
                    Types::SetNodata(b, f.mark);
                b->SetMetadataItem(kDataTypeKey, std::to_string(f.bandTypes[i]).c_str(), kDomain);
                if (f.unitCodes[i] >= 0)
                    b->SetMetadataItem(kUnitKey, std::to_string(f.unitCodes[i]).c_str(), kDomain);
                if (f.scales[i] != 1.0 || f.offsets[i] != 0.0)
                {
                    b->SetScale(f.scales[i]);
                    b->SetOffset(f.offsets[i]);
                }
                if (!f.unitNames[i].empty())
                    b->SetUnitType(ToUtf8(f.unitNames[i]).c_str());
                if (f.bandNames[i].empty())
                    f.bandNames[i] = u"Band" + FromUtf8(std::to_string(i + 1));
                b->SetDescription(ToUtf8(f.bandNames[i]).c_str());
            }
        return !f.useMask || ds->CreateMaskBand(GMF_PER_DATASET) == CE_None;
    };

    // A copy format whose own file keeps what the host writes (WritesInPlace) takes the cells of a
    // continuous field whose empty cells hold the nodata value at once, in its own file in a
    // private folder beside the output; every other output of a copy format is first written as a
    // staging GeoTIFF beside the temporary file.
    std::string createPath;
    GDALDataset* ds = nullptr;
    const InPlace inPlace =
        copied && !f.image && f.fieldType == RasterFieldContinuous && !f.useMask && !f.markEmpty &&
                !f.bandMarks && !signedBytes && !CSLFetchNameValue(options, "NBITS")
            ? WritesInPlace(entry, storage, gdalBands, sentinel, raster->copyOptions.List(), path)
            : InPlace::No;
    if (inPlace != InPlace::No)
    {
        GdalErrorScope attempt;
        std::string folder;
        GDALDriver* own = GetGDALDriverManager()->GetDriverByName(entry.name.c_str());
        if (own && VORT::File::CreateTemporaryFolderBeside(path, folder))
        {
            createPath = folder + "/" + std::filesystem::path(path).filename().string();
            ds = own->Create(createPath.c_str(), int(columns), int(rows), gdalBands, storage,
                             raster->copyOptions.List());
            if (ds && (!setUp(ds) || (inPlace == InPlace::AfterFill && !FillWithNodata(ds, sentinel)) ||
                       attempt.HadFailure()))
                GDALClose(ds), ds = nullptr;
            if (ds)
            {
                raster->inPlaceFolder = folder;
                int bw = 0, bh = 0;
                ds->GetRasterBand(1)->GetBlockSize(&bw, &bh);
                TilesOfBlocks(f, bw, bh);
            }
            else
            {
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
            }
        }
    }

    bool maskOk = ds != nullptr;
    if (!ds)
    {
        createPath = copied ? StagingPath(raster->temporaryPath) : raster->temporaryPath;
        // GDAL must not leave statistics or metadata side files beside our outputs.
        CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", "YES");
        ds = driver->Create(createPath.c_str(), int(columns), int(rows), gdalBands, storage, options);
        if (!ds)
        {
            CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", nullptr);
            CSLDestroy(options);
            RemoveOutputFiles(*raster, {});
            return HostResult::CreateFailed;
        }
        if (!copied)
            raster->writeback.Follow(createPath);
        maskOk = setUp(ds);
        CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", nullptr);
    }
    CSLDestroy(options);
    f.dataset = ds;
    if (maskOk && f.bandMarks)
    {
        // Every band's validity while the cells are written (blocks never written read 0: empty).
        f.validityPath = ValidityPath(createPath);
        f.validity = CreateWorkingByteFile(f.validityPath, f, int(columns), int(rows), gdalBands);
        maskOk = f.validity != nullptr;
    }
    if (!maskOk || errors.HadFailure())
    {
        DropValidityFile(f);
        GDALClose(ds);
        RemoveOutputFiles(*raster, {});
        return HostResult::CreateFailed;
    }
    // The class-table definition comes with the description; records follow through the
    // class-table writes and are stored when the raster is closed.
    if (f.fieldType == RasterFieldClassified || f.fieldType == RasterFieldImagePalette)
    {
        f.classTable.name = ReadText(fi.classTableName, kRasterTextLength);
        uint32_t n = std::min<uint32_t>(fi.classTableColumnCount, kMaxClassTableColumns);
        f.classTable.columns.assign(fi.classTableColumns, fi.classTableColumns + n);
        f.classTableDirty = true;
    }
    ColumnBands(f);
    raster->fields.push_back(std::move(f));
    out = std::move(raster);
    return 0;
}

std::vector<std::string> FilesTouchedByOutput(const OpenRaster& output, std::vector<std::string>& written)
{
    written.clear();
    // The other files a copy format writes are known only once it has written them: the landing
    // checks those (Files::LandOutput).
    written.push_back(output.path);
    // A Classified field's attribute table goes to GDAL's side file (see CloseOpenRaster).
    if (!output.copyAtClose &&
        std::any_of(output.fields.begin(), output.fields.end(),
                    [&](const RasterField& f) { return ShowsClassesThroughGdal(output, f); }))
        written.push_back(output.path + ".aux.xml");
    std::vector<std::string> touched = written;
    for (const std::string& f : written)
        for (const std::string& side : SideFileCandidates(f))
            touched.push_back(side);
    for (const std::string& f : FilesOfReplacedRaster(output.path))
        touched.push_back(f);
    return touched;
}

int CloseOpenRaster(OpenRaster& raster, RasterCloseFlags flags, const std::function<bool()>& stopRequested)
{
    GdalErrorScope errors;
    if (Native::IsNativeDriver(raster.driverName))
        return Native::CloseNativeRaster(raster, flags, stopRequested);
    if (raster.closed)
        return HostResult::UnknownId;
    // Statistics asked for at close are read from the finished cells, before the raster closes.
    int statisticsRc = 0;
    if (raster.writable && !flags.Discards() && flags.ModeA() == 2)
        for (uint32_t i = 0; i < raster.fields.size() && !statisticsRc; ++i)
            statisticsRc = StoreStatistics(raster, i);
    raster.closed = true;
    if (raster.readers)
        raster.readers->Close();
    if (!raster.writable)
    {
        for (auto& f : raster.fields)
            GDALClose(f.dataset), f.dataset = nullptr;
        return 0;
    }
    std::vector<std::string> files;
    for (auto& f : raster.fields)
    {
        char** list = f.dataset->GetFileList();
        for (char** p = list; p && *p; ++p)
            files.push_back(*p);
        CSLDestroy(list);
    }
    // A copy driver's output exists only once it is copied.
    const bool copied = raster.copyAtClose;

    if (flags.Discards())
    {
        for (auto& f : raster.fields)
            DropValidityFile(f), GDALClose(f.dataset), f.dataset = nullptr;
        RemoveOutputFiles(raster, files);
        return 0;
    }
    errors.Reset();
    // Overview levels when the close asks for them (modeB 2): levelC levels, each half the last.
    const int levels = flags.ModeB() == 2 ? int(flags.LevelC()) : 0;
    int rc = statisticsRc;
    // Classified fields show their classes to other programs as GDAL's attribute table and
    // category names, which a GeoTIFF keeps in its ".aux.xml": that side file is then one of the
    // output's files and must be written whole (the attribute table's records in it).
    bool withClassSideFile = false;
    std::size_t classRecords = 0;
    for (auto& f : raster.fields)
    {
        if (f.classTableDirty)
            WriteClassTable(f);
        if (ShowsClassesThroughGdal(raster, f) && WriteGdalClassTable(f))
        {
            withClassSideFile = true;
            classRecords = f.classTable.records.size();
        }
        // Before the overviews, which average the cells that are not empty, and before GDAL fills
        // the tiles never written (with the nodata value).
        const GDALDataType written = f.dataset->GetRasterBand(1)->GetRasterDataType();
        if (!rc && copied && f.bandMarks)
        {
            DriverEntry entry;
            f.marksApartOnCopy =
                FindDriver(raster.driverName, entry) && DriverKeepsNodataPerBand(entry, written);
        }
        if (!rc && BandsValidityDiffers(f))
        {
            rc = HostResult::CommitFailed;
            raster.closeFailure = kBandsValidityDiffers;
        }
        if (!rc)
            rc = MarkEmptyCellsAtClose(f);
        if (!rc && f.dataset && f.dataset->GetRasterBand(1)->GetRasterDataType() != written)
            raster.closeWarning =
                std::string("The bands' empty cells lie in different places and their cells "
                            "take every value of their type: the output is written as ") +
                GDALGetDataTypeName(f.dataset->GetRasterBand(1)->GetRasterDataType()) + ".";
        DropValidityFile(f);
        f.dataset->FlushCache(false);
        if (!copied && !rc)
            rc = BuildOverviews(f.dataset, levels,
                                f.fieldType == RasterFieldClassified ||
                                    f.fieldType == RasterFieldImagePalette);
    }
    for (auto& f : raster.fields)
        GDALClose(f.dataset), f.dataset = nullptr;
    // GDAL only warns when it cannot save a side file (a full disk leaves it cut short).
    const std::string classSideFile = withClassSideFile ? raster.temporaryPath + ".aux.xml" : std::string();
    if (rc || errors.HadFailure() ||
        (withClassSideFile && !SideFileHoldsClassTable(classSideFile, classRecords)))
    {
        RemoveOutputFiles(raster, files);
        return HostResult::CommitFailed;
    }
    // A copy driver's format is written from the finished GeoTIFF, under the temporary name too.
    std::vector<std::string> kept;
    if (copied)
    {
        rc = raster.inPlaceFolder.empty() ? FinishCopyOutput(raster, levels, kept)
                                          : FinishInPlaceOutput(raster, levels, kept);
        if (rc)
        {
            RemoveOutputFiles(raster, files);
            return rc;
        }
    }
    // A stop that came while the file was being finished leaves no output, as an earlier one.
    if (stopRequested && stopRequested())
    {
        files.insert(files.end(), kept.begin(), kept.end());
        RemoveOutputFiles(raster, files);
        return static_cast<int>(RESULT_CANCELLED);
    }
    if (!copied)
    {
        // Nothing but the raster's own files may remain: side files GDAL wrote beside the
        // GeoTIFF are dropped, except the one that shows a Classified field's classes; the rest
        // moves onto the final names.
        std::vector<std::string> sides = SideFileCandidates(raster.temporaryPath);
        for (const auto& f : files)
            if (std::find(sides.begin(), sides.end(), f) == sides.end())
                kept.push_back(f);
        if (withClassSideFile)
        {
            sides.erase(std::remove(sides.begin(), sides.end(), classSideFile), sides.end());
            kept.push_back(classSideFile);
        }
        VORT::File::RemoveFilesQuietly(sides);
    }
    if (std::find(kept.begin(), kept.end(), raster.temporaryPath) == kept.end())
        kept.push_back(raster.temporaryPath);
    // The files the writer wrote land as one set; the files of the raster being replaced that the
    // new one does not write go with it, so that no old header, mask or statistics file describes
    // the new cells (Files::LandOutput).
    std::string refusal;
    if (const int landed = Files::LandOutput(kept, raster.temporaryPath, raster.inputFiles, refusal))
    {
        files.insert(files.end(), kept.begin(), kept.end());
        RemoveOutputFiles(raster, files);
        if (!refusal.empty())
            raster.closeFailure = refusal;
        return landed;
    }
    raster.temporaryPath.clear();
    return 0;
}

} // namespace KXHost
