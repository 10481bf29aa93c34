/*
 * Turns the text of a coordinate system clause into a CoordSysDef, writes a description back as a
 * parameter list, and decides whether two descriptions match. Parse resets the description, splits
 * the text into tokens and hands them to a ClauseReader, which fills the description in place, one
 * token at a time, and checks at the end that the announced items came. The reading, writing and
 * comparing code share one slot order for the projection parameters, so a change to that order has
 * to be made in both slot tables together. The functions at the end compare, convert and copy
 * clause texts and test an affine part.
 */
#include "coordsys/CoordSysDef.h"

#include "vort/system/StringUtils.h"
#include "vort/system/Tokenizer.h"

#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace SU = VORT::StringUtils;

namespace
{
// Parentheses count as white space, so that "Bounds (0, 0) (10, 10)" yields the keyword and four numbers.
constexpr const char* kClauseWhitespace = " \t=\n()";

// The parameter slots after the datum, in clause order: units, then the nine projection parameters.
constexpr int kUnitsSlot = 0;
// Doubles as the "no slot left" value of m_nextSlot.
constexpr int kSlotCount = 10;

// The order of this table must match SlotValue entry by entry, since callers use the same index
// for the flag and for the value. The index is not checked: it has to be from 0 to kSlotCount - 1.
const std::uint8_t* SlotFlag(const ProjectionInfo& info, int slot)
{
    const std::uint8_t* flags[kSlotCount] = {&info.usesUnits,
                                             &info.usesOriginLongitude,
                                             &info.usesOriginLatitude,
                                             &info.usesStandardParallel1,
                                             &info.usesStandardParallel2,
                                             &info.usesAzimuth,
                                             &info.usesScaleFactor,
                                             &info.usesFalseEasting,
                                             &info.usesFalseNorthing,
                                             &info.usesRange};
    return flags[slot];
}

// The units slot gives null because units are a UnitInfo and not a double. Callers deal with
// kUnitsSlot separately or start their loops at kUnitsSlot + 1 before they dereference the result.
double* SlotValue(ProjectionSpec& spec, int slot)
{
    double* values[kSlotCount] = {nullptr,
                                  &spec.originLongitude,
                                  &spec.originLatitude,
                                  &spec.standardParallel1,
                                  &spec.standardParallel2,
                                  &spec.azimuth,
                                  &spec.scaleFactor,
                                  &spec.falseEasting,
                                  &spec.falseNorthing,
                                  &spec.range};
    return values[slot];
}

const double* SlotValue(const ProjectionSpec& spec, int slot)
{
    // The cast does no harm to a const object: the other overload just takes addresses, and the
    // result goes back as a pointer to const.
    return SlotValue(const_cast<ProjectionSpec&>(spec), slot);
}

// Says which clause the next token belongs to when it is not a keyword. None holds before the
// first clause and after the last affine coefficient; a plain token that arrives then refuses the
// text.
enum class OpenClause
{
    None,
    Projection,
    Affine,
    Bounds,
    Units,
};

// Reads the tokens of one clause text into a description. Besides the items themselves it keeps
// what the text announced, so that a clause with missing items can be refused at the end.
class ClauseReader
{
public:
    explicit ClauseReader(CoordSysDef& def) : m_def(def) {}

    bool Read(const std::vector<std::string>& tokens)
    {
        std::size_t first = 0;
        // Clearing bit 0x20 maps 'c' (0x63) to 'C' (0x43), so either case leads to the keyword
        // check below. A first token that starts with another character, such as the "8" of "8,
        // 104, 7", starts a bare list.
        if (!tokens.empty() && !tokens[0].empty() && (tokens[0][0] & ~0x20) != 'C')
        {
            // A bare parameter list: read as if "CoordSys Earth Projection" stood before it.
            Open(OpenClause::Projection);
            m_projectionImplicit = true;
        }
        else if (!tokens.empty())
        {
            if (!SU::EqualsNoCase(tokens[0], "CoordSys") || tokens.size() < 2)
                return false;
            // Code 0 is set before any item is read, so a NonEarth text can go straight on to its
            // Units or Bounds clause. m_codeRead stays false here, and Complete then asks for no
            // datum.
            if (SU::EqualsNoCase(tokens[1], "NonEarth"))
                m_def.projection.info.FromCode(0);
            else if (!SU::EqualsNoCase(tokens[1], "Earth"))
                return false;
            first = 2;
        }
        for (std::size_t i = first; i < tokens.size(); ++i)
        {
            if (!Token(tokens[i]))
                return false;
        }
        return Complete();
    }

private:
    // Restarts the position within the clause, but leaves m_projectionItems alone, which counts
    // over the whole projection list.
    void Open(OpenClause clause)
    {
        m_open = clause;
        m_item = 0;
    }

