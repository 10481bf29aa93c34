// The native raster container against the compound file directly: fields, bands, tiles in
// every codec, levels, class tables, sparse tiles, and damaged files.
#include "host/rasterops/native/NativeContainer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

using namespace KXHost::Native;

namespace
{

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

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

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
    heights.bands.push_back({u"Height", 51, 51, 4, 7, 1, -9999.0});
    heights.bands.push_back({u"Slope", 52, 52, 8, -1, 1, -1.0});
    NativeField classes = heights;
    classes.fieldType = 0;
    classes.name = u"Classes";
    classes.mask = 1;
    classes.levelCount = 1;
    classes.bands = {{u"Index", 31, 31, 2, -1, 0, 0.0}};
    classes.classTable.name = u"Land cover";
    classes.classTable.columns = {{u"Value", 0, 31}, {u"Label", 3, 82}, {u"Color", 2, 109}};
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

template <class T> std::vector<uint8_t> Pattern(std::size_t cells, int seed)
{
    std::vector<uint8_t> out(cells * sizeof(T));
    for (std::size_t i = 0; i < cells; ++i)
    {
        T v = static_cast<T>(std::sin(double(i + seed) / 17.0) * 100 + seed);
        std::memcpy(&out[i * sizeof(T)], &v, sizeof(T));
    }
    return out;
}

} // namespace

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
        mask[5] = 0;
        {
            std::unique_ptr<CNativeContainer> c;
            ASSERT_EQ(CNativeContainer::Create(path, TwoFields(codec), c), 0);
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
            ASSERT_EQ(c->WriteTile(0, 0, 0, 2, 1, heights.data()), 0);
            ASSERT_EQ(c->Close(false), 0);
        }
        std::unique_ptr<CNativeContainer> c;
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
        EXPECT_EQ(t.records[2][1].bytes, std::vector<uint8_t>({'C', 'l', 'a', 's', 's', ' ', '3'}));
        EXPECT_EQ(t.records[1][2].bytes, std::vector<uint8_t>({20, 40, 60}));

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
            std::vector<uint8_t> back(c->TileBytes(k.field, k.plane), 0xAB);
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
        EXPECT_EQ(c->ReadTile(0, 0, 0, 3, 0, back.data(), present), NativeResult::BadDescription);
        EXPECT_EQ(c->ReadTile(0, 2, 0, 0, 0, back.data(), present), NativeResult::BadDescription);
        EXPECT_EQ(c->ReadTile(1, 0, 2, 0, 0, back.data(), present), NativeResult::BadDescription);
        EXPECT_EQ(c->WriteTile(0, 0, 0, 0, 0, back.data()), NativeResult::StoreFailed);
    }
}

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
        ASSERT_TRUE(c->TileCount(0, 3, across, down)); // 150 x 100 -> 19 x 13
        EXPECT_EQ(across, 1);
        EXPECT_EQ(down, 1);
        ASSERT_EQ(c->WriteTile(0, 3, 1, 0, 0, Pattern<double>(64 * 64, 5).data()), 0);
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
    std::vector<uint8_t> back(64 * 64 * 8);
    bool present = false;
    ASSERT_EQ(c->ReadTile(0, 3, 1, 0, 0, back.data(), present), 0);
    EXPECT_TRUE(present);
    EXPECT_EQ(back, Pattern<double>(64 * 64, 5));
    back.resize(64 * 64 * 4);
    ASSERT_EQ(c->ReadTile(0, 0, 0, 0, 0, back.data(), present), 0);
    EXPECT_EQ(back, tile);
}

TEST(NativeContainer, RefusesBadDescriptionsAndExistingFiles)
{
    Scratch s;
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
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        NativeDirectory d = TwoFields();
        k.spoil(d);
        std::unique_ptr<CNativeContainer> c;
        EXPECT_EQ(CNativeContainer::Create(s.File("bad.mrr"), d, c), NativeResult::BadDescription);
        EXPECT_FALSE(std::filesystem::exists(s.File("bad.mrr")));
    }
    WriteAll(s.File("there.mrr"), {1, 2, 3});
    std::unique_ptr<CNativeContainer> c;
    EXPECT_EQ(CNativeContainer::Create(s.File("there.mrr"), TwoFields(), c), NativeResult::OpenFailed);
    EXPECT_EQ(ReadAll(s.File("there.mrr")), std::vector<uint8_t>({1, 2, 3}));
    EXPECT_EQ(CNativeContainer::Open(s.File("missing.mrr"), false, c), NativeResult::OpenFailed);
}

// Truncated files and flipped bytes: refused at open or at the damaged tile, never read as data.
TEST(NativeContainer, DamagedFilesAreRefusedNeverMisread)
{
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
    ASSERT_GT(good.size(), 1000u);
    std::vector<std::vector<uint8_t>> damaged;
    for (std::size_t keep : {std::size_t(0), std::size_t(3), std::size_t(56), std::size_t(200),
                             good.size() / 3, good.size() / 2, good.size() - 100, good.size() - 1})
        damaged.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep));
    std::mt19937 random(22);
    for (int i = 0; i < 60; ++i)
    {
        std::vector<uint8_t> bytes = good;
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
            EXPECT_TRUE(rc == NativeResult::Damaged || rc == NativeResult::OpenFailed ||
                        rc == NativeResult::Version)
                << rc;
            ++refusedAtOpen;
            continue;
        }
        std::vector<uint8_t> back(64 * 64 * 4);
        bool present = false;
        const int t0 = c->ReadTile(0, 0, 0, 1, 1, back.data(), present);
        if (t0 == 0 && present)
            EXPECT_EQ(back, tile);
        else if (t0 != 0)
            EXPECT_EQ(t0, NativeResult::TileDamaged), ++refusedAtTile;
        back.resize(64 * 64 * 2);
        const int t1 = c->ReadTile(1, 0, 0, 1, 1, back.data(), present);
        if (t1 == 0 && present)
            EXPECT_EQ(back, index);
        else if (t1 != 0)
            EXPECT_EQ(t1, NativeResult::TileDamaged), ++refusedAtTile;
    }
    EXPECT_GE(refusedAtOpen, 8); // every truncation at least
}
