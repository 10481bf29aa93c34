/*
 * Builds a TAB table from features and cells that stay the caller's. WriteTabTable starts a
 * session, settles the coordinate system and the native or extended form, describes the columns
 * through AddColumns, and then fills and appends one row per feature. The feature writes to holder
 * 0 and the cells to the holders from 1 on, so the object column has to come first among the
 * descriptors. A row that fails discards the table, and an earlier failure leaves that to the
 * session's destructor.
 */
#include "processing/tables/VectorIO.h"

#include <memory>

#include "host/framework/Cursors.h"
#include "host/framework/Geometry.h"
#include "host/framework/Styles.h"
#include "host/framework/TableCoordSys.h"
#include "host/framework/Tables.h"
#include "processing/tables/TableSession.h"
#include "vort/system/StringUtils.h"

namespace VectorIO
{
namespace
{

using ObjectPtr = std::unique_ptr<Tarno::GeoObject, void (*)(Tarno::GeoObject*)>;

// Takes the object over: it is destroyed on return whether or not the holder accepted it, so a
// caller must not use or free it afterwards. A null object or holder gives false.
bool GiveObject(Tarno::GeoObject* object, const Tarno::CSYS* coordSys, Tarno::AllType* holder)
{
    ObjectPtr owned(object, Tarno::GeoObject::Destroy);
    return holder && owned && holder->SetGeoObject(owned.get(), Tarno::GetCoordSysClause(coordSys), 1);
}

} // namespace

bool PointGeoObject::Write(const Tarno::CSYS* coordSys, Tarno::AllType* holder)
{
    Tarno::cSymbol* symbol = Tarno::cSymbol::Create(0);
    symbol->SetColor(Tarno::cColor::FromBGR(static_cast<uint32_t>(colour)));
    Tarno::cAllStyle* style = Tarno::cAllStyle::Create(*symbol);
    const double xy[2] = {x, y};
    Tarno::LongPoint point;
    Tarno::ToLongPoints(coordSys, xy, &point, 1);
    // The result is kept instead of returned at once, so that style and symbol are released on
    // failure too.
    bool ok = GiveObject(Tarno::GeoObject::CreatePointWithStyle(point, style), coordSys, holder);
    style->Release();
    symbol->Release();
    return ok;
}

bool LineGeoObject::Write(const Tarno::CSYS* coordSys, Tarno::AllType* holder)
{
    // Coordinates alternate x and y, so these four values make two points: the first pair is the
    // start, the second the end.
    const double xy[4] = {startX, startY, endX, endY};
    Tarno::LongPoint points[2];
    Tarno::ToLongPoints(coordSys, xy, points, 2);
    Tarno::GeoObject* line = Tarno::GeoObject::Create(points[0], points[1]);
    Tarno::cAllStyle* style =
        Tarno::cAllStyle::Create(Tarno::cPen(1, 2, Tarno::cColor::FromBGR(static_cast<uint32_t>(colour))));
    line->SetStyle(style);
    style->Release();
    return GiveObject(line, coordSys, holder);
}

bool StringColumn::Write(Tarno::AllType* holder, int)
{
    return holder && holder->SetString(text, 1, 0);
}

bool DoubleTypeColumn::Write(Tarno::AllType* holder, int)
{
    return holder && holder->SetDouble(value, 4);
}

std::u16string MakeDataFileName(const std::u16string& path)
{
    return Tarno::MakeTableDataPath(path);
}

bool AddColumns(Tarno::KXTableMetadata& metadata, const std::vector<ColumnDef>& columns,
                const Tarno::CSYS* coordSys)
{
    // Advances only when a column is added, so a skipped kind leaves no gap: kinds 0, 9, 2 give
    // indices 0 and 1. Cells therefore line up with the columns added, not with the descriptors.
    int index = 0;
    for (const ColumnDef& column : columns)
    {
        switch (column.kind)
        {
        case 0:
            metadata.addColumn(Tarno::KXColumnInfo(index++, u"Obj", Tarno::ColumnObject, 0, nullptr,
                                                   Tarno::GetCoordSysClause(coordSys), false));
            break;
        case 1:
            metadata.addColumn(
                Tarno::KXColumnInfo(index++, column.name, Tarno::ColumnChar, 254, nullptr, u"", true));
            break;
        case 2:
            metadata.addColumn(
                Tarno::KXColumnInfo(index++, column.name, Tarno::ColumnFloat, 0, nullptr, u"", false));
            break;
        default:
            break;
        }
    }
    return true;
}

bool WriteTabTable(const char16_t* tablePath, const std::vector<ColumnDef>& columns,
                   const std::vector<GeoObjectBase*>& features,
                   const std::vector<std::vector<ColumnBase*>>& cells, const std::u16string& prjText,
                   bool forceNativeX)
{
    if (!tablePath || features.empty())
        return false;
    const std::u16string path = tablePath;
    TableSession::Options options;
    options.withAliasConverter = false;
    TableSession session(options);

    std::unique_ptr<Tarno::CSYS, void (*)(Tarno::CSYS*)> coordSys(
        Tarno::InitCSYSFromPRJString(prjText.c_str(), true), Tarno::CSYS::Destroy);
    // A projection text that yields no system does not fail the call; the default system is used
    // instead.
    if (!coordSys)
        coordSys.reset(Tarno::InitCSYSAsDefaultLL());

    bool nativeX = forceNativeX;
    // One column name with high characters is enough to switch to the extended form, even if the
    // caller did not ask for it. This is settled before the metadata is made, as both its type and
    // its tags depend on it.
    for (const ColumnDef& column : columns)
        if (VORT::StringUtils::HasHighCharacters(column.name))
            nativeX = true;
    if (!session.IsReady())
        return false;

    Tarno::KXTableMetadata metadata(nativeX ? DataAccessMetadataConstants::msk_tagDatasourceTypeNativeX
                                            : DataAccessMetadataConstants::msk_tagDatasourceTypeNative,
                                    path, nullptr, nullptr);
    if (!SetNewTableTags(metadata, nativeX, 10, path))
        return false;
    if (!metadata.SetCoordSysClause(Tarno::GetCoordSysClause(coordSys.get())))
        return false;
    AddColumns(metadata, columns, coordSys.get());
    if (!metadata.updateMetadata())
        return false;

    Tarno::KXTable* table = nullptr;
    if (!session.Create(path, metadata, &table))
        return false;
    if (!table)
        return session.TearDown();
    if (!WriteTabFile(table))
        return false;
    // Declared after the session, so on an early return the cursor is gone before the session
    // discards the table.
    TableRowWriter rows;
    if (!rows.Open(table))
        return false;

    bool ok = true;
    for (size_t row = 0; ok && row < features.size(); ++row)
    {
        // Cells a row does not give are left empty, never the previous row's.
        for (size_t j = 1; j < rows.GetHolderCount(); ++j)
            rows[j].Clear();
        // Holder 0 needs no clearing: the row's feature sets it, or the row fails and the loop
        // ends. A null feature counts as a failure.
        ok = features[row] && features[row]->Write(coordSys.get(), &rows[0]);
        // Cell j - 1 goes to holder j. With 3 holders, a row of 5 cells writes only the first two,
        // and a row of 1 cell leaves holder 2 empty. Features beyond the last row of cells get
        // empty cells, but a null cell fails the table.
        if (ok && row < cells.size())
            for (size_t j = 1; ok && j <= cells[row].size() && j < rows.GetHolderCount(); ++j)
                ok = cells[row][j - 1] && cells[row][j - 1]->Write(&rows[j], static_cast<int>(j));
        ok = ok && rows.Append();
    }
    // Both ways out below close or discard the table, so its cursor is released first.
    rows.Release();
    // A table short of a row is not written: whatever stood at the path stays.
    if (!ok)
    {
        session.Discard();
        return false;
    }
    // Callers must expect an exception here as well as false, when the table was refused its path.
    return session.TearDownThrowingRefusal();
}

} // namespace VectorIO
