// Outputs in every GDAL driver that can write rasters, found through GDAL's own driver list: the
// driver's description (extension, capabilities) is GDAL's, and an output either reads back in
// GDAL with the cells written, or is refused with a code and leaves nothing at its path.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "host/rasterops/Drivers.h"
#include "host_rasterops/RasterTestSupport.h"

using namespace KXTest;

namespace
{

// Writes small rasters through the host's raster interface into outputs of many GDAL drivers, then
// opens the results with GDAL itself to compare sizes, bands, cells and overviews. The driver list
// comes from GDAL's registry, so a driver added to the build is tried without a change here. In
// each test a source raster is made and opened by the host, an info taken from it shapes the
// output, and a block read from the source goes to the output's writer. The writer is released
// before the output is closed, and GDAL looks at the path only after that close, whose code
// decides whether a file must or must not exist.
struct WritableDriver
{
    std::string name;
    std::string extension; // with the dot, or empty
    bool create = false;
    bool copy = false;
};

// Fills the list in registry order. Registration comes first because the manager's count covers
// only drivers already registered; calling it again in a later test does no harm.
std::vector<WritableDriver> GdalWritableRasterDrivers()
{
    GDALAllRegister();
    std::vector<WritableDriver> out;
    GDALDriverManager* manager = GetGDALDriverManager();
    for (int i = 0; i < manager->GetDriverCount(); ++i)
    {
        GDALDriver* d = manager->GetDriver(i);
        // A driver without the raster capability handles other data only, such as vectors, and is
        // left out even if it can create files.
        if (!d->GetMetadataItem(GDAL_DCAP_RASTER))
            continue;
        WritableDriver w;
        w.name = d->GetDescription();
        w.create = d->GetMetadataItem(GDAL_DCAP_CREATE) != nullptr;
        w.copy = d->GetMetadataItem(GDAL_DCAP_CREATECOPY) != nullptr;
        // Either way of writing is enough: direct creation or a copy from another dataset. A
        // driver with neither can only read.
        if (!w.create && !w.copy)
            continue;
        // GDAL's extension for the driver, else the first it lists.
        const char* ext = d->GetMetadataItem(GDAL_DMD_EXTENSION);
        // Extraction stops at the first blank, so a list such as "tif tiff" gives "tif". The
        // metadata item may be null, hence the test before a stream is built on it.
        std::string first;
        if (!(ext && *ext) && d->GetMetadataItem(GDAL_DMD_EXTENSIONS))
            std::istringstream(d->GetMetadataItem(GDAL_DMD_EXTENSIONS)) >> first;
        // Three outcomes: the single extension with a dot, else the first listed one with a dot,
        // else an empty string. The empty case must stay without a dot, because callers test for
        // it and pick a substitute extension.
        w.extension = ext && *ext ? std::string(".") + ext : first.empty() ? std::string() : "." + first;
        out.push_back(w);
    }
    return out;
}

// Results lie in 1..200, so they fit a Byte and are never 0, which keeps a written cell distinct
// from a zero-filled one. For example, the last cell of a 40 x 30 raster, (39, 29), gives 1 + (39
// + 87) % 200 = 127.
double Cell(int x, int y)
{
    return 1 + (x + 3 * y) % 200;
}

// The small Byte raster every driver is offered: band b holds the cells shifted by 5 b columns.
RasterSpec ByteSpec(int bands = 1)
{
    RasterSpec s;
    s.width = 40;
    s.height = 30;
    s.bands = bands;
    s.type = GDT_Byte;
    // The band index counts from 0, so the first band equals Cell(x, y) unshifted, which is what
    // the read-back compares with. In the second band, cell (0, 0) holds Cell(5, 0) = 6.
    s.value = [](int b, int x, int y) { return Cell(x + 5 * b, y); };
    return s;
}

} // namespace

