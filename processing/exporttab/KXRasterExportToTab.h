// Export to TAB tables: the cells of one raster field (or of every field, one table per field)
// as the rows of new TAB tables: a point at the cell or a square covering it, optionally the
// cell's X and Y, one value column per exported band, and a style whose colour shows the value.
//
// Cells are read on all cores by the block loop, in strips of whole rows of the window; the
// rows of a strip go into the table on the calling thread in cell order (rows from the south,
// columns from the west). Every table of the run is written under a temporary name beside its
// final one; the tables take their final names together once all are written, so that a stop,
// a failure or a kill leaves what was there before.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "processing/run/RasterTasks.h"
#include "vort/colour/ColourControl.h"

namespace Tarno
{
class CSYS;
}
class TableRowWriter;

class CKXRasterExportToTab : public CRasterSingleIOProcessingTask
{
public:
    // Without an options record the defaults apply (as for a record whose isSet is false).
    CKXRasterExportToTab(const char16_t* input, const char16_t* output,
                         const ExportToTabOptions* exportOptions, std::shared_ptr<IRasterOpsFactory> factory,
                         const RasterOutputOptions* options, int32_t trackerId);
    ~CKXRasterExportToTab() override;
    unsigned Run() override;

    // 20002 / 20001 for a null or empty input, then output path; 30105 when the output lies in
    // the input's folder with the input's file title; otherwise the options get their defaults
    // when isSet is false, and 0.
    uint32_t ValidateInputs();
    const ExportToTabOptions& GetExportOptions() const { return exportOptions; }

    // The equalisation table of the statistics' histogram: n + 1 cumulative fractions at equal
    // steps between the lower edge of the first bin and the upper edge of the last, n = 8192 or
    // the bin count when larger; the last entry is 1.
    static void BuildEqualisationTable(const BandStatistics& statistics, std::vector<double>& table);
    // The (value, cumulative fraction) breakpoints of the histogram; false when it has no bins.
    static bool BuildHistogramBreakpoints(const BandStatistics& statistics,
                                          VORT::Colour::MappingPairs& pairs);
    // The colour of a row's style from a 32-bit colour with red in the low byte: 0xFFRRGGBB.
    static uint32_t StyleColourOf(uint32_t mapped);

private:
    struct TableState;
    struct StripCells;

    // Writes the table of one field under `temporaryPath`; failures are thrown.
    void CreateTabFile(VORT::User::CProcessTracker* tracker, uint32_t field, const std::u16string& tablePath,
                       const std::u16string& temporaryPath);
    void ResetState();
    std::vector<uint32_t> SelectBands(uint32_t field, int32_t fieldType, uint32_t labelBand);
    // The channels (3 or 4) of an image field held in one band of packed colours, else 0.
    uint32_t PackedImageChannels(uint32_t field, int32_t fieldType);
    // The channels of such a field that the filter selects, in its order.
    std::vector<uint32_t> ImageChannels(uint32_t channelCount);
    // Adds the rows of one strip's cells to the table.
    void WriteStripRows(TableState& table, const StripCells& strip, TableRowWriter& rows);
    // Loads the colour settings of the raster's colour document into the control: 0, or the code
    // that says why none could be loaded (20119: no colour document).
    uint32_t GetColourControl();
    uint32_t MapColour(const std::u16string& colourFile, uint32_t field, uint32_t band,
                       const std::string& transformName);

    ExportToTabOptions exportOptions;
    // The cell window of the field being exported.
    int64_t firstColumn = 0, firstRow = 0;
    double worldX = 0, worldY = 0;
    double cellSizeX = 0, cellSizeY = 0;
    uint8_t perBandValidity = 0;
    VORT::Colour::CColourControl colours;
    bool coloursLoaded = false;
    uint32_t redBand = UINT32_MAX, greenBand = UINT32_MAX, blueBand = UINT32_MAX, alphaBand = UINT32_MAX;
    uint64_t windowRows = 0, rowsDone = 0;
};
