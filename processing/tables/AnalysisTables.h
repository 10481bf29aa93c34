// The shared analysis functions that read and write TAB tables: the line, point and polygon
// readers, the statistics and cross-section table writers, column naming and the class-table
// column lookup. Each reader and writer runs one whole table session of its own and reports
// failure by returning false.
#pragma once

#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/framework/CoordSys.h"
#include "host/framework/Geometry.h"
#include "host/framework/Tables.h"
#include "processing/run/ProcessingTypes.h"
#include "processing/tables/InspectionResults.h"

class IRasterOps;
class IFeatureMetadata;

namespace AnalysisUtils
{

struct FeaturePoint
{
    double x = 0.0;
    double y = 0.0;
    int32_t rowId = 0;
};

struct FeatureSet
{
    static constexpr int kClauseLength = 256;

    std::vector<FeaturePoint> points;
    char16_t coordSysClause[kClauseLength] = {};
    // An independent copy owned by the set (filled by the line reader).
    Tarno::CSYS* coordSys = nullptr;
    // Owned objects.
    std::vector<Tarno::GeoObject*> objects;

    FeatureSet() = default;
    ~FeatureSet();
    FeatureSet(const FeatureSet&) = delete;
    FeatureSet& operator=(const FeatureSet&) = delete;
};

struct VertexPoint
{
    double x = 0.0;
    double y = 0.0;
};

struct PolygonVertices
{
    std::vector<VertexPoint> path;
    int32_t featureIndex = 0;
    int32_t reserved = 0;
};

struct DoubleRect
{
    double x1 = 0.0;
    double y1 = 0.0;
    double x2 = 0.0;
    double y2 = 0.0;
};

// The lines (two-point polylines) and polylines of the table; the caller has begun the style
// library and made the change manager, which the reader ends and deletes on every path.
bool ReadLinesFromTable(const char16_t* tablePath, FeatureSet& features,
                        Tarno::KXChangeManager* changeManager);
// The same lines handed to `each` one at a time as they are read, in table order, and not kept:
// the set gets the table's system alone. The line is the reader's, valid during the call; what
// `each` throws ends the read and passes on.
bool ReadLinesFromTable(const char16_t* tablePath, FeatureSet& features,
                        Tarno::KXChangeManager* changeManager,
                        const std::function<void(const Tarno::GeoObject& line)>& each);
// The points of the table, with useExtent only those meeting the rectangle. A whole table is
// read by one worker per `rowsPerWorker` rows (at most eight).
bool ReadPointsFromTable(const char16_t* tablePath, double x1, double y1, double x2, double y2,
                         bool useExtent, FeatureSet& features, int64_t rowsPerWorker = 100000);
// The regions of the table (rectangles, rounded rectangles and ellipses as regions): one outline
// path and one bounding rectangle each; the clause into the caller's 256-character buffer.
bool ReadPolygonsFromTable(const char16_t* tablePath, char16_t* coordSysClause,
                           std::vector<PolygonVertices>& polygons, std::vector<DoubleRect>& rectangles);

// The first object column of a record's columns, or -1.
int FindObjectColumn(IFeatureMetadata& metadata);
// The region's parts as one ring: each part's points closed by its first point, and every part
// after the first followed by the first point of the first part, so that the ring returns to its
// start between parts (a hole is then tested with its region as a whole).
void AppendRegionRing(const Tarno::GeoObject& region, std::vector<VertexPoint>& path);
// An object made for the caller, destroyed with the framework's own call.
using GeoObjectPtr = std::unique_ptr<Tarno::GeoObject, void (*)(Tarno::GeoObject*)>;
// The region an object stands for: a region itself, the outline of a rectangle, rounded
// rectangle or ellipse (30 vertices a quarter) or the regions of a collection, the last two made
// into `made`; null for any other object (points, lines, polylines, text).
const Tarno::GeoObject* RegionOf(const Tarno::GeoObject* object, GeoObjectPtr& made);

// The character set of a table from its metadata's "Charset" tag.
KXCHARSET GetTableCharset(Tarno::KXTableMetadata& metadata);
// The table's datasource type is the extended one.
bool IsNativeXTable(const Tarno::KXTable& table);

// Kind of table the statistics belong to.
enum StatisticsTableKind : int
{
    LineTable = 1,
    PolygonTable = 2
};

// Writes the input table's rows with the statistics columns of each raster; false when the table
// was not written whole (or `stopped` answered true while it was written): whatever stood at the
// output then stays as it was.
bool WriteStatisticsTable(const char16_t* inputPath, const char16_t* outputPath,
                          const std::vector<RasterInspectionResult>& results, int kind,
                          const std::function<bool()>& stopped = {});
// A column name made from a raster name and a statistic word, valid and not among the taken
// names, of at most 31 characters.
std::u16string MakeColumnName(std::u16string rasterName, std::u16string word,
                              std::map<std::u16string, int> taken, uint32_t rasterNumber);

enum ClassTableFieldKind : int
{
    ClassValue = 0,
    ClassLabel = 1,
    ClassColour = 2,
    ClassRed = 3,
    ClassGreen = 4,
    ClassBlue = 5
};
// The first class-table column of the kind, or the unsigned value of -1; the host's code is
// thrown when the column count cannot be read.
uint32_t GetClassTblFieldID(uint32_t rasterId, uint32_t field, std::shared_ptr<IRasterOps> ops,
                            ClassTableFieldKind kind);

// The samples of the cross-section table are the cross-section's own points.
using XSectionSample = XSectionPoint;

// The cross-section table, written section by section as the sections are taken: one point row
// per sample, sections numbered from 1 in the "ObjectID" column; the samples' coordinates are in
// the input table's coordinate system. The rows wait on disk (the framework's new tables), so
// memory does not grow with the number of sections. Only Close writes the table; a writer that
// ends otherwise leaves nothing, and whatever stood at the output as it was.
class XSectionTableWriter
{
public:
    XSectionTableWriter();
    ~XSectionTableWriter();
    XSectionTableWriter(const XSectionTableWriter&) = delete;
    XSectionTableWriter& operator=(const XSectionTableWriter&) = delete;

    // Makes the table in the input table's system and kind; false when it cannot be made. A stop
    // (`stopped` answering true) refuses the rows from then on and the table is not written.
    // With `exactValues` (the samples of a band of 64-bit values) each value is written with the
    // digits that give it back exactly, in a column wide enough for all of them; otherwise with
    // six decimals where they fit.
    bool Open(const char16_t* inputPath, const char16_t* outputPath, const std::u16string& unitText,
              const std::function<bool()>& stopped = {}, bool exactValues = false);
    // Appends the rows of the next section; false when a row is refused (the table is then never
    // written).
    bool AddSection(const std::vector<XSectionSample>& samples);
    // The number of sections appended.
    int32_t SectionCount() const;
    // Writes the table; false when it was not written whole (or a row was refused).
    bool Close();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The whole table of the sections at once (through XSectionTableWriter).
bool WriteXSectionTable(const char16_t* inputPath, const char16_t* outputPath,
                        const std::vector<std::vector<XSectionSample>>& sections,
                        const std::u16string& unitText);

} // namespace AnalysisUtils
