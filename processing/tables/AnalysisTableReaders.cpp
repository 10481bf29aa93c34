// The feature readers of the analyses.
#include <atomic>
#include <functional>
#include <memory>

#include "host/framework/AllType.h"
#include "host/framework/Cursors.h"
#include "host/framework/TableCoordSys.h"
#include "processing/tables/AnalysisTables.h"
#include "processing/tables/FeatureAccess.h"
#include "processing/tables/TableSession.h"
#include "vort/system/Parallel.h"
#include "vort/system/StringUtils.h"

namespace AnalysisUtils
{
namespace
{

// Reads lines, points and polygons out of tables into plain vectors and framework objects for the
// analyses. Each reader opens the table in a session of its own, finds the object column by type,
// copies that column's clause into a fixed buffer and then goes through the rows, passing over
// those without a fitting geometry. A false result can come after some rows were already
// delivered, so callers must not use the output then. Regions are flattened into one vertex path
// per feature, and large point tables are split among workers.
void CopyClause(const std::u16string& clause, char16_t* buffer, int capacity)
{
    buffer[0] = 0;
    // The terminating zero needs a place too, so a capacity of 256 takes at most 255 characters. A
    // longer clause leaves the buffer empty instead of cut short, since a cut clause could read as
    // a different system.
    if (static_cast<int>(clause.size()) >= capacity)
        return;
    std::copy(clause.begin(), clause.end(), buffer);
    buffer[clause.size()] = 0;
}

} // namespace

int FindObjectColumn(IFeatureMetadata& metadata)
{
    int count = metadata.GetAttributeCount();
    for (int i = 0; i < count; ++i)
    {
        IAttributeDefinition* definition = metadata.GetAttributeDefinition(static_cast<unsigned>(i));
        // The first column of object type wins, whatever its name; a missing definition is passed
        // over.
        if (definition && definition->GetType() == Tarno::ColumnObject)
            return i;
    }
    return -1;
}

// Joins all rings into one path. Each ring is closed by repeating its first vertex, and each ring
// after the first then returns to the start of part 0. Rings A B C and P Q R give A B C A P Q R P
// A, so the link from A to P is walked once each way and encloses no area.
void AppendRegionRing(const Tarno::GeoObject& region, std::vector<VertexPoint>& path)
{
    if (!region.HasNodes())
        return;
    VertexPoint polygonStart;
    bool haveStart = false;
    for (int part = 0; part < region.GetPartCount(); ++part)
    {
        int n = region.GetPointCount(part);
        if (n <= 0)
            continue;
        std::vector<Tarno::LongPoint> points(static_cast<size_t>(n));
        region.GetPoints(part, 0, points.data(), n);
        std::vector<double> xy(static_cast<size_t>(2 * n));
        Tarno::ToDoublePoints(nullptr, points.data(), xy.data(), n);
        for (int i = 0; i < n; ++i)
            path.push_back({xy[2 * i], xy[2 * i + 1]});
        path.push_back({xy[0], xy[1]});
        if (part == 0)
        {
            polygonStart = {xy[0], xy[1]};
            haveStart = true;
        }
        else if (haveStart)
            path.push_back(polygonStart);
    }
}

// The result is either the object itself or a new region owned by made, so made must live as long
// as the returned pointer is used. Null means that the object has no area to offer.
const Tarno::GeoObject* RegionOf(const Tarno::GeoObject* object, GeoObjectPtr& made)
{
    switch (object->GetType())
    {
    case Tarno::GeoObject::Region:
        return object;
    case Tarno::GeoObject::Rect:
    case Tarno::GeoObject::RoundRect:
    case Tarno::GeoObject::Ellipse:
        made.reset(Tarno::GeoObject::Create(*object, true, 30));
        return made.get();
    case Tarno::GeoObject::Collection:
        if (!object->HasRegion())
            return nullptr;
        made.reset(object->GetRegion());
        return made.get();
    default:
        return nullptr;
    }
}

// The set owns its line objects and its coordinate system; whatever is put into objects must be a
// copy that nobody else destroys.
FeatureSet::~FeatureSet()
{
    for (Tarno::GeoObject* object : objects)
        Tarno::GeoObject::Destroy(object);
    Tarno::CSYS::Destroy(coordSys);
}

bool ReadLinesFromTable(const char16_t* tablePath, FeatureSet& features,
                        Tarno::KXChangeManager* changeManager)
{
    // The line handed over may be a temporary that is destroyed right after the call, so it is
    // copied before the set takes ownership.
    return ReadLinesFromTable(tablePath, features, changeManager,
                              [&](const Tarno::GeoObject& line)
                              { features.objects.push_back(Tarno::GeoObject::Create(line)); });
}

bool ReadLinesFromTable(const char16_t* tablePath, FeatureSet& features,
                        Tarno::KXChangeManager* changeManager,
                        const std::function<void(const Tarno::GeoObject& line)>& each)
{
    TableSession::Options options;
    options.adoptedManager = changeManager;
    options.styleAlreadyBegun = true;
    TableSession session(options);
    if (!tablePath || !session.IsReady())
        return false;
    Tarno::KXTable* table = session.Open(tablePath);
    if (!table)
        return false;
    DASequentialFeatureIterator iterator(table);
    // Fetched once: the same feature object answers for the current row after each Next.
    IFeature* feature = iterator.GetFeature();
    int objectColumn = FindObjectColumn(*feature->GetMetadata());
    if (objectColumn < 0)
        return false;
    {
        IAttributeDefinition* definition = feature->GetMetadata()->GetAttributeDefinition(objectColumn);
        const std::u16string clause = table->GetColumnInfo(objectColumn)->coordSysClause;
        CopyClause(clause, features.coordSysClause, FeatureSet::kClauseLength);
        // A set that is filled a second time would otherwise leak the system of its first read.
        Tarno::CSYS::Destroy(features.coordSys);
        features.coordSys = Tarno::InitCSYS(definition->GetCoordSys());
    }
    while (iterator.Next())
    {
        Tarno::GeoObject* object =
            feature->GetAttributeValue(static_cast<unsigned>(objectColumn))->GetGeometry();
        if (!object)
            continue;
        if (object->GetType() == Tarno::GeoObject::Line)
        {
            // A two-point line is handed on as the polyline it is.
            GeoObjectPtr polyline(Tarno::GeoObject::Create(Tarno::GeoObject::Polyline),
                                  Tarno::GeoObject::Destroy);
            Tarno::LongPoint start = object->GetLineStart();
            Tarno::LongPoint end = object->GetLineEnd();
            // The two ends go in one at a time, as vertices 0 and 1 of part 0.
            polyline->InsertPoints(0, 0, &start, 1, false, nullptr, 0);
            polyline->InsertPoints(0, 1, &end, 1, true, nullptr, 0);
            each(*polyline);
        }
        else if (object->GetType() == Tarno::GeoObject::Polyline)
            each(*object);
    }
    return !iterator.HasFailed(); // a damaged table is not read as a shorter one
}

bool ReadPointsFromTable(const char16_t* tablePath, double x1, double y1, double x2, double y2,
                         bool useExtent, FeatureSet& features, int64_t rowsPerWorker)
{
    TableSession session;
    if (!tablePath || !session.IsReady())
        return false;
    Tarno::KXTable* table = session.Open(tablePath);
    if (!table)
        return false;
    // Declared ahead of the cursor that is created with it, so it is destroyed after that cursor.
    std::unique_ptr<Tarno::ExprPacket> filter;
    if (useExtent)
    {
        int column = table->FindColumn(u"Obj");
        if (column < 0)
            return false;
        std::unique_ptr<Tarno::ColumnExprPacket> columnPacket(table->CreateColumnExprPacket(column));
        if (!columnPacket)
            return false;
        const double corners[4] = {x1, y1, x2, y2};
        Tarno::LongRect rect;
        // Converted without a coordinate system, just as the points are below, so x1 to y2 are in
        // the table's own coordinates. The constant is given the table's clause for the same
        // reason.
        Tarno::ToLongRect(nullptr, corners, rect);
        std::unique_ptr<Tarno::GeoObject, void (*)(Tarno::GeoObject*)> rectangle(
            Tarno::GeoObject::Create(Tarno::GeoObject::Rect, rect, 0, 0), Tarno::GeoObject::Destroy);
        std::unique_ptr<Tarno::AllType> value(
            Tarno::CreateAllType(rectangle.get(), table->GetCoordSysClause(), 0));
        filter.reset(Tarno::CreateOperatorExprPacket(columnPacket.get(), 38, value.get(), 0, true));
        if (!filter)
            return false;
    }
    Tarno::KXTableCursor* rawCursor = nullptr;
    if (!table->CreateCursor(&rawCursor, 0, 0, filter.get(), 0, 0) || !rawCursor)
        return false;
    std::unique_ptr<Tarno::KXTableCursor> cursor(rawCursor);
    table->PrepareCursor();
    DAFeatureAccessor feature(cursor.get());
    int objectColumn = FindObjectColumn(*feature.GetMetadata());
    if (objectColumn < 0)
        return false;
    CopyClause(table->GetColumnInfo(objectColumn)->coordSysClause, features.coordSysClause,
               FeatureSet::kClauseLength);
    // Only the points are kept, so no object is made for them and no attribute is read.
    cursor->IgnoreAttributes();
    // Used by the single cursor and by the workers alike, so it writes only to the vector it is
    // given. A row without a point value adds nothing, and a negative row id is stored as 0.
    auto take = [objectColumn](const Tarno::KXTableCursor& row, std::vector<FeaturePoint>& points)
    {
        Tarno::LongPoint point;
        if (!row.GetPointValue(objectColumn, point))
            return;
        double xy[2];
        Tarno::ToDoublePoints(nullptr, &point, xy, 1);
        const int64_t id = row.GetRowId().GetValue();
        points.push_back({xy[0], xy[1], id < 0 ? 0 : static_cast<int32_t>(id)});
    };
    // A whole table of many rows is read by several workers, each through a cursor of its own
    // over a run of row ids (a table's row ids are its record numbers 1, 2, 3 ...; a deleted
    // record has no row), the runs joined in order.
    const int64_t records = useExtent ? 0 : table->GetRowCount(false);
    // The inner maximum keeps a rowsPerWorker of 0 from dividing by zero, and the outer one asks
    // for at least one worker: 100000 records at 30000 each ask for 3. A read by extent stays with
    // one cursor, because the runs below seek by row id and apply no filter.
    const uint32_t workers =
        useExtent
            ? 1
            : VORT::System::WorkerCount(
                  static_cast<uint64_t>(std::max<int64_t>(records / std::max<int64_t>(rowsPerWorker, 1), 1)),
                  8);
    if (workers <= 1 || records > INT32_MAX)
    {
        while (cursor->Next() && !cursor->IsAtEnd())
            take(*cursor, features.points);
        return !cursor->HasFailed(); // a damaged table is not read as a shorter one
    }
    std::vector<std::unique_ptr<Tarno::KXTableCursor>> cursors;
    cursors.push_back(std::move(cursor));
    // The first cursor serves worker 0. The others are opened here, before any worker starts, so
    // that a failure can still return plainly.
    for (uint32_t w = 1; w < workers; ++w)
    {
        Tarno::KXTableCursor* raw = nullptr;
        if (!table->CreateCursor(&raw, 0, 0, nullptr, 0, 0) || !raw)
            return false;
        cursors.emplace_back(raw);
        raw->IgnoreAttributes();
    }
    std::vector<std::vector<FeaturePoint>> parts(workers);
    // A worker that failed (or could not be started) fails the read: the others stop too.
    std::atomic<bool> failed{false};
    VORT::System::RunWorkers(
        workers,
        [&](uint32_t w)
        {
            // Multiplying before dividing makes the runs meet without gap or overlap: 10 records
            // and 3 workers give ids 1 to 3, 4 to 6 and 7 to 10.
            const int64_t first = 1 + records * w / workers;
            const int64_t end = 1 + records * (w + 1) / workers;
            parts[w].reserve(static_cast<size_t>(end - first));
            for (int64_t id = first; id < end; ++id)
            {
                // Looked at once every 1024 ids to keep the loop cheap. Relaxed order is enough,
                // as the flag only asks for a stop and no data is read on the strength of it.
                if ((id & 1023) == 0 && failed.load(std::memory_order_relaxed))
                    return;
                if (cursors[w]->Seek(id))
                    take(*cursors[w], parts[w]);
            }
        },
        nullptr, &failed);
    // Checked before anything is appended, so a failed cursor leaves features.points as it was.
    if (std::any_of(cursors.begin(), cursors.end(), [](const auto& c) { return c->HasFailed(); }))
        return false;
    size_t total = features.points.size();
    for (const auto& part : parts)
        total += part.size();
    features.points.reserve(total);
    for (auto& part : parts)
    {
        // Appending in worker order keeps the points in rising row id order, as the runs
        // themselves rise.
        features.points.insert(features.points.end(), part.begin(), part.end());
        // Swapping with an empty vector gives the memory back at once; clear would keep the
        // capacity.
        std::vector<FeaturePoint>().swap(part);
    }
    return true;
}

bool ReadPolygonsFromTable(const char16_t* tablePath, char16_t* coordSysClause,
                           std::vector<PolygonVertices>& polygons, std::vector<DoubleRect>& rectangles)
{
    if (!tablePath)
        return false;
    TableSession session;
    if (!session.IsReady())
        return false;
    Tarno::KXTable* table = session.Open(tablePath);
    if (!table)
        return false;
    DASequentialFeatureIterator iterator(table);
    IFeature* feature = iterator.GetFeature();
    int objectColumn = FindObjectColumn(*feature->GetMetadata());
    if (objectColumn < 0)
        return false;
    // A null buffer means that the clause is not wanted; otherwise it must hold kClauseLength
    // characters.
    if (coordSysClause)
        CopyClause(table->GetColumnInfo(objectColumn)->coordSysClause, coordSysClause,
                   FeatureSet::kClauseLength);
    int32_t featureIndex = 0;
    while (iterator.Next())
    {
        Tarno::GeoObject* object =
            feature->GetAttributeValue(static_cast<unsigned>(objectColumn))->GetGeometry();
        if (!object)
            continue;
        // Owns the converted shape for this row only; its vertices are copied into the path before
        // it is destroyed.
        std::unique_ptr<Tarno::GeoObject, void (*)(Tarno::GeoObject*)> converted(nullptr,
                                                                                 Tarno::GeoObject::Destroy);
        const Tarno::GeoObject* region = nullptr;
        switch (object->GetType())
        {
        case Tarno::GeoObject::Region:
            region = object;
            break;
        case Tarno::GeoObject::Rect:
        case Tarno::GeoObject::RoundRect:
        case Tarno::GeoObject::Ellipse:
            converted.reset(Tarno::GeoObject::Create(*object, true, 30));
            region = converted.get();
            break;
        // Collections are passed over here even when they hold a region, unlike in RegionOf.
        default:
            break;
        }
        if (!region)
            continue;
        DoubleRect box;
        double corners[4];
        Tarno::ToDoubleRect(nullptr, region->GetBounds(), corners);
        box = {corners[0], corners[1], corners[2], corners[3]};
        // Rectangles and polygons grow together, one of each per kept row, so the same position in
        // both belongs to the same feature.
        rectangles.push_back(box);

        PolygonVertices vertices;
        // Counts kept polygons, not table rows: a region, a point and a region get the indices 0
        // and 1 for the two regions.
        vertices.featureIndex = featureIndex++;
        AppendRegionRing(*region, vertices.path);
        polygons.push_back(std::move(vertices));
    }
    return !iterator.HasFailed(); // a damaged table is not read as a shorter one
}

KXCHARSET GetTableCharset(Tarno::KXTableMetadata& metadata)
{
    std::u16string text;
    Tarno::KXMetadata* object = metadata.GetMetadataObject();
    if (object && object->GetTag(DataAccessMetadataConstants::msk_tagCharset, text))
        return Tarno::Str2CS(text.c_str());
    // Reached both without a metadata object and without a charset tag; the framework's answer for
    // no name stands in.
    return Tarno::Str2CS(nullptr);
}

bool IsNativeXTable(const Tarno::KXTable& table)
{
    Tarno::KXSpecification specification(table.GetSpecification());
    specification.init(nullptr);
    return VORT::StringUtils::EqualsNoCase(
        specification.datasourceType,
        std::u16string(DataAccessMetadataConstants::msk_tagDatasourceTypeNativeX));
}

} // namespace AnalysisUtils
