// The cross-section table: one point row per sample of the sections taken along a table's lines.
#include <memory>

#include "host/framework/AllType.h"
#include "host/framework/Cursors.h"
#include "host/framework/SpatialRefBridge.h"
#include "host/framework/TableCoordSys.h"
#include "host/utility/RasterUtility.h"
#include "processing/tables/AnalysisTables.h"
#include "processing/tables/TableSession.h"

namespace AnalysisUtils
{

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
    if (!nativeX)
        nativeX = AnalysisPrefersExtendedTables();
    const std::u16string output = outputPath;
    Tarno::KXTableMetadata metadata(nativeX ? DataAccessMetadataConstants::msk_tagDatasourceTypeNativeX
                                            : DataAccessMetadataConstants::msk_tagDatasourceTypeNative,
                                    output, nullptr, nullptr);
    if (!SetNewTableTags(metadata, nativeX, GetCurrentCharset_Int(), output) ||
        !metadata.SetCoordSysClause(clause))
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
    for (const Tarno::KXColumnInfo& column : columns)
        if (!(column.index < metadata.GetColumnCount() ? metadata.setColumn(column)
                                                       : metadata.addColumn(column)))
            return false;
    if (!metadata.updateMetadata())
        return false;

    Tarno::KXTable* table = nullptr;
    bool result = session.Create(output, metadata, &table);
    if (!table)
        return session.TearDown() && result;
    WriteTabFile(table);
    TableRowWriter rows;
    result = rows.Open(table) && result;

    const std::u16string noValue = RasterGetResourceMsg(1005);
    const std::u16string outside = RasterGetResourceMsg(1006);
    bool refused = false;
    int32_t section = 0;
    for (const std::vector<XSectionSample>& samples : sections)
    {
        ++section;
        for (const XSectionSample& sample : samples)
        {
            const double xy[2] = {sample.x, sample.y};
            Tarno::LongPoint point;
            Tarno::ToLongPoints(nullptr, xy, &point, 1);
            std::unique_ptr<Tarno::GeoObject, void (*)(Tarno::GeoObject*)> object(
                Tarno::GeoObject::Create(point), Tarno::GeoObject::Destroy);
            std::u16string text;
            switch (sample.status)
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
            if (!rows[0].SetGeoObject(object.get(), clause, 1) || !rows[1].SetDouble(sample.x, 4) ||
                !rows[2].SetDouble(sample.y, 4) || !rows[3].SetString(text, 1, 0) ||
                !rows[4].SetDouble(sample.distance, 4) || !rows[5].SetInt(section))
            {
                refused = true;
                break;
            }
            // A refused row fails the writer; the loop goes on with the next sample.
            if (rows.HasCursor())
                result = rows.Append() && result;
        }
        if (refused)
            break;
    }
    rows.Release();
    bool closed = session.TearDown();
    return !refused && closed && result;
}

} // namespace AnalysisUtils
