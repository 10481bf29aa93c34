// Clip to polygons: masks a raster with the regions of a TAB table. Keeping the inside, the
// output keeps the cells whose centres lie inside a region and is cut to the cell window of the
// regions' extent; keeping the outside, it keeps the input's extent and loses the cells inside.
// Every other cell is copied unchanged.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "processing/run/RasterTasks.h"
#include "vort/algorithm/tpip/tpip.h"

class CKXRasterClipToPolygon : public CRasterSingleIOProcessingTask
{
public:
    CKXRasterClipToPolygon(const char16_t* input, const char16_t* output, const char16_t* driver,
                           const char16_t* polygonTablePath, bool keepInside,
                           std::shared_ptr<IRasterOpsFactory> factory, const RasterOutputOptions& options,
                           int32_t trackerId);
    unsigned Run() override;

    // A region of the table in the raster's coordinates: its ring and its box.
    struct Region
    {
        std::vector<VORT::Algorithm::tpip::Point> ring;
        double minX = 0, minY = 0, maxX = 0, maxY = 0;
    };

private:
    struct FieldWindow
    {
        bool kept = false;
        int64_t firstColumn = 0, firstRow = 0, endColumn = 0, endRow = 0;
        int64_t columns = 0, rows = 0; // of the output field
        double cellSizeX = 0, cellSizeY = 0;
        std::vector<size_t> regions; // those whose box meets the field's
    };
    // Reads every region of the table into `regions`, in the raster's system, and the extent of
    // them all; 0 or the table's code.
    uint32_t ReadPolygons(const std::u16string& rasterClause);
    void FindWindow(VORT::User::CProcessTracker* tracker, uint32_t field, uint32_t sourceField);
    void Algorithm(VORT::User::CProcessTracker* tracker, uint32_t fieldCount);
    uint32_t SourceField(uint32_t field) const;

    const char16_t* polygonTablePath;
    int32_t keepInside;
    std::vector<Region> regions;
    double minX = 1e32, minY = 1e32, maxX = -1e32, maxY = -1e32;
    std::map<uint32_t, FieldWindow> windows;
};
