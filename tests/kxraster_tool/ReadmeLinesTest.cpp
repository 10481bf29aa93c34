// The command lines README.md shows, run as a reader runs them: in a folder holding the sample DEM
// that scripts/make_sample_dem.py makes and the small inputs the lines name, top to bottom, each
// without its optional [...] parts and then with all of them. The lines are read from the README
// itself, so that the README and this test cannot drift apart.
#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "processing/ProcessingTestSupport.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/ToolRuns.h"

using ptest::RasterData;
using ptest::ReadRaster;
using ptest::TempDir;

namespace
{

// Every command line README.md shows: its indented lines that start with "kxraster ", then the
// inline code spans that are whole command lines (a command and its arguments, no placeholder
// such as <command> or ...), in the README's order.
std::vector<std::string> ReadmeCommandLines(const std::string& readme)
{
    std::vector<std::string> lines;
    std::istringstream in(readme);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("    kxraster ", 0) == 0)
            lines.push_back(line.substr(4));
    const std::regex span("`(kxraster [^`]+)`");
    for (auto it = std::sregex_iterator(readme.begin(), readme.end(), span); it != std::sregex_iterator();
         ++it)
    {
        std::string text = std::regex_replace((*it)[1].str(), std::regex("\\s+"), " ");
        const size_t words = size_t(std::count(text.begin(), text.end(), ' ')) + 1;
        if (words >= 3 && text.find('<') == std::string::npos && text.find("...") == std::string::npos)
            lines.push_back(text);
    }
    return lines;
}

// The indented block of the README that starts with `first` (its leading four blanks removed).
std::string ReadmeBlock(const std::string& readme, const std::string& first)
{
    std::istringstream in(readme);
    std::string block;
    bool inside = false;
    for (std::string line; std::getline(in, line);)
    {
        if (!inside && line == "    " + first)
            inside = true;
        if (inside && line.rfind("    ", 0) != 0)
            break;
        if (inside)
            block += line.substr(4) + "\n";
    }
    return block;
}

// The passes the lines run in, each top to bottom as a reader runs them: every line without its
// [...] parts, then every line with all of them, so that no line needs an optional part of a line
// above it. Under a sanitizer, where every run of the tool takes seconds, the pass with all of
// them alone: it passes every option the lines show, and the parser takes an option left out as
// never given.
std::vector<std::vector<std::string>> ReadmePasses(const std::vector<std::string>& lines)
{
    std::vector<std::string> bare, whole;
    for (const std::string& line : lines)
    {
        bare.push_back(std::regex_replace(line, std::regex(" ?\\[[^\\]]*\\]"), ""));
        whole.push_back(std::regex_replace(line, std::regex("\\[([^\\]]*)\\]"), "$1"));
    }
#if defined(KX_TEST_SANITIZED_MEMORY)
    return {whole};
#else
    return {bare, whole};
#endif
}

// A Float32 raster on the grid of `from` whose band b holds f(value, b) where `from` has a value.
void WriteDerived(const std::string& from, const std::string& to, int bands,
                  const std::function<double(double, int)>& f)
{
    RasterData source;
    ASSERT_TRUE(ReadRaster(from, source)) << from;
    GDALDatasetUniquePtr in(GDALDataset::Open(from.c_str(), GDAL_OF_RASTER));
    ASSERT_TRUE(in);
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDatasetUniquePtr out(
        gtiff->Create(to.c_str(), source.columns, source.rows, bands, GDT_Float32, nullptr));
    ASSERT_TRUE(out) << to;
    out->SetGeoTransform(source.gt);
    out->SetSpatialRef(in->GetSpatialRef());
    for (int b = 1; b <= bands; ++b)
    {
        std::vector<float> v(source.values[0].size());
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = source.valid[0][i] ? static_cast<float>(f(source.values[0][i], b)) : -9999.0f;
        GDALRasterBand* band = out->GetRasterBand(b);
        band->SetNoDataValue(-9999);
        ASSERT_EQ(band->RasterIO(GF_Write, 0, 0, source.columns, source.rows, v.data(), source.columns,
                                 source.rows, GDT_Float32, 0, 0),
                  CE_None);
    }
}

