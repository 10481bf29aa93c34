/*
 * Collects the features of a table that meet a window into parallel arrays, where a feature's
 * index is its id. ReadVectorFeatures opens the table, sets up a filtered cursor, finds the object
 * and value columns, gathers the rows in a local list, sorts that by row id and only then fills
 * the batch and registers classes. Two request flags cut this short: columnsOnly stops once the
 * columns are known, and valuesOnly tests values without filling the arrays. The class list
 * belongs to the caller, so its numbers carry on from one batch to the next.
 */
#include "processing/vectortogrid/VectorFeatureReader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>

#include "host/framework/AllType.h"
#include "host/framework/Cursors.h"
#include "host/framework/Styles.h"
#include "host/framework/TableCoordSys.h"
#include "processing/run/ProcessingTypes.h"
#include "processing/tables/AnalysisTables.h"
#include "processing/tables/FeatureAccess.h"
#include "processing/tables/TableSession.h"
#include "vort/file/FilePath.h"
#include "vort/system/ResultCodes.h"
#include "vort/system/StringUtils.h"

namespace VectorToGrid
{

namespace
{

constexpr uint32_t kBadValueColumnType = 20057;
constexpr uint32_t kValueColumnMissing = 20058;

// Column types of the framework that the value column may have.
constexpr int kTypeText = 1;
constexpr int kTypeDecimal = 2;
constexpr int kTypeInteger = 3;
constexpr int kTypeSmallInteger = 4;
constexpr int kTypeFloat = 8;
constexpr int kTypeObject = 13;

// One feature before the batch is put in row order.
struct CRead
{
    int64_t rowId = 0;
    std::vector<VORT::Algorithm::tpip::Point> ring;
    CWindow box;
    double value = 0;
    std::u16string key;
    bool hasColour = false;
    uint32_t colour = 0;
};

// The fill colour (0x00BBGGRR) of an object with an area style.
bool AreaColour(const Tarno::GeoObject& object, uint32_t& colour)
{
    // Without an area style the colour is left untouched and the answer is false, which later
    // keeps the class open for another feature's colour.
    const Tarno::cAllStyle* style = object.GetStyle();
    if (!style || style->GetKind() != Tarno::cAllStyle::Area || !style->GetAreaStyle())
        return false;
    colour = style->GetAreaStyle()->GetBrush().ToBGR();
    return true;
}

} // namespace

int32_t CClassList::Register(const std::u16string& key, const uint32_t* colour)
{
    // try_emplace leaves an entry that is already there alone, so a known key keeps its number and
    // colour.
    auto [it, added] = m_entries.try_emplace(key);
    Entry& e = it->second;
    if (added)
    {
        e.classNumber = m_counter++;
        // An unordered_map does not move its elements when it grows, so these pointers stay good
        // as long as no entry is erased.
        m_order.push_back(&*it);
    }
    // The first colour given wins. If a class is met without a colour, then with 0x0000FF, then
    // with 0xFF0000, it stays 0x0000FF.
    if (colour && e.defaultColour)
    {
        e.colour = *colour & 0xFFFFFFu;
        e.defaultColour = false;
    }
    return e.classNumber;
}

std::u16string NumericClassKey(double value)
{
    // Ten significant digits hold every 32-bit integer in full, and 5 and 5.0 both give "5". Reals
    // that differ only beyond the tenth digit share a class: 1.00000000001 is keyed as "1".
    return VORT::StringUtils::FormatW(u"%.10g", value);
}

void CFeatureBatch::Clear()
{
    // Only the arrays are emptied here; ReadVectorFeatures sets the column flags afresh once it
    // knows the value column.
    rings.clear();
    boxes.clear();
    values.clear();
    classNumbers.clear();
}

uint32_t ReadVectorFeatures(const CReadRequest& request, CFeatureBatch& batch, CClassList* classes)
{
    // Emptied before anything can fail, so that an error never leaves the features of the previous
    // batch behind.
    batch.Clear();
    // Declared before the cursor, the filter and the objects made below, so it is destroyed after
    // all of them.
    TableSession session;
    if (!session.IsReady())
        return RESULT_TABLE_ENGINE_FAILED;
    Tarno::KXTable* table = request.tablePath ? session.Open(request.tablePath) : nullptr;
    if (!table)
        return RESULT_TABLE_OPEN_FAILED;

    // The window filter: the rows whose object meets the window's rectangle.
    const int objColumn = table->FindColumn(u"Obj");
    if (objColumn < 0)
        return RESULT_UNEXPECTED_ERROR;
    std::unique_ptr<Tarno::ColumnExprPacket> columnPacket(table->CreateColumnExprPacket(objColumn));
    if (!columnPacket)
        return RESULT_UNEXPECTED_ERROR;
    const double corners[4] = {request.window.minX, request.window.minY, request.window.maxX,
                               request.window.maxY};
    Tarno::LongRect rect;
    Tarno::ToLongRect(nullptr, corners, rect);
    AnalysisUtils::GeoObjectPtr rectangle(Tarno::GeoObject::Create(Tarno::GeoObject::Rect, rect, 0, 0),
                                          Tarno::GeoObject::Destroy);
    std::unique_ptr<Tarno::AllType> value(
        Tarno::CreateAllType(rectangle.get(), table->GetCoordSysClause(), 0));
    std::unique_ptr<Tarno::ExprPacket> filter(
        Tarno::CreateOperatorExprPacket(columnPacket.get(), 38, value.get(), 0, true));
    Tarno::KXTableCursor* rawCursor = nullptr;
    if (!filter || !table->CreateCursor(&rawCursor, 0, 0, filter.get(), 0, 0) || !rawCursor)
        return RESULT_UNEXPECTED_ERROR;
    // Owned from here on, and released before the filter it was created with, since locals are
    // destroyed in reverse order.
    std::unique_ptr<Tarno::KXTableCursor> cursor(rawCursor);
    table->PrepareCursor();

    // The object column and the value column: valueColumn counts the columns that are not the
    // object column.
    DAFeatureAccessor feature(cursor.get());
    IFeatureMetadata& metadata = *feature.GetMetadata();
    const int columnCount = metadata.GetAttributeCount();
    int geometry = -1, valueAt = -1, valueType = 0, counted = 0;
    for (int c = 0; c < columnCount; ++c)
    {
        IAttributeDefinition* definition = metadata.GetAttributeDefinition(static_cast<unsigned>(c));
        const int type = definition ? definition->GetType() : 0;
        if (type == kTypeObject)
        {
            // The first object column is the one used; further ones are skipped and, like the
            // first, not counted.
            if (geometry < 0)
                geometry = c;
            if (!request.attributeMode)
                break;
            continue;
        }
        // The count goes up only on columns that are not objects. With Obj, Name, Height and
        // valueColumn 2, Name makes it 1 and Height makes it 2, so valueAt becomes 2, the index
        // among all columns. A valueColumn of 0 never matches and ends as kValueColumnMissing.
        if (request.attributeMode && valueAt < 0 && ++counted == request.valueColumn)
        {
            // A column without a definition has type 0 and is refused here too.
            if (type == kTypeText ? !request.classified
                                  : type != kTypeDecimal && type != kTypeInteger &&
                                        type != kTypeSmallInteger && type != kTypeFloat)
                return kBadValueColumnType;
            valueAt = c;
            valueType = type;
        }
        if (geometry >= 0 && (!request.attributeMode || valueAt >= 0))
            break;
    }
    if (request.attributeMode && valueAt < 0)
        return kValueColumnMissing;
    if (geometry < 0)
        return ProcessingResult::NoGeometryColumn;
    // Small integer and text columns set neither flag.
    batch.wholeValues = request.attributeMode && valueType == kTypeInteger;
    batch.realValues = request.attributeMode && (valueType == kTypeDecimal || valueType == kTypeFloat);
    batch.beyondSingle = false;
    if (request.columnsOnly)
        return 0;

    std::vector<CRead> read;
    while (cursor->Next() && !cursor->IsAtEnd())
    {
        // A row without an object, and every object that is not a region or a shape with an
        // outline, takes no id.
        const Tarno::GeoObject* object =
            feature.GetAttributeValue(static_cast<unsigned>(geometry))->GetGeometry();
        if (!object)
            continue;
        // The region may be an object that made owns, so it must not be used once made is reset.
        AnalysisUtils::GeoObjectPtr made(nullptr, Tarno::GeoObject::Destroy);
        const Tarno::GeoObject* region = AnalysisUtils::RegionOf(object, made);
        if (!region || !region->HasNodes())
            continue;
        if (request.valuesOnly)
        {
            made.reset();
            if (request.attributeMode && batch.realValues)
            {
                const double v = feature.GetAttributeValue(static_cast<unsigned>(valueAt))->GetDouble();
                // Not a number and the infinities are single values too; a finite value past the
                // largest float has none.
                const bool held = std::isnan(v) || std::isinf(v) ||
                                  (std::fabs(v) <= double(std::numeric_limits<float>::max()) &&
                                   double(static_cast<float>(v)) == v);
                // 0.5 comes back from float unchanged and is held; 0.1 comes back as about
                // 0.1000000015 and is not. The range test stands before the cast because
                // converting a double beyond float's range is undefined.
                if (!held)
                {
                    // One such value settles the question, so the reading ends at once with
                    // success. It is the first in the cursor's order, which need not be the row
                    // order.
                    batch.beyondSingle = true;
                    batch.firstBeyondSingle = v;
                    return 0;
                }
            }
            continue;
        }
        std::vector<AnalysisUtils::VertexPoint> path;
        AnalysisUtils::AppendRegionRing(*region, path);
        // Besides taking no id, an empty ring would break the box below, which starts from vertex
        // 0.
        if (path.empty())
            continue;
        CRead r;
        r.rowId = cursor->GetRowId().GetValue();
        r.ring.resize(path.size());
        // One vertex that does not transform ends the whole reading, rather than leaving out a
        // feature and shifting the ids after it.
        for (size_t k = 0; k < path.size(); ++k)
        {
            double x = path[k].x, y = path[k].y;
            if (request.transform && !request.transform->TransformPoint(path[k].x, path[k].y, x, y))
                return RESULT_TRANSFORM_FAILED;
            r.ring[k] = {x, y};
        }
        // Starting from the first vertex matters: from a box of zeros, a ring far from the origin
        // would get a box stretched to reach it. The box is in the output's system, as the
        // vertices are already transformed.
        r.box = {r.ring[0].x, r.ring[0].y, r.ring[0].x, r.ring[0].y};
        for (const auto& p : r.ring)
        {
            r.box.minX = std::min(r.box.minX, p.x);
            r.box.minY = std::min(r.box.minY, p.y);
            r.box.maxX = std::max(r.box.maxX, p.x);
            r.box.maxY = std::max(r.box.maxY, p.y);
        }
        // The object belongs to the cursor's holder, which the value read below replaces: its
        // fill is taken first.
        if (request.classified)
            r.hasColour = AreaColour(*object, r.colour);
        made.reset();
        if (request.attributeMode)
        {
            IAttributeValue* cell = feature.GetAttributeValue(static_cast<unsigned>(valueAt));
            switch (valueType)
            {
            // A text cell leaves the value at 0, which still goes into the batch so that values
            // and rings keep the same indices.
            case kTypeText:
                r.key = cell->GetString();
                break;
            case kTypeInteger:
            case kTypeSmallInteger:
                r.value = static_cast<double>(cell->GetInt());
                break;
            default:
                r.value = cell->GetDouble();
                break;
            }
            if (request.classified)
            {
                if (valueType != kTypeText)
                    r.key = NumericClassKey(r.value);
            }
        }
        read.push_back(std::move(r));
    }
    if (cursor->HasFailed()) // a damaged table is not read as one of fewer regions
        return RESULT_TABLE_OPEN_FAILED;

    // Ids in the table's row order, whatever order the window filter hands the rows out in.
    std::stable_sort(read.begin(), read.end(),
                     [](const CRead& a, const CRead& b) { return a.rowId < b.rowId; });
    batch.rings.reserve(read.size());
    batch.boxes.reserve(read.size());
    // Classes are registered after the sort, so new numbers follow the row order within the batch.
    // If the cursor hands out row 7 before row 3, row 3 still gets id 0 and the earlier class
    // number.
    for (CRead& r : read)
    {
        batch.rings.push_back(std::move(r.ring));
        batch.boxes.push_back(r.box);
        if (request.attributeMode)
            batch.values.push_back(r.value);
        if (request.classified && classes)
            batch.classNumbers.push_back(
                static_cast<uint32_t>(classes->Register(r.key, r.hasColour ? &r.colour : nullptr)));
    }
    return 0;
}

std::vector<std::u16string> TableFiles(const char16_t* tablePath)
{
    std::vector<std::u16string> files;
    // Without a path there is nothing to protect, and the list is empty.
    if (!tablePath || !*tablePath)
        return files;
    const std::u16string path(tablePath);
    const std::u16string extension = VORT::File::GetFileExtension(path);
    // The stem is the path less as many characters as the extension has; the size test keeps the
    // subtraction from wrapping round.
    const std::u16string stem =
        path.size() >= extension.size() ? path.substr(0, path.size() - extension.size()) : path;
    for (const char16_t* e : {u".tab", u".dat", u".map", u".id", u".ind"})
    {
        // The name as found is listed, not the one put together here, since the two may differ in
        // case.
        const std::u16string found = VORT::File::FindFileIgnoringCase(stem + e);
        if (!found.empty())
            files.push_back(found);
    }
    return files;
}

} // namespace VectorToGrid
