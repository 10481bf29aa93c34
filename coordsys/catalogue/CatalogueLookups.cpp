// Selecting catalogue rows into a coordinate-system description, reading the catalogue form of
// a parameter list, and finding the EPSG code of a description in the catalogue.

#include "coordsys/CoordSysDef.h"

#include "coordsys/catalogue/CoordSysCatalogue.h"
#include "vort/system/StringUtils.h"
#include "vort/system/Tokenizer.h"

#include <string_view>
#include <vector>

namespace
{

// Turns the comma-separated text of a catalogue row into the fields of a CoordSysDef, and finds
// the code that belongs to such a description. ParseCatalogueEntry does the reading, working on
// the member entry, so a caller has to fill entry first. SetFromCatalogueIndex and SetClause do
// that, and SetFromCode reaches it through SetFromCatalogueIndex. FindCatalogueCode works the
// other way round: it compares a description with a list built once from the whole catalogue.
int32_t ReadInteger(const std::string& token)
{
    return VORT::StringUtils::AToI(token);
}

double ReadReal(const std::string& token)
{
    return VORT::StringUtils::AToF(token);
}

// The rows as the search for a code compares them: each row's description written as a parameter
// list and read back, so that its reals carry the precision the written text carries, the same
// precision a description being searched for is reduced to. Rows that do not parse, and rows in
// the bounds or affine form (whose written list never carries those parts, so that they never
// answer), are marked invalid.
struct SearchRow
{
    CoordSysDef definition;
    bool hasCode = false;
    int code = -1;
};

// The list is built inside the initialiser of a static local, so the cost of parsing the catalogue
// is paid on the first call and later calls share the same vector.
const std::vector<SearchRow>& SearchRows()
{
    static const std::vector<SearchRow> rows = []
    {
        std::vector<SearchRow> built(CoordSysCatalogue().size());
        for (std::size_t i = 0; i < built.size(); ++i)
        {
            SearchRow& row = built[i];
            // Set before the checks below, so a skipped row can still have hasCode true; the
            // search therefore tests definition.valid as well.
            row.hasCode = CoordSysCatalogueNameCode(CoordSysCatalogue()[i].name, row.code);
            CoordSysDef selected;
            if (!selected.SetFromCatalogueIndex(i) || selected.projection.hasBounds ||
                selected.projection.hasAffine)
                continue;
            row.definition.Parse(selected.Format(false), std::string());
        }
        return built;
    }();
    return rows;
}

} // namespace