// What a run printed on its standard output, its errors kept for the failure message.
struct FormRun
{
    int status = -1;
    std::string out, err;
};

FormRun RunReadmeForm(const std::string& folder, const std::string& form)
{
    const std::string errors = folder + "/.errors";
    FormRun run;
    run.out =
        KXTestSupport::CommandOutput("cd '" + folder + "' && " + KXTestSupport::ToolPath() +
                                         form.substr(std::string("kxraster").size()) + " 2>'" + errors + "'",
                                     &run.status);
    run.err = ptest::ReadFile(errors);
    run.status = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
    return run;
}

bool SameGrid(const RasterData& a, const RasterData& b)
{
    return a.columns == b.columns && a.rows == b.rows && std::equal(a.gt, a.gt + 6, b.gt);
}

} // namespace

TEST(KXRasterReadme, EveryCommandLineRunsOnTheSample)
{
    const std::string readme = ptest::ReadFile(std::string(KX_SOURCE_DIR) + "/README.md");
    const std::vector<std::string> lines = ReadmeCommandLines(readme);
    ASSERT_GE(lines.size(), 20u) << "the README's command lines were not found";

    TempDir dir;
    const std::string folder = dir.path.string();
    ASSERT_EQ(ptest::RunCommand("/usr/bin/python3 '" + std::string(KX_SOURCE_DIR) +
                                "/scripts/make_sample_dem.py' '" + dir / "dem.tif" + "'"),
              0);
    // The inputs the lines name that no line makes, on the sample's grid.
    const std::string dem = dir / "dem.tif";
    WriteDerived(dem, dir / "nir.tif", 1, [](double v, int) { return 0.9 * v + 50; });
    WriteDerived(dem, dir / "red.tif", 1, [](double v, int) { return 0.5 * v; });
    WriteDerived(dem, dir / "dem2005.tif", 1, [](double v, int) { return v - 2.5 + std::fmod(v, 4.0); });
    WriteDerived(dem, dir / "a.tif", 1, [](double v, int) { return v; });
    WriteDerived(dem, dir / "b.tif", 2, [](double v, int b) { return v + 10 * b; });
    WriteDerived(dem, dir / "c.tif", 1, [](double v, int) { return 2 * v; });
    // The archives of the lines that read through one: the sample, and a table of points on it.
    ASSERT_TRUE(ptest::MakeTableOfFeatures(
        dir / "sites.tab",
        R"({"type":"Feature","properties":{"id":1},"geometry":{"type":"Point","coordinates":[503015,5197015]}},)"
        R"({"type":"Feature","properties":{"id":2},"geometry":{"type":"Point","coordinates":[508015,5194015]}})"));
    ASSERT_EQ(ptest::RunCommand(
                  "cd '" + folder + "' && /usr/bin/python3 -m zipfile -c maps.zip dem.tif && " +
                  "/usr/bin/python3 -m zipfile -c sites.zip sites.tab sites.dat sites.map sites.id && " +
                  "rm sites.tab sites.dat sites.map sites.id"),
              0);
    const std::string kernel = ReadmeBlock(readme, "Name = \"Sharpen\"");
    ASSERT_NE(kernel.find("Array {"), std::string::npos) << "the README's kernel file was not found";
    ptest::WriteFile(dir / "k.txt", kernel);
    if (HasFatalFailure())
        return;

    std::map<std::string, std::string> printed; // the last pass's standard output, by command line
    for (const std::vector<std::string>& pass : ReadmePasses(lines))
        for (size_t i = 0; i < lines.size(); ++i)
        {
            const FormRun run = RunReadmeForm(folder, pass[i]);
            EXPECT_EQ(run.status, 0) << pass[i] << "\n" << run.out << run.err;
            EXPECT_NE(run.out.find("result 0:"), std::string::npos) << pass[i] << "\n" << run.out;
            printed[lines[i]] = run.out;
        }
    // What the line that starts so printed.
    const auto printedBy = [&](const std::string& start)
    {
        for (const auto& [line, out] : printed)
            if (line.rfind(start, 0) == 0)
                return out;
        ADD_FAILURE() << "no README line starts with " << start;
        return std::string();
    };

    // What GDAL reads of the outputs.
    RasterData sample, nir, red, second;
    ASSERT_TRUE(ReadRaster(dem, sample));
    ASSERT_TRUE(ReadRaster(dir / "nir.tif", nir));
    ASSERT_TRUE(ReadRaster(dir / "red.tif", red));
    ASSERT_TRUE(ReadRaster(dir / "dem2005.tif", second));
    const size_t cells = sample.values[0].size();
    const auto valid = [&](size_t i) { return sample.valid[0][i] != 0; };

    // The index of every sample cell: on the sample's grid, or on one that --union widened by
    // whole cells (the calculator's union takes a cell more where an input ends on a cell edge).
    RasterData ndvi;
    ASSERT_TRUE(ReadRaster(dir / "ndvi.tif", ndvi));
    ASSERT_EQ(ndvi.gt[1], sample.gt[1]);
    ASSERT_EQ(ndvi.gt[5], sample.gt[5]);
    const double shiftColumns = (sample.gt[0] - ndvi.gt[0]) / sample.gt[1];
    const double shiftRows = (sample.gt[3] - ndvi.gt[3]) / sample.gt[5];
    ASSERT_EQ(shiftColumns, std::round(shiftColumns));
    ASSERT_EQ(shiftRows, std::round(shiftRows));
    ASSERT_TRUE(shiftColumns >= 0 && shiftColumns + sample.columns <= ndvi.columns);
    ASSERT_TRUE(shiftRows >= 0 && shiftRows + sample.rows <= ndvi.rows);
    size_t checked = 0, ndviValid = 0;
    for (size_t i = 0; i < cells; ++i)
    {
        const size_t r = i / size_t(sample.columns), c = i % size_t(sample.columns);
        const size_t j = (r + size_t(shiftRows)) * size_t(ndvi.columns) + c + size_t(shiftColumns);
        ASSERT_EQ(ndvi.valid[0][j] != 0, valid(i)) << i;
        if (!valid(i))
            continue;
        const double nv = nir.values[0][i], rv = red.values[0][i];
        EXPECT_NEAR(ndvi.values[0][j], (nv - rv) / (nv + rv), 1e-6) << i;
        ++checked;
    }
    for (uint8_t v : ndvi.valid[0])
        ndviValid += v;
    EXPECT_EQ(ndviValid, checked) << "cells off the sample have no value";
    EXPECT_GT(checked, cells / 2);

    // The classified zones: GDAL names each cell's class by the band's category names, Low below
    // 500 and High from 500 (Other, the third, takes no cell of the sample).
    RasterData zones;
    ASSERT_TRUE(ReadRaster(dir / "zones.tif", zones));
    ASSERT_TRUE(SameGrid(zones, sample));
    std::vector<std::string> categories;
    {
        GDALDatasetUniquePtr ds(GDALDataset::Open((dir / "zones.tif").c_str(), GDAL_OF_RASTER));
        ASSERT_TRUE(ds);
        // GDAL's GeoTIFF reads its side file once the georeferencing is asked for, as every
        // program showing a raster does first.
        double gt[6];
        ds->GetGeoTransform(gt);
        for (char** name = ds->GetRasterBand(1)->GetCategoryNames(); name && *name; ++name)
            categories.emplace_back(*name);
    }
    ASSERT_EQ(categories, (std::vector<std::string>{"Low", "High", "Other"}));
    for (size_t i = 0; i < cells; ++i)
    {
        if (!valid(i))
            continue;
        ASSERT_EQ(zones.valid[0][i], 1) << i;
        ASSERT_EQ(categories.at(size_t(zones.values[0][i])), sample.values[0][i] < 500 ? "Low" : "High") << i;
    }

    // The grid text file read back holds the sample's grid and values.
    RasterData imported;
    ASSERT_TRUE(ReadRaster(dir / "imported.tif", imported));
    ASSERT_TRUE(SameGrid(imported, sample));
    for (size_t i = 0; i < cells; ++i)
    {
        ASSERT_EQ(imported.valid[0][i], sample.valid[0][i]) << i;
        if (valid(i))
        {
            ASSERT_NEAR(imported.values[0][i], sample.values[0][i], 1e-3) << i;
        }
    }

    // The reprojected raster is in longitude/latitude on cells of the size asked for.
    {
        GDALDatasetUniquePtr ds(GDALDataset::Open((dir / "geo.tif").c_str(), GDAL_OF_RASTER));
        ASSERT_TRUE(ds);
        ASSERT_NE(ds->GetSpatialRef(), nullptr);
        EXPECT_TRUE(ds->GetSpatialRef()->IsGeographic());
        double gt[6];
        ASSERT_EQ(ds->GetGeoTransform(gt), CE_None);
        EXPECT_NEAR(gt[1], 0.0003, 1e-12);
        EXPECT_NEAR(gt[0], 15.0, 0.2); // the sample lies near 15 degrees east, 46.9 north
        EXPECT_NEAR(gt[3], 46.95, 0.2);
    }

    // The viewshed: 0 or 1 everywhere it has a value, the observer's own cell seen.
    RasterData seen;
    ASSERT_TRUE(ReadRaster(dir / "seen.tif", seen));
    ASSERT_TRUE(SameGrid(seen, sample));
    for (size_t i = 0; i < cells; ++i)
    {
        if (seen.valid[0][i])
        {
            ASSERT_TRUE(seen.values[0][i] >= 0 && seen.values[0][i] <= 1) << i;
        }
    }
    const size_t observer =
        size_t((5200000 - 5197000) / 30) * size_t(sample.columns) + (503000 - 500000) / 30;
    EXPECT_GT(seen.values[0][observer], 0.5);

    // The printed numbers: the value breaks span the sample's range, the volumes are the sums of
    // the cells' differences times the cell area.
    double low = 1e300, high = -1e300, abovePlane = 0, between = 0;
    unsigned long long validCells = 0;
    for (size_t i = 0; i < cells; ++i)
    {
        if (valid(i))
        {
            ++validCells;
            low = std::min(low, sample.values[0][i]);
            high = std::max(high, sample.values[0][i]);
            abovePlane += std::max(sample.values[0][i] - 120, 0.0) * 900;
            between += std::fabs(sample.values[0][i] - second.values[0][i]) * 900;
        }
    }
    const std::string breakLines = printedBy("kxraster valuebreaks dem.tif 5");
    std::istringstream breaks(breakLines);
    std::vector<double> bounds;
    for (double x = 0; breaks >> x;)
        bounds.push_back(x);
    ASSERT_EQ(bounds.size(), 10u) << breakLines;
    EXPECT_FLOAT_EQ(float(bounds.front()), float(low));
    EXPECT_FLOAT_EQ(float(bounds.back()), float(high));
    const struct
    {
        const char* line;
        double volume;
    } volumes[] = {
        {"kxraster volume dem.tif --plane=120", abovePlane},
        {"kxraster volume dem.tif --second=dem2005.tif", between},
    };
    for (const auto& v : volumes)
    {
        std::istringstream words(printedBy(v.line));
        std::string volumeWord, cellsWord, unitWord, unitName;
        double volume = 0;
        unsigned long long counted = 0;
        int unit = -1;
        words >> volumeWord >> volume >> cellsWord >> counted >> unitWord >> unit;
        std::getline(words, unitName);
        EXPECT_NEAR(volume, v.volume, v.volume * 1e-6) << v.line;
        EXPECT_GT(counted, validCells / 2) << v.line;
        EXPECT_LE(counted, validCells) << v.line;
        EXPECT_EQ(unit, 7) << v.line;
        EXPECT_EQ(unitName, " (cubic meters)") << v.line;
    }
}
