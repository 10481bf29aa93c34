// Rasters of 64-bit cells (Int32, UInt32, Float64) beside a Float32 one, with the tables the
// inspections read over them, all made by wide_cells_reference.py; numpy's reading of their cells
// in double; and the checks of a value's text against it.
#pragma once

#include <gdal_priv.h>
#include <ogrsf_frmts.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../processing/ProcessingTestSupport.h"
#include "tests/support/PythonWorker.h"
#include "vort/system/StringUtils.h"

namespace widecells
{

inline const std::string kScript =
    std::string(KX_SOURCE_DIR) + "/tests/processing_inspect/wide_cells_reference.py";

// The raster titles, their cells' kind and whether they hold whole numbers.
struct Kind
{
    const char* title;
    bool wide;     // 64-bit cells: read in double, written exactly
    bool integers; // whole numbers
};
inline const std::vector<Kind> kKinds = {
    {"i32", true, true}, {"u32", true, true}, {"f64", true, false}, {"f32", false, false}};

constexpr double kWest = 500000.0, kNorth = 4000000.0, kCell = 10.0;

inline std::u16string Wide(const std::string& text)
{
    return VORT::StringUtils::Utf8ToWide(text);
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Runs the reference script; its lines, or a failure of the test with what it printed.
inline std::vector<std::string> Reference(const std::vector<std::string>& args)
{
    std::string out, err;
    const int code = KXTestSupport::CPythonWorker::Instance().Run(kScript, args, out, err);
    EXPECT_EQ(code, 0) << err;
    return Lines(out);
}

// The folder of rasters and tables, made once per test program.
inline const ptest::TempDir& Fixtures()
{
    static ptest::TempDir dir;
    static bool made = false;
    if (!made)
    {
        Reference({"make", dir.path.string()});
        made = true;
    }
    return dir;
}

// A double read from the shortest text numpy gave.
inline double Number(const std::string& text)
{
    return std::strtod(text.c_str(), nullptr);
}

// Every cell of a raster as numpy reads it in double, row 0 the northern row.
struct Cells
{
    int columns = 0, rows = 0;
    std::vector<std::optional<double>> values;
    std::optional<double> At(int c, int r) const { return values[static_cast<size_t>(r) * columns + c]; }
};
inline Cells ReadCells(const std::string& raster)
{
    Cells cells;
    const std::vector<std::string> lines = Reference({"cells", raster});
    if (lines.empty())
        return cells;
    std::istringstream(lines[0]) >> cells.columns >> cells.rows;
    for (size_t i = 1; i < lines.size(); ++i)
        cells.values.push_back(lines[i] == "none" ? std::optional<double>() : Number(lines[i]));
    EXPECT_EQ(cells.values.size(), static_cast<size_t>(cells.columns) * cells.rows);
    return cells;
}

// The text a value was written with holds the digits that give it back exactly: the same double
// when read, an integer's digits alone for whole numbers.
inline void ExpectExactText(const std::string& text, double value, bool integers, const std::string& where)
{
    char* end = nullptr;
    errno = 0;
    const double read = std::strtod(text.c_str(), &end);
    EXPECT_TRUE(end && *end == '\0' && !text.empty() && errno == 0) << where << ": \"" << text << "\"";
    EXPECT_EQ(read, value) << where << ": \"" << text << "\"";
    if (integers)
    {
        EXPECT_EQ(text.find_first_not_of("-0123456789"), std::string::npos)
            << where << ": \"" << text << "\"";
    }
}

// The rows of a table as OGR reads them: each field's text and, for a number, its value.
struct Row
{
    double x = 0, y = 0;
    std::map<std::string, std::string> texts;
    std::map<std::string, double> numbers;
};
inline std::vector<Row> ReadTable(const std::string& path)
{
    std::vector<Row> rows;
    GDALAllRegister();
    GDALDataset* ds =
        static_cast<GDALDataset*>(GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr));
    EXPECT_NE(ds, nullptr) << path;
    if (!ds)
        return rows;
    OGRLayer* layer = ds->GetLayer(0);
    for (auto& feature : *layer)
    {
        Row row;
        if (const OGRGeometry* g = feature->GetGeometryRef();
            g && wkbFlatten(g->getGeometryType()) == wkbPoint)
        {
            row.x = g->toPoint()->getX();
            row.y = g->toPoint()->getY();
        }
        for (int i = 0; i < feature->GetFieldCount(); ++i)
        {
            const OGRFieldDefn* field = feature->GetFieldDefnRef(i);
            row.texts[field->GetNameRef()] = feature->GetFieldAsString(i);
            if (field->GetType() == OFTReal)
                row.numbers[field->GetNameRef()] = feature->GetFieldAsDouble(i);
        }
        rows.push_back(std::move(row));
    }
    GDALClose(ds);
    return rows;
}

} // namespace widecells
