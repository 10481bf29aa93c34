/*
 * Reads and writes the rows of a table file through GDAL. A read cursor opens its own dataset and
 * holds one current feature, which Next and Seek replace and the value getters read, so values can
 * be had only after one of those has succeeded. A write cursor appends rows through its table or,
 * once AttachUpdate has handed it a dataset, rewrites rows there by id. The column of type
 * ColumnObject stands for the geometry, and other columns map to the OGR field one lower.
 */
#include "host/framework/Cursors.h"

#include <cstring>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "host/framework/GdalErrors.h"
#include "host/framework/Geometry.h"
#include "host/framework/TabDriver.h"
#include "vort/file/FilePath.h"
#include "vort/system/StringUtils.h"

namespace SU = VORT::StringUtils;

namespace Tarno
{

std::u16string KXRowId::GetText() const
{
    // A negative id means "no row" and gives empty text, which Seek refuses in turn.
    if (m_id < 0)
        return {};
    return SU::Utf8ToWide(std::to_string(m_id));
}

ExprPacket* CreateOperatorExprPacket(ColumnExprPacket* column, int op, AllType* value, int, bool)
{
    // Only an intersects test against a value that holds an object becomes a packet; anything else
    // gives null.
    if (!column || !value || op != OperatorExprPacket::kIntersects || !value->HoldsObject())
        return nullptr;
    return new OperatorExprPacket(column->GetColumn(), op, *value);
}

// Returns null when the driver, the file or its first layer is not available. A null filter, or
// one that is not an OperatorExprPacket, leaves all rows readable.
KXTableCursor* KXTableCursor::Open(const KXTable& table, const ExprPacket* filter)
{
    GDALDriverH driver = GetTabDriver();
    if (!driver)
        return nullptr;
    GdalErrorCapture capture;
    RequireRoomToOpen();
    const char* drivers[] = {GDALGetDriverShortName(driver), nullptr};
    // Each cursor reads through its own handle, so that cursors never share a reading position
    // or a filter.
    GDALDataset* dataset = GDALDataset::Open(VORT::File::ToNativePath(table.GetPath()).c_str(),
                                             GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr);
    if (!dataset)
        return nullptr;
    OGRLayer* layer = dataset->GetLayerCount() > 0 ? dataset->GetLayer(0) : nullptr;
    if (!layer)
    {
        // No cursor owns the dataset yet, so it has to be closed here.
        GDALClose(dataset);
        return nullptr;
    }
    if (const auto* packet = dynamic_cast<const OperatorExprPacket*>(filter))
    {
        const GeoObject* object = packet->GetValue().GetGeoObject(0);
        if (object && object->GetType() == GeoObject::Rect)
        {
            // A rectangle is fully given by its bounds, so no geometry needs to be built for it.
            LongRect r = object->GetBounds();
            layer->SetSpatialFilterRect(r.x1, r.y1, r.x2, r.y2);
        }
        else if (object)
        {
            OGRGeometry* geometry = object->ToOgr();
            // OGR keeps its own copy of the filter geometry, so ours can be deleted straight
            // after.
            layer->SetSpatialFilter(geometry);
            delete geometry;
        }
    }
    layer->ResetReading();
    auto* cursor = new KXTableCursor();
    NoteFrameworkObjectCreated();
    cursor->m_dataset = dataset;
    cursor->m_layer = layer;
    for (int i = 0; i < table.GetColumnCount(); ++i)
        cursor->m_columns.push_back(*table.GetColumnInfo(i));
    cursor->m_coordSysClause = table.GetCoordSysClause();
    return cursor;
}

KXTableCursor::~KXTableCursor()
{
    // The feature is released before the dataset it was read from is closed.
    m_value.reset();
    m_feature.reset();
    if (m_dataset)
    {
        GdalErrorCapture capture;
        GDALClose(static_cast<GDALDataset*>(m_dataset));
    }
    NoteFrameworkObjectDestroyed();
}

// Drops the value last handed out by GetValue, then reads on. Once the end is reached it keeps
// returning false until Rewind or Seek clears the end mark.
bool KXTableCursor::Next()
{
    m_value.reset();
    if (m_atEnd || !m_layer)
        return false;
    GdalErrorCapture capture;
    m_feature.reset(static_cast<OGRLayer*>(m_layer)->GetNextFeature());
    if (!m_feature)
    {
        m_atEnd = true;
        // A null feature means either the end of the rows or a read error; the captured errors
        // tell them apart. The failure mark stays until Rewind.
        m_failed = m_failed || capture.HadFailure();
        return false;
    }
    return true;
}

void KXTableCursor::Rewind()
{
    m_value.reset();
    m_feature.reset();
    m_atEnd = false;
    m_failed = false;
    if (m_layer)
        static_cast<OGRLayer*>(m_layer)->ResetReading();
}

bool KXTableCursor::Seek(const std::u16string& rowIdText)
{
    m_value.reset();
    if (rowIdText.empty())
        return false;
    return Seek(static_cast<int64_t>(SU::ToUInt64NoThrow(rowIdText)));
}

// Fetches a row by its id; OGR does not apply the spatial filter here, so a filtered-out row can
// still be reached. If the row is not found, no feature is current.
bool KXTableCursor::Seek(int64_t rowId)
{
    m_value.reset();
    if (!m_layer)
        return false;
    GdalErrorCapture capture;
    m_feature.reset(static_cast<OGRLayer*>(m_layer)->GetFeature(static_cast<GIntBig>(rowId)));
    m_atEnd = false;
    if (!m_feature && capture.HadFailure())
        m_failed = true;
    return m_feature != nullptr;
}

int KXTableCursor::GetColumnCount() const
{
    return static_cast<int>(m_columns.size());
}

const KXColumnInfo* KXTableCursor::GetColumnInfo(int column) const
{
    if (column < 0 || column >= GetColumnCount())
        return nullptr;
    return &m_columns[static_cast<size_t>(column)];
}

bool KXTableCursor::GetValueInto(int column, AllType& holder) const
{
    if (!m_feature || column < 0 || column >= GetColumnCount() || SessionStepFails(SessionStep::CopyValue))
        return false;
    GdalErrorCapture capture;
    const KXColumnInfo& info = m_columns[static_cast<size_t>(column)];
    if (info.type == ColumnObject)
    {
        // Cleared first, so a row without geometry, or with one that does not convert, succeeds
        // with an empty holder.
        holder.Clear();
        const OGRGeometry* geometry = m_feature->GetGeometryRef();
        if (!geometry)
            return true;
        const char* style = m_feature->GetStyleString();
        GeoObject* object = GeoObject::FromOgr(*geometry, style ? style : "");
        if (!object)
            return true;
        return holder.AdoptGeoObject(object, m_coordSysClause);
    }
    // Column 3, for example, is OGR field 2.
    int field = column - 1;
    OGRFieldDefn* definition = m_feature->GetFieldDefnRef(field);
    if (!definition)
        return false;
    // Unset and null fields read as 0 or empty text, so the caller cannot tell them from real
    // zeros or blanks.
    bool set = m_feature->IsFieldSetAndNotNull(field);
    switch (definition->GetType())
    {
    case OFTInteger:
        return holder.SetInt(set ? m_feature->GetFieldAsInteger(field) : 0);
    // 64-bit integers travel as double, which is exact up to 2^53.
    case OFTInteger64:
    case OFTReal:
        return holder.SetDouble(set ? m_feature->GetFieldAsDouble(field) : 0.0, 4);
    default:
        return holder.SetString(
            set ? SU::Utf8ToWideLenient(m_feature->GetFieldAsString(field)) : std::u16string(), 1, 0);
    }
}

// Reads a plain point without building a GeoObject. On false, `point` is left untouched.
bool KXTableCursor::GetPointValue(int column, LongPoint& point) const
{
    if (!m_feature || column < 0 || column >= GetColumnCount() ||
        m_columns[static_cast<size_t>(column)].type != ColumnObject)
        return false;
    const OGRGeometry* geometry = m_feature->GetGeometryRef();
    // Flattening drops the Z and M flags, so a point with a height also counts.
    if (!geometry || wkbFlatten(geometry->getGeometryType()) != wkbPoint || geometry->IsEmpty())
        return false;
    // A point styled as a label is a text object (as GeoObject::FromOgr reads it).
    const char* style = m_feature->GetStyleString();
    if (style && std::strstr(style, "LABEL("))
        return false;
    const OGRPoint* p = geometry->toPoint();
    point = {p->getX(), p->getY()};
    return true;
}

// Tells the layer to skip the attribute fields when reading; geometry and style are not listed, so
// they still arrive.
void KXTableCursor::IgnoreAttributes()
{
    if (!m_layer)
        return;
    GdalErrorCapture capture;
    auto* layer = static_cast<OGRLayer*>(m_layer);
    CPLStringList ignored;
    OGRFeatureDefn* definition = layer->GetLayerDefn();
    for (int i = 0; i < definition->GetFieldCount(); ++i)
        ignored.AddString(definition->GetFieldDefn(i)->GetNameRef());
    layer->SetIgnoredFields(const_cast<const char**>(ignored.List()));
}

// The cursor owns the result, which lasts until the next GetValue, Next, Seek or Rewind, or the
// cursor's end.
AllType* KXTableCursor::GetValue(int column)
{
    auto value = std::make_unique<AllType>();
    if (!GetValueInto(column, *value))
    {
        m_value.reset();
        return nullptr;
    }
    m_value = std::move(value);
    return m_value.get();
}

KXRowId KXTableCursor::GetRowId() const
{
    return KXRowId(m_feature ? m_feature->GetFID() : -1);
}

// The holders are not deleted by the cursor, so they and the table must stay alive while rows are
// written.
KXWriteCursor::KXWriteCursor(KXTable* table, std::vector<AllType*>* holders, int mode)
    : m_table(table), m_holders(holders), m_mode(mode)
{
    NoteFrameworkObjectCreated();
}

KXWriteCursor::~KXWriteCursor()
{
    if (m_dataset)
    {
        GdalErrorCapture capture;
        GDALClose(static_cast<GDALDataset*>(m_dataset));
    }
    NoteFrameworkObjectDestroyed();
}

// The cursor takes over the dataset and closes it when destroyed. Entry i of `columns` names the
// target of holder i: with {2, 5}, the second holder goes to column 5.
void KXWriteCursor::AttachUpdate(void* dataset, const std::vector<int>& columns)
{
    m_dataset = dataset;
    m_columns = columns;
}

bool KXWriteCursor::UpdateRow(const KXRowId& rowId, bool)
{
    if (m_mode != kUpdate || !m_table || !m_holders || !m_dataset || rowId.GetValue() < 0 ||
        SessionStepFails(SessionStep::UpdateRow))
        return false;
    GdalErrorCapture capture;
    OGRLayer* layer = static_cast<GDALDataset*>(m_dataset)->GetLayer(0);
    // The stored row is read first, so columns that are not bound keep their values.
    std::unique_ptr<OGRFeature> feature(layer->GetFeature(static_cast<GIntBig>(rowId.GetValue())));
    if (!feature)
        return false;
    bool ok = true;
    for (size_t i = 0; i < m_columns.size() && i < m_holders->size(); ++i)
    {
        const AllType* value = (*m_holders)[i];
        const KXColumnInfo* column = m_table->GetColumnInfo(m_columns[i]);
        // A null holder leaves its column as it was.
        if (!value || !column)
            continue;
        if (column->type == ColumnObject)
            StoreObjectValue(*feature, *value);
        else if (!StoreFieldValue(*feature, m_columns[i] - 1, *column, *value))
            ok = false;
    }
    // The row is written now; the file is complete when the cursor is deleted.
    if (!ok || layer->SetFeature(feature.get()) != OGRERR_NONE)
        return false;
    return !capture.HadFailure();
}

// Goes through the table alone; the dataset and column list from AttachUpdate play no part.
bool KXWriteCursor::InsertRow(int, bool)
{
    if (m_mode != kInsert || !m_table || !m_holders || SessionStepFails(SessionStep::InsertRow))
        return false;
    return m_table->AppendRow(*m_holders);
}

} // namespace Tarno
