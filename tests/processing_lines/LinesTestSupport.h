// Fixtures and independent references for the line inspection and cross-section tests: small
// DEMs and line tables made with GDAL and OGR, lines read back with OGR, clipped with GEOS,
// sample points spaced along them here, and the cell values gdallocationinfo reads there.
#pragma once

#include <gdal_priv.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/CommandOutput.h"

namespace lines_test
{

struct XY
{
    double x = 0, y = 0;
};
using Part = std::vector<XY>;
using Line = std::vector<Part>;

struct Dem
{
    std::string srs = "EPSG:32633";
    double west = 500000.0;
    double north = 6000400.0;
    double cell = 10.0;
    int columns = 60;
    int rows = 40;
    double x1() const { return west; }
    double x2() const { return west + columns * cell; }
    double y1() const { return north - rows * cell; }
    double y2() const { return north; }
};

// The DEM's height at a cell (row 0 the northern row); -9999 is nodata, NaN a NaN cell.
inline double Height(int column, int row)
{
    if (column == 30 && row >= 10 && row < 14)
        return -9999.0;
    if (column == 20 && row == 20)
        return std::nan("");
    return 100.0 + 3.25 * column - 1.5 * row + 7.0 * std::sin(column * 0.4) * std::cos(row * 0.3);
}

// A tiled Float32 GeoTIFF of Height (srs empty: no reference), nodata -9999.
inline void MakeDem(const std::string& path, const Dem& d, int bands = 1)
{
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    char** options = nullptr;
    options = CSLSetNameValue(options, "TILED", "YES");
    options = CSLSetNameValue(options, "BLOCKXSIZE", "16");
    options = CSLSetNameValue(options, "BLOCKYSIZE", "16");
    GDALDatasetUniquePtr ds(driver->Create(path.c_str(), d.columns, d.rows, bands, GDT_Float32, options));
    CSLDestroy(options);
    ASSERT_TRUE(ds);
    double gt[6] = {d.west, d.cell, 0, d.north, 0, -d.cell};
    ds->SetGeoTransform(gt);
    if (!d.srs.empty())
    {
        OGRSpatialReference ref;
        ref.SetFromUserInput(d.srs.c_str());
        ds->SetSpatialRef(&ref);
    }
    for (int b = 1; b <= bands; ++b)
    {
        std::vector<float> v(static_cast<size_t>(d.columns) * d.rows);
        for (int r = 0; r < d.rows; ++r)
            for (int c = 0; c < d.columns; ++c)
                v[static_cast<size_t>(r) * d.columns + c] =
                    static_cast<float>(Height(c, r) + (b - 1) * 1000.0);
        GDALRasterBand* band = ds->GetRasterBand(b);
        band->SetNoDataValue(-9999);
        ASSERT_EQ(
            band->RasterIO(GF_Write, 0, 0, d.columns, d.rows, v.data(), d.columns, d.rows, GDT_Float32, 0, 0),
            CE_None);
    }
}

// A one-band palette raster (a classified field) over the DEM's corner, in its system.
inline void MakePaletteRaster(const std::string& path, const Dem& d, int columns, int rows)
{
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDatasetUniquePtr ds(driver->Create(path.c_str(), columns, rows, 1, GDT_Byte, nullptr));
    ASSERT_TRUE(ds);
    double gt[6] = {d.west, d.cell, 0, d.north, 0, -d.cell};
    ds->SetGeoTransform(gt);
    OGRSpatialReference ref;
    ref.SetFromUserInput(d.srs.c_str());
    ds->SetSpatialRef(&ref);
    GDALColorTable table;
    const GDALColorEntry entry{255, 0, 0, 255};
    table.SetColorEntry(0, &entry);
    table.SetColorEntry(1, &entry);
    ds->GetRasterBand(1)->SetColorTable(&table);
    ds->GetRasterBand(1)->SetColorInterpretation(GCI_PaletteIndex);
}

// A TAB table from GeoJSON text through ogr2ogr, with the reference given (none when empty).
inline bool MakeTable(const std::string& folder, const std::string& tab, const std::string& geojson,
                      const std::string& srs)
{
    const std::string json = folder + "/in_" + std::filesystem::path(tab).stem().string() + ".geojson";
    {
        std::ofstream out(json, std::ios::binary);
        out << geojson;
    }
    const std::string assign = srs.empty() ? std::string() : " -a_srs " + srs;
    KXTestSupport::CommandOutput("ogr2ogr -nlt GEOMETRY" + assign + " '" + tab + "' '" + json + "' 2>&1");
    return std::filesystem::exists(tab);
}

// The lines of a table as OGR reads them, rows without a line skipped.
inline std::vector<Line> ReadLines(const std::string& tab)
{
    std::vector<Line> lines;
    GDALDatasetUniquePtr ds(GDALDataset::Open(tab.c_str(), GDAL_OF_VECTOR));
    if (!ds)
        return lines;
    for (auto& feature : ds->GetLayer(0))
    {
        const OGRGeometry* g = feature->GetGeometryRef();
        if (!g)
            continue;
        auto partOf = [](const OGRLineString* s)
        {
            Part p;
            for (int i = 0; i < s->getNumPoints(); ++i)
                p.push_back({s->getX(i), s->getY(i)});
            return p;
        };
        const auto type = wkbFlatten(g->getGeometryType());
        if (type == wkbLineString)
            lines.push_back({partOf(g->toLineString())});
        else if (type == wkbMultiLineString)
        {
            Line line;
            for (const OGRLineString* s : g->toMultiLineString())
                line.push_back(partOf(s));
            lines.push_back(line);
        }
    }
    return lines;
}

inline double PartLength(const Part& p)
{
    double length = 0;
    for (size_t i = 1; i < p.size(); ++i)
        length += std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
    return length;
}

inline double LineLength(const Line& line)
{
    double length = 0;
    for (const Part& p : line)
        length += PartLength(p);
    return length;
}

// The part of a line inside the rectangle, by GEOS; pieces in the order GEOS gives them.
inline Line ClipWithGeos(const Line& line, double x1, double y1, double x2, double y2)
{
    OGRMultiLineString multi;
    for (const Part& p : line)
    {
        OGRLineString s;
        for (const XY& q : p)
            s.addPoint(q.x, q.y);
        multi.addGeometry(&s);
    }
    OGRLinearRing ring;
    ring.addPoint(x1, y1);
    ring.addPoint(x2, y1);
    ring.addPoint(x2, y2);
    ring.addPoint(x1, y2);
    ring.addPoint(x1, y1);
    OGRPolygon rect;
    rect.addRing(&ring);
    std::unique_ptr<OGRGeometry> inside(multi.Intersection(&rect));
    Line out;
    if (!inside)
        return out;
    auto add = [&](const OGRLineString* s)
    {
        Part p;
        for (int i = 0; i < s->getNumPoints(); ++i)
            p.push_back({s->getX(i), s->getY(i)});
        out.push_back(p);
    };
    const auto type = wkbFlatten(inside->getGeometryType());
    if (type == wkbLineString)
        add(inside->toLineString());
    else if (type == wkbMultiLineString)
        for (const OGRLineString* s : inside->toMultiLineString())
            add(s);
    return out;
}

// The point at the distance along the parts taken in turn (planar), clamped to the last end.
inline XY PointAlong(const Line& line, double distance)
{
    double left = distance;
    for (size_t k = 0; k < line.size(); ++k)
    {
        const Part& p = line[k];
        for (size_t i = 1; i < p.size(); ++i)
        {
            const double step = std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
            if (left <= step || (k + 1 == line.size() && i + 1 == p.size()))
            {
                const double t = step > 0 ? std::min(1.0, left / step) : 0.0;
                return {p[i - 1].x + t * (p[i].x - p[i - 1].x), p[i - 1].y + t * (p[i].y - p[i - 1].y)};
            }
            left -= step;
        }
    }
    return line.back().back();
}

// One sample per cell size (and one more for a remainder) along the line, or `maximum` evenly
// spaced when that is fewer; the first and last vertices close the list.
inline std::vector<XY> SamplesAlong(const Line& line, double cellSize, unsigned maximum)
{
    const double length = LineLength(line);
    const double q = length / cellSize;
    unsigned count = maximum;
    double spacing = length / (maximum - 1);
    if (q < maximum)
    {
        const unsigned c = static_cast<unsigned>(std::ceil(q)) + 1;
        if (c < maximum)
        {
            count = c;
            spacing = cellSize;
        }
    }
    std::vector<XY> points{line.front().front()};
    for (unsigned j = 1; j + 1 < count; ++j)
        points.push_back(PointAlong(line, j * spacing));
    points.push_back(line.back().back());
    return points;
}

// The values gdallocationinfo reads at the points (georeferenced): nullopt for a point off the
// raster or a cell without value (nodata, NaN). A point on the right or bottom edge is read in
// the cell inside it, as the operations read the raster's last column and southern row.
inline std::vector<std::optional<double>>
LocationValues(const std::string& raster, const std::vector<XY>& points, const Dem& d, int band = 1)
{
    const std::string input = raster + ".points.txt";
    {
        std::ofstream out(input);
        out.precision(17);
        for (XY p : points)
        {
            const double inset = d.cell * 1e-9;
            if (std::fabs(p.x - d.x2()) < inset)
                p.x = d.x2() - inset;
            if (std::fabs(p.y - d.y1()) < inset)
                p.y = d.y1() + inset;
            out << p.x << " " << p.y << "\n";
        }
    }
    const std::string text =
        KXTestSupport::CommandOutput("gdallocationinfo -valonly -geoloc -b " + std::to_string(band) + " '" +
                                     raster + "' < '" + input + "' 2>/dev/null");
    std::vector<std::optional<double>> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.empty() || line == "nan" || line == "-nan" || std::stod(line) == -9999.0)
            values.push_back(std::nullopt);
        else
            values.push_back(std::stod(line));
    }
    values.resize(points.size());
    return values;
}

inline std::string SixDecimals(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", v);
    return buffer;
}

} // namespace lines_test