TEST(HostDrivers, EveryWritableGdalDriverReadsBackOrRefusesCleanly)
{
    // The source has a directory of its own, so the leftover checks on each driver's directory see
    // nothing but that driver's output.
    ScratchDir source;
    const RasterSpec s = ByteSpec();
    const std::string in = source.File("in.tif");
    MakeRaster(in, s);

    Ops api;
    uint32_t src = kNoId, info = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(in).c_str(), &src, 1, 0), 0);
    ASSERT_EQ(api->CreateRasterInfoFromRaster(src, &info, 0), 0);
    uint32_t reader = kNoId;
    ASSERT_EQ(api->OpenBlockReader(src, &reader, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    // One block covering the whole raster is read once and written to every driver in turn. It
    // goes to the writers unconverted, so ReadBlock and WriteBlock must be given the same type
    // code. Both buffers stay in use until the loop ends and are freed after it.
    void* data = nullptr;
    uint8_t* valid = nullptr;
    ASSERT_EQ(api->ReadBlock(reader, 0, 0, 0, s.width, s.height, &data, &valid, 52), 0);

    // Formats that keep an approximation of the cells by default.
    const std::set<std::string> lossy = {"JPEG", "WEBP", "JP2OpenJPEG", "KMLSUPEROVERLAY"};
    // Maps a driver's name to the stage and code of its refusal. It feeds the printed summary and
    // the final check that the common formats are absent from it.
    std::map<std::string, std::string> refused;
    int written = 0, drivers = 0;
    for (const WritableDriver& w : GdalWritableRasterDrivers())
    {
        SCOPED_TRACE(w.name);
        ++drivers;
        DriverInfo description{};
        ASSERT_EQ(api->GetDriverInfo(w.name.c_str(), &description), 0);
        // Both sides carry the dot, and a driver for which GDAL gives no extension must be
        // described with an empty string.
        EXPECT_STREQ(description.defaultExtension, w.extension.c_str());
        // Capabilities are bit flags: each writable driver has to claim continuous data, and none
        // may claim more than one field.
        EXPECT_NE(description.capabilities & DriverCapability::Continuous, 0u);
        EXPECT_EQ(description.capabilities & DriverCapability::SeveralFields, 0u);

        ScratchDir dir;
        // Drivers without an extension get ".out", so that the path still has one.
        const std::string out = dir.File("out" + (w.extension.empty() ? std::string(".out") : w.extension));
        uint32_t dst = kNoId;
        const int created = api->CreateRaster(&dst, U16(out).c_str(), U16(w.name).c_str(), info, 2, 0);
        // A refused create gives no raster to write to or close, so the loop only checks that the
        // directory was left as it was and goes on to the next driver.
        if (created != 0)
        {
            EXPECT_FALSE(std::filesystem::exists(out));
            EXPECT_FALSE(HasStagingLeftovers(dir));
            refused[w.name] = "create " + std::to_string(created);
            continue;
        }
        uint32_t writer = kNoId;
        // These checks are EXPECT rather than ASSERT so that a failed write still reaches the
        // release and the close below, and the remaining drivers are still tried.
        EXPECT_EQ(api->OpenBlockWriter(dst, &writer, 0, false), 0);
        EXPECT_EQ(api->WriteBlock(writer, 0, 0, 0, s.width, s.height, data, valid, 52), 0);
        api->ReleaseBlockAccessor(writer);
        const int closed = api->CloseRaster(dst, RasterCloseFlags::kDefault, 0);
        // Checked before the code is looked at, because staging files must be gone after a
        // successful close and after a refused one alike.
        EXPECT_FALSE(HasStagingLeftovers(dir));
        if (closed != 0)
        {
            // A format that cannot take this raster fails the close and leaves no output.
            EXPECT_FALSE(std::filesystem::exists(out));
            refused[w.name] = "close " + std::to_string(closed);
            continue;
        }
        // Counts closes that answered success, before GDAL has opened the file. An output that
        // then proves unreadable is still counted, but adds a failure of its own.
        ++written;
        // A close that answers success leaves a file that GDAL reads on its own, with the cells.
        GDALDatasetUniquePtr back(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        // The null test comes first, since the later terms use the dataset. More than one band is
        // accepted here, as only the first is compared.
        if (!back || back->GetRasterXSize() != s.width || back->GetRasterYSize() != s.height ||
            back->GetRasterCount() < 1)
        {
            ADD_FAILURE() << "no readable " << s.width << " x " << s.height << " output at " << out;
            continue;
        }
        std::vector<double> cells(size_t(s.width) * s.height);
        // Reading as Float64 lets GDAL convert from whatever type the format stored, so one
        // comparison serves all drivers. The read comes before the lossy exit, so approximate
        // formats must still deliver their cells without an error.
        EXPECT_EQ(back->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, s.width, s.height, cells.data(), s.width,
                                                   s.height, GDT_Float64, 0, 0, nullptr),
                  CE_None);
        if (lossy.count(w.name))
            continue;
        // Each mismatch adds 1, which gives one message per driver instead of up to 1200 for the
        // 40 x 30 cells.
        int wrong = 0;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                wrong += cells[size_t(y) * s.width + x] != Cell(x, y);
        EXPECT_EQ(wrong, 0) << "cells that differ from the ones written";
    }
    api->FreeBuffer(data);
    api->FreeBuffer(valid);
    api->ReleaseBlockAccessor(reader);
    api->CloseRaster(src, RasterCloseFlags::kInput, 0);
    api->ReleaseInfo(info);

    std::ostringstream list;
    for (const auto& [name, why] : refused)
        list << name << " (" << why << ") ";
    std::printf("%d of %d writable drivers took the output; refused: %s\n", written, drivers,
                list.str().c_str());
    // The common interchange formats must all take a plain Byte raster (among them formats without
    // masks, formats whose label names their data file and formats without an extension of their own).
    for (const char* name : {"GTiff", "COG", "HFA", "AAIGrid", "PNG", "ENVI", "EHdr", "netCDF", "GPKG",
                             "SAGA", "RST", "BMP", "NITF", "RRASTER", "PDS4", "MRF", "ILWIS"})
        if (GetGDALDriverManager()->GetDriverByName(name))
        {
            // The message is built only when the check fails, and then the entry exists, so the
            // lookup by name adds nothing to the map.
            EXPECT_EQ(refused.count(name), 0u) << name << " refused: " << refused[name];
        }
}

// Copies whose cells are not read back, because the writer's trial copy kept every value of the
// type (COG) or every finite one (AAIGrid writes infinities as the type's largest values): the
// trials answer so, and a raster holding a value the trial left out (a valid infinite cell) is
// still read back, and refused by the writer that loses it, while the same raster without it is
// written whole.
TEST(HostDrivers, CopiesKeptByTrialStillReadBackValuesTheTrialLeftOut)
{
    GDALAllRegister();
    GDALDriver* cog = GetGDALDriverManager()->GetDriverByName("COG");
    GDALDriver* grid = GetGDALDriverManager()->GetDriverByName("AAIGrid");
    if (!cog || !grid)
        GTEST_SKIP() << "COG or AAIGrid not built into GDAL";
    ScratchDir dir;
    // With the last argument false the trial has to keep every value, infinities included, which
    // COG does and AAIGrid does not. With true, AAIGrid passes as well, because infinities no
    // longer count against it.
    EXPECT_TRUE(KXHost::CopyKeepsCells(cog, GDT_Float32, 1, -9999, nullptr, dir.File("t.tif"), false));
    EXPECT_FALSE(KXHost::CopyKeepsCells(grid, GDT_Float32, 1, -9999, nullptr, dir.File("t.asc"), false));
    EXPECT_TRUE(KXHost::CopyKeepsCells(grid, GDT_Float32, 1, -9999, nullptr, dir.File("t.asc"), true));

    Ops api;
    // The finite pass shows that the format takes this raster, so the refusal in the second pass
    // can be put down to the one infinite cell.
    for (const bool infinite : {false, true})
    {
        SCOPED_TRACE(infinite ? "a valid infinite cell" : "finite cells");
        RasterSpec s;
        s.width = 40;
        s.height = 30;
        s.hasNodata = true;
        s.nodata = -9999;
        // Only cell (3, 4) differs between the passes: nodata in the first, a valid infinity in
        // the second. The others run from 0.125 to 1199.125, for example 85.125 at (5, 2), so none
        // meets the nodata value, and the fraction .125 is exact in binary, which allows an
        // equality test later.
        s.value = [&](int, int x, int y)
        { return x == 3 && y == 4 ? (infinite ? HUGE_VAL : -9999.0) : y * 40 + x + 0.125; };
        // Both passes share one directory, so the names differ to keep the second from meeting the
        // first one's files.
        const std::string in = dir.File(infinite ? "inf.tif" : "finite.tif");
        const std::string out = dir.File(infinite ? "inf.asc" : "finite.asc");
        MakeRaster(in, s);
        uint32_t src = kNoId, info = kNoId, reader = kNoId, writer = kNoId, dst = kNoId;
        ASSERT_EQ(api->OpenRaster(U16(in).c_str(), &src, 1, 0), 0);
        ASSERT_EQ(api->CreateRasterInfoFromRaster(src, &info, 0), 0);
        void* data = nullptr;
        uint8_t* valid = nullptr;
        ASSERT_EQ(api->OpenBlockReader(src, &reader, 0, INT64_MIN, INT64_MAX, 0, false), 0);
        ASSERT_EQ(api->ReadBlock(reader, 0, 0, 0, s.width, s.height, &data, &valid, 51), 0);
        ASSERT_EQ(api->CreateRaster(&dst, U16(out).c_str(), u"AAIGrid", info, 2, 0), 0);
        EXPECT_EQ(api->OpenBlockWriter(dst, &writer, 0, false), 0);
        EXPECT_EQ(api->WriteBlock(writer, 0, 0, 0, s.width, s.height, data, valid, 51), 0);
        api->ReleaseBlockAccessor(writer);
        // The code is kept and judged only after the buffers, reader, source and info are
        // released, because a failed ASSERT would leave the test before that.
        const int closed = api->CloseRaster(dst, RasterCloseFlags::kDefault, 0);
        api->FreeBuffer(data);
        api->FreeBuffer(valid);
        api->ReleaseBlockAccessor(reader);
        api->CloseRaster(src, RasterCloseFlags::kInput, 0);
        api->ReleaseInfo(info);
        EXPECT_FALSE(HasStagingLeftovers(dir));
        if (infinite)
        {
            // Create, open and write were all expected to succeed, so the loss has to be reported
            // here, at the close. Any nonzero code will do.
            EXPECT_NE(closed, 0);
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        ASSERT_EQ(closed, 0);
        // With GDAL's side files off for this open, the cells and the nodata value have to come
        // from the grid file itself. The setting is cleared before the next ASSERT, so a failure
        // cannot carry it into later tests.
        CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
        GDALDatasetUniquePtr back(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
        ASSERT_TRUE(back);
        std::vector<float> cells(std::size_t(s.width) * s.height);
        std::vector<uint8_t> mask(cells.size());
        ASSERT_EQ(back->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, s.width, s.height, cells.data(), s.width,
                                                   s.height, GDT_Float32, 0, 0, nullptr),
                  CE_None);
        // The mask band is 0 where GDAL takes a cell as nodata and nonzero where it is valid.
        ASSERT_EQ(back->GetRasterBand(1)->GetMaskBand()->RasterIO(GF_Read, 0, 0, s.width, s.height,
                                                                  mask.data(), s.width, s.height, GDT_Byte, 0,
                                                                  0, nullptr),
                  CE_None);
        int wrong = 0;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
            {
                const std::size_t i = std::size_t(y) * s.width + x;
                const bool empty = x == 3 && y == 4;
                // A cell is wrong if its mask disagrees with what was written, or if it is valid
                // and its value differs. At (3, 4) empty is true, so a mask of 0 gives false ==
                // true and counts nothing, while a nonzero mask counts 1. The value of the empty
                // cell is not compared.
                wrong += (mask[i] != 0) == empty || (!empty && cells[i] != float(y * 40 + x + 0.125));
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Levels asked for at close reach copy formats too: inside the file where the format holds them,
// else in GDAL's ".ovr" beside the output under the output's final name.
TEST(HostDrivers, LevelsAskedAtCloseReachCopyFormats)
{
    struct Case
    {
        const char* driver;
        const char* file;
        // Whether the levels are expected in a separate ".ovr" file; if false, that file must not
        // exist.
        bool besideFile;
    } const cases[] = {{"HFA", "lv.img", false}, {"AAIGrid", "lv.asc", true}, {"EHdr", "lv.bil", true}};
    GDALAllRegister();
    // Compared with the number of cases at the end, so a missing driver fails the test instead of
    // being skipped unnoticed.
    int tried = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.driver);
        if (!GetGDALDriverManager()->GetDriverByName(c.driver))
            continue;
        ++tried;
        ScratchDir dir;
        RasterSpec s;
        s.width = 64;
        s.height = 48;
        // Multiples of 0.5 up to 125.5, which a float holds exactly.
        s.value = [](int, int x, int y) { return x * 0.5 + y * 2.0; };
        const std::string in = dir.File("in.tif"), out = dir.File(c.file);
        MakeRaster(in, s);
        Ops api;
        uint32_t src = kNoId, info = kNoId, dst = kNoId, reader = kNoId, writer = kNoId;
        ASSERT_EQ(api->OpenRaster(U16(in).c_str(), &src, 1, 0), 0);
        ASSERT_EQ(api->CreateRasterInfoFromRaster(src, &info, 0), 0);
        ASSERT_EQ(api->CreateRaster(&dst, U16(out).c_str(), U16(c.driver).c_str(), info, 2, 0), 0);
        ASSERT_EQ(api->OpenBlockReader(src, &reader, 0, INT64_MIN, INT64_MAX, 0, false), 0);
        ASSERT_EQ(api->OpenBlockWriter(dst, &writer, 0, false), 0);
        void* data = nullptr;
        uint8_t* valid = nullptr;
        ASSERT_EQ(api->ReadBlock(reader, 0, 0, 0, s.width, s.height, &data, &valid, 51), 0);
        ASSERT_EQ(api->WriteBlock(writer, 0, 0, 0, s.width, s.height, data, valid, 51), 0);
        // The buffers, both accessors, the source and the info are all released before the close,
        // so the levels have to be built from what the output itself received.
        api->FreeBuffer(data);
        api->FreeBuffer(valid);
        api->ReleaseBlockAccessor(writer);
        api->ReleaseBlockAccessor(reader);
        api->CloseRaster(src, RasterCloseFlags::kInput, 0);
        api->ReleaseInfo(info);
        RasterCloseFlags flags;
        flags.Set(0, 2, 2, 0, 0); // two levels
        ASSERT_EQ(api->CloseRaster(dst, flags, 0), 0);
        EXPECT_FALSE(HasStagingLeftovers(dir));
        EXPECT_EQ(std::filesystem::exists(out + ".ovr"), c.besideFile);

        GDALDatasetUniquePtr back(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        ASSERT_TRUE(back);
        GDALRasterBand* band = back->GetRasterBand(1);
        // An ASSERT, because the first overview is fetched and used below.
        ASSERT_EQ(band->GetOverviewCount(), 2);
        uint32_t raster = kNoId;
        // The output is still open in GDAL while the host opens it too, so both views of the same
        // file can be compared cell by cell.
        ASSERT_EQ(api->OpenRaster(U16(out).c_str(), &raster, 2, 0), 0);
        int32_t first = -1, last = -1;
        ASSERT_EQ(api->GetLevelRange(raster, 0, &first, &last), 0);
        // Level 0 is the full raster, so two overviews make 2 the last level.
        EXPECT_EQ(last, 2);
        // The host reads level 1 as GDAL reads the first overview (rows from the south).
        GDALRasterBand* ov = band->GetOverview(0);
        const int w = ov->GetXSize(), h = ov->GetYSize();
        std::vector<float> expected(size_t(w) * h);
        ASSERT_EQ(ov->RasterIO(GF_Read, 0, 0, w, h, expected.data(), w, h, GDT_Float32, 0, 0, nullptr),
                  CE_None);
        uint32_t cells = kNoId;
        // The argument before the last picks the level: 1 here, where the other readers take 0.
        ASSERT_EQ(api->OpenCellReader(raster, &cells, 0, INT64_MIN, INT64_MAX, 1, false), 0);
        int compared = 0;
        for (int line = 0; line < h; ++line)
            for (int x = 0; x < w; ++x)
            {
                float v = 0;
                bool ok = false;
                ASSERT_TRUE(api->ReadCellFloat(cells, 0, x, h - 1 - line, &v, &ok));
                ASSERT_TRUE(ok);
                EXPECT_EQ(v, expected[size_t(line) * w + x]) << x << "," << line;
                ++compared;
            }
        // Halving 64 x 48 gives 32 x 24, so 768 cells must have been compared. This catches an
        // overview of another size, which the loop alone would accept.
        EXPECT_EQ(compared, 32 * 24);
        api->ReleaseCellAccessor(cells);
        api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
    }
    EXPECT_EQ(tried, 3);
}

namespace
{

// Writes every band of the open source through a new output in the driver and closes it: 0, or
// the code of the create or close that refused it (nothing is then left at the path).
int WriteEveryBand(IRasterOps& api, uint32_t src, const WritableDriver& w, const ScratchDir& dir, int W,
                   int H)
{
    // The checks in this function are EXPECT only, since ASSERT needs a function that returns
    // void. W and H must be the size of the source, as each band is moved as one block.
    uint32_t info = kNoId, dst = kNoId, reader = kNoId, writer = kNoId, bands = 0;
    EXPECT_EQ(api.CreateRasterInfoFromRaster(src, &info, 0), 0);
    EXPECT_EQ(api.GetRasterBandCount(src, 0, &bands), 0);
    const std::string out = dir.File("out" + (w.extension.empty() ? std::string(".out") : w.extension));
    int rc = api.CreateRaster(&dst, U16(out).c_str(), U16(w.name).c_str(), info, 2, 0);
    // The info is released on both paths, right after the create, which is its last use.
    api.ReleaseInfo(info);
    if (rc == 0)
    {
        EXPECT_EQ(api.OpenBlockReader(src, &reader, 0, INT64_MIN, INT64_MAX, 0, false), 0);
        EXPECT_EQ(api.OpenBlockWriter(dst, &writer, 0, false), 0);
        for (uint32_t b = 0; b < bands; ++b)
        {
            // Each read hands over new buffers, so they are declared inside the loop and freed
            // before the next band.
            void* data = nullptr;
            uint8_t* valid = nullptr;
            EXPECT_EQ(api.ReadBlock(reader, b, 0, 0, W, H, &data, &valid, 52), 0);
            EXPECT_EQ(api.WriteBlock(writer, b, 0, 0, W, H, data, valid, 52), 0);
            api.FreeBuffer(data);
            api.FreeBuffer(valid);
        }
        api.ReleaseBlockAccessor(writer);
        api.ReleaseBlockAccessor(reader);
        // The close code replaces the create code, so a refusal at either stage goes through the
        // same checks below and reaches the caller the same way.
        rc = api.CloseRaster(dst, RasterCloseFlags::kDefault, 0);
    }
    EXPECT_FALSE(HasStagingLeftovers(dir));
    if (rc != 0)
        EXPECT_FALSE(std::filesystem::exists(out));
    else
    {
        GDALDatasetUniquePtr back(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        // The number of bands must match exactly; cell values are not compared here.
        EXPECT_TRUE(back && back->GetRasterCount() == int(bands)) << "bands GDAL reads from " << out;
    }
    return rc;
}

} // namespace

// The several-bands capability: a driver that claims it takes a two-band output whenever it takes
// a one-band output; a driver that does not is refused a second band before any file is made.
TEST(HostDrivers, SeveralBandsCapabilityMatchesWhatTheDriverTakes)
{
    ScratchDir source;
    const RasterSpec s = ByteSpec();
    const std::string one = source.File("one.tif");
    MakeRaster(one, s);
    const std::string two = source.File("two.tif");
    MakeRaster(two, ByteSpec(2));

    Ops api;
    uint32_t srcOne = kNoId, srcTwo = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(one).c_str(), &srcOne, 1, 0), 0);
    ASSERT_EQ(api->OpenRaster(U16(two).c_str(), &srcTwo, 1, 0), 0);
    // Collects the names of offending drivers, so that a single failure lists them all with their
    // codes.
    std::string wrongClaims;
    int claimed = 0;
    for (const WritableDriver& w : GdalWritableRasterDrivers())
    {
        SCOPED_TRACE(w.name);
        DriverInfo description{};
        ASSERT_EQ(api->GetDriverInfo(w.name.c_str(), &description), 0);
        const bool several = (description.capabilities & DriverCapability::SeveralBands) != 0;
        // Two directories are needed because both calls build the same output name from the
        // driver.
        ScratchDir dirOne, dirTwo;
        // The one-band output is the baseline: only when it succeeds can a refusal of two bands be
        // blamed on the second band.
        if (WriteEveryBand(*api.api, srcOne, w, dirOne, s.width, s.height) != 0)
            continue; // the driver takes no output of this kind at all
        const int rc = WriteEveryBand(*api.api, srcTwo, w, dirTwo, s.width, s.height);
        // Without the claim, the refusal must carry this very code; any other code, or success,
        // fails.
        if (!several)
            EXPECT_EQ(rc, HostResult::DataTypeNotSupported) << "a second band without the capability";
        else if (rc != 0)
            wrongClaims += w.name + " (" + std::to_string(rc) + ") ";
        // Counts claiming drivers that took the one-band output. The lower bound checked after the
        // loop keeps the test from passing when hardly any driver was really tried.
        claimed += several;
    }
    api->CloseRaster(srcOne, RasterCloseFlags::kInput, 0);
    api->CloseRaster(srcTwo, RasterCloseFlags::kInput, 0);
    EXPECT_EQ(wrongClaims, "") << "drivers that claim several bands and refuse two";
    EXPECT_GE(claimed, 10);
}

// Formats that hold one band or a colour image take Image fields as their three colour bands.
TEST(HostDrivers, ImageFieldsCopyIntoColourFormats)
{
    GDALAllRegister();
    const struct
    {
        const char* driver;
        const char* file;
        // False where the format's compression changes cells; then only the number of bands is
        // checked.
        bool lossless;
    } cases[] = {{"BMP", "rgb.bmp", true},
                 {"PNM", "rgb.ppm", true},
                 {"RMF", "rgb.rsw", true},
                 {"JPEG", "rgb.jpg", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.driver);
        if (!GetGDALDriverManager()->GetDriverByName(c.driver))
            continue;
        ScratchDir dir;
        Ops api;
        DriverInfo description{};
        ASSERT_EQ(api->GetDriverInfo(c.driver, &description), 0);
        EXPECT_NE(description.capabilities & DriverCapability::Image, 0u);
        // These formats must not claim several bands, so the three colours can reach them only as
        // one Image field.
        EXPECT_EQ(description.capabilities & DriverCapability::SeveralBands, 0u);
        RasterSpec rgb;
        rgb.width = 40;
        rgb.height = 30;
        rgb.bands = 3;
        rgb.type = GDT_Byte;
        // A GeoTIFF creation option that marks the three bands as red, green and blue.
        rgb.options = {"PHOTOMETRIC=RGB"};
        // The remainder keeps values in Byte range: band 2 at (39, 29) gives 160 + 117 + 29 = 306,
        // stored as 50. The step of 80 between bands makes swapped channels show up.
        rgb.value = [](int b, int x, int y) { return (b * 80 + x * 3 + y) % 256; };
        const std::string in = dir.File("rgb.tif"), out = dir.File(c.file);
        MakeRaster(in, rgb);
        uint32_t src = kNoId, info = kNoId, dst = kNoId, reader = kNoId, writer = kNoId;
        ASSERT_EQ(api->OpenRaster(U16(in).c_str(), &src, 1, 0), 0);
        ASSERT_EQ(api->CreateRasterInfoFromRaster(src, &info, 0), 0);
        ASSERT_EQ(api->CreateRaster(&dst, U16(out).c_str(), U16(c.driver).c_str(), info, 2, 0), 0);
        ASSERT_EQ(api->OpenBlockReader(src, &reader, 0, INT64_MIN, INT64_MAX, 0, false), 0);
        ASSERT_EQ(api->OpenBlockWriter(dst, &writer, 0, false), 0);
        void* data = nullptr;
        uint8_t* valid = nullptr;
        // A single read and write at band 0 carries all three channels of each cell, unlike
        // WriteEveryBand, which moves one band at a time.
        ASSERT_EQ(api->ReadBlock(reader, 0, 0, 0, 40, 30, &data, &valid, 109), 0);
        ASSERT_EQ(api->WriteBlock(writer, 0, 0, 0, 40, 30, data, valid, 109), 0);
        api->FreeBuffer(data);
        api->FreeBuffer(valid);
        api->ReleaseBlockAccessor(writer);
        api->ReleaseBlockAccessor(reader);
        api->CloseRaster(src, RasterCloseFlags::kInput, 0);
        api->ReleaseInfo(info);
        ASSERT_EQ(api->CloseRaster(dst, RasterCloseFlags::kDefault, 0), 0);
        GDALDatasetUniquePtr back(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER));
        ASSERT_TRUE(back);
        ASSERT_EQ(back->GetRasterCount(), 3);
        // The band count above holds for lossy formats too; only the exact comparison is left out
        // for them.
        if (!c.lossless)
            continue;
        for (int b = 0; b < 3; ++b)
        {
            std::vector<uint8_t> cells(40 * 30);
            // GDAL numbers bands from 1 while the formula counts from 0, hence b + 1. For b = 1,
            // cell (2, 3) must read 80 + 6 + 3 = 89.
            ASSERT_EQ(back->GetRasterBand(b + 1)->RasterIO(GF_Read, 0, 0, 40, 30, cells.data(), 40, 30,
                                                           GDT_Byte, 0, 0, nullptr),
                      CE_None);
            int wrong = 0;
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x)
                    wrong += cells[size_t(y) * 40 + x] != (b * 80 + x * 3 + y) % 256;
            EXPECT_EQ(wrong, 0) << "band " << b;
        }
    }
}
