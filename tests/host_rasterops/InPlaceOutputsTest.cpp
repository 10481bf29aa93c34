// Outputs of copy formats written straight into the format's own file: every format the host
// writes so, found through GDAL's driver list, reads as the host wrote it while open and, once
// closed, from the file alone; and an output that reads otherwise at close goes the copy's way and
// still comes out right.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>

#include "host/rasterops/Drivers.h"
#include "host/rasterops/FaultInjection.h"
#include "host/rasterops/HostInternal.h"
#include "host_rasterops/RasterTestSupport.h"

using namespace KXTest;

// A namespace of its own: the test programs compile their sources in batches.
namespace in_place_outputs
{

constexpr int kWidth = 200, kHeight = 150;
constexpr double kNodata = -9999;
// The part the writes cover, in the host's cells (row 0 is the southern row).
constexpr int kColumn = 20, kRow = 10, kPartWidth = 130, kPartHeight = 90;

// A cell of the part: 1 in 13 without value, one valid cell holding the nodata value (a valid
// result the writes keep off it), the others a slope.
bool PartValid(int x, int y)
{
    return (x * 5 + y * 3) % 13 != 0;
}
float PartValue(int x, int y)
{
    return x == 7 && y == 9 ? float(kNodata) : float(100 + x * 0.25 + y * 1.5);
}

// An input GeoTIFF that declares -9999: its description makes an output whose empty cells hold it.
std::string MakeInput(const ScratchDir& dir)
{
    RasterSpec s;
    s.width = kWidth;
    s.height = kHeight;
    s.hasNodata = true;
    s.nodata = kNodata;
    const std::string in = dir.File("in.tif");
    MakeRaster(in, s);
    return in;
}

// Writes the part into a new output of `driver` at `out` and reads the whole output back through
// the host while it is open; closes it. Empty when all went as it should, else what did not.
std::string WriteReadAndClose(Ops& api, uint32_t info, const std::string& driver, const std::string& out)
{
    uint32_t dst = kNoId, writer = kNoId, reader = kNoId;
    if (const int rc = api->CreateRaster(&dst, U16(out).c_str(), U16(driver).c_str(), info, 2, 0))
        return "create " + std::to_string(rc);
    std::vector<float> cells(size_t(kPartWidth) * kPartHeight);
    std::vector<uint8_t> valid(cells.size());
    for (int y = 0; y < kPartHeight; ++y)
        for (int x = 0; x < kPartWidth; ++x)
        {
            cells[size_t(y) * kPartWidth + x] = PartValid(x, y) ? PartValue(x, y) : 0.0f;
            valid[size_t(y) * kPartWidth + x] = PartValid(x, y) ? 1 : 0;
        }
    std::string wrong;
    if (api->OpenBlockWriter(dst, &writer, 0, false) != 0 ||
        api->WriteBlock(writer, 0, kColumn, kRow, kPartWidth, kPartHeight, cells.data(), valid.data(), 51) !=
            0)
        wrong += "write failed; ";
    api->ReleaseBlockAccessor(writer);
    void* data = nullptr;
    uint8_t* back = nullptr;
    if (api->OpenBlockReader(dst, &reader, 0, INT64_MIN, INT64_MAX, 0, false) != 0 ||
        api->ReadBlock(reader, 0, 0, 0, kWidth, kHeight, &data, &back, 51) != 0)
        wrong += "read while open failed; ";
    else
    {
        int misread = 0;
        const float* v = static_cast<const float*>(data);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
            {
                const int px = x - kColumn, py = y - kRow;
                const bool inside = px >= 0 && py >= 0 && px < kPartWidth && py < kPartHeight;
                const bool expected = inside && PartValid(px, py);
                const size_t i = size_t(y) * kWidth + x;
                misread += (back[i] == 1) != expected;
                // The valid cell that held the nodata value is moved off it, as GDAL's mask needs.
                if (expected && !(px == 7 && py == 9))
                    misread += v[i] != PartValue(px, py);
                if (expected && px == 7 && py == 9)
                    misread += !(v[i] != float(kNodata) && std::fabs(v[i] - float(kNodata)) < 0.01f);
            }
        if (misread)
            wrong += std::to_string(misread) + " cells read otherwise while open; ";
    }
    api->FreeBuffer(data);
    api->FreeBuffer(back);
    api->ReleaseBlockAccessor(reader);
    if (const int rc = api->CloseRaster(dst, RasterCloseFlags::kDefault, 0))
        wrong += "close " + std::to_string(rc) + "; ";
    return wrong;
}

// What GDAL reads from the closed output's file alone (no side file): the empty cells and those
// never written empty, the part's valid cells with their values. Empty when all agree.
std::string ReadFromTheFileAlone(const std::string& out)
{
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
    GDALDatasetUniquePtr ds(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
    if (!ds || ds->GetRasterXSize() != kWidth || ds->GetRasterYSize() != kHeight || ds->GetRasterCount() != 1)
        return "the file does not read as the grid written";
    GDALRasterBand* band = ds->GetRasterBand(1);
    std::vector<double> v(size_t(kWidth) * kHeight);
    std::vector<uint8_t> m(v.size());
    if (band->RasterIO(GF_Read, 0, 0, kWidth, kHeight, v.data(), kWidth, kHeight, GDT_Float64, 0, 0,
                       nullptr) ||
        band->GetMaskBand()->RasterIO(GF_Read, 0, 0, kWidth, kHeight, m.data(), kWidth, kHeight, GDT_Byte, 0,
                                      0, nullptr))
        return "the cells do not read";
    int misread = 0;
    for (int line = 0; line < kHeight; ++line)
        for (int x = 0; x < kWidth; ++x)
        {
            const int px = x - kColumn, py = kHeight - 1 - line - kRow; // GDAL's lines run from the north
            const bool inside = px >= 0 && py >= 0 && px < kPartWidth && py < kPartHeight;
            const bool expected = inside && PartValid(px, py);
            const size_t i = size_t(line) * kWidth + x;
            misread += (m[i] != 0) != expected;
            if (expected && !(px == 7 && py == 9))
                misread += float(v[i]) != PartValue(px, py);
        }
    return misread ? std::to_string(misread) + " cells read otherwise" : std::string();
}

// The input and its description, from which outputs are made.
struct Source
{
    ScratchDir dir;
    Ops api;
    uint32_t raster = kNoId, info = kNoId;
    Source()
    {
        const std::string in = MakeInput(dir);
        EXPECT_EQ(api->OpenRaster(U16(in).c_str(), &raster, 1, 0), 0);
        EXPECT_EQ(api->CreateRasterInfoFromRaster(raster, &info, 0), 0);
    }
    ~Source()
    {
        api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
        api->ReleaseInfo(info);
    }
};

TEST(HostInPlaceOutputs, PartlyWrittenOutputsReadAsWrittenWhileOpenAndFromTheFileAlone)
{
    Source source;
    std::set<std::string> inPlace, filled;
    for (const KXHost::DriverEntry& entry : KXHost::WritableDrivers())
    {
        if (entry.write != KXHost::DriverWrite::CopyAtClose)
            continue;
        ScratchDir dir;
        const std::string out =
            dir.File("out" + (entry.extension.empty() ? std::string(".out") : entry.extension));
        const KXHost::InPlace way = KXHost::WritesInPlace(entry, GDT_Float32, 1, kNodata, nullptr, out);
        if (way == KXHost::InPlace::No)
            continue;
        SCOPED_TRACE(entry.name);
        (way == KXHost::InPlace::Yes ? inPlace : filled).insert(entry.name);
        EXPECT_EQ(WriteReadAndClose(source.api, source.info, entry.name, out), "");
        EXPECT_EQ(ReadFromTheFileAlone(out), "");
        EXPECT_FALSE(HasStagingLeftovers(dir));
    }
    std::ostringstream list;
    for (const std::string& name : inPlace)
        list << name << ' ';
    list << "| after filling: ";
    for (const std::string& name : filled)
        list << name << ' ';
    std::printf("written in place: %s\n", list.str().c_str());
    // Formats that keep the cells and the nodata value of a Float32 band in their own file; SAGA
    // and ENVI create theirs full of a value of their own.
    for (const char* name : {"HFA", "netCDF"})
        if (GetGDALDriverManager()->GetDriverByName(name))
        {
            EXPECT_EQ(inPlace.count(name), 1u) << name;
        }
    for (const char* name : {"SAGA", "ENVI"})
        if (GetGDALDriverManager()->GetDriverByName(name))
        {
            EXPECT_EQ(filled.count(name), 1u) << name;
        }
    // A writer that reads values of its own (the type's ends) as empty is not written in place.
    KXHost::DriverEntry isis;
    if (KXHost::FindDriver("ISIS3", isis))
    {
        ScratchDir dir;
        EXPECT_EQ(KXHost::WritesInPlace(isis, GDT_Float32, 1, kNodata, nullptr, dir.File("out.lbl")),
                  KXHost::InPlace::No);
    }
}

// An output whose file, read back at close, shows cells otherwise than written (as a writer that
// takes values of its own for empty ones would) is staged from its cells and copied: it comes out
// as written, in either format, and nothing of the way stays behind.
TEST(HostInPlaceOutputs, AnOutputMisreadAtCloseGoesTheCopysWay)
{
    Source source;
    int tried = 0;
    for (const auto& [driver, file] :
         std::vector<std::pair<std::string, std::string>>{{"HFA", "out.img"}, {"SAGA", "out.sdat"}})
    {
        KXHost::DriverEntry entry;
        if (!KXHost::FindDriver(driver, entry))
            continue;
        SCOPED_TRACE(driver);
        ++tried;
        ScratchDir dir;
        const std::string out = dir.File(file);
        ASSERT_NE(KXHost::WritesInPlace(entry, GDT_Float32, 1, kNodata, nullptr, out), KXHost::InPlace::No);
        KXHost::Testing::MisreadInPlaceOutputs(1);
        EXPECT_EQ(WriteReadAndClose(source.api, source.info, driver, out), "");
        EXPECT_EQ(KXHost::Testing::MisreadInPlaceOutputs(0), 0) << "the close did not read the output back";
        EXPECT_EQ(ReadFromTheFileAlone(out), "");
        EXPECT_FALSE(HasStagingLeftovers(dir));
    }
    EXPECT_GT(tried, 0);
}

// An output written in place leaves beside it no file its copy would not leave: GDAL's ".aux.xml"
// of the host's metadata only where the driver's copy writes one too (SAGA and RRASTER copies write
// none; HFA keeps the metadata in its own file, where its copy adds a side file of GDAL's).
TEST(HostInPlaceOutputs, LeaveTheFilesTheirCopyLeaves)
{
    Source source;
    int tried = 0;
    for (const KXHost::DriverEntry& entry : KXHost::WritableDrivers())
    {
        ScratchDir inPlace, copied;
        const std::string name = "out" + (entry.extension.empty() ? std::string(".out") : entry.extension);
        if (entry.write != KXHost::DriverWrite::CopyAtClose ||
            KXHost::WritesInPlace(entry, GDT_Float32, 1, kNodata, nullptr, inPlace.File(name)) ==
                KXHost::InPlace::No)
            continue;
        SCOPED_TRACE(entry.name);
        ++tried;
        EXPECT_EQ(WriteReadAndClose(source.api, source.info, entry.name, inPlace.File(name)), "");
        KXHost::Testing::MisreadInPlaceOutputs(1); // the same output the copy's way
        EXPECT_EQ(WriteReadAndClose(source.api, source.info, entry.name, copied.File(name)), "");
        KXHost::Testing::MisreadInPlaceOutputs(0);
        std::vector<std::string> a = inPlace.Names(), b = copied.Names();
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_TRUE(std::includes(b.begin(), b.end(), a.begin(), a.end()))
            << "in place: " << ::testing::PrintToString(a) << ", copied: " << ::testing::PrintToString(b);
        if (entry.name == "SAGA" || entry.name == "RRASTER")
        {
            EXPECT_EQ(std::count(a.begin(), a.end(), name + ".aux.xml"), 0);
        }
    }
    EXPECT_GT(tried, 0);
}

} // namespace in_place_outputs
