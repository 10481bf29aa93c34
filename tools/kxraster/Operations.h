/*
 * Ties each subcommand name to a slot of one of two product interfaces, in a table fixed at
 * compile time. A lookup by name yields an entry, whose product says which interface is meant and
 * whose slot gives the position in it. Neither is enough alone, since both products number their
 * slots from 0. The table is constant data, so entries can be read even during static
 * initialisation and pointers to them never expire.
 */
#pragma once

// The product operations that the command-line host offers, one subcommand each, in the slot
// order of the two product interfaces.

#include <cstddef>

namespace KXRasterTool
{

// Picks the interface that a slot number counts in: slot 3 is ClipToRectangle under Processing and
// ClassifyGrid under Analysis.
enum class Product
{
    Processing,
    Analysis
};

struct OperationEntry
{
    const char* name; // subcommand (matched without regard to case)
    Product product;
    // Position within the product's own interface, not the row's index in the table:
    // PointInspection is slot 0 but stands at index 25.
    int slot;
    const char* summary;
};

// Slots are written out, so a row that is moved keeps its meaning, while a wrong number selects
// another operation without a compile error. Processing runs from 0 to 24 and Analysis from 0 to
// 10, with no gap or repeat.
inline constexpr OperationEntry kOperations[] = {
    {"Resample", Product::Processing, 0, "resample a raster to new cell sizes"},
    {"VectorToGrid", Product::Processing, 1, "rasterise the features of a TAB table"},
    {"Merge", Product::Processing, 2, "merge several rasters into one"},
    {"ClipToRectangle", Product::Processing, 3, "clip a raster to a rectangle"},
    {"ClipToPolygon", Product::Processing, 4, "clip a raster to the polygons of a TAB table"},
    {"ClipRasterToRaster", Product::Processing, 5, "clip a raster to the cells of another raster"},
    {"SuggestRange", Product::Processing, 6, "suggest a cell-size range for a reprojection"},
    {"Reproject", Product::Processing, 7, "reproject a raster to another coordinate system"},
    {"Calculate", Product::Processing, 8, "raster calculator: evaluate expressions over rasters"},
    {"FilterKernel", Product::Processing, 9, "filter with a general kernel"},
    {"FilterMean", Product::Processing, 10, "mean filter"},
    {"FilterGaussian", Product::Processing, 11, "Gaussian filter"},
    {"FilterKernelFile", Product::Processing, 12, "filter with a kernel read from a file"},
    {"FilterStatistic", Product::Processing, 13, "statistic (mode, ...) filter"},
    {"FilterRegion", Product::Processing, 14, "region filter"},
    {"Viewshed", Product::Processing, 15, "viewshed from one observer"},
    {"ViewshedFromTable", Product::Processing, 16, "viewshed from the observers of a TAB table"},
    {"ExportGrid", Product::Processing, 17, "export to an ASCII grid (version 1.0)"},
    {"ExportGridEx", Product::Processing, 18, "export to an ASCII grid (version 2.0)"},
    {"ExportToTab", Product::Processing, 19, "export the cells to a TAB table"},
    {"ImportGrid", Product::Processing, 20, "import an ASCII grid"},
    {"CombineRaster", Product::Processing, 21, "combine rasters into one multi-field raster"},
    {"Delete", Product::Processing, 22, "delete a raster with its companion files"},
    {"Copy", Product::Processing, 23, "copy a raster with its companion files"},
    {"Rename", Product::Processing, 24, "rename a raster with its companion files"},
    {"PointInspection", Product::Analysis, 0, "raster values at the points of a TAB table"},
    {"PolygonInspection", Product::Analysis, 1, "raster statistics under the polygons of a TAB table"},
    {"LineInspection", Product::Analysis, 2, "raster statistics along the lines of a TAB table"},
    {"ClassifyGrid", Product::Analysis, 3, "classify a grid by value ranges"},
    {"ReclassifyGrid", Product::Analysis, 4, "reclassify the classes of a grid"},
    {"CalculateValueBreaks", Product::Analysis, 5, "equal-range value breaks of a band"},
    {"XSection", Product::Analysis, 6, "cross-section along a line"},
    {"XSectionIO", Product::Analysis, 7, "cross-sections along the lines of a TAB table"},
    {"SurfaceAnalysis", Product::Analysis, 8, "slope, aspect or curvature of a surface"},
    {"LineOfSight", Product::Analysis, 9, "line of sight between two points"},
    {"Volume", Product::Analysis, 10, "volume between a surface and a plane or a second surface"},
};

// Follows the table when rows are added: 25 Processing and 11 Analysis rows give 36.
inline constexpr size_t kOperationCount = sizeof(kOperations) / sizeof(kOperations[0]);

// The entry of a subcommand name (case-blind), or null.
const OperationEntry* FindOperation(const char* name);

} // namespace KXRasterTool
