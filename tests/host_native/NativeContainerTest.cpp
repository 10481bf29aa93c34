// The native raster container against the compound file directly: fields, bands, tiles in
// every codec, levels, class tables, sparse tiles, and damaged files.
#include "host/rasterops/native/NativeContainer.h"
#include "FileBytes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

using namespace KXHost::Native;
using KXTest::ReadAll;
using KXTest::WriteAll;

namespace
{

// A folder of its own for each object, removed with everything in it when the object goes out of
// scope. The process id keeps parallel test processes apart, and the static counter keeps apart
// the objects of one process, such as one per codec in a loop.
struct Scratch
{
    std::filesystem::path dir;
    Scratch()
    {
        static int n = 0;
        dir = std::filesystem::temp_directory_path() /
              ("kx_native_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        std::filesystem::create_directories(dir);
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
    std::string File(const std::string& name) const { return (dir / name).string(); }
};

// The description that the tests start from and then change: a two-band field and a class field
// over the same 150 x 100 cells. With tiles of 64 that is 3 x 2 tiles at level 0, and 75 x 50
// cells in 2 x 1 tiles at level 1. Tests rely on these counts when they pick tiles inside or
// outside the grid.
NativeDirectory TwoFields(TileCodec codec = TileCodec::Zlib)
{
    NativeDirectory d;
    d.title = u"Two fields";
    d.clause = u"CoordSys Earth Projection 1, 104";
    NativeField heights;
    heights.fieldType = 3;
    heights.name = u"Heights";
    heights.codec = codec;
    heights.tileWidth = heights.tileHeight = 64;
    heights.columns = 150;
    heights.rows = 100;
    heights.originX = 1000;
    heights.originY = 2000;
    heights.cellX = heights.cellY = 5;
    heights.levelCount = 2;
    // The fourth value is the bytes of a stored cell: 4 for Height, 8 for Slope. Tiles for them
    // are therefore built with Pattern<float> and Pattern<double>.
    heights.bands.push_back({u"Height", 51, 51, 4, 7, 1, -9999.0});
    heights.bands.push_back({u"Slope", 52, 52, 8, -1, 1, -1.0});
    // Copied after the bands are in place, so size, tiles, origin and codec agree; what differs is
    // replaced below.
    NativeField classes = heights;
    classes.fieldType = 0;
    classes.name = u"Classes";
    // With one band as plane 0, this adds a validity plane as plane 1, one byte a cell.
    classes.mask = 1;
    classes.levelCount = 1;
    classes.bands = {{u"Index", 31, 31, 2, -1, 0, 0.0}};
    classes.classTable.name = u"Land cover";
    classes.classTable.columns = {{u"Value", 0, 31}, {u"Label", 3, 82}, {u"Color", 2, 109}};
    // Each record has one cell per column, in column order. Value takes two bytes, low byte first,
    // and Color three, so v = 2 gives {2, 0}, "Class 2" and {20, 40, 60}.
    for (uint16_t v = 1; v <= 3; ++v)
    {
        std::string label = "Class " + std::to_string(v);
        std::vector<NativeClassCell> record(3);
        record[0] = {31, {uint8_t(v), 0}};
        record[1] = {82, std::vector<uint8_t>(label.begin(), label.end())};
        record[2] = {109, {uint8_t(10 * v), uint8_t(20 * v), uint8_t(30 * v)}};
        classes.classTable.records.push_back(record);
    }
    d.fields = {heights, classes};
    return d;
}

// Makes the raw bytes of a tile from a sine wave, the same for the same seed. The seed moves the
// wave along and also up, so tiles of different seeds can be told apart: for float, cell 0 of seed
// 1 is sin(1/17) * 100 + 1, about 6.88.
template <class T> std::vector<uint8_t> Pattern(std::size_t cells, int seed)
{
    std::vector<uint8_t> out(cells * sizeof(T));
    for (std::size_t i = 0; i < cells; ++i)
    {
        T v = static_cast<T>(std::sin(double(i + seed) / 17.0) * 100 + seed);
        // The output is a byte vector, so the cell's bytes are copied in rather than written
        // through a T pointer.
        std::memcpy(&out[i * sizeof(T)], &v, sizeof(T));
    }
    return out;
}

} // namespace

// Writes tiles of both fields, a reduced level and a validity plane, closes, and compares
// everything with a fresh description after reopening. The whole round runs once per codec, since
// each one stores the tiles differently.
TEST(NativeContainer, WritesReadsBackAndReopensEveryField)
{
    for (TileCodec codec : {TileCodec::Zlib, TileCodec::Lzma, TileCodec::Lz4, TileCodec::None})
    {
        SCOPED_TRACE(int(codec));
        Scratch s;
        const std::string path = s.File("two.mrr");
        const std::size_t cells = 64 * 64;
        const auto heights = Pattern<float>(cells, 1);
        const auto slopes = Pattern<double>(cells, 2);
        const auto index = Pattern<uint16_t>(cells, 3);
        const auto level1 = Pattern<float>(cells, 4);
        std::vector<uint8_t> mask(cells, 1);
        // One cell differs from the rest, so a plane that came back as a constant would be
        // noticed.
        mask[5] = 0;
        {
            // The block ends the writing container's life before the file is opened again, so the
            // later checks read the file and not the memory of this session.
            std::unique_ptr<CNativeContainer> c;
            ASSERT_EQ(CNativeContainer::Create(path, TwoFields(codec), c), 0);
            // The numbers are field, level, plane, tile column and tile row: here the Height
            // band's tile in the last column and the last row.
            ASSERT_EQ(c->WriteTile(0, 0, 0, 2, 1, heights.data()), 0);
            ASSERT_EQ(c->WriteTile(0, 0, 1, 0, 0, slopes.data()), 0);
            ASSERT_EQ(c->WriteTile(0, 1, 0, 1, 0, level1.data()), 0);
            ASSERT_EQ(c->WriteTile(1, 0, 0, 0, 1, index.data()), 0);
            ASSERT_EQ(c->WriteTile(1, 0, 1, 0, 1, mask.data()), 0);
            // Read back in the same session, then rewrite a tile: the last write wins.
            std::vector<uint8_t> back(cells * 4);
            bool present = false;
            ASSERT_EQ(c->ReadTile(0, 0, 0, 2, 1, back.data(), present), 0);
            EXPECT_TRUE(present);
            EXPECT_EQ(back, heights);
            ASSERT_EQ(c->WriteTile(0, 0, 0, 2, 1, level1.data()), 0);
            ASSERT_EQ(c->ReadTile(0, 0, 0, 2, 1, back.data(), present), 0);
            EXPECT_EQ(back, level1);
            // Puts the first cells back, because the table of cases below expects heights in this
            // tile after the reopen.
            ASSERT_EQ(c->WriteTile(0, 0, 0, 2, 1, heights.data()), 0);
            // False keeps the changes; true would discard them.
            ASSERT_EQ(c->Close(false), 0);
        }
        std::unique_ptr<CNativeContainer> c;
        // The second argument asks for update; with false the container is read-only, which the
        // last check of this test needs.
        ASSERT_EQ(CNativeContainer::Open(path, false, c), 0);
        const NativeDirectory& d = c->Directory();
        const NativeDirectory expected = TwoFields(codec);
        EXPECT_EQ(d.kind, ContainerKind::MultiField);
        EXPECT_EQ(d.title, expected.title);
        EXPECT_EQ(d.clause, expected.clause);
        ASSERT_EQ(d.fields.size(), 2u);
        for (std::size_t f = 0; f < 2; ++f)
        {
            EXPECT_EQ(d.fields[f].name, expected.fields[f].name);
            EXPECT_EQ(d.fields[f].fieldType, expected.fields[f].fieldType);
            EXPECT_EQ(d.fields[f].levelCount, expected.fields[f].levelCount);
            EXPECT_EQ(d.fields[f].originX, expected.fields[f].originX);
            EXPECT_EQ(d.fields[f].mask, expected.fields[f].mask);
            ASSERT_EQ(d.fields[f].bands.size(), expected.fields[f].bands.size());
            for (std::size_t b = 0; b < d.fields[f].bands.size(); ++b)
            {
                EXPECT_EQ(d.fields[f].bands[b].name, expected.fields[f].bands[b].name);
                EXPECT_EQ(d.fields[f].bands[b].dataType, expected.fields[f].bands[b].dataType);
                EXPECT_EQ(d.fields[f].bands[b].unitCode, expected.fields[f].bands[b].unitCode);
                EXPECT_EQ(d.fields[f].bands[b].nodata, expected.fields[f].bands[b].nodata);
            }
        }
        const NativeClassTable& t = d.fields[1].classTable;
        EXPECT_EQ(t.name, u"Land cover");
        ASSERT_EQ(t.columns.size(), 3u);
        EXPECT_EQ(t.columns[2].name, u"Color");
        EXPECT_EQ(t.columns[2].kind, 2u);
        ASSERT_EQ(t.records.size(), 3u);
        // Record 2 is the one made with v = 3, and cell 1 is its label without a terminating zero.
        EXPECT_EQ(t.records[2][1].bytes, std::vector<uint8_t>({'C', 'l', 'a', 's', 's', ' ', '3'}));
        EXPECT_EQ(t.records[1][2].bytes, std::vector<uint8_t>({20, 40, 60}));

        // One tile to read back: the five numbers in the order ReadTile takes them, and the cells
        // it must give.
        struct Case
        {
            uint32_t field, level, plane;
            int64_t column, row;
            const std::vector<uint8_t>* expect; // null: never written
        } cases[] = {{0, 0, 0, 2, 1, &heights}, {0, 0, 1, 0, 0, &slopes}, {0, 1, 0, 1, 0, &level1},
                     {1, 0, 0, 0, 1, &index},   {1, 0, 1, 0, 1, &mask},   {0, 0, 0, 0, 0, nullptr},
                     {1, 0, 1, 2, 0, nullptr}};
        for (const Case& k : cases)
        {
            // The buffer gets the size of this plane's tile, as cells take 4, 8, 2 or 1 bytes
            // here. The filler 0xAB shows whether a read of a missing tile writes into it.
            std::vector<uint8_t> back(c->TileBytes(k.field, k.plane), 0xAB);
            // Starts true, so a missing tile passes only when ReadTile itself clears it.
            bool present = true;
            ASSERT_EQ(c->ReadTile(k.field, k.level, k.plane, k.column, k.row, back.data(), present), 0);
            EXPECT_EQ(present, k.expect != nullptr);
            if (k.expect)
                EXPECT_EQ(back, *k.expect);
            else
                EXPECT_EQ(back, std::vector<uint8_t>(back.size(), 0xAB)); // untouched
        }
        // Outside the tile grid and writes to a read-only container are refused.
        std::vector<uint8_t> back(c->TileBytes(0, 0));
        bool present = false;
        // Each read is one step past the end: column 3 of 0 to 2, level 2 of 0 to 1, and plane 2
        // of the class field, which has its band and one validity plane.
        EXPECT_EQ(c->ReadTile(0, 0, 0, 3, 0, back.data(), present), NativeResult::BadDescription);
        EXPECT_EQ(c->ReadTile(0, 2, 0, 0, 0, back.data(), present), NativeResult::BadDescription);
        EXPECT_EQ(c->ReadTile(1, 0, 2, 0, 0, back.data(), present), NativeResult::BadDescription);
        EXPECT_EQ(c->WriteTile(0, 0, 0, 0, 0, back.data()), NativeResult::StoreFailed);
    }
}

// A band stored in a wider type: every tile written is read in the old type and rewritten in the
// new one (the other band and the tiles never written untouched), in every codec; the file
// reopened holds the new type, its nodata value and the converted cells. A field with levels, and
// a narrower type, are refused.
TEST(NativeContainer, WidenBandRewritesEveryWrittenTileInTheWiderType)
{
    for (TileCodec codec : {TileCodec::Zlib, TileCodec::Lzma, TileCodec::Lz4, TileCodec::None})
    {
        SCOPED_TRACE(int(codec));
        Scratch s;
        const std::string path = s.File("wide.mrr");
        NativeDirectory d = TwoFields(codec);
        NativeField& f = d.fields[0];
        // WidenBand refuses a field with reduced levels, so the field is cut to level 0.
        f.levelCount = 1;
        f.bands[0] = {u"Byte", 30, 1, 1, -1, 1, 0.0}; // GDAL's Byte, stored in one byte
        const std::size_t cells = 64 * 64;
        std::vector<uint8_t> bytes(cells), other = Pattern<double>(cells, 5);
        // Every byte value occurs, 16 times in the 4096 cells, so values above 127 show that the
        // bytes are widened without a sign.
        for (std::size_t i = 0; i < cells; ++i)
            bytes[i] = uint8_t(i % 256);
        {
            std::unique_ptr<CNativeContainer> c;
            ASSERT_EQ(CNativeContainer::Create(path, d, c), 0);
            ASSERT_EQ(c->WriteTile(0, 0, 0, 0, 0, bytes.data()), 0);
            ASSERT_EQ(c->WriteTile(0, 0, 0, 2, 1, bytes.data()), 0);
            ASSERT_EQ(c->WriteTile(0, 0, 1, 1, 0, other.data()), 0);
            // A narrower type is refused (the Float64 band into four bytes); the Byte band goes to
            // Int16 (GDAL code 3), its cell 0 of each tile becoming the mark.
            EXPECT_NE(c->WidenBand(0, 1, 6, 4, 51, -1,
                                   [](int64_t, int64_t, const uint8_t*, uint8_t*) { return true; }),
                      0);
            // Counts the callback's runs, one for each tile that has to be converted.
            int calls = 0;
            ASSERT_EQ(c->WidenBand(0, 0, 3, 2, 41, -32768,
                                   [&](int64_t, int64_t, const uint8_t* narrow, uint8_t* wide)
                                   {
                                       ++calls;
                                       for (std::size_t i = 0; i < cells; ++i)
                                       {
                                           // Only cell 0 turns into the nodata mark. Cell 256 also
                                           // holds 0 and must stay 0, which shows that the
                                           // callback's result is stored as it is.
                                           const int16_t v = i == 0 ? int16_t(-32768) : int16_t(narrow[i]);
                                           std::memcpy(wide + 2 * i, &v, 2);
                                       }
                                       return true;
                                   }),
                      0);
            EXPECT_EQ(calls, 2); // the tiles written, not the others
            ASSERT_EQ(c->Close(false), 0);
        }
        // From here the file alone is asked: first the band's description, then the cells.
        std::unique_ptr<CNativeContainer> c;
        ASSERT_EQ(CNativeContainer::Open(path, false, c), 0);
        const NativeBand& b = c->Directory().fields[0].bands[0];
        EXPECT_EQ(b.storageType, 3u);
        EXPECT_EQ(b.cellBytes, 2u);
        EXPECT_EQ(b.dataType, 41u);
        EXPECT_EQ(b.hasNodata, 1);
        EXPECT_EQ(b.nodata, -32768.0);
        // Sized for the eight-byte band, so one buffer serves both; an Int16 tile fills just its
        // first quarter.
        std::vector<uint8_t> back(cells * 8);
        bool present = false;
        for (const auto& [column, row] : {std::pair<int64_t, int64_t>{0, 0}, {2, 1}})
        {
            ASSERT_EQ(c->ReadTile(0, 0, 0, column, row, back.data(), present), 0);
            ASSERT_TRUE(present);
            for (std::size_t i = 0; i < cells; ++i)
            {
                int16_t v = 0;
                std::memcpy(&v, back.data() + 2 * i, 2);
                ASSERT_EQ(v, i == 0 ? -32768 : int(bytes[i])) << i;
            }
        }
        // Tile (1, 1) was never written, and widening must not bring it into being.
        ASSERT_EQ(c->ReadTile(0, 0, 0, 1, 1, back.data(), present), 0);
        EXPECT_FALSE(present);
        ASSERT_EQ(c->ReadTile(0, 0, 1, 1, 0, back.data(), present), 0);
        ASSERT_TRUE(present);
        // The other band's tile must come through byte for byte, as its type did not change.
        EXPECT_TRUE(std::equal(other.begin(), other.end(), back.begin()));
    }
    // A field with reduced levels is not widened (its levels are built from the finished cells).
    Scratch s;
    std::unique_ptr<CNativeContainer> c;
    // TwoFields gives field 0 two levels, which is the reason for the refusal here.
    ASSERT_EQ(CNativeContainer::Create(s.File("levels.mrr"), TwoFields(), c), 0);
    EXPECT_NE(
        c->WidenBand(0, 0, 7, 8, 52, -1, [](int64_t, int64_t, const uint8_t*, uint8_t*) { return true; }), 0);
}

// Levels and class tables can change after Create: the level count grows from 2 to 4, a tile goes
// into a new level, and the class table is emptied. The reopened file must show all of it.
TEST(NativeContainer, LevelsAddedLaterAndTablesReplaced)
{
    Scratch s;
    const std::string path = s.File("levels.mrr");
    const auto tile = Pattern<float>(64 * 64, 9);
    {
        std::unique_ptr<CNativeContainer> c;
        ASSERT_EQ(CNativeContainer::Create(path, TwoFields(), c), 0);
        ASSERT_EQ(c->WriteTile(0, 0, 0, 0, 0, tile.data()), 0);
        ASSERT_EQ(c->SetLevelCount(0, 4), 0);
        int64_t across = 0, down = 0;
        // The size halves at each level and rounds up: 150 x 100, 75 x 50, 38 x 25, 19 x 13. The
        // last fits into one tile of 64.
        ASSERT_TRUE(c->TileCount(0, 3, across, down)); // 150 x 100 -> 19 x 13
        EXPECT_EQ(across, 1);
        EXPECT_EQ(down, 1);
        // Plane 1 is the Slope band, so the cells are doubles.
        ASSERT_EQ(c->WriteTile(0, 3, 1, 0, 0, Pattern<double>(64 * 64, 5).data()), 0);
        // A refused count must leave the container usable: the steps after it succeed, and the
        // reopened file still has 4 levels.
        EXPECT_EQ(c->SetLevelCount(0, 40), NativeResult::BadDescription);
        NativeClassTable empty;
        ASSERT_EQ(c->SetClassTable(1, empty), 0);
        ASSERT_EQ(c->Commit(), 0);
        ASSERT_EQ(c->Close(false), 0);
    }
    std::unique_ptr<CNativeContainer> c;
    ASSERT_EQ(CNativeContainer::Open(path, false, c), 0);
    EXPECT_EQ(c->Directory().fields[0].levelCount, 4u);
    EXPECT_TRUE(c->Directory().fields[1].classTable.columns.empty());
    // The whole vector is compared, so its size must be that of the tile: eight bytes a cell here,
    // four after the resize below.
    std::vector<uint8_t> back(64 * 64 * 8);
    bool present = false;
    ASSERT_EQ(c->ReadTile(0, 3, 1, 0, 0, back.data(), present), 0);
    EXPECT_TRUE(present);
    EXPECT_EQ(back, Pattern<double>(64 * 64, 5));
    back.resize(64 * 64 * 4);
    ASSERT_EQ(c->ReadTile(0, 0, 0, 0, 0, back.data(), present), 0);
    EXPECT_EQ(back, tile);
}

// Each case spoils one thing in a description that is otherwise accepted, so the refusal can be
// put down to that one change. The second part checks how Create and Open treat files that exist
// or are missing.
TEST(NativeContainer, RefusesBadDescriptionsAndExistingFiles)
{
    Scratch s;
    // A name for the trace and a function that spoils the description; lambdas without captures
    // convert to the plain pointer. In "too many tiles" both sides have INT32_MAX cells, about
    // 33.5 million tiles each way and 10 to the 15th in all.
    struct Case
    {
        const char* what;
        void (*spoil)(NativeDirectory&);
    } cases[] = {
        {"no fields", [](NativeDirectory& d) { d.fields.clear(); }},
        {"no bands", [](NativeDirectory& d) { d.fields[0].bands.clear(); }},
        {"tile too small", [](NativeDirectory& d) { d.fields[0].tileWidth = 8; }},
        {"zero rows", [](NativeDirectory& d) { d.fields[0].rows = 0; }},
        {"negative cell", [](NativeDirectory& d) { d.fields[0].cellX = -1; }},
        {"nan origin", [](NativeDirectory& d) { d.fields[0].originY = std::nan(""); }},
        {"cell bytes", [](NativeDirectory& d) { d.fields[0].bands[0].cellBytes = 0; }},
        {"grid of two fields", [](NativeDirectory& d) { d.kind = ContainerKind::Grid; }},
        {"unknown codec", [](NativeDirectory& d) { d.fields[0].codec = TileCodec(9); }},
        {"too many tiles", [](NativeDirectory& d) { d.fields[0].columns = d.fields[0].rows = INT32_MAX; }},
        {"unknown validity planes", [](NativeDirectory& d) { d.fields[0].mask = kValidityPerBand + 1; }},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        NativeDirectory d = TwoFields();
        k.spoil(d);
        std::unique_ptr<CNativeContainer> c;
        EXPECT_EQ(CNativeContainer::Create(s.File("bad.mrr"), d, c), NativeResult::BadDescription);
        // A refused Create leaves nothing behind. The next case uses the same name, and a leftover
        // file would turn its result into OpenFailed.
        EXPECT_FALSE(std::filesystem::exists(s.File("bad.mrr")));
    }
    WriteAll(s.File("there.mrr"), {1, 2, 3});
    std::unique_ptr<CNativeContainer> c;
    // Create does not overwrite: the file that was there keeps its three bytes.
    EXPECT_EQ(CNativeContainer::Create(s.File("there.mrr"), TwoFields(), c), NativeResult::OpenFailed);
    EXPECT_EQ(ReadAll(s.File("there.mrr")), std::vector<uint8_t>({1, 2, 3}));
    EXPECT_EQ(CNativeContainer::Open(s.File("missing.mrr"), false, c), NativeResult::OpenFailed);
}

namespace native_planes
{
// The version of the directory frame as stored: the 16-bit number after its magic.
int DirectoryVersion(const std::vector<uint8_t>& file)
{
    const char magic[] = "KXRASDIR";
    // Eight characters are searched for, without the terminating zero of the literal.
    const auto at = std::search(file.begin(), file.end(), magic, magic + 8);
    // Ten bytes are needed, eight of magic and two of version. A magic that is not found leaves a
    // distance of 0 and gives -1 too.
    if (file.end() - at < 10)
        return -1;
    // The low byte comes first, so the bytes 4, 0 mean version 4.
    return at[8] | (at[9] << 8);
}
} // namespace native_planes

// A field of several bands keeps a validity plane per band after its bands, each tile of each
// plane its own. Its directory says version 4, which a reader of version 3 refuses as a later
// version; a file without planes per band stays version 3. A version-3 directory that holds
// planes per band was never written: damaged.
TEST(NativeContainer, ValidityPlanePerBandIsAPlaneOfItsOwnPerBand)
{
    using native_planes::DirectoryVersion;
    Scratch s;
    NativeDirectory d = TwoFields();
    d.fields[0].mask = kValidityPerBand;
    d.fields[0].bands[0].hasNodata = d.fields[0].bands[1].hasNodata = 0;
    const std::string path = s.File("planes.mrr");
    const std::size_t cells = 64 * 64;
    // In plane order: the two bands, then the validity plane of each band.
    std::vector<std::vector<uint8_t>> planes = {Pattern<float>(cells, 1), Pattern<double>(cells, 2),
                                                std::vector<uint8_t>(cells, 1),
                                                std::vector<uint8_t>(cells, 1)};
    // The two validity planes have their zero at different cells, so a mix-up of the planes would
    // fail the comparison.
    planes[2][7] = 0;
    planes[3][9] = 0;
    {
        std::unique_ptr<CNativeContainer> c;
        ASSERT_EQ(CNativeContainer::Create(path, d, c), 0);
        // Two bands and a validity plane for each make four; band 1's validity plane is the last
        // one, 3.
        EXPECT_EQ(c->PlaneCount(0), 4u);
        EXPECT_EQ(ValidityPlaneOf(c->Directory().fields[0], 1), 3u);
        // Level 1 is 75 x 50 cells in 2 x 1 tiles, so column 1 is its last tile. Each plane gets
        // its own cells at the same place.
        for (uint32_t plane = 0; plane < 4; ++plane)
            ASSERT_EQ(c->WriteTile(0, 1, plane, 1, 0, planes[plane].data()), 0);
        ASSERT_EQ(c->Close(false), 0);
    }
    std::vector<uint8_t> bytes = ReadAll(path);
    EXPECT_EQ(DirectoryVersion(bytes), 4);
    {
        std::unique_ptr<CNativeContainer> c;
        ASSERT_EQ(CNativeContainer::Open(path, false, c), 0);
        EXPECT_EQ(c->Directory().fields[0].mask, kValidityPerBand);
        // The other field keeps its single shared plane, so the choice is made field by field,
        // although the version holds for the whole directory.
        EXPECT_EQ(c->Directory().fields[1].mask, kValidityShared);
        for (uint32_t plane = 0; plane < 4; ++plane)
        {
            // The planes have cells of 4, 8, 1 and 1 bytes, so each buffer takes its size from
            // what was written.
            std::vector<uint8_t> back(planes[plane].size());
            bool present = false;
            ASSERT_EQ(c->ReadTile(0, 1, plane, 1, 0, back.data(), present), 0);
            EXPECT_TRUE(present);
            EXPECT_EQ(back, planes[plane]) << "plane " << plane;
        }
    }
    // The same directory claimed by version 3.
    const char magic[] = "KXRASDIR";
    const auto at = std::search(bytes.begin(), bytes.end(), magic, magic + 8);
    ASSERT_NE(at, bytes.end());
    // Changes the low byte of the version and nothing else; the high byte is already 0.
    at[8] = 3;
    WriteAll(s.File("claimed3.mrr"), bytes);
    std::unique_ptr<CNativeContainer> c;
    EXPECT_EQ(CNativeContainer::Open(s.File("claimed3.mrr"), false, c), NativeResult::Damaged);
    // Without planes per band, version 3 as before.
    {
        std::unique_ptr<CNativeContainer> plain;
        ASSERT_EQ(CNativeContainer::Create(s.File("plain.mrr"), TwoFields(), plain), 0);
        ASSERT_EQ(plain->Close(false), 0);
    }
    EXPECT_EQ(DirectoryVersion(ReadAll(s.File("plain.mrr"))), 3);
}

// Truncated files and flipped bytes: refused at open or at the damaged tile, never read as data.
TEST(NativeContainer, DamagedFilesAreRefusedNeverMisread)
{
    // Makes one good file with a tile in each field, then damaged copies of it. Each copy must be
    // refused at open, refused at the tile, or give exactly the cells that were written.
    Scratch s;
    const std::string path = s.File("good.mrr");
    const auto tile = Pattern<float>(64 * 64, 1);
    const auto index = Pattern<uint16_t>(64 * 64, 3);
    {
        std::unique_ptr<CNativeContainer> c;
        ASSERT_EQ(CNativeContainer::Create(path, TwoFields(), c), 0);
        ASSERT_EQ(c->WriteTile(0, 0, 0, 1, 1, tile.data()), 0);
        ASSERT_EQ(c->WriteTile(1, 0, 0, 1, 1, index.data()), 0);
        ASSERT_EQ(c->Close(false), 0);
    }
    const std::vector<uint8_t> good = ReadAll(path);
    // The cuts below need a file well over 200 bytes, or some of them would not shorten it.
    ASSERT_GT(good.size(), 1000u);
    std::vector<std::vector<uint8_t>> damaged;
    // Eight cuts, from an empty file to one that lacks only its last byte.
    for (std::size_t keep : {std::size_t(0), std::size_t(3), std::size_t(56), std::size_t(200),
                             good.size() / 3, good.size() / 2, good.size() - 100, good.size() - 1})
        damaged.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep));
    // The fixed seed flips the same bits in each run, so a failure can be repeated by its trace
    // number.
    std::mt19937 random(22);
    for (int i = 0; i < 60; ++i)
    {
        std::vector<uint8_t> bytes = good;
        // Flips a single bit of a single byte, the smallest damage a file can have.
        bytes[random() % bytes.size()] ^= uint8_t(1u << (random() % 8));
        damaged.push_back(bytes);
    }
    int refusedAtOpen = 0, refusedAtTile = 0;
    for (std::size_t i = 0; i < damaged.size(); ++i)
    {
        SCOPED_TRACE(i);
        const std::string bad = s.File("bad" + std::to_string(i) + ".mrr");
        WriteAll(bad, damaged[i]);
        std::unique_ptr<CNativeContainer> c;
        const int rc = CNativeContainer::Open(bad, false, c);
        if (rc != 0)
        {
            // Which code comes depends on where the damage lies, so any of these three will do;
            // another code would be a failure.
            EXPECT_TRUE(rc == NativeResult::Damaged || rc == NativeResult::OpenFailed ||
                        rc == NativeResult::Version)
                << rc;
            ++refusedAtOpen;
            continue;
        }
        std::vector<uint8_t> back(64 * 64 * 4);
        bool present = false;
        const int t0 = c->ReadTile(0, 0, 0, 1, 1, back.data(), present);
        // The container may open, as a flip can fall outside what opening looks at. If the tile
        // then reads, its cells must be the original ones.
        if (t0 == 0 && present)
        {
            EXPECT_EQ(back, tile);
        }
        else if (t0 != 0)
        {
            EXPECT_EQ(t0, NativeResult::TileDamaged);
            ++refusedAtTile;
        }
        // Field 1 has two bytes a cell, and the comparison with index takes in the vector's size.
        back.resize(64 * 64 * 2);
        const int t1 = c->ReadTile(1, 0, 0, 1, 1, back.data(), present);
        if (t1 == 0 && present)
        {
            EXPECT_EQ(back, index);
        }
        else if (t1 != 0)
        {
            EXPECT_EQ(t1, NativeResult::TileDamaged);
            ++refusedAtTile;
        }
    }
    EXPECT_GE(refusedAtOpen, 8); // every truncation at least
}