    // Tests for keywords first and passes what remains to the handler of the open clause. A
    // keyword therefore ends the clause before it, even one that is short of items; Complete finds
    // the shortage later from the counters.
    bool Token(const std::string& token)
    {
        if (SU::EqualsNoCase(token, "Projection"))
        {
            // A second Projection clause would read every parameter again over the first.
            if (m_projectionSeen || m_projectionItems > 0)
                return false;
            m_projectionSeen = true;
            m_projectionImplicit = false;
            Open(OpenClause::Projection);
            return true;
        }
        if (SU::EqualsNoCase(token, "Affine"))
        {
            if (m_affineClauseSeen)
                return false;
            m_affineClauseSeen = true;
            m_def.projection.hasAffine = true;
            Open(OpenClause::Affine);
            return true;
        }
        if (SU::EqualsNoCase(token, "Bounds"))
        {
            if (m_boundsClauseSeen)
                return false;
            m_boundsClauseSeen = true;
            m_def.projection.hasBounds = true;
            Open(OpenClause::Bounds);
            return true;
        }
        // Inside an Affine clause "Units" is the first item of that clause and must reach
        // AffineItem. Once the sixth coefficient has closed the clause, the same word opens a
        // Units clause again.
        if (m_open != OpenClause::Affine && SU::EqualsNoCase(token, "Units"))
        {
            m_def.projection.info.usesUnits = 1;
            m_unitsClauseSeen = true;
            Open(OpenClause::Units);
            return true;
        }
        // Counted before the dispatch, so the handlers see positions that start at 1.
        ++m_item;
        switch (m_open)
        {
        case OpenClause::Projection:
            ++m_projectionItems;
            return ProjectionItem(token);
        case OpenClause::Affine:
            return AffineItem(token);
        case OpenClause::Bounds:
            return BoundsItem(token);
        case OpenClause::Units:
            m_unitsGiven = true;
            return m_def.units.FromName(token);
        case OpenClause::None:
            break;
        }
        return false;
    }

    // Interprets a token by its position: the code, the datum (for code 0 the units), the
    // parameters the projection's flags ask for, then seven affine items and four bounds if the
    // code announced them. The order of the tests below is the order in which the list is
    // consumed.
    bool ProjectionItem(const std::string& token)
    {
        ProjectionSpec& spec = m_def.projection;
        if (m_projectionItems == 1)
        {
            // The thousands announce parts at the end of the list: 1008 is projection 8 with an
            // affine part, 2008 is 8 with bounds, and 3008 is 8 with both, affine part first.
            std::int32_t n = SU::AToI(token);
            std::int32_t code = n;
            if (n >= 3000 && n <= 3999)
            {
                code = n - 3000;
                m_affineAnnounced = m_boundsAnnounced = true;
            }
            else if (n >= 2000 && n <= 2999)
            {
                code = n - 2000;
                m_boundsAnnounced = true;
            }
            else if (n >= 1000 && n <= 1999)
            {
                code = n - 1000;
                m_affineAnnounced = true;
            }
            // FromCode loads the flags of the table row, so the flag set by a Units clause that
            // stood before the code is remembered here and put back afterwards.
            const bool unitsFlag = spec.info.usesUnits && m_unitsClauseSeen;
            if (!spec.info.FromCode(code))
                return false;
            if (unitsFlag)
                spec.info.usesUnits = 1;
            m_codeRead = true;
            return true;
        }
        // Has to come before the slot loop, or the shifts and rotations of an inline datum would
        // be taken as projection parameters.
        if (m_inlineWanted > 0)
            return InlineDatumItem(token);
        if (m_projectionItems == 2)
        {
            if (spec.info.code == 0)
            {
                // Non-earth: the units stand where the datum would, and the plane has no further slots.
                if (spec.info.usesUnits)
                {
                    if (!m_def.units.FromName(token))
                        return false;
                    m_unitsGiven = true;
                }
                // No token names the datum of a non-earth plane, so datum 0 is set here, and
                // m_datumRead tells Complete that nothing is missing.
                if (!m_def.datum.FromCode(0))
                    return false;
                m_datumRead = true;
                m_nextSlot = kSlotCount;
                return true;
            }
            return DatumItem(token);
        }
        // Gives the token to the next slot whose flag is set and passes over the others. With
        // flags for units, both origins, scale factor and both false offsets, the items "7, -87,
        // 0, 0.9996, 500000, 0" go to slots 0, 1, 2, 6, 7 and 8.
        for (int slot = m_nextSlot; slot < kSlotCount; ++slot)
        {
            if (!*SlotFlag(spec.info, slot))
                continue;
            m_nextSlot = slot + 1;
            m_slotFilled[slot] = true;
            if (slot == kUnitsSlot)
            {
                spec.info.usesUnits = 1;
                m_unitsGiven = true;
                return m_def.units.FromName(token);
            }
            return Number(token, *SlotValue(spec, slot));
        }
        // The parameters are done; later tokens skip the loop and go directly to the affine part
        // and the bounds.
        m_nextSlot = kSlotCount;
        if (m_affineAnnounced && m_affineItems < 7)
        {
            // In the list the affine units are a numeric code, while an Affine clause gives them
            // by name. The six items after it fill affine[0] to affine[5].
            if (m_affineItems == 0)
            {
                m_def.affineUnits.FromCode(SU::AToI(token));
                spec.hasAffine = true;
            }
            else
            {
                if (!Number(token, spec.affine[m_affineItems - 1]))
                    return false;
            }
            ++m_affineItems;
            return true;
        }
        if (m_boundsAnnounced && m_boundsItems < 4)
        {
            spec.hasBounds = true;
            return SetBound(m_boundsItems++, token);
        }
        return true; // tokens beyond the announced parts are ignored
    }

