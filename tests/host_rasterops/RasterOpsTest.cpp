// The GDAL-backed host layer against rasters made with GDAL and against the GDAL tools.
#include <fcntl.h>

#include <climits>
#include <set>
#include <cmath>
#include <cstring>
#include <sstream>

#include "RasterTestSupport.h"

using namespace KXTest;

namespace
{

// The kinds of raster the layer must handle, each made by GDAL itself.
struct Sample
{
    // Serves as the stem of the scratch file and as the trace label of a failure, so it must be
    // unique in the table and usable in a file name.
    const char* name;
    RasterSpec spec;
    // The field type the layer must report for this raster. RasterFieldImage also switches off the
    // band count comparison with gdalinfo.
    int32_t fieldType;
    // Data type codes the layer must report, in band order. The length of the list is the expected
    // band count, which can differ from the number of bands GDAL sees.
    std::vector<uint32_t> bandTypes;
};

// Cells on every 97th diagonal hold the nodata value. The other values are never negative, so none
// of them can be taken for -9999. They are multiples of 0.25 up to 1323.25, which a 32-bit float
// holds exactly.
RasterSpec FloatWithNodata()
{
    RasterSpec s;
    s.width = 1100, s.height = 700;
    s.hasNodata = true, s.nodata = -9999;
    s.value = [](int, int x, int y) { return (x + y) % 97 == 0 ? -9999.0 : y * 1.5 + x * 0.25; };
    return s;
}

// The size is no multiple of the 256 tile: 530 = 2 * 256 + 18 and 517 = 2 * 256 + 5. That gives 3
// x 3 tiles with partial ones at the edges, which the tile iterator test counts on.
RasterSpec Int16Raster()
{
    RasterSpec s;
    s.type = GDT_Int16;
    s.width = 530, s.height = 517;
    s.options = {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256"};
    // The values run from -6708 to 3703, so the remainder changes nothing and each one fits in 16
    // bits with its sign.
    s.value = [](int, int x, int y) { return (x * 7 - y * 13) % 30000; };
    return s;
}

RasterSpec PaletteRaster()
{
    RasterSpec s;
    s.type = GDT_Byte;
    s.width = 300, s.height = 200;
    // Gives indexes 0 to 4 only, so each cell has an entry in the five-colour table set below.
    s.value = [](int, int x, int y) { return (x / 10 + y / 10) % 5; };
    s.finish = [](GDALDataset* ds)
    {
        GDALColorTable ct;
        for (int i = 0; i < 5; ++i)
        {
            GDALColorEntry e{short(i * 50), short(255 - i * 40), short(i * 10), 255};
            ct.SetColorEntry(i, &e);
        }
        ds->GetRasterBand(1)->SetColorTable(&ct);
        ds->GetRasterBand(1)->SetColorInterpretation(GCI_PaletteIndex);
    };
    return s;
}

// With four bands the last one is declared as alpha and holds the constant 200, so a copy that
// replaced alpha by full opacity would change that band's checksum. The colour bands differ in
// their x factor (1, 2, 3), which makes swapped channels show up.
RasterSpec RgbRaster(int bands)
{
    RasterSpec s;
    s.type = GDT_Byte;
    s.bands = bands;
    s.width = 600, s.height = 530;
    s.options = {"PHOTOMETRIC=RGB"};
    if (bands == 4)
        s.options.push_back("ALPHA=YES");
    s.value = [](int b, int x, int y) { return b == 3 ? 200 : (x * (b + 1) + y * 3) % 256; };
    return s;
}

// The bands cover separate ranges: band b starts at b * 10000 and spans at most 854 above that, so
// a mixed-up band cannot give the right values. The largest value, 20854, fits in 16 bits. The
// width of 257 is one column more than 256.
RasterSpec MultiBand()
{
    RasterSpec s;
    s.type = GDT_UInt16;
    s.bands = 3;
    s.width = 257, s.height = 300;
    s.value = [](int b, int x, int y) { return b * 10000 + x + y * 2; };
    return s;
}

// Expected results for each raster. An Image field shows its three or four GDAL bands as one
// packed band, hence the single code for rgb and rgba, while the continuous fields keep one code
// per GDAL band.
std::vector<Sample> Samples()
{
    return {{"float_nodata", FloatWithNodata(), RasterFieldContinuous, {51}},
            {"int16", Int16Raster(), RasterFieldContinuous, {41}},
            // The palette's colours follow the index band as read-only channel bands.
            {"palette", PaletteRaster(), RasterFieldImagePalette, {30, 100, 101, 102, 104}},
            {"rgb", RgbRaster(3), RasterFieldImage, {109}},
            {"rgba", RgbRaster(4), RasterFieldImage, {110}},
            {"multiband", MultiBand(), RasterFieldContinuous, {31, 31, 31}}};
}

struct GdalInfo
{
    int width = 0, height = 0, bands = 0;
    // Held in the layer's terms: lowerY is the bottom edge of the raster and cellY is positive,
    // although GDAL's geotransform gives the top edge and a negative line step.
    double originX = 0, lowerY = 0, cellX = 0, cellY = 0;
    std::vector<std::string> types;
};

// Reduces the JSON of gdalinfo to one line of words in the order in which they are read below.
// Coordinates are printed with repr so that they come back as the same doubles. The script uses
// single quotes only, because the shell command wraps it in double quotes.
GdalInfo InfoFromGdalinfo(const std::string& path)
{
    std::string script = "import json,sys;d=json.load(sys.stdin);g=d['geoTransform'];w,h=d['size'];"
                         "print(w,h,len(d['bands']),repr(g[0]),repr(g[3]+g[5]*h),repr(g[1]),repr(-g[5]),"
                         "' '.join(b['type'] for b in d['bands']))";
    std::istringstream in(
        RunCommand("gdalinfo -json '" + path + "' | /usr/bin/python3 -c \"" + script + "\""));
    // If the command prints nothing, the extraction fails and the zero defaults remain. The
    // caller's check for a width above 0 relies on that.
    GdalInfo i;
    in >> i.width >> i.height >> i.bands >> i.originX >> i.lowerY >> i.cellX >> i.cellY;
    std::string t;
    // The band types come last because their number varies; the loop takes whatever words are
    // left.
    while (in >> t)
        i.types.push_back(t);
    return i;
}

// Copies field 0 of a raster block by block through the layer.
void CopyThroughLayer(IRasterOps& api, const std::string& in, const std::string& out)
{
    // A failing ASSERT returns from this function only, which is why it returns void. The calling
    // test then carries on with its own checks.
    uint32_t src = kNoId, info = kNoId, dst = kNoId, reader = kNoId, writer = kNoId;
    ASSERT_EQ(api.OpenRaster(U16(in).c_str(), &src, 1, 0), 0);
    ASSERT_EQ(api.CreateRasterInfoFromRaster(src, &info, 0), 0);
    // The output is created from the source's own description, so size, field and bands need not
    // be defined by hand.
    ASSERT_EQ(api.CreateRaster(&dst, U16(out).c_str(), u"GTiff", info, 2, 0), 0);
    ASSERT_EQ(api.OpenBlockReader(src, &reader, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    ASSERT_EQ(api.OpenBlockWriter(dst, &writer, 0, false), 0);
    RasterInfo* ri = nullptr;
    FieldInfo* fi = nullptr;
    ASSERT_EQ(api.GetRasterInfo(info, &ri), 0);
    ASSERT_EQ(api.GetFieldInfo(info, 0, &fi), 0);
    uint32_t bands = 0;
    ASSERT_EQ(api.GetBandCount(info, 0, &bands), 0);
    // A block size of 0 in the description would make the loops below run forever, so 1024 stands
    // in for it.
    int64_t bw = ri->blockWidth ? ri->blockWidth : 1024, bh = ri->blockHeight ? ri->blockHeight : 1024;
    int64_t W = int64_t(ri->columnCount), H = int64_t(ri->rowCount);
    for (uint32_t b = 0; b < bands; ++b)
    {
        BandInfo* bi = nullptr;
        ASSERT_EQ(api.GetBandInfo(info, 0, b, &bi), 0);
        if (bi->flag != 0)
            continue; // class-table column bands are read-only views, not written
        // An Image field is moved as packed 32-bit colours, the other fields in the band's own
        // type. Reader and writer must be given the same type, since the buffer goes from one to
        // the other unconverted.
        uint32_t type = fi->fieldType == RasterFieldImage ? 32u : bi->dataType;
        // The last block of a row or column may reach past the raster. With blocks of 256 and 517
        // rows, r runs from 0 to 2 and the third block holds only 5 real rows. The full size is
        // still requested, because reads mark the excess cells invalid and writes clip them.
        for (int64_t r = 0; r * bh < H; ++r)
            for (int64_t k = 0; k * bw < W; ++k)
            {
                void* data = nullptr;
                uint8_t* valid = nullptr;
                ASSERT_EQ(api.ReadBlock(reader, b, k * bw, r * bh, bw, bh, &data, &valid, type), 0);
                ASSERT_EQ(api.WriteBlock(writer, b, k * bw, r * bh, bw, bh, data, valid, type), 0);
                // The layer allocates both buffers anew for each read, and the caller has to free
                // each of them.
                EXPECT_EQ(api.FreeBuffer(data), 0);
                EXPECT_EQ(api.FreeBuffer(valid), 0);
            }
    }
    EXPECT_EQ(api.ReleaseBlockAccessor(reader), 0);
    EXPECT_EQ(api.ReleaseBlockAccessor(writer), 0);
    // The output must be closed before the function returns, because the callers go on to read the
    // file by its path.
    EXPECT_EQ(api.CloseRaster(dst, RasterCloseFlags::kDefault, 0), 0);
    EXPECT_EQ(api.CloseRaster(src, RasterCloseFlags::kInput, 0), 0);
    EXPECT_EQ(api.ReleaseInfo(info), 0);
}

} // namespace

// Describes each sample twice, through the layer and through gdalinfo, and compares the two. Types
// are checked against the table instead, since the layer uses its own codes.
TEST(HostRasterOps, DescriptionsMatchGdalinfo)
{
    ScratchDir dir;
    Ops api;
    for (const Sample& s : Samples())
    {
        SCOPED_TRACE(s.name);
        std::string path = dir.File(std::string(s.name) + ".tif");
        MakeRaster(path, s.spec);
        GdalInfo g = InfoFromGdalinfo(path);
        ASSERT_GT(g.width, 0);

        uint32_t raster = kNoId, info = kNoId;
        ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
        ASSERT_EQ(api->CreateRasterInfoFromRaster(raster, &info, 0), 0);
        // Both pointers lead into the description behind info. They are not freed here and are
        // used only before ReleaseInfo.
        RasterInfo* ri = nullptr;
        FieldInfo* fi = nullptr;
        ASSERT_EQ(api->GetRasterInfo(info, &ri), 0);
        ASSERT_EQ(api->GetFieldInfo(info, 0, &fi), 0);
        EXPECT_EQ(ri->columnCount, uint64_t(g.width));
        EXPECT_EQ(ri->rowCount, uint64_t(g.height));
        EXPECT_STREQ(ri->driverName, "GTiff");
        EXPECT_EQ(fi->fieldType, s.fieldType);
        EXPECT_DOUBLE_EQ(fi->originX.value, g.originX);
        EXPECT_DOUBLE_EQ(fi->originY.value, g.lowerY); // lower-left corner
        EXPECT_DOUBLE_EQ(fi->cellSizeX.value, g.cellX);
        EXPECT_DOUBLE_EQ(fi->cellSizeY.value, g.cellY);
        EXPECT_EQ(fi->columnCount, g.width);
        EXPECT_EQ(fi->rowCount, g.height);
        uint32_t bands = 0, fields = 0;
        ASSERT_EQ(api->GetBandCount(info, 0, &bands), 0);
        ASSERT_EQ(api->GetRasterFieldCount(raster, &fields), 0);
        EXPECT_EQ(fields, 1u);
        ASSERT_EQ(bands, s.bandTypes.size());
        // Image fields are left out because their GDAL bands are packed into one: rgb has one band
        // here and three in gdalinfo.
        if (s.fieldType != RasterFieldImage)
        {
            // GDAL's bands are the field's own (kind 0); class-table column bands follow them.
            uint32_t own = 0;
            // For the palette raster the layer lists five bands, of which one has flag 0, and that
            // matches the single band of gdalinfo.
            for (uint32_t b = 0; b < bands; ++b)
            {
                BandInfo* bi = nullptr;
                ASSERT_EQ(api->GetBandInfo(info, 0, b, &bi), 0);
                own += bi->flag == 0 ? 1 : 0;
            }
            EXPECT_EQ(int(own), g.bands);
        }
        // The type is asked for in two ways, from the description and from the open raster, and
        // both must agree with the table.
        for (uint32_t b = 0; b < bands; ++b)
        {
            BandInfo* bi = nullptr;
            ASSERT_EQ(api->GetBandInfo(info, 0, b, &bi), 0);
            EXPECT_EQ(bi->dataType, s.bandTypes[b]);
            uint32_t t = 0;
            ASSERT_EQ(api->GetRasterBandDataType(raster, 0, b, &t), 0);
            EXPECT_EQ(t, s.bandTypes[b]);
        }
        int32_t type = -1;
        ASSERT_EQ(api->GetRasterFieldType(raster, 0, &type), 0);
        EXPECT_EQ(type, s.fieldType);
        // A copy of the whole description is a plain value.
        FieldInfo copy = *fi;
        EXPECT_EQ(std::memcmp(&copy, fi, sizeof copy), 0);
        EXPECT_EQ(api->ReleaseInfo(info), 0);
        EXPECT_EQ(api->CloseRaster(raster, RasterCloseFlags::kInput, 0), 0);
    }
}

// Copies each sample through the layer and lets GDAL compute the band checksums of input and
// output. A row order error made only in reading or only in writing would therefore show.
TEST(HostRasterOps, BlockCopyKeepsGdalChecksums)
{
    ScratchDir dir;
    Ops api;
    for (const Sample& s : Samples())
    {
        SCOPED_TRACE(s.name);
        std::string in = dir.File(std::string(s.name) + ".tif");
        std::string out = dir.File(std::string(s.name) + "_copy.tif");
        MakeRaster(in, s.spec);
        CopyThroughLayer(*api.api, in, out);
        std::vector<int> a = Checksums(in), b = Checksums(out);
        // Without this check an unreadable input would give an empty list and the comparison loop
        // would pass without testing anything.
        ASSERT_FALSE(a.empty());
        // The copy may have more bands than the source; only the bands that the source has are
        // compared.
        ASSERT_GE(b.size(), a.size());
        for (size_t i = 0; i < a.size(); ++i)
            EXPECT_EQ(a[i], b[i]) << "band " << i + 1;
        // The output is tiled and has no side file.
        EXPECT_NE(RunCommand("gdalinfo '" + out + "'").find("Block="), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(out + ".aux.xml"));
    }
    // Cells without value stay without value: the nodata cells of the float raster.
    uint32_t raster = kNoId, reader = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(dir.File("float_nodata_copy.tif")).c_str(), &raster, 1, 0), 0);
    ASSERT_EQ(api->OpenBlockReader(raster, &reader, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    void* data = nullptr;
    uint8_t* valid = nullptr;
    // Reads the whole raster as one block, so cell (c, r) is at index r * 1100 + c in both
    // buffers.
    ASSERT_EQ(api->ReadBlock(reader, 0, 0, 0, 1100, 700, &data, &valid, 51), 0);
    int invalid = 0, expectedInvalid = 0;
    for (int r = 0; r < 700; ++r)
        for (int c = 0; c < 1100; ++c)
        {
            int line = 699 - r;
            bool nod = (c + line) % 97 == 0;
            expectedInvalid += nod;
            invalid += valid[r * 1100 + c] == 0;
            // Only cells with a value are compared; what the data buffer holds for an invalid cell
            // is not checked.
            if (!nod)
            {
                ASSERT_FLOAT_EQ(static_cast<float*>(data)[r * 1100 + c], line * 1.5f + c * 0.25f);
            }
        }
    EXPECT_EQ(invalid, expectedInvalid);
    api->FreeBuffer(data);
    api->FreeBuffer(valid);
    api->ReleaseBlockAccessor(reader);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
}

// A raster stored in a ZIP archive is addressed through the archive's path, as every file
// stream of the system addresses archive members; it reads as GDAL reads the member.
TEST(HostRasterOps, RastersInsideZipArchivesReadAsGdalReadsThem)
{
    ScratchDir dir;
    Ops api;
    RasterSpec s;
    s.width = 300, s.height = 200;
    // The sentinel -1 cannot occur as a real value, since the other cells are 0 or more.
    s.hasNodata = true, s.nodata = -1;
    s.value = [](int, int x, int line) { return (x + line) % 31 == 0 ? -1.0 : line * 2.0 + x * 0.25; };
    const std::string plain = dir.File("dem.tif");
    MakeRaster(plain, s);
    // The finished file is taken as raw bytes, so the archive member is byte for byte the same
    // raster as the plain file.
    std::vector<char> bytes(std::filesystem::file_size(plain));
    {
        FILE* in = std::fopen(plain.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), in), bytes.size());
        std::fclose(in);
    }
    // Runs with the extension in both cases, so the recognition of an archive inside a path must
    // not depend on case.
    for (const std::string archive : {"maps.zip", "MAPS.ZIP"})
    {
        SCOPED_TRACE(archive);
        // Opening a /vsizip/ path for writing makes GDAL create the archive together with the
        // member.
        VSILFILE* member = VSIFOpenL(("/vsizip/" + dir.File(archive) + "/sub/dem.tif").c_str(), "wb");
        ASSERT_NE(member, nullptr);
        ASSERT_EQ(VSIFWriteL(bytes.data(), 1, bytes.size(), member), bytes.size());
        // The archive is complete only after this close, so it has to come before the first read.
        VSIFCloseL(member);
        // The layer gets the path without GDAL's /vsizip/ prefix and must find the archive part
        // itself.
        const std::string inside = dir.File(archive) + "/sub/dem.tif";
        const std::string copy = dir.File(archive + "_copy.tif");
        CopyThroughLayer(*api.api, inside, copy);
        // Whole lists are compared, so the number of bands must match too. The second comparison
        // has GDAL read the member directly.
        EXPECT_EQ(Checksums(copy), Checksums(plain));
        EXPECT_EQ(Checksums(copy), Checksums("/vsizip/" + inside));
        uint32_t info = kNoId;
        ASSERT_EQ(api->CreateRasterInfoFromFile(U16(inside).c_str(), &info, 0), 0);
        RasterInfo* ri = nullptr;
        ASSERT_EQ(api->GetRasterInfo(info, &ri), 0);
        EXPECT_EQ(ri->columnCount, 300u);
        EXPECT_EQ(ri->rowCount, 200u);
        EXPECT_EQ(api->ReleaseInfo(info), 0);
        // A member the archive does not hold, and an archive that is not there, are missing files.
        uint32_t raster = kNoId;
        // The exact code matters: a general open error would not pass.
        EXPECT_EQ(api->OpenRaster(U16(dir.File(archive) + "/sub/other.tif").c_str(), &raster, 1, 0),
                  HostResult::FileNotFound);
        EXPECT_EQ(api->OpenRaster(U16(dir.File("none.zip") + "/sub/dem.tif").c_str(), &raster, 1, 0),
                  HostResult::FileNotFound);
    }
}

TEST(HostRasterOps, RowZeroIsTheSouthernLine)
{
    ScratchDir dir;
    Ops api;
    RasterSpec s;
    s.width = 10, s.height = 6;
    s.value = [](int, int x, int line) { return line * 100 + x; };
    std::string path = dir.File("south.tif");
    MakeRaster(path, s);
    uint32_t raster = kNoId, reader = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    ASSERT_EQ(api->OpenBlockReader(raster, &reader, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    void* data = nullptr;
    uint8_t* valid = nullptr;
    ASSERT_EQ(api->ReadBlock(reader, 0, 0, 0, 10, 2, &data, &valid, 52), 0);
    auto* v = static_cast<double*>(data);
    EXPECT_EQ(v[0], 500); // row 0 = GDAL line 5, the last (southern) line
    EXPECT_EQ(v[3], 503);
    EXPECT_EQ(v[10], 400); // row 1 = GDAL line 4
    api->FreeBuffer(data);
    api->FreeBuffer(valid);
    // World and cell positions agree: the origin is the lower-left corner.
    double x = 0, y = 0, c = 0, r = 0;
    // The offsets 0.5, 0.5 ask for the middle of the cell. With cells of 10 and the corner at
    // 1000, 4940, that is 1000 + 5 and 4940 + 5.
    ASSERT_EQ(api->CellToWorld(raster, 0, 0, 0.5, 0.5, &x, &y), 0);
    EXPECT_DOUBLE_EQ(x, 1005.0);
    EXPECT_DOUBLE_EQ(y, 5000.0 - 60.0 + 5.0);
    // The way back gives fractional positions: (1025 - 1000) / 10 = 2.5 and (4995 - 4940) / 10 =
    // 5.5, again counted from the southern edge.
    ASSERT_EQ(api->WorldToCell(raster, 0, 0, 1025.0, 4995.0, &c, &r), 0);
    EXPECT_DOUBLE_EQ(c, 2.5);
    EXPECT_DOUBLE_EQ(r, 5.5);
    int64_t c0, r0, c1, r1;
    ASSERT_EQ(api->GetCellExtent(raster, 0, 0, &c0, &r0, &c1, &r1), 0);
    // The upper bounds are one past the last cell, so they equal the width and height.
    EXPECT_EQ(c1, 10);
    EXPECT_EQ(r1, 6);
    api->ReleaseBlockAccessor(reader);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
}

// Builds a raster from a hand-made description, writes a single block into it, reopens it and
// checks which cells count as valid. Reads and writes outside the raster must succeed; the
// validity mask alone tells what is real.
TEST(HostRasterOps, ReadsPastTheEdgeAndOfUnwrittenBlocksAreInvalid)
{
    ScratchDir dir;
    Ops api;
    uint32_t info = kNoId, raster = kNoId, writer = kNoId, reader = kNoId;
    ASSERT_EQ(api->CreateRasterInfo(&info, 0, 0, 1, 1, 1000, 600, u"", 1), 0);
    ASSERT_EQ(api->DefineField(info, 0, RasterFieldContinuous, u"F", -1, 0, 1), 0);
    ASSERT_EQ(api->DefineBand(info, 0, 0, u"B", 51, false), 0);
    RasterInfo* ri = nullptr;
    ASSERT_EQ(api->GetRasterInfo(info, &ri), 0);
    // The block size is set through the pointer into the description, so it has to be done before
    // CreateRaster is given that description.
    ri->blockWidth = ri->blockHeight = 256;
    std::string path = dir.File("sparse.tif");
    ASSERT_EQ(api->CreateRaster(&raster, U16(path).c_str(), u"GTiff", info, 2, 0), 0);
    ASSERT_EQ(api->OpenBlockWriter(raster, &writer, 0, false), 0);
    // One full-size block at the north-east corner reaches past both edges: it is clipped.
    std::vector<float> data(256 * 256, 7.0f);
    std::vector<uint8_t> valid(256 * 256, 1);
    ASSERT_EQ(api->WriteBlock(writer, 0, 768, 512, 256, 256, data.data(), valid.data(), 51), 0);
    // A block wholly outside is accepted and dropped.
    ASSERT_EQ(api->WriteBlock(writer, 0, 5000, 5000, 256, 256, data.data(), valid.data(), 51), 0);
    // The writer is still open here. The close must succeed all the same and leave the written
    // block in the file, as the reads below show.
    ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags::kDefault, 0), 0);
    EXPECT_FALSE(std::filesystem::exists(path + ".aux.xml"));

    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    ASSERT_EQ(api->OpenBlockReader(raster, &reader, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    struct Case
    {
        int64_t c, r, w, h;
        // Counts cells that are both inside the raster and written. The window at -10, -10 covers
        // 10 x 10 real cells, but they belong to a block that was never written, so it expects 0.
        // The window at 990, 590 has its 10 x 10 real cells in the written block and expects 100.
        int validCells;
    } cases[] = {
        {0, 0, 256, 256, 0},            // never written
        {768, 512, 256, 256, 232 * 88}, // the clipped block
        {-10, -10, 20, 20, 0},          // south-west corner, partly outside
        {990, 590, 20, 20, 100},        // north-east corner, partly outside
        {2000, 2000, 16, 16, 0},        // wholly outside
    };
    for (const Case& k : cases)
    {
        void* d = nullptr;
        uint8_t* v = nullptr;
        ASSERT_EQ(api->ReadBlock(reader, 0, k.c, k.r, k.w, k.h, &d, &v, 51), 0);
        int n = 0;
        for (int64_t i = 0; i < k.w * k.h; ++i)
        {
            // The mask must hold 0 or 1 exactly, because the next line adds its bytes up to get
            // the count.
            EXPECT_LE(v[i], 1);
            n += v[i];
            if (v[i])
            {
                EXPECT_EQ(static_cast<float*>(d)[i], 7.0f);
            }
        }
        EXPECT_EQ(n, k.validCells) << k.c << "," << k.r;
        api->FreeBuffer(d);
        api->FreeBuffer(v);
    }
    api->ReleaseBlockAccessor(reader);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
    api->ReleaseInfo(info);
}

// Reads the same southern cells in two packed layouts and then asks for a type that an Image field
// must refuse.
TEST(HostRasterOps, ImageFieldsReadAsPackedColours)
{
    ScratchDir dir;
    Ops api;
    std::string path = dir.File("rgb.tif");
    MakeRaster(path, RgbRaster(3));
    uint32_t raster = kNoId, reader = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    ASSERT_EQ(api->OpenBlockReader(raster, &reader, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    void* d = nullptr;
    uint8_t* v = nullptr;
    ASSERT_EQ(api->ReadBlock(reader, 0, 0, 0, 4, 1, &d, &v, 32), 0);
    auto* cells = static_cast<uint32_t*>(d);
    for (int x = 0; x < 4; ++x)
    {
        int line = 529;
        uint32_t expected = uint32_t((x * 1 + line * 3) % 256) | (uint32_t((x * 2 + line * 3) % 256) << 8) |
                            (uint32_t((x * 3 + line * 3) % 256) << 16) | 0xFF000000u;
        EXPECT_EQ(cells[x], expected) << x; // red in the low byte, opaque
        EXPECT_EQ(v[x], 1);
    }
    api->FreeBuffer(d);
    api->FreeBuffer(v);
    // Packed RGB (0xRRGGBB, blue first) of the same cell.
    ASSERT_EQ(api->ReadBlock(reader, 0, 1, 0, 1, 1, &d, &v, 111), 0);
    auto* b = static_cast<uint8_t*>(d);
    EXPECT_EQ(b[2], (1 + 529 * 3) % 256);
    EXPECT_EQ(b[0], (3 + 529 * 3) % 256);
    api->FreeBuffer(d);
    api->FreeBuffer(v);
    // An Image field has no numeric reading.
    EXPECT_EQ(api->ReadBlock(reader, 0, 0, 0, 1, 1, &d, &v, 51), HostResult::DataTypeNotSupported);
    api->ReleaseBlockAccessor(reader);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
}

// Walks the 3 x 3 tiles with the sequential iterator, which also delivers data, and then with the
// random one, for which only index and size are checked.
TEST(HostRasterOps, TileIteratorsVisitNominalTilesFromTheSouth)
{
    ScratchDir dir;
    Ops api;
    std::string path = dir.File("tiles.tif");
    MakeRaster(path, Int16Raster()); // 530 x 517, GDAL blocks of 256
    uint32_t raster = kNoId, it = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    ASSERT_EQ(api->OpenSeqReadIterator(raster, &it, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    int tiles = 0;
    // The iterator starts before the first tile, so each pass has to advance before it asks for
    // index, size or data. A result other than 0 ends the walk.
    while (api->NextSeqReadTile(it) == 0)
    {
        int64_t tc, tr;
        uint32_t tw, th;
        ASSERT_EQ(api->GetSeqReadTileIndex(it, &tc, &tr), 0);
        ASSERT_EQ(api->GetSeqReadTileSize(it, &tw, &th), 0);
        EXPECT_EQ(tw, 256u); // nominal, also at the edges
        EXPECT_EQ(th, 256u);
        void* d = nullptr;
        uint8_t* v = nullptr;
        ASSERT_EQ(api->ReadSeqTile(it, &d, &v, 41, 0), 0);
        // The tile's first cell is (tw * tc, th * tr), rows counted from the south.
        int line = 516 - int(th * tr);
        EXPECT_EQ(static_cast<int16_t*>(d)[0], int16_t((int(tw * tc) * 7 - line * 13) % 30000));
        api->FreeBuffer(d);
        api->FreeBuffer(v);
        ++tiles;
    }
    EXPECT_EQ(tiles, 9);
    // An iterator that has run out must stay at its end when it is advanced again.
    EXPECT_NE(api->NextSeqReadTile(it), 0);
    EXPECT_EQ(api->ReleaseSeqReadIterator(it), 0);
    ASSERT_EQ(api->OpenRandomTileIterator(raster, &it, 0, INT64_MIN, INT64_MAX, 0), 0);
    // The order of the random iterator is left open, so indexes are gathered in a set. Nine
    // distinct pairs within the 0 to 2 range checked below mean that the whole grid was covered.
    std::set<std::pair<int64_t, int64_t>> seen;
    while (api->NextRandomTile(it) == 0)
    {
        int64_t tc, tr;
        uint32_t tw = 0, th = 0;
        ASSERT_EQ(api->GetRandomTileIndex(it, &tc, &tr), 0);
        ASSERT_EQ(api->GetRandomTileSize(it, &tw, &th), 0);
        EXPECT_EQ(tw, 256u); // GDAL's block, nominal at the edges too
        EXPECT_EQ(th, 256u);
        EXPECT_TRUE(tc >= 0 && tc < 3 && tr >= 0 && tr < 3) << tc << "," << tr;
        seen.insert({tc, tr});
    }
    EXPECT_EQ(seen.size(), 9u); // every tile once
    EXPECT_EQ(api->ReleaseRandomTileIterator(it), 0);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
}
