// The cross-section table: one point row per sample of the sections taken along a table's lines.
#include <memory>

#include "host/framework/AllType.h"
#include "host/framework/Cursors.h"
#include "host/framework/SpatialRefBridge.h"
#include "host/framework/TableCoordSys.h"
#include "host/utility/RasterUtility.h"
#include "processing/AnalysisTables.h"
#include "processing/TableSession.h"

namespace AnalysisUtils
{

// Works inside one table session: the input gives the coordinate system, the output is created
// with six fixed columns, and each sample becomes one row in the order of the sections. The answer
// is true only when every step succeeded, the closing of the tables included, because the close is
// what writes the new table. An early return leaves the closing to the session's destructor.
bool WriteXSectionTable(const char16_t* inputPath, const char16_t* outputPath,
                        const std::vector<std::vector<XSectionSample>>& sections,
                        const std::u16string& unitText)
{
    if (!inputPath || !outputPath)
        return false;
    TableSession session;
    if (!session.IsReady())
        return false;
    Tarno::KXTable* input = session.Open(inputPath);
    if (!input)
        return false;

    std::u16string clause = input->GetCoordSysClause();
    if (clause.empty())
        clause = Tarno::kDefaultLongLatClause;
    bool nativeX = IsNativeXTable(*input);
    // The preference can only turn native X on: an input that is native X itself gives such an
    // output without the preference being asked.
    if (!nativeX)
    {
        RasterAnalysisPrefs prefs;
        GetRasterAnalysisPrefs(prefs);
        nativeX = prefs.forceNativeX == 1;
    }
    const std::u16string output = outputPath;
    Tarno::KXTableMetadata metadata(nativeX ? DataAccessMetadataConstants::msk_tagDatasourceTypeNativeX
                                            : DataAccessMetadataConstants::msk_tagDatasourceTypeNative,
                                    output, nullptr, nullptr);
    const int32_t version = nativeX ? 1520 : 950;
    if (!metadata.SetCharset(nativeX ? 57 : GetCurrentCharset_Int()) ||
        !metadata.SetVersions(version, version, version) || !metadata.SetTablePath(output) ||
        !metadata.SetDataPath(Tarno::MakeTableDataPath(output)) || !metadata.SetCoordSysClause(clause))
        return false;
    constexpr int kValueWidth = 20;
    const Tarno::KXColumnInfo columns[] = {
        {0, u"Obj", Tarno::ColumnObject, 0, nullptr, clause, false},
        {1, u"XLoc", Tarno::ColumnFloat, 0, nullptr, u"", false},
        {2, u"YLoc", Tarno::ColumnFloat, 0, nullptr, u"", false},
        {3, u"Value", Tarno::ColumnChar, kValueWidth, nullptr, u"", true},
        {4, u"Distance_" + unitText, Tarno::ColumnFloat, 0, nullptr, u"", false},
        {5, u"ObjectID", Tarno::ColumnInteger, 0, nullptr, u"", false},
    };
    // A column whose index the metadata already holds is replaced, a later one is appended, so the
    // list above has to stay in index order from 0.
    for (const Tarno::KXColumnInfo& column : columns)
        if (!(column.index < metadata.GetColumnCount() ? metadata.setColumn(column)
                                                       : metadata.addColumn(column)))
            return false;
    if (!metadata.updateMetadata())
        return false;

    Tarno::KXTable* table = nullptr;
    bool result = session.Create(output, metadata, &table);
    // TearDown stands before result so that it runs even when Create has answered false.
    if (!table)
        return session.TearDown() && result;
    WriteTabFile(table);
    std::vector<std::unique_ptr<Tarno::AllType>> owned;
    // Raw pointers in column order for the cursor, owned by the list above. The rows below fill
    // them by position, 0 for Obj up to 5 for ObjectID, so a change of the column list has to be
    // made there too.
    std::vector<Tarno::AllType*> holders;
    for (int i = 0; i < table->GetColumnCount(); ++i)
    {
        owned.emplace_back(Tarno::CreateAllType());
        holders.push_back(owned.back().get());
    }
    Tarno::KXWriteCursor* rawWrite = nullptr;
    result = table->CreateWriteCursor(&rawWrite, 7, &holders, nullptr) && result;
    std::unique_ptr<Tarno::KXWriteCursor> writeCursor(rawWrite);

    const std::u16string noValue = RasterGetResourceMsg(1005);
    const std::u16string outside = RasterGetResourceMsg(1006);
    bool refused = false;
    int32_t section = 0;
    for (const std::vector<XSectionSample>& samples : sections)
    {
        // Counts from 1 and includes sections without samples: when the first section is empty,
        // the rows of the second still carry ObjectID 2.
        ++section;
        for (const XSectionSample& sample : samples)
        {
            const double xy[2] = {sample.x, sample.y};
            Tarno::LongPoint point;
            Tarno::ToLongPoints(nullptr, xy, &point, 1);
            std::unique_ptr<Tarno::GeoObject, void (*)(Tarno::GeoObject*)> object(
                Tarno::GeoObject::Create(point), Tarno::GeoObject::Destroy);
            std::u16string text;
            // A kind outside 0 to 2 leaves the text empty, and its row is still written.
            switch (sample.kind)
            {
            case 0:
                // Six decimals when they fit the column, else the most digits that do.
                text = Tarno::FormatNumberForWidth(sample.value, kValueWidth, true);
                break;
            case 1:
                text = noValue;
                break;
            case 2:
                text = outside;
                break;
            default:
                break;
            }
            if (!holders[0]->SetGeoObject(object.get(), clause, 1) || !holders[1]->SetDouble(sample.x, 4) ||
                !holders[2]->SetDouble(sample.y, 4) || !holders[3]->SetString(text, 1, 0) ||
                !holders[4]->SetDouble(sample.distance, 4) || !holders[5]->SetInt(section))
            {
                // A refused value ends both loops. Rows inserted before it stay in the table, but
                // the function answers false.
                refused = true;
                break;
            }
            // InsertRow stands before result so that a failed row does not keep the later ones
            // from being tried; the failure is still remembered.
            if (writeCursor)
                result = writeCursor->InsertRow(0, true) && result;
        }
        if (refused)
            break;
    }
    // The cursor was given the address of the holder list, so it goes first, then the holders, and
    // only then are the tables closed.
    writeCursor.reset();
    owned.clear();
    bool closed = session.TearDown();
    return !refused && closed && result;
}

} // namespace AnalysisUtils