namespace
{

// Names in a folder, sorted (temporary copies of an update must not stay behind).
std::vector<std::string> Names(const std::string& folder)
{
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared with a fixed list.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A one-field Float32 raster of 64 x 64 tiles, `across` x `down` of them, every tile written but
// the last; tile (k, r) holds Pattern(seed + r * across + k).
void WriteGrid(const std::string& path, TileCodec codec, int across, int down, int seed)
{
    // Nothing is returned because ASSERT needs a void function; a failed one ends this helper, not
    // the test that called it.
    NativeDirectory d = TwoFields(codec);
    d.fields.resize(1);
    // With across = 4 this is 249 columns, which still needs 4 tiles, the last of them 57 cells
    // wide.
    d.fields[0].columns = across * 64 - 7; // not a whole number of tiles
    d.fields[0].rows = down * 64 - 5;
    d.fields[0].levelCount = 1;
    d.fields[0].bands.resize(1);
    std::unique_ptr<CNativeContainer> c;
    ASSERT_EQ(CNativeContainer::Create(path, d, c), 0);
    for (int r = 0; r < down; ++r)
        for (int k = 0; k < across; ++k)
        {
            // Leaves out the tile in the last column and row, which gives callers one that is
            // known to be missing.
            if (k != across - 1 || r != down - 1)
            {
                ASSERT_EQ(c->WriteTile(0, 0, 0, k, r, Pattern<float>(64 * 64, seed + r * across + k).data()),
                          0);
            }
        }
    ASSERT_EQ(c->Close(false), 0);
}

} // namespace

// Tiles are compressed in the background while later ones come: many tiles, each written several
// times in a shuffled order and read back mid-session, hold their last write in the session and
// after a reopen.
TEST(NativeContainer, BackgroundWritersKeepTheLastWriteOfEveryTile)
{
    for (TileCodec codec : {TileCodec::Zlib, TileCodec::Lzma})
    {
        SCOPED_TRACE(int(codec));
        Scratch s;
        const std::string path = s.File("many.mrr");
        NativeDirectory d = TwoFields(codec);
        // 1277 x 759 cells make 20 x 12 tiles, 240 in all.
        d.fields[0].columns = 20 * 64 - 3;
        d.fields[0].rows = 12 * 64 - 9;
        std::vector<std::pair<int, int>> order;
        // Three rounds put each tile in the list three times, 720 writes in all; the shuffle then
        // mixes the rounds.
        for (int round = 0; round < 3; ++round)
            for (int r = 0; r < 12; ++r)
                for (int k = 0; k < 20; ++k)
                    order.emplace_back(k, r);
        std::mt19937 random(5);
        std::shuffle(order.begin(), order.end(), random);
        // Remembers for each tile the seed of its latest write. The seed is the position in the
        // write order, so no two writes of a tile have the same cells.
        std::map<std::pair<int, int>, int> last;
        {
            std::unique_ptr<CNativeContainer> c;
            ASSERT_EQ(CNativeContainer::Create(path, d, c), 0);
            for (std::size_t i = 0; i < order.size(); ++i)
            {
                const auto [k, r] = order[i];
                ASSERT_EQ(c->WriteTile(0, 0, 0, k, r, Pattern<float>(64 * 64, int(i)).data()), 0);
                last[{k, r}] = int(i);
                // Reads back at every 37th write. The tile comes from the first half of the order
                // so far, so it has surely been written; i = 0 reads the tile just stored. It may
                // have been rewritten since, so the expected seed comes from last and not from i /
                // 2.
                if (i % 37 == 0)
                {
                    const auto [pk, pr] = order[i / 2];
                    std::vector<uint8_t> back(64 * 64 * 4);
                    bool present = false;
                    ASSERT_EQ(c->ReadTile(0, 0, 0, pk, pr, back.data(), present), 0);
                    ASSERT_TRUE(present);
                    EXPECT_EQ(back, Pattern<float>(64 * 64, last[{pk, pr}])) << i;
                }
            }
            ASSERT_EQ(c->Commit(), 0); // all stored; further writes still go on
            // A write after the commit must win as well; seed 9999 lies outside the 0 to 719 used
            // so far.
            ASSERT_EQ(c->WriteTile(0, 0, 0, 3, 4, Pattern<float>(64 * 64, 9999).data()), 0);
            last[{3, 4}] = 9999;
            ASSERT_EQ(c->Close(false), 0);
        }
        std::unique_ptr<CNativeContainer> c;
        ASSERT_EQ(CNativeContainer::Open(path, false, c), 0);
        int wrong = 0;
        for (const auto& [tile, seed] : last)
        {
            std::vector<uint8_t> back(64 * 64 * 4);
            bool present = false;
            ASSERT_EQ(c->ReadTile(0, 0, 0, tile.first, tile.second, back.data(), present), 0);
            // Adds one for each bad tile. Counting keeps a failure to one number instead of
            // printing tiles of 16384 bytes.
            wrong += !present || back != Pattern<float>(64 * 64, seed);
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Tiles decoded ahead of their reads give what a plain read gives: cells, tiles never written,
// damaged tiles; a write after the decoding wins.
TEST(NativeContainer, PrefetchedTilesReadAsPlainReads)
{
    Scratch s;
    const std::string path = s.File("prefetch.mrr");
    WriteGrid(path, TileCodec::Zlib, 4, 3, 100); // tile (3, 2) is never written
    // The list has all 12 tiles, the missing one among them, so Prefetch is also asked for a tile
    // that has no cells.
    std::vector<std::pair<int64_t, int64_t>> all;
    for (int64_t r = 0; r < 3; ++r)
        for (int64_t k = 0; k < 4; ++k)
            all.emplace_back(k, r);
    all.emplace_back(9, 9); // outside: passed over
    std::unique_ptr<CNativeContainer> c;
    // Opened for update because a tile is written below.
    ASSERT_EQ(CNativeContainer::Open(path, true, c), 0);
    c->Prefetch(0, 0, 0, all);
    const auto fresh = Pattern<float>(64 * 64, 7777);
    ASSERT_EQ(c->WriteTile(0, 0, 0, 1, 1, fresh.data()), 0); // after the decoding: this is read
    // The first round reads after the prefetch and the write. The second follows another prefetch,
    // which must not bring the old cells of tile (1, 1) back.
    for (int round = 0; round < 2; ++round)
    {
        for (int64_t r = 0; r < 3; ++r)
            for (int64_t k = 0; k < 4; ++k)
            {
                std::vector<uint8_t> back(64 * 64 * 4, 0xCD);
                bool present = false;
                ASSERT_EQ(c->ReadTile(0, 0, 0, k, r, back.data(), present), 0);
                if (k == 3 && r == 2)
                {
                    EXPECT_FALSE(present);
                    EXPECT_EQ(back, std::vector<uint8_t>(back.size(), 0xCD));
                    continue;
                }
                EXPECT_TRUE(present);
                // WriteGrid's seeds start at 100 with four tiles a row, so tile (2, 1) expects
                // seed 106.
                EXPECT_EQ(back, k == 1 && r == 1 ? fresh : Pattern<float>(64 * 64, 100 + int(r * 4 + k)));
            }
        c->Prefetch(0, 0, 0, all);
    }
    // True discards the write, so the file still has its first cells; the part on damage below
    // counts on that.
    ASSERT_EQ(c->Close(true), 0);
    EXPECT_EQ(Names(s.dir.string()), std::vector<std::string>{"prefetch.mrr"});

    // A damaged tile is refused the same way whether it was decoded ahead or not.
    std::vector<uint8_t> bytes = ReadAll(path);
    std::unique_ptr<CNativeContainer> probe;
    ASSERT_EQ(CNativeContainer::Open(path, false, probe), 0);
    // The flip below lands 40 bytes into the stored cells, so this tile must be longer than that.
    const uint64_t stored = probe->StoredTileBytes(0, 0, 0, 2, 1);
    ASSERT_GT(stored, 100u);
    probe.reset();
    // Find the tile by its magic and flip a byte of its stored cells.
    std::size_t flipped = 0;
    // Tries the tiles one after another: each is damaged in a fresh copy of the good bytes until
    // tile (2, 1) reads as damaged. The search ends there, with that copy as the file on disk for
    // the checks below.
    for (std::size_t at = 0; at + 16 < bytes.size() && !flipped; ++at)
        if (std::memcmp(&bytes[at], "KXT1", 4) == 0)
        {
            std::vector<uint8_t> copy = bytes;
            // Skips the 16 bytes of the tile's header and changes a byte 40 into its cells.
            copy[at + 16 + 40] ^= 0x55;
            WriteAll(path, copy);
            std::unique_ptr<CNativeContainer> t;
            // Damage to a tile's cells does not stop the file from opening; it shows when the tile
            // is read.
            ASSERT_EQ(CNativeContainer::Open(path, false, t), 0);
            std::vector<uint8_t> back(64 * 64 * 4);
            bool present = false;
            if (t->ReadTile(0, 0, 0, 2, 1, back.data(), present) == NativeResult::TileDamaged)
                flipped = at;
        }
    ASSERT_NE(flipped, 0u);
    for (bool ahead : {false, true})
    {
        std::unique_ptr<CNativeContainer> t;
        ASSERT_EQ(CNativeContainer::Open(path, false, t), 0);
        if (ahead)
            t->Prefetch(0, 0, 0, all);
        std::vector<uint8_t> back(64 * 64 * 4, 0xCD);
        // Starts true, so the refused read has to clear it.
        bool present = true;
        EXPECT_EQ(t->ReadTile(0, 0, 0, 2, 1, back.data(), present), NativeResult::TileDamaged);
        EXPECT_FALSE(present);
        // A neighbour is not affected: tile (1, 2) still gives its cells, seed 100 + 2 * 4 + 1 =
        // 109.
        ASSERT_EQ(t->ReadTile(0, 0, 0, 1, 2, back.data(), present), 0);
        EXPECT_EQ(back, Pattern<float>(64 * 64, 100 + 9));
    }
}

// An existing file opened for update: changes reach it at a successful close, and only then; a
// discard, a damaged file, a full disk or a kill leave it as it was, with no copy behind.
TEST(NativeContainer, UpdateReplacesTheFileOnlyWhenClosedWhole)
{
    Scratch s;
    const std::string path = s.File("kept.mrr");
    // The 3 x 2 tiles have seeds 10 to 14, and the last one is missing.
    WriteGrid(path, TileCodec::Zlib, 3, 2, 10);
    const std::vector<uint8_t> before = ReadAll(path);
    const auto fresh = Pattern<float>(64 * 64, 555);
    // Opens a file read-only and gives one tile of level 0. It uses EXPECT because ASSERT cannot
    // be used in a function that returns a value, so it tests the pointer before reading.
    auto tileOf = [&](const std::string& file, int64_t k, int64_t r)
    {
        std::unique_ptr<CNativeContainer> c;
        std::vector<uint8_t> back(64 * 64 * 4);
        bool present = false;
        EXPECT_EQ(CNativeContainer::Open(file, false, c), 0);
        if (c)
        {
            EXPECT_EQ(c->ReadTile(0, 0, 0, k, r, back.data(), present), 0);
        }
        return back;
    };
    {
        // Discarded: nothing changes.
        std::unique_ptr<CNativeContainer> c;
        ASSERT_EQ(CNativeContainer::Open(path, true, c), 0);
        // Changes go to a copy, while Path() still names the file that was opened.
        EXPECT_TRUE(c->UpdatesCopy());
        EXPECT_EQ(c->Path(), path);
        ASSERT_EQ(c->WriteTile(0, 0, 0, 1, 0, fresh.data()), 0);
        ASSERT_EQ(c->Commit(), 0); // the copy is committed, the file not yet
        EXPECT_EQ(ReadAll(path), before);
        ASSERT_EQ(c->Close(true), 0);
        EXPECT_EQ(ReadAll(path), before);
        EXPECT_EQ(Names(s.dir.string()), std::vector<std::string>{"kept.mrr"});
    }
    {
        // Dropped without a close (as after an exception): nothing changes either.
        std::unique_ptr<CNativeContainer> c;
        ASSERT_EQ(CNativeContainer::Open(path, true, c), 0);
        // The block ends with no Close, so the destructor alone has to drop the copy.
        ASSERT_EQ(c->WriteTile(0, 0, 0, 1, 0, fresh.data()), 0);
    }
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_EQ(Names(s.dir.string()), std::vector<std::string>{"kept.mrr"});

    // A kill in the middle of an update, after a commit of the copy: the file is as it was.
    for (bool committed : {false, true})
    {
        // The kill has to hit a process of its own. The child uses no test macros and never
        // returns from this block, so only the parent goes on with the test.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            std::unique_ptr<CNativeContainer> c;
            if (CNativeContainer::Open(path, true, c) == 0)
            {
                // The six writes go over all 3 x 2 tiles, row by row.
                for (int i = 0; i < 6; ++i)
                    c->WriteTile(0, 0, 0, i % 3, i / 3, fresh.data());
                // With the commit the copy is complete when the kill comes, and even then it must
                // not have replaced the file.
                if (committed)
                    c->Commit();
            }
            ::raise(SIGKILL);
            ::_exit(1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // Makes sure the child ended by the signal and not by a normal exit.
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(ReadAll(path), before);
        // Tile (1, 0) still has its first seed, 10 + 1.
        EXPECT_EQ(tileOf(path, 1, 0), Pattern<float>(64 * 64, 11));
    }
    // SIGKILL lets no destructor run, so copies may remain here. They are cleared so that the
    // later listings can expect kept.mrr alone.
    for (const std::string& name : Names(s.dir.string()))
        if (name != "kept.mrr")
            std::filesystem::remove(s.File(name)); // what the killed writers left: their copies

    // A full disk (a file size limit in a child): the update fails, the file stays whole.
    for (std::size_t room : {before.size() / 2, before.size()})
    {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            ::signal(SIGXFSZ, SIG_IGN);
            // The limit holds for the child alone. With SIGXFSZ ignored, a write past the limit
            // fails with an error that the container can report, where the signal's default action
            // would end the child.
            rlimit limit{room, room};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::unique_ptr<CNativeContainer> c;
            int rc = CNativeContainer::Open(path, true, c);
            // Cells that do not compress: the copy must grow past the limit.
            std::vector<uint8_t> noise(64 * 64 * 4);
            std::mt19937 bytes(3);
            if (rc == 0)
            {
                // Every tile of level 0 and of two new levels.
                rc = c->SetLevelCount(0, 3);
                // The field has 185 x 123 cells: 3 x 2 tiles at level 0, 2 x 1 for the 93 x 62
                // cells of level 1, and one for the 47 x 31 of level 2.
                const int tiles[3] = {6, 2, 1};
                for (uint32_t level = 0; level < 3 && rc == 0; ++level)
                    for (int i = 0; i < tiles[level] && rc == 0; ++i)
                    {
                        for (auto& b : noise)
                            b = uint8_t(bytes());
                        rc = c->WriteTile(0, level, 0, i % 3, i / 3, noise.data());
                    }
                // Close is called after a failed write too, and rc keeps the first failure rather
                // than the one from Close.
                const int closed = c->Close(false);
                rc = rc ? rc : closed;
            }
            ::_exit(rc == NativeResult::StoreFailed || rc == NativeResult::OpenFailed ? 0 : 10 + (rc % 100));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        // The child exits with 0 when the update was refused with one of the two expected codes.
        // An update that went through would exit with 10.
        EXPECT_EQ(WEXITSTATUS(status), 0) << room;
        EXPECT_EQ(ReadAll(path), before);
        // The child leaves by _exit, which runs no destructors, so the copy has to be gone by the
        // time Open or Close has failed.
        EXPECT_EQ(Names(s.dir.string()), std::vector<std::string>{"kept.mrr"});
    }

    // Closed whole: the file holds the update, and keeps the tiles not written.
    {
        // The same steps with a good close. Tile (1, 0) and the level count change; the other
        // tiles have to come over from the old file.
        std::unique_ptr<CNativeContainer> c;
        ASSERT_EQ(CNativeContainer::Open(path, true, c), 0);
        ASSERT_EQ(c->WriteTile(0, 0, 0, 1, 0, fresh.data()), 0);
        ASSERT_EQ(c->SetLevelCount(0, 2), 0);
        ASSERT_EQ(c->Close(false), 0);
    }
    EXPECT_EQ(Names(s.dir.string()), std::vector<std::string>{"kept.mrr"});
    EXPECT_EQ(tileOf(path, 1, 0), fresh);
    // Tile (0, 1) was not written in the update and keeps seed 10 + 1 * 3 + 0 = 13.
    EXPECT_EQ(tileOf(path, 0, 1), Pattern<float>(64 * 64, 13));
    {
        std::unique_ptr<CNativeContainer> c;
        ASSERT_EQ(CNativeContainer::Open(path, false, c), 0);
        EXPECT_EQ(c->Directory().fields[0].levelCount, 2u);
    }

    // A damaged file is refused for update with its code, before any copy is made.
    std::vector<uint8_t> damaged = ReadAll(path);
    // Half a file is certain to have lost part of its content, so Open must refuse it and leave
    // its bytes as they are.
    damaged.resize(damaged.size() / 2);
    WriteAll(path, damaged);
    std::unique_ptr<CNativeContainer> c;
    const int rc = CNativeContainer::Open(path, true, c);
    EXPECT_TRUE(rc == NativeResult::Damaged || rc == NativeResult::OpenFailed) << rc;
    EXPECT_EQ(ReadAll(path), damaged);
    EXPECT_EQ(Names(s.dir.string()), std::vector<std::string>{"kept.mrr"});
}

// LZMA tiles pass the byte-wise delta filter (distance: one cell) before LZMA, as xz's delta
// filter does: the stored size matches Python's lzma with the same filter chain on the same
// cells, and is far below LZMA alone.
TEST(NativeContainer, LzmaTilesMatchPythonsDeltaFilterChain)
{
    // The comparison needs Python, so without it the test is skipped and not failed.
    if (::access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "/usr/bin/python3 missing";
    Scratch s;
    const std::string path = s.File("lzma.mrr");
    NativeDirectory d = TwoFields(TileCodec::Lzma);
    d.fields.resize(1);
    // One tile of 256 x 256 covers the whole field, so one stored size can be set against one
    // compressed buffer.
    d.fields[0].tileWidth = d.fields[0].tileHeight = 256;
    d.fields[0].columns = d.fields[0].rows = 256;
    d.fields[0].levelCount = 1;
    // A smooth surface, where neighbouring floats share most of their high bytes. The delta filter
    // turns these into long runs of equal bytes, which is what makes the two sizes differ.
    std::vector<float> cells(256 * 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            cells[y * 256 + x] = float(500 + 80 * std::sin(x / 300.0) * std::cos(y / 410.0) + 0.002 * x);
    const std::string rawPath = s.File("tile.raw");
    // Python gets the same bytes as the container, the floats as they lie in memory.
    WriteAll(rawPath, std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(cells.data()),
                                           reinterpret_cast<const uint8_t*>(cells.data() + cells.size())));
    {
        std::unique_ptr<CNativeContainer> c;
        ASSERT_EQ(CNativeContainer::Create(path, d, c), 0);
        ASSERT_EQ(c->WriteTile(0, 0, 0, 0, 0, cells.data()), 0);
        ASSERT_EQ(c->Close(false), 0);
    }
    std::unique_ptr<CNativeContainer> c;
    ASSERT_EQ(CNativeContainer::Open(path, false, c), 0);
    // The tile's 16-byte header is taken off, because the raw stream that Python makes has none.
    const double ours = double(c->StoredTileBytes(0, 0, 0, 0, 0)) - 16; // less the tile header
    std::vector<uint8_t> back(256 * 256 * 4);
    bool present = false;
    ASSERT_EQ(c->ReadTile(0, 0, 0, 0, 0, back.data(), present), 0);
    // Equal cells show that reading undoes the filter as well as the compression.
    EXPECT_EQ(std::memcmp(back.data(), cells.data(), back.size()), 0);
    // Prints two lengths for the same bytes, first with the delta filter before LZMA1, then
    // without. The distance of 4 is one Float32 cell, and FORMAT_RAW adds no container bytes of
    // its own.
    const std::string script =
        "import lzma,sys\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "l={'id':lzma.FILTER_LZMA1,'preset':5}\n"
        "print(len(lzma.compress(d,format=lzma.FORMAT_RAW,filters=[{'id':lzma.FILTER_DELTA,'dist':4},l])),"
        "len(lzma.compress(d,format=lzma.FORMAT_RAW,filters=[l])))\n";
    WriteAll(s.File("sizes.py"), std::vector<uint8_t>(script.begin(), script.end()));
    FILE* pipe = ::popen(("/usr/bin/python3 " + s.File("sizes.py") + " " + rawPath).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    long withDelta = 0, without = 0;
    const int got = std::fscanf(pipe, "%ld %ld", &withDelta, &without);
    ::pclose(pipe);
    // If the script fails it prints no numbers, and the test stops here before the sizes are used.
    ASSERT_EQ(got, 2);
    // The two encoders need not agree to the byte, so 5 percent either way is allowed.
    EXPECT_NEAR(ours / double(withDelta), 1.0, 0.05) << ours << " vs " << withDelta;
    // Staying under 70 percent of plain LZMA shows that the filter is really at work; without it
    // the size would be close to the second number.
    EXPECT_LT(ours, 0.7 * double(without)) << ours << " vs " << without;
}