// Returns true only when each required token was present and none is left over. After false the
// fields may be partly written, so the caller decides what becomes of them.
bool CoordSysDef::ParseCatalogueEntry()
{
    const std::string text = entry.parameters;
    if (text.empty())
        return false;
    VORT::System::CTokenizer tokenizer(text);
    tokenizer.Tokenize();
    const uint64_t count = tokenizer.GetTokenCount();
    if (count == 0)
        return false;
    displayName = entry.name;

    uint64_t next = 0;
    std::string token;
    // Moves on to the next token and leaves it in token; once the tokens run out it returns false
    // and token keeps its last text.
    auto take = [&]()
    {
        if (next >= count)
            return false;
        token = tokenizer.GetTokenText(next++);
        return true;
    };

    take();
    int32_t code = ReadInteger(token);
    projection.hasAffine = false;
    projection.hasBounds = false;
    // The thousands of the first token tell which extra parts end the list, tested from the
    // largest down because 3000 also passes the lower tests. Example: 2025 becomes projection 25
    // with bounds and no affine part.
    if (code >= 3000)
    {
        code -= 3000;
        projection.hasAffine = true;
        projection.hasBounds = true;
    }
    else if (code >= 2000)
    {
        code -= 2000;
        projection.hasBounds = true;
    }
    else if (code >= 1000)
    {
        code -= 1000;
        projection.hasAffine = true;
    }
    if (code < 0 || !projection.info.FromCode(code))
        return false;

    if (projection.info.usesDatum)
    {
        if (!take())
            return false;
        const int32_t datumCode = ReadInteger(token);
        // These three codes mean that the datum is spelled out in the list: 4, 9 or 10 numbers
        // follow before the units token. Other codes are looked up, and -1 is accepted without a
        // lookup.
        if (datumCode == 999 || datumCode == 9999 || datumCode == 99999)
        {
            const int wanted = datumCode == 999 ? 4 : datumCode == 9999 ? 9 : 10;
            double values[10] = {};
            for (int i = 0; i < wanted; ++i)
            {
                if (!take())
                    return false;
                values[i] = ReadReal(token);
            }
            if (datumCode == 999)
                datum.SetParameters(999, static_cast<int32_t>(values[0]), values[1], values[2], values[3], 0,
                                    0, 0, 0, 0);
            else if (datumCode == 9999)
                datum.SetParameters(9999, static_cast<int32_t>(values[0]), values[1], values[2], values[3],
                                    values[4], values[5], values[6], values[7], values[8]);
            else
            {
                // Here the first two numbers define the ellipsoid itself, so it gets the manual
                // code 999, which is then passed on to the datum.
                ellipsoid = EllipsoidInfo(999, "Manual", values[0], values[1]);
                datum.SetParameters(99999, 999, values[2], values[3], values[4], values[5], values[6],
                                    values[7], values[8], values[9]);
            }
            datum.SetName("Manual");
        }
        else if (datumCode != -1 && !datum.FromCode(datumCode))
            return false;
    }

    units.FromCode(-1);
    if (projection.info.usesUnits)
    {
        if (!take())
            return false;
        // The first character decides between code and name, so a token such as -1 is looked up as
        // a name.
        const bool byCode = token.empty() || (token[0] >= '0' && token[0] <= '9');
        if (byCode ? !units.FromCode(ReadInteger(token)) : !units.FromName(token))
            return false;
    }
    else if (code == 1)
    {
        // This projection reads no units token; its unit is fixed here and the flag is raised to
        // match.
        projection.info.usesUnits = 1;
        units.FromCode(64);
    }
    else if (code == 999)
    {
        projection.info.usesUnits = 1;
        units.FromCode(7);
        linearUnits.FromCode(7);
    }

    epsgCode = -1;
    int named = -1;
    if (CoordSysCatalogueNameCode(displayName, named))
        epsgCode = named;
    else if (code == 0 && units.code == 7)
        epsgCode = 0;

    // Flags and targets run in parallel, in the order in which the text lists the values, so both
    // arrays must be changed together. For " 8, 104, 7, 27, 0, 1, 500000, 0" the five reals are
    // longitude 27, latitude 0, scale 1, easting 500000 and northing 0.
    const std::uint8_t flags[] = {projection.info.usesOriginLongitude,
                                  projection.info.usesOriginLatitude,
                                  projection.info.usesStandardParallel1,
                                  projection.info.usesStandardParallel2,
                                  projection.info.usesAzimuth,
                                  projection.info.usesScaleFactor,
                                  projection.info.usesFalseEasting,
                                  projection.info.usesFalseNorthing,
                                  projection.info.usesRange};
    double* targets[] = {
        &projection.originLongitude,   &projection.originLatitude, &projection.standardParallel1,
        &projection.standardParallel2, &projection.azimuth,        &projection.scaleFactor,
        &projection.falseEasting,      &projection.falseNorthing,  &projection.range};
    for (std::size_t i = 0; i < std::size(flags); ++i)
    {
        if (!flags[i])
            continue;
        if (!take())
            return false;
        *targets[i] = ReadReal(token);
    }

    // With both parts present, the affine unit and coefficients come before the four bounds.
    if (projection.hasAffine)
    {
        if (!take() || !affineUnits.FromCode(ReadInteger(token)))
            return false;
        for (double& coefficient : projection.affine)
        {
            if (!take())
                return false;
            coefficient = ReadReal(token);
        }
    }
    if (projection.hasBounds)
    {
        double* bounds[] = {&projection.boundsMinX, &projection.boundsMinY, &projection.boundsMaxX,
                            &projection.boundsMaxY};
        for (double* value : bounds)
        {
            if (!take())
                return false;
            *value = ReadReal(token);
        }
    }

    if (linearUnits.code == -1)
    {
        if (code == 0 && units.code != -1)
            linearUnits.FromCode(units.code);
        else if (code == 1)
            linearUnits.FromCode(7);
    }
    return next == count;
}

bool CoordSysDef::SetFromCatalogueIndex(std::uint64_t index)
{
    Reset();
    const CoordSysCatalogueEntry* row = CoordSysCatalogueRow(index);
    if (row == nullptr)
        return false;
    entry = *row;
    valid = ParseCatalogueEntry();
    if (!valid)
    {
        Reset();
        return false;
    }
    return true;
}

// Names in the catalogue are searched first, and the first one with the code settles the result.
// Only then are registered rows selected one by one into this object, which is reset if none fits.
bool CoordSysDef::SetFromCode(int32_t code)
{
    const std::vector<CoordSysCatalogueEntry>& catalogue = CoordSysCatalogue();
    for (std::size_t i = 0; i < catalogue.size(); ++i)
    {
        int named = -1;
        if (CoordSysCatalogueNameCode(catalogue[i].name, named) && named == code)
            return SetFromCatalogueIndex(i);
    }
    const std::size_t registered = RegisteredCoordSysEntries().size();
    for (std::size_t i = 0; i < registered; ++i)
    {
        if (!SetFromCatalogueIndex(kRegisteredCoordSysIndexBase + i))
            continue;
        // A code of 0 or -1 does not count as known, so the description is searched for instead.
        const int32_t found = epsgCode >= 1 ? epsgCode : FindCatalogueCode();
        if (found == code)
            return true;
    }
    Reset();
    return false;
}

int32_t CoordSysDef::FindCatalogueCode() const
{
    CoordSysDef searched;
    searched.Parse(Format(false), std::string());
    if (!searched.valid)
        return -1;
    // The first equal row wins, so catalogue order decides between rows with the same parameters.
    for (const SearchRow& row : SearchRows())
        if (row.hasCode && row.definition.valid && searched.IsEquivalent(row.definition))
            return row.code;
    return -1;
}

// The outcome is stored in valid. Nothing is reset first, so fields that the list does not set
// keep their values.
void CoordSysDef::SetClause(std::string parameters, std::string name)
{
    entry.name = std::move(name);
    entry.parameters = std::move(parameters);
    valid = ParseCatalogueEntry();
}