    // Reads the datum code. The three inline codes only set how many tokens must follow: 4 for an
    // ellipsoid code and three shifts, 9 for an ellipsoid code, seven parameters and a meridian,
    // 10 when two ellipsoid axis values replace the ellipsoid code.
    bool DatumItem(const std::string& token)
    {
        std::int32_t d = SU::AToI(token);
        m_inlineCode = d;
        m_inlineTokens.clear();
        if (d == kInlineDatumShifts)
            m_inlineWanted = 4;
        else if (d == kInlineDatumSevenParameters)
            m_inlineWanted = 9;
        else if (d == kInlineDatumWithEllipsoid)
            m_inlineWanted = 10;
        if (m_inlineWanted > 0)
            return true;
        if (!m_def.datum.FromCode(d))
            return false;
        DatumRead();
        return true;
    }

    // Collects tokens until the wanted number is there and converts them together, so the datum is
    // not touched by a partial set.
    bool InlineDatumItem(const std::string& token)
    {
        m_inlineTokens.push_back(token);
        if (static_cast<int>(m_inlineTokens.size()) < m_inlineWanted)
            return true;
        // Zero sends the next token on to the projection slots and tells Complete that the inline
        // datum was not cut short.
        m_inlineWanted = 0;
        std::vector<double> v(m_inlineTokens.size());
        for (size_t i = 0; i < v.size(); ++i)
            if (!Number(m_inlineTokens[i], v[i]))
                return false;
        DatumInfo& datum = m_def.datum;
        if (m_inlineCode == kInlineDatumWithEllipsoid)
        {
            // A datum with its own ellipsoid, given by its semi-major axis and inverse flattening.
            m_def.ellipsoid = EllipsoidInfo(999, "Manual", v[0], v[1]);
            datum.SetParameters(m_inlineCode, 999, v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
        }
        else
        {
            // The first item is an integer code, so it is read again from its text; v[0] served
            // just to refuse a value that is not finite.
            const std::int32_t ellipsoidCode = SU::AToI(m_inlineTokens[0]);
            if (m_inlineCode == kInlineDatumShifts)
                datum.SetParameters(m_inlineCode, ellipsoidCode, v[1], v[2], v[3], 0, 0, 0, 0, 0);
            else
                datum.SetParameters(m_inlineCode, ellipsoidCode, v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                                    v[8]);
        }
        DatumRead();
        return true;
    }

    // Common end of the plain and the inline datum: the slots start at the units, and the
    // ellipsoid follows from the datum. Code 999, used for an ellipsoid given by its own axes,
    // lies outside 0 to 998, so the axes just read are not replaced by a table row.
    void DatumRead()
    {
        m_datumRead = true;
        m_nextSlot = kUnitsSlot;
        const std::int32_t e = m_def.datum.ellipsoidCode;
        if (e >= 0 && e <= 998)
            m_def.ellipsoid.FromCode(e);
    }

    // Expects the word "Units", a unit name and six coefficients, so item 3 goes to affine[0] and
    // item 8 to affine[5].
    bool AffineItem(const std::string& token)
    {
        ProjectionSpec& spec = m_def.projection;
        m_affineClauseItems = m_item;
        if (m_item == 1)
            return SU::EqualsNoCase(token, "Units");
        if (m_item == 2)
            return m_def.affineUnits.FromName(token);
        if (!Number(token, spec.affine[m_item - 3]))
            return false;
        // Closing the clause keeps the index above within the six coefficients: a ninth item finds
        // no open clause and refuses the text.
        if (m_item == 8)
            m_open = OpenClause::None;
        return true;
    }

    // Items after the fourth are accepted and ignored. "Bounds (0, 0) (10, 10)" sets the minimum x
    // and y to 0 and the maximum x and y to 10.
    bool BoundsItem(const std::string& token)
    {
        m_boundsClauseItems = m_item;
        return m_item > 4 || SetBound(m_item - 1, token);
    }

    // Serves both the Bounds clause and the bounds at the end of a list. The index runs from 0 to
    // 3 in the order in which Format writes the bounds.
    bool SetBound(int index, const std::string& token)
    {
        ProjectionSpec& spec = m_def.projection;
        double* bounds[4] = {&spec.boundsMinX, &spec.boundsMinY, &spec.boundsMaxX, &spec.boundsMaxY};
        return Number(token, *bounds[index]);
    }

    // A number item; "nan", "inf" and numbers beyond the range of a double describe no
    // coordinate system and refuse the clause.
    static bool Number(const std::string& token, double& out)
    {
        // The target is written after the check, so a refused number leaves the earlier value in
        // place.
        const double v = SU::AToF(token);
        if (!std::isfinite(v))
            return false;
        out = v;
        return true;
    }

    // Refuses a clause whose announced items did not all come: a description with a missing
    // datum, unit, parameter, affine coefficient or bound is not handed on as usable.
    bool Complete()
    {
        // The text ended in the middle of an inline datum.
        if (m_inlineWanted > 0)
            return false;
        if (m_affineClauseSeen && m_affineClauseItems < 8)
            return false;
        if (m_boundsClauseSeen && m_boundsClauseItems < 4)
            return false;
        const ProjectionSpec& spec = m_def.projection;
        const std::int32_t code = spec.info.code;
        if (m_projectionSeen && !m_codeRead)
            return false; // "Projection" with no code
        if (code < 0)
            return true; // not usable; `valid` says so
        // A fresh row shows what the projection itself requires; the flags in the description may
        // have been changed by a Units clause.
        ProjectionInfo row;
        row.FromCode(code);
        if (m_codeRead && row.usesDatum && !m_datumRead && code != 0)
            return false;
        // A list that stops after the code 0 has not reached its second item, so it is refused
        // whatever the row says about a datum.
        if (code == 0 && m_codeRead && !m_datumRead)
            return false;
        for (int slot = kUnitsSlot + 1; slot < kSlotCount; ++slot)
        {
            if (*SlotFlag(row, slot) && !m_slotFilled[slot])
                return false;
        }
        // Units count as given when they came in their slot, as the second item of a non-earth
        // list or in a Units clause. The unit code must also be something other than -1, the value
        // Reset leaves.
        if (row.usesUnits && (m_def.units.code == -1 || (!m_slotFilled[kUnitsSlot] && !m_unitsGiven)))
            return false;
        // Counts items of the list alone: a separate Affine or Bounds clause does not make up for
        // parts that the code announced.
        if (m_affineAnnounced && m_affineItems < 7)
            return false;
        if (m_boundsAnnounced && m_boundsItems < 4)
            return false;
        return true;
    }

    // Filled while reading, so after a refusal it can hold the items read so far.
    CoordSysDef& m_def;
    OpenClause m_open = OpenClause::None;
    // Position of the current token in the open clause, from 1; Open sets it back to 0.
    int m_item = 0;
    bool m_projectionSeen = false;
    bool m_projectionImplicit = false;
    int m_projectionItems = 0;
    // Stays false for NonEarth without a projection list, although the description then has code
    // 0.
    bool m_codeRead = false;
    bool m_datumRead = false;
    bool m_affineAnnounced = false;
    bool m_boundsAnnounced = false;
    // Items of the list's own affine part, at most 7; m_affineClauseItems counts those of an
    // Affine clause, which has 8 because of its "Units" word.
    int m_affineItems = 0;
    int m_boundsItems = 0;
    bool m_affineClauseSeen = false;
    bool m_boundsClauseSeen = false;
    int m_affineClauseItems = 0;
    int m_boundsClauseItems = 0;
    // The keyword was seen; m_unitsGiven says that a unit followed.
    bool m_unitsClauseSeen = false;
    bool m_unitsGiven = false;
    // First slot still to be looked at. It moves forward after the datum, so a slot is filled at
    // most once.
    int m_nextSlot = kUnitsSlot;
    std::array<bool, kSlotCount> m_slotFilled{};
    std::int32_t m_inlineCode = 0;
    // Number of tokens the inline datum needs in total, or 0 while none is being collected.
    int m_inlineWanted = 0;
    std::vector<std::string> m_inlineTokens;
};
} // namespace

// ---- description ------------------------------------------------------------------------------

void ProjectionSpec::Reset()
{
    *this = ProjectionSpec();
    // Code -1 marks "no projection". IsEquivalent refuses to match it, even against another
    // description without a projection.
    info.FromCode(-1);
}

// Compares the nine numeric slots whether or not the projection uses them. Units are left out here
// and compared by code in CoordSysDef::IsEquivalent.
bool ProjectionSpec::IsEquivalent(const ProjectionSpec& other) const
{
    if (info.code == -1 || other.info.code == -1 || info.code != other.info.code)
        return false;
    for (int slot = kUnitsSlot + 1; slot < kSlotCount; ++slot)
    {
        // A NaN on either side counts as a difference.
        if (!(*SlotValue(*this, slot) == *SlotValue(other, slot)))
            return false;
    }
    if (hasAffine != other.hasAffine)
        return false;
    if (hasAffine)
    {
        for (int i = 0; i < 6; ++i)
        {
            if (!(affine[i] == other.affine[i]))
                return false;
        }
    }
    if (hasBounds != other.hasBounds)
        return false;
    if (hasBounds && !(boundsMinX == other.boundsMinX && boundsMinY == other.boundsMinY &&
                       boundsMaxX == other.boundsMaxX && boundsMaxY == other.boundsMaxY))
        return false;
    return true;
}

CoordSysDef::CoordSysDef()
{
    Reset();
}

// Code -1 means "not set" throughout; the comparison of two descriptions relies on it to tell an
// absent part from a differing one.
void CoordSysDef::Reset()
{
    valid = false;
    entry = CoordSysCatalogueEntry();
    units.FromCode(-1);
    linearUnits.FromCode(-1);
    affineUnits.FromCode(-1);
    ellipsoid.FromCode(-1);
    datum.FromCode(-1);
    projection.Reset();
    displayName.clear();
    epsgCode = -1;
}

// The result and `valid` answer different questions: "CoordSys Earth" with nothing after it is
// accepted, but has no projection code, so the result is true and `valid` stays false.
bool CoordSysDef::Parse(std::string clause, std::string name)
{
    Reset();
    if (clause.empty())
        return false;
    VORT::System::CTokenizer tokenizer(clause);
    tokenizer.SetWhitespace(kClauseWhitespace);
    tokenizer.Tokenize();
    std::vector<std::string> tokens;
    for (const VORT::System::Token& token : tokenizer.Tokens())
    {
        // A comment is no item of the clause.
        if (token.kind != VORT::System::TokenKind::Comment)
            tokens.push_back(token.text);
    }
    ClauseReader reader(*this);
    if (!reader.Read(tokens))
    {
        // Only `valid` and the entry are put back; the other members may hold what was read before
        // the refusal, so callers must go by the result.
        valid = false;
        entry = CoordSysCatalogueEntry();
        return false;
    }
    entry.name = std::move(name);
    // Moved last, since the tokenizer was built from this string.
    entry.parameters = std::move(clause);
    valid = projection.info.code >= 0;
    return true;
}

// Writes an inline datum with the same number and order of items that InlineDatumItem reads: 4, 9
// or 10 after the code. The form with its own ellipsoid needs the axes from the caller; with a
// null pointer just the code is written.
std::string DatumInfo::FormatPrj(const EllipsoidInfo* ownEllipsoid) const
{
    auto d = [](double x) { return SU::DoubleToRoundTripString(x); };
    if (code == kInlineDatumShifts)
        return SU::Format("%d, %d, %s, %s, %s", code, ellipsoidCode, d(shiftX), d(shiftY), d(shiftZ));
    if (code == kInlineDatumSevenParameters)
        return SU::Format("%d, %d, %s, %s, %s, %s, %s, %s, %s, %s", code, ellipsoidCode, d(shiftX), d(shiftY),
                          d(shiftZ), d(rotationX), d(rotationY), d(rotationZ), d(scale), d(primeMeridian));
    if (code == kInlineDatumWithEllipsoid && ownEllipsoid)
        return SU::Format("%d, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s", code, d(ownEllipsoid->semiMajorAxis),
                          d(ownEllipsoid->inverseFlattening), d(shiftX), d(shiftY), d(shiftZ), d(rotationX),
                          d(rotationY), d(rotationZ), d(scale), d(primeMeridian));
    return SU::Format("%d", code);
}

std::string CoordSysDef::Format(bool withBounds) const
{
    const ProjectionInfo& info = projection.info;
    const bool writeBounds = withBounds && projection.hasBounds;
    // The 2000 is added exactly when four bounds follow at the end: projection 8 becomes 2008,
    // which ProjectionItem splits again into 8 and announced bounds.
    std::string text = SU::Format("%d", info.code + (writeBounds ? 2000 : 0));
    if (info.usesDatum)
        text += ", " + datum.FormatPrj(&ellipsoid);
    // Units are written only where the projection's clause has a units field: a longitude/latitude
    // or geocentric description that was given units by a Units clause must not gain a field
    // that a reader would take for the first bound.
    ProjectionInfo row;
    row.FromCode(info.code);
    if (info.usesUnits && row.usesUnits)
        text += SU::Format(", %d", units.code);
    // Runs through the slots in the order in which ProjectionItem fills them, so the numbers need
    // no labels.
    for (int slot = kUnitsSlot + 1; slot < kSlotCount; ++slot)
    {
        if (*SlotFlag(info, slot))
            text += ", " + SU::DoubleToRoundTripString(*SlotValue(projection, slot));
    }
    if (writeBounds)
    {
        for (double v :
             {projection.boundsMinX, projection.boundsMinY, projection.boundsMaxX, projection.boundsMaxY})
            text += ", " + SU::DoubleToRoundTripString(v);
    }
    return text;
}

namespace
{
// Expects both datums to have the same inline code, which the caller has checked; from there on
// a.code alone decides how much is compared.
bool SameInlineDatum(const DatumInfo& a, const DatumInfo& b, const EllipsoidInfo& ea, const EllipsoidInfo& eb)
{
    if (a.ellipsoidCode != b.ellipsoidCode || !(a.shiftX == b.shiftX) || !(a.shiftY == b.shiftY) ||
        !(a.shiftZ == b.shiftZ))
        return false;
    if (a.code == kInlineDatumShifts)
        return true; // the short form carries no more than the ellipsoid and three shifts
    if (!(a.rotationX == b.rotationX) || !(a.rotationY == b.rotationY) || !(a.rotationZ == b.rotationZ) ||
        !(a.scale == b.scale) || !(a.primeMeridian == b.primeMeridian))
        return false;
    // Ellipsoids given by axes share the code 999, so the code comparison above cannot tell them
    // apart and the axes have to be compared.
    if (a.code == kInlineDatumWithEllipsoid)
        return ea.semiMajorAxis == eb.semiMajorAxis && ea.inverseFlattening == eb.inverseFlattening;
    return true;
}
} // namespace

// Both sides must be valid. Beyond that, a part that is -1 on either side is passed over, while
// parts set on both sides must agree. The entry's name and clause text take no part.
bool CoordSysDef::IsEquivalent(const CoordSysDef& other) const
{
    if (!valid || !other.valid)
        return false;
    if (projection.info.code != -1 && other.projection.info.code != -1 &&
        !projection.IsEquivalent(other.projection))
        return false;
    if (datum.code != -1 && other.datum.code != -1)
    {
        if (datum.code != other.datum.code)
            return false;
        // Two datums given inline are the same only when their parameters are.
        if ((datum.code == kInlineDatumShifts || datum.code == kInlineDatumSevenParameters ||
             datum.code == kInlineDatumWithEllipsoid) &&
            !SameInlineDatum(datum, other.datum, ellipsoid, other.ellipsoid))
            return false;
    }
    const std::int32_t pairs[4][2] = {{ellipsoid.code, other.ellipsoid.code},
                                      {units.code, other.units.code},
                                      {linearUnits.code, other.linearUnits.code},
                                      {affineUnits.code, other.affineUnits.code}};
    // A unit code of 7 against -1 passes, 7 against 3 does not.
    for (const auto& p : pairs)
    {
        if (p[0] != -1 && p[1] != -1 && p[0] != p[1])
            return false;
    }
    return epsgCode == other.epsgCode && SU::EqualsNoCase(displayName, other.displayName) &&
           SU::EqualsNoCase(entry.category, other.entry.category);
}

namespace
{
// Compares ASCII ranges directly, so the locale has no influence and the bytes of a multi-byte
// character do not count as word characters.
bool IsWordCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Drops a "Bounds" clause and what follows it: bounds given that way take no part in comparing
// two clauses. The keyword is found as the clause reader finds it: in any case, as a whole token.
void CutBoundsClause(std::string& text)
{
    static const std::string keyword = "Bounds";
    // Starts at 1 because the check below looks at the character before the keyword. Adding on the
    // left side, instead of subtracting from the size, keeps a text shorter than the keyword from
    // wrapping around.
    for (std::size_t p = 1; p + keyword.size() <= text.size(); ++p)
    {
        if (!SU::EqualsNoCase(std::string_view(text).substr(p, keyword.size()), keyword))
            continue;
        // A sign or a point directly before the word makes it part of a longer token, as in
        // "x-Bounds".
        if (IsWordCharacter(text[p - 1]) || text[p - 1] == '.' || text[p - 1] == '-' || text[p - 1] == '+')
            continue;
        const std::size_t end = p + keyword.size();
        if (end < text.size() && IsWordCharacter(text[end]))
            continue;
        // "Projection 1, 104 Bounds (0, 0) (10, 10)" becomes "Projection 1, 104 ". Bounds
        // announced by a code such as 2001 have no keyword, so they stay and are compared.
        text.resize(p);
        return;
    }
}
} // namespace

bool AreCoordSysClausesEquivalent(std::string first, std::string second)
{
    if (first.empty() && second.empty())
        return true;
    if (first.empty() || second.empty())
        return false;
    CutBoundsClause(first);
    CutBoundsClause(second);
    CoordSysDef a;
    CoordSysDef b;
    // The results can be ignored because a refused clause leaves `valid` false and IsEquivalent
    // then answers false. Two identical texts that cannot be parsed are therefore not equivalent.
    a.Parse(std::move(first), std::string());
    b.Parse(std::move(second), std::string());
    return a.IsEquivalent(b);
}

bool NarrowCoordSysClause(std::u16string_view clause, std::size_t maxBytes, std::string& out)
{
    // The length is known only after the conversion, as one UTF-16 unit can take up to three
    // bytes: ten "é" are ten units but twenty bytes.
    out = SU::WideToUtf8(clause);
    if (out.size() <= maxBytes)
        return true;
    out.clear();
    return false;
}

bool CopyCoordSysClause(std::string_view clause, char16_t* buffer, std::size_t capacity)
{
    if (!buffer || capacity == 0)
        return false;
    const std::u16string wide = SU::Utf8ToWide(clause);
    // The extra one is the terminating zero: a text of 9 units needs a capacity of 10. The count
    // is in UTF-16 units after conversion, not in bytes of the clause.
    if (wide.size() + 1 > capacity)
    {
        buffer[0] = u'\0';
        return false;
    }
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = u'\0';
    return true;
}

bool IsAffineInvertible(const ProjectionSpec& p)
{
    for (double c : p.affine)
        if (!std::isfinite(c))
            return false;
    // This is A*E - B*D; the offsets C and F do not affect it but must be finite all the same. The
    // default coefficients, all 1, give 1 - 1 = 0 and so the answer false.
    const double det = p.affine[0] * p.affine[4] - p.affine[1] * p.affine[3];
    // The reciprocal catches a determinant that is not zero but too small to divide by: for 1e-310
    // it overflows to infinity.
    return std::isfinite(det) && det != 0.0 && std::isfinite(1.0 / det);
}
