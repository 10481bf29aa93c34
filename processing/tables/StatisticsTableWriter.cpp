// The statistics table of a line or polygon inspection, column names made from raster names,
// and the class-table column lookup.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "host/framework/AllType.h"
#include "host/framework/Cursors.h"
#include "host/rasterops/IRasterOps.h"
#include "host/utility/RasterUtility.h"
#include "processing/tables/AnalysisTables.h"
#include "processing/tables/TableSession.h"
#include "vort/system/StringUtils.h"
#include "vort/system/VORTException.h"

namespace SU = VORT::StringUtils;

namespace AnalysisUtils
{
namespace
{

// Counted in char16_t units over the whole name: raster part, word and suffix.
constexpr size_t kMaxColumnName = 31;

// One kind of statistic column: the word in its name, its index in FeatureStatistics, and whether
// it is read through Text() or from values[]. The text statistics start at index 15, just past the
// end of values[], so the text flag has to be tested before values[] is indexed.
struct StatisticColumn
{
    const char16_t* word;
    int statistic;
    bool text;
};

// Column order within one raster.
constexpr StatisticColumn kStatisticColumns[] = {
    {u"Min", FeatureStatistics::Min, false},
    {u"Max", FeatureStatistics::Max, false},
    {u"Range", FeatureStatistics::Range, false},
    {u"Mean", FeatureStatistics::Mean, false},
    {u"Median", FeatureStatistics::Median, false},
    {u"Mode", FeatureStatistics::Mode, false},
    {u"StdDev", FeatureStatistics::StdDev, false},
    {u"LowQuart", FeatureStatistics::LowQuart, false},
    {u"UpQuart", FeatureStatistics::UpQuart, false},
    {u"QuartRange", FeatureStatistics::QuartRange, false},
    {u"NodeSum", FeatureStatistics::NodeSum, false},
    {u"PctNullCells", FeatureStatistics::PctNullCells, false},
    {u"CoeffVar", FeatureStatistics::CoeffVar, false},
    {u"NumCells", FeatureStatistics::NumCells, false},
    {u"NumNullCells", FeatureStatistics::NumNullCells, false},
    {u"StartVal", FeatureStatistics::StartVal, true},
    {u"MiddleVal", FeatureStatistics::MiddleVal, true},
    {u"EndVal", FeatureStatistics::EndVal, true},
};

// The least width of a text column; longer texts widen it up to 254.
constexpr int kTextColumnWidth = 20;

// Ties one output column to its source: the index of the raster in the results, the entry of
// kStatisticColumns (static, so the pointer stays valid) and the column's index in the row being
// written.
struct OutputStatistic
{
    size_t result;
    const StatisticColumn* column;
    int outputIndex;
};

// Drops the given number of characters from the end. An excess as long as the text or longer gives
// an empty string, which keeps the unsigned subtraction from wrapping.
std::u16string CutTo(const std::u16string& text, size_t excess)
{
    return excess >= text.size() ? std::u16string() : text.substr(0, text.size() - excess);
}

// Decides whether a row takes the next statistics record. Records carry no row id and are paired
// with rows by order alone, so the types accepted here have to agree with the features the records
// were made for. An unknown kind accepts nothing.
bool QualifyingObject(const Tarno::AllType& holder, int kind)
{
    const Tarno::GeoObject* object = holder.HoldsObject() ? holder.GetGeoObject(0) : nullptr;
    if (!object)
        return false;
    int type = object->GetType();
    if (kind == LineTable)
        return type == Tarno::GeoObject::Line || type == Tarno::GeoObject::Polyline;
    if (kind == PolygonTable)
        return type == Tarno::GeoObject::Region || type == Tarno::GeoObject::Rect ||
               type == Tarno::GeoObject::RoundRect || type == Tarno::GeoObject::Ellipse;
    return false;
}

} // namespace

// Cleans the raster name, joins the word to it and adds number suffixes until the name is free.
// For example "1 Grid-A" with "Mean" gives "_1_Grid_A_Mean". The taken names are only looked up,
// so the caller has to add the result before asking for the next name.
std::u16string MakeColumnName(std::u16string rasterName, std::u16string word,
                              std::map<std::u16string, int> taken, uint32_t rasterNumber)
{
    std::u16string cleaned;
    for (size_t i = 0; i < rasterName.size(); ++i)
    {
        char16_t c = rasterName[i];
        if (i == 0)
        {
            if (Tarno::kxIsAlpha(c))
                cleaned += c;
            else if (c >= u'0' && c <= u'9')
            {
                // A leading digit is kept behind an underscore, so the cleaned name can be one
                // character longer than the raster name.
                cleaned += u'_';
                cleaned += c;
            }
            else
                cleaned += u'_';
        }
        else
            cleaned += (Tarno::kxIsAlphaNum(c) || c == u'_') ? c : u'_';
    }
    const std::u16string wordPart = word.empty() ? std::u16string() : u"_" + word;
    // Only the raster part is shortened at first, so that the word and the suffix, which tell the
    // columns apart, survive. A raster part of 30 characters with "_Mean" makes 35; the excess of
    // 4 cuts the raster part to 26, and 26 + 5 = 31.
    auto build = [&](const std::u16string& raster, const std::u16string& tail)
    {
        std::u16string name = raster + wordPart + tail;
        if (name.size() > kMaxColumnName)
            name = CutTo(raster, name.size() - kMaxColumnName) + wordPart + tail;
        // A word too long for any raster part still gives a valid name.
        if (name.size() > kMaxColumnName)
            name = name.substr(0, kMaxColumnName);
        return name;
    };
    auto isTaken = [&](const std::u16string& name) { return taken.count(name) != 0; };

    std::u16string name = build(cleaned, std::u16string());
    if (!isTaken(name))
        return name;
    std::u16string rasterSuffix;
    // Zero means no raster number and skips this attempt. If "Grid_Mean" is taken, raster 2 tries
    // "Grid_Mean_2".
    if (rasterNumber != 0)
    {
        rasterSuffix = SU::FormatW(u"_%u", rasterNumber);
        name = build(cleaned, rasterSuffix);
        if (!isTaken(name))
            return name;
    }
    // The last resort counts up behind the raster suffix, as in "Grid_Mean_2_1". Each try is cut
    // anew from the full cleaned name, so a longer counter still fits the limit. The loop would
    // end only when the counter wraps to 0.
    for (uint32_t counter = 1; counter != 0; ++counter)
    {
        name = build(cleaned, rasterSuffix + SU::FormatW(u"_%u", counter));
        if (!isTaken(name))
            return name;
    }
    return name;
}

// Asks for the column types in order and stops at the first that fits the kind. A null interface
// and a table with no such column give the same result, 4294967295, so a caller has to test for it
// before using the result as an index.
uint32_t GetClassTblFieldID(uint32_t rasterId, uint32_t field, std::shared_ptr<IRasterOps> ops,
                            ClassTableFieldKind kind)
{
    std::shared_ptr<IRasterOps> api = std::move(ops);
    if (!api)
        return static_cast<uint32_t>(-1);
    uint32_t count = 0;
    int code = api->GetClassTableColumnCount(rasterId, field, &count);
    if (code != 0)
        throw VORT::System::CVORTException(1032, code,
                                           VORT::System::CErrorLocation(u"KXRasterAnalysis",
                                                                        u"AnalysisUtils::GetClassTblFieldID",
                                                                        __LINE__));
    for (uint32_t column = 0; column < count; ++column)
    {
        uint32_t type = 0;
        // Unlike a failed count, a column whose type cannot be read is passed over and the search
        // goes on.
        if (api->GetClassTableColumnType(rasterId, field, column, &type) != 0)
            continue;
        bool match = false;
        switch (kind)
        {
        case ClassValue:
            // Several type codes fit this kind, and column order decides between them: with types
            // 80, 31, 30 the answer is column 1.
            match = type == 30 || type == 31 || type == 32;
            break;
        case ClassLabel:
            match = type >= 80 && type <= 84;
            break;
        case ClassColour:
            match = type == 109;
            break;
        case ClassRed:
            match = type == 100;
            break;
        case ClassGreen:
            match = type == 101;
            break;
        case ClassBlue:
            match = type == 102;
            break;
        }
        if (match)
            return column;
    }
    return static_cast<uint32_t>(-1);
}

// Copies the input's columns, adds one column for each flagged statistic of each raster, then
// walks the input rows once. The n-th qualifying row takes the n-th record of every raster, so the
// records have to be in the input's row order.
bool WriteStatisticsTable(const char16_t* inputPath, const char16_t* outputPath,
                          const std::vector<RasterInspectionResult>& results, int kind,
                          const std::function<bool()>& stopped)
{
    if (!inputPath || !outputPath)
        return false;
    TableSession session;
    if (!session.IsReady())
        return false;
    session.SetStopCheck(stopped);
    Tarno::KXTable* input = session.Open(inputPath);
    if (!input)
        return false;

    // Any one of three conditions makes the output an extended table: a raster name with high
    // characters (column names are made from it), an extended input, or the general preference.
    bool nativeX = false;
    for (const RasterInspectionResult& result : results)
        if (SU::HasHighCharacters(result.rasterName))
            nativeX = true;
    if (!nativeX)
        nativeX = IsNativeXTable(*input);
    if (!nativeX)
        nativeX = AnalysisPrefersExtendedTables();
    Tarno::KXSpecification specification(input->GetSpecification());
    specification.init(nullptr);
    Tarno::KXTableMetadata inputMetadata(specification, input->GetMetadata(), nullptr);
    KXCHARSET inputCharset = GetTableCharset(inputMetadata);
    // Character columns of an extended output are widened by a factor chosen from the input's
    // character set; otherwise widths stay as they are.
    int widthFactor = 1;
    if (nativeX)
        widthFactor = inputCharset == 57 ? 1 : inputCharset == 58 ? 2 : 4;

    const std::u16string output = outputPath;
    Tarno::KXTableMetadata metadata(nativeX ? DataAccessMetadataConstants::msk_tagDatasourceTypeNativeX
                                            : DataAccessMetadataConstants::msk_tagDatasourceTypeNative,
                                    output, nullptr, nullptr);
    if (!SetNewTableTags(metadata, nativeX, GetCurrentCharset_Int(), output))
        return false;

    // Input columns, then the statistic columns of each raster.
    std::map<std::u16string, int> taken;
    // Maps input columns to output columns, with -1 for those left out. Input columns of types
    // Char, Other, Float give 0, -1, 1.
    std::vector<int> outputOf(static_cast<size_t>(input->GetColumnCount()), -1);
    int nextIndex = 0;
    for (int i = 0; i < input->GetColumnCount(); ++i)
    {
        // A copy, so that the new width and index do not touch the input table's own column
        // description.
        Tarno::KXColumnInfo column = *input->GetColumnInfo(i);
        if (column.type == Tarno::ColumnOther)
            continue;
        // The product is capped at 254: a width of 100 with factor 4 gives 254, not 400.
        if (nativeX && column.type == Tarno::ColumnChar)
            column.width = std::min(widthFactor * column.width, 254);
        column.index = nextIndex;
        if (!metadata.addColumn(column))
            return false;
        outputOf[static_cast<size_t>(i)] = nextIndex++;
        // The input's names are reserved first, so a statistic column that would clash is the one
        // renamed.
        taken[column.GetName()] = 1;
    }
    std::vector<OutputStatistic> statistics;
    for (size_t r = 0; r < results.size(); ++r)
    {
        const RasterInspectionResult& result = results[r];
        // A raster without records gets no columns, and front() below needs at least one record.
        if (result.features.empty())
            continue;
        // The first record's flags decide the columns for the whole raster. The flags of later
        // records are not looked at, so all records of a raster should carry the same ones.
        const FeatureStatistics& first = result.features.front();
        for (const StatisticColumn& column : kStatisticColumns)
        {
            if (!first.flags[column.statistic])
                continue;
            // The number is the raster's position in the results counted from 1, rasters without
            // records included, so it is never the 0 that skips the raster suffix.
            std::u16string name =
                MakeColumnName(result.rasterName, column.word, taken, static_cast<uint32_t>(r + 1));
            // A value text longer than the usual width (all the digits of a 64-bit value) widens its
            // column rather than losing its last digits.
            int width = 0;
            if (column.text)
            {
                // Starting from 20 keeps short texts from narrowing the column. A longest text of
                // 25 gives width 25, one of 300 gives 254.
                size_t longest = kTextColumnWidth;
                for (const FeatureStatistics& record : result.features)
                    longest = std::max(longest, record.Text(column.statistic).size());
                width = static_cast<int>(std::min<size_t>(longest, 254));
            }
            Tarno::KXColumnInfo info(nextIndex, name, column.text ? Tarno::ColumnChar : Tarno::ColumnFloat,
                                     width, nullptr, std::u16string(), column.text);
            if (!metadata.addColumn(info))
                return false;
            statistics.push_back({r, &column, nextIndex++});
            taken[name] = 1;
        }
    }
    if (!metadata.updateMetadata())
        return false;

    Tarno::KXTable* table = nullptr;
    bool result = session.Create(output, metadata, &table);
    if (!table)
        return session.TearDown() && result;
    WriteTabFile(table);
    TableRowWriter rows;
    result = rows.Open(table) && result;
    Tarno::KXTableCursor* rawRead = nullptr;
    input->CreateCursor(&rawRead, 0, 0, nullptr, 0, 0);
    std::unique_ptr<Tarno::KXTableCursor> readCursor(rawRead);
    // From here on a failure sticks in the result: later successes cannot clear it, and it is
    // tested once after the loop.
    result = readCursor != nullptr && result;

    // Counts qualifying rows, not all rows, and is shared by every raster.
    size_t i = 0;
    bool copyRefused = false;
    while (rows.HasCursor() && readCursor && readCursor->Next() && !readCursor->IsAtEnd())
    {
        bool qualifies = false;
        for (int column = 0; column < readCursor->GetColumnCount(); ++column)
        {
            int target = outputOf[static_cast<size_t>(column)];
            if (target < 0)
                continue;
            // The value is read straight into the output row's holder, which is also where the
            // object type is then tested.
            Tarno::AllType& holder = rows[static_cast<size_t>(target)];
            if (!readCursor->GetValueInto(column, holder))
            {
                // Leaves both loops without appending the half-filled row.
                copyRefused = true;
                break;
            }
            // One fitting object is enough; a row with several object columns still uses up a
            // single record.
            if (!qualifies && QualifyingObject(holder, kind))
                qualifies = true;
        }
        if (copyRefused)
            break;
        bool written = true;
        if (qualifies)
        {
            for (const OutputStatistic& statistic : statistics)
            {
                const std::vector<FeatureStatistics>& features = results[statistic.result].features;
                Tarno::AllType& holder = rows[static_cast<size_t>(statistic.outputIndex)];
                const int which = statistic.column->statistic;
                if (i < features.size())
                {
                    const FeatureStatistics& record = features[i];
                    // The setter stands before the && so that it runs for every column even after
                    // an earlier one was refused.
                    written = (statistic.column->text ? holder.SetString(record.Text(which), 1, 0)
                                                      : holder.SetDouble(record.values[which], 4)) &&
                              written;
                }
                else
                {
                    // A feature without a record: its statistics were not computed.
                    written =
                        (statistic.column->text ? holder.SetString(std::u16string(), 1, 0)
                                                : holder.SetDouble(FeatureStatistics::kNotComputed, 4)) &&
                        written;
                }
            }
            // Moves on once per qualifying row, even past the end of a raster with fewer records,
            // so the pairing stays in step for the others.
            ++i;
        }
        else
        {
            // A row that is no feature of this kind gets negative infinity in its numeric columns,
            // which sets it apart from the -9999 of a feature whose statistic was not computed.
            // Text columns are empty in both cases.
            for (const OutputStatistic& statistic : statistics)
            {
                Tarno::AllType& holder = rows[static_cast<size_t>(statistic.outputIndex)];
                written = (statistic.column->text
                               ? holder.SetString(std::u16string(), 1, 0)
                               : holder.SetDouble(-std::numeric_limits<double>::infinity(), 4)) &&
                          written;
            }
        }
        // Every refused value or row fails the writer (and the table is then not written).
        result = written && rows.Append() && result;
    }
    // A damaged input is not copied as a shorter table.
    copyRefused = copyRefused || (readCursor && readCursor->HasFailed());
    // Both cursors work on tables the session holds, so they are let go before it is discarded or
    // torn down.
    rows.Release();
    readCursor.reset();
    // A table short of a row or a value is not written: whatever stood at the output stays.
    if (copyRefused || !result)
    {
        session.Discard();
        return false;
    }
    return session.TearDownThrowingRefusal();
}

} // namespace AnalysisUtils
