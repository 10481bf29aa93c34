// The cross-section table: one point row per sample of the sections taken along a table's lines,
// written section by section.
#include <memory>

#include "host/framework/AllType.h"
#include "host/framework/Cursors.h"
#include "host/framework/SpatialRefBridge.h"
#include "host/framework/TableCoordSys.h"
#include "host/utility/RasterUtility.h"
#include "processing/tables/AnalysisTables.h"
#include "processing/tables/TableSession.h"
#include "vort/system/StringUtils.h"

namespace AnalysisUtils
{
namespace
{

// Serves as both the width of the Value column and the width its numbers are formatted to; the two
// must stay equal, or a text could outgrow the column.
constexpr int kValueWidth = 20;
// The longest text that gives a double back exactly ("-1.2345678901234567e-308").
constexpr int kExactValueWidth = 24;

} // namespace

// Exists only between a successful Open and the matching Close, so a null m_state means that no
// table is being written. Members are destroyed in reverse order: rows stands after session so
// that the cursor goes before the tables.
struct XSectionTableWriter::State
{
    TableSession session;
    TableRowWriter rows;
    std::u16string clause;
    std::u16string noValue = RasterGetResourceMsg(1005);
    std::u16string outside = RasterGetResourceMsg(1006);
    int32_t sections = 0;
    // Set by the first row that fails and not cleared again; it makes AddSection refuse further
    // sections and Close discard the table.
    bool refused = false;
    bool exact = false;
};

XSectionTableWriter::XSectionTableWriter() = default;

XSectionTableWriter::~XSectionTableWriter()
{
    // Never closed: the rows are dropped with the session, and the table is not written.
    if (m_state)
    {
        m_state->rows.Release();
        m_state->session.Discard();
    }
}

// Counts the sections begun, including one that was refused. It falls back to 0 once Close has
// run, so read it before that.
int32_t XSectionTableWriter::SectionCount() const
{
    return m_state ? m_state->sections : 0;
}

bool XSectionTableWriter::Open(const char16_t* inputPath, const char16_t* outputPath,
                               const std::u16string& unitText, const std::function<bool()>& stopped,
                               bool exactValues)
{
    // A table still unfinished from an earlier Open is dropped here, unwritten, through its
    // session's destructor.
    m_state.reset();
    if (!inputPath || !outputPath)
        return false;
    // Built in a local and moved to m_state as the last step, so an early return leaves the writer
    // closed and discards whatever was created.
    auto state = std::make_unique<State>();
    TableSession& session = state->session;
    if (!session.IsReady())
        return false;
    // Has to come before Create, which attaches the check to the new table; an empty function
    // attaches none.
    session.SetStopCheck(stopped);
    // Only the coordinate system and the form of the input are read, but the session keeps it open
    // until the writer closes.
    Tarno::KXTable* input = session.Open(inputPath);
    if (!input)
        return false;

    std::u16string clause = input->GetCoordSysClause();
    if (clause.empty())
        clause = Tarno::kDefaultLongLatClause;
    state->clause = clause;
    bool nativeX = IsNativeXTable(*input);
    // The preference can only raise a native input to an extended output; an extended input stays
    // extended without asking.
    if (!nativeX)
        nativeX = AnalysisPrefersExtendedTables();
    const std::u16string output = outputPath;
    Tarno::KXTableMetadata metadata(nativeX ? DataAccessMetadataConstants::msk_tagDatasourceTypeNativeX
                                            : DataAccessMetadataConstants::msk_tagDatasourceTypeNative,
                                    output, nullptr, nullptr);
    if (!SetNewTableTags(metadata, nativeX, GetCurrentCharset_Int(), output) ||
        !metadata.SetCoordSysClause(clause))
        return false;
    // The indices are the holder numbers that AddSection fills, so a change of order here must be
    // made there too. A unitText of "m" names the fifth column "Distance_m".
    const Tarno::KXColumnInfo columns[] = {
        {0, u"Obj", Tarno::ColumnObject, 0, nullptr, clause, false},
        {1, u"XLoc", Tarno::ColumnFloat, 0, nullptr, u"", false},
        {2, u"YLoc", Tarno::ColumnFloat, 0, nullptr, u"", false},
        {3, u"Value", Tarno::ColumnChar, exactValues ? kExactValueWidth : kValueWidth, nullptr, u"", true},
        {4, u"Distance_" + unitText, Tarno::ColumnFloat, 0, nullptr, u"", false},
        {5, u"ObjectID", Tarno::ColumnInteger, 0, nullptr, u"", false},
    };
    // Columns the metadata already has are overwritten and the rest appended: if it starts with
    // one, index 0 replaces it and 1 to 5 are added.
    for (const Tarno::KXColumnInfo& column : columns)
        if (!(column.index < metadata.GetColumnCount() ? metadata.setColumn(column)
                                                       : metadata.addColumn(column)))
            return false;
    if (!metadata.updateMetadata())
        return false;

    Tarno::KXTable* table = nullptr;
    if (!session.Create(output, metadata, &table) || !table || !WriteTabFile(table) ||
        !state->rows.Open(table))
        return false;
    state->exact = exactValues;
    m_state = std::move(state);
    return true;
}

bool XSectionTableWriter::AddSection(const std::vector<XSectionSample>& samples)
{
    if (!m_state || m_state->refused)
        return false;
    State& s = *m_state;
    // Counted before the samples are looked at, so an empty section uses up a number without a
    // row: sections of 2, 0 and 3 samples give the ObjectID values 1, 1, 3, 3, 3.
    const int32_t section = ++s.sections;
    for (const XSectionSample& sample : samples)
    {
        const double xy[2] = {sample.x, sample.y};
        Tarno::LongPoint point;
        Tarno::ToLongPoints(nullptr, xy, &point, 1);
        // Stays empty for a status other than 0, 1 or 2; the row is written all the same.
        std::u16string text;
        switch (sample.status)
        {
        case 0:
            // Six decimals when they fit the column, else the most digits that do; the exact digits
            // of a 64-bit value.
            text = s.exact ? VORT::StringUtils::DoubleToExactWString(sample.value)
                           : Tarno::FormatNumberForWidth(sample.value, kValueWidth, true);
            break;
        case 1:
            text = s.noValue;
            break;
        case 2:
            text = s.outside;
            break;
        default:
            break;
        }
        // The chain stops at the first refusal, so a row is appended only after all six holders
        // were set. As every sample sets them all, nothing has to be cleared between rows.
        if (!s.rows[0].AdoptGeoObject(Tarno::GeoObject::Create(point), s.clause) ||
            !s.rows[1].SetDouble(sample.x, 4) || !s.rows[2].SetDouble(sample.y, 4) ||
            !s.rows[3].SetString(text, 1, 0) || !s.rows[4].SetDouble(sample.distance, 4) ||
            !s.rows[5].SetInt(section) || !s.rows.Append())
        {
            s.refused = true;
            return false;
        }
    }
    return true;
}

bool XSectionTableWriter::Close()
{
    if (!m_state)
        return false;
    // Moved out first, so the writer already counts as closed if the teardown throws, and a second
    // Close answers false.
    std::unique_ptr<State> state = std::move(m_state);
    state->rows.Release();
    if (state->refused)
    {
        state->session.Discard();
        return false;
    }
    return state->session.TearDownThrowingRefusal();
}

// Runs the writer from Open to Close in one call. A section that fails returns early and leaves
// the writer's destructor to drop the table; an empty list goes straight to Close with no rows.
bool WriteXSectionTable(const char16_t* inputPath, const char16_t* outputPath,
                        const std::vector<std::vector<XSectionSample>>& sections,
                        const std::u16string& unitText)
{
    XSectionTableWriter writer;
    if (!writer.Open(inputPath, outputPath, unitText))
        return false;
    for (const std::vector<XSectionSample>& samples : sections)
        if (!writer.AddSection(samples))
            return false;
    return writer.Close();
}

} // namespace AnalysisUtils
