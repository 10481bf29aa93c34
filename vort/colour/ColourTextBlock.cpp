// The colour-control text block: a control saved as lines inside a larger text file and read
// back. Numbers are written in the C numeric locale.
#include "vort/colour/ColourControl.h"

#include "vort/colour/ColourValues.h"
#include "vort/file/TextFile.h"
#include "vort/system/FileStream.h"
#include "vort/system/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace VORT::Colour
{

namespace
{

const char* SwitchWord(bool on)
{
    return on ? "TRUE" : "FALSE";
}

// The three words have to match the ones ReadClipFields compares against, otherwise a written type
// would not be recognised on reading.
const char* ClipWord(int32_t type)
{
    switch (type)
    {
    case 0:
        return "Absolute";
    case 1:
        return "Percentage";
    case 2:
        return "Percentile";
    default:
        return "";
    }
}

// The depth is an index into the word list, so the order of the list matters. The Direct branch of
// Read compares against the same five words; one changed only here would read back as Colour8.
const char* DepthWord(int32_t depth)
{
    static const char* const words[] = {"Colour", "Colour8", "Colour16", "Colour24", "Colour32"};
    return depth >= 0 && depth <= 4 ? words[depth] : "";
}

// Used in both directions: Write leaves out lines with a NaN or infinity, and Read refuses them.
// An empty list counts as finite, because all_of is true for no elements; the EqualArea branch of
// Read relies on that.
bool AllFinite(std::initializer_list<double> numbers)
{
    return std::all_of(numbers.begin(), numbers.end(), [](double x) { return std::isfinite(x); });
}

// Token i exists and is a non-empty word or quoted text.
bool Present(const File::CTextFile& file, int i)
{
    return file.IsWordToken(i);
}

} // namespace

// The Mapping line goes out before its MapTable, so that Read already holds the mode and clip
// settings when the table ends and can install the rows with them.
bool CColourControl::Write(System::IFileStream& stream)
{
    using StringUtils::Format;
    auto line = [&stream](const std::string& text) { stream.WriteLineA(text); };

    line("\tColourControl Begin\n");
    switch (static_cast<ColourTableKind>(tableKind))
    {
    case ColourTableKind::RGBRamp:
    case ColourTableKind::HSLRamp:
    {
        // Only the two end colours and the entry count are written; Read builds the entries
        // between them again with CreateRamp. front() and back() are undefined on an empty table,
        // so that case is written as two zero colours and a count of 0.
        const uint32_t first = colourTable.empty() ? 0u : colourTable.front().colour;
        const uint32_t last = colourTable.empty() ? 0u : colourTable.back().colour;
        line(Format("\t\tColourTable = %s,%s,%s,%u\n", tableKind == 0 ? "RGB" : "HSL", FormatRGBT(first),
                    FormatRGBT(last), static_cast<uint32_t>(colourTable.size())));
        break;
    }
    case ColourTableKind::LutFile:
        line(Format("\t\tColourTable = LUT,\"%s\"\n", StringUtils::WideToUtf8(tableFile)));
        break;
    case ColourTableKind::LegFile:
        line(Format("\t\tColourTable = LEG,\"%s\"\n", StringUtils::WideToUtf8(tableFile)));
        break;
    case ColourTableKind::TabName:
        line(Format("\t\tColourTable = TAB,\"%s\"\n", StringUtils::WideToUtf8(tableFile)));
        break;
    default:
        break;
    }
    if (hasNullColour)
        line(Format("\t\tNullColour = %s\n", FormatRGBT(nullColour)));
    line(Format("\t\tReverseColour = %s\n", SwitchWord(reverse)));

    if (!mappingFromFile && mode >= 0)
    {
        const char* clip = SwitchWord(clipEnabled);
        const char* type = ClipWord(clipType);
        // The long forms write the range as it was set, before clipping: reading clips it once
        // again. A mapping changed since its set-up is written with its own bounds.
        const bool asSet = rangeAsSet.valid && rangeAsSet.mappedMinimum == mapping.minimum &&
                           rangeAsSet.mappedMaximum == mapping.maximum;
        // All six values come from rangeAsSet or all six from the current fields; mixing them
        // would pair an unclipped range with the wrong limits. A range set as 0 to 100 and clipped
        // to 5 to 95 goes out as 0 and 100, although mapping holds 5 and 95.
        const double min = asSet ? rangeAsSet.minimum : mapping.GetMinimum();
        const double max = asSet ? rangeAsSet.maximum : mapping.GetMaximum();
        const char* rangeClip = asSet ? SwitchWord(rangeAsSet.clipEnabled) : clip;
        const char* rangeType = asSet ? ClipWord(rangeAsSet.clipType) : type;
        const double rangeLow = asSet ? rangeAsSet.clipLow : clipLow;
        const double rangeHigh = asSet ? rangeAsSet.clipHigh : clipHigh;
        // A number that is not finite would be written as "nan" or "inf": such a mapping has no
        // line, and reads back as no mapping.
        switch (static_cast<ColourMappingMode>(mode))
        {
        case ColourMappingMode::Index:
            line("\t\tMapping = Index\n");
            break;
        case ColourMappingMode::Direct:
            line(Format("\t\tMapping = Direct,%s\n", DepthWord(directDepth)));
            break;
        case ColourMappingMode::Linear:
            // A range taken from the data is written without bounds, as in
            // Linear,TRUE,Percentage,5,95; a fixed range puts minimum and maximum before the
            // switch. Read tells the two apart by whether the first field is a switch word.
            // Numbers keep ten significant digits, so one third becomes 0.3333333333.
            if (rangeFromData)
            {
                if (AllFinite({clipLow, clipHigh}))
                    line(Format("\t\tMapping = Linear,%s,%s,%.10g,%.10g\n", clip, type, clipLow, clipHigh));
            }
            else if (AllFinite({min, max, rangeLow, rangeHigh}))
                line(Format("\t\tMapping = Linear,%.10g,%.10g,%s,%s,%.10g,%.10g\n", min, max, rangeClip,
                            rangeType, rangeLow, rangeHigh));
            break;
        case ColourMappingMode::Log:
            // The short form has base and threshold first and the switch third; in the long form
            // minimum and maximum come ahead of them and move the switch to fifth place. Read
            // depends on these positions.
            if (rangeFromData)
            {
                if (AllFinite({mapping.base, mapping.threshold, clipLow, clipHigh}))
                    line(Format("\t\tMapping = Log,%.10g,%.10g,%s,%s,%.10g,%.10g\n", mapping.base,
                                mapping.threshold, clip, type, clipLow, clipHigh));
            }
            else if (AllFinite({min, max, mapping.base, mapping.threshold, rangeLow, rangeHigh}))
                line(Format("\t\tMapping = Log,%.10g,%.10g,%.10g,%.10g,%s,%s,%.10g,%.10g\n", min, max,
                            mapping.base, mapping.threshold, rangeClip, rangeType, rangeLow, rangeHigh));
            break;
        case ColourMappingMode::EqualArea:
            if (AllFinite({clipLow, clipHigh}))
                line(Format("\t\tMapping = EqualArea,%s,%s,%.10g,%.10g\n", clip, type, clipLow, clipHigh));
            break;
        case ColourMappingMode::User:
            line("\t\tMapping = User\n");
            break;
        default:
            break;
        }
    }
    if (!mappingFromFile && !rangeFromData &&
        (mode == static_cast<int32_t>(ColourMappingMode::EqualArea) ||
         mode == static_cast<int32_t>(ColourMappingMode::User)))
    {
        line("\t\tMapTable Begin\n");
        // Breaks and table values are parallel arrays and the loop stops at the shorter one: 5
        // breaks with 4 table values give 4 rows.
        for (size_t i = 0; i < mapping.breaks.size() && i < mapping.table.size(); ++i)
        {
            if (AllFinite({mapping.breaks[i], mapping.table[i]}))
                line(Format("\t\t\t%.10g,%.10g\n", mapping.breaks[i], mapping.table[i]));
        }
        line("\t\tMapTable End\n");
    }
    line("\tColourControl End\n");
    return true;
}

namespace
{

// The clip fields of a mapping line from token at on: switch, clip type, low, high, each read
// only when the one before it was there.
void ReadClipFields(const File::CTextFile& file, int at, bool& clipEnabled, int32_t& clipType,
                    double& clipLow, double& clipHigh)
{
    // A missing field ends the reading, and the remaining outputs keep what the caller put in
    // them. The callers preset the switch to off and the type to Percentile, while the limits
    // carry over from the control.
    if (!Present(file, at))
        return;
    const int on = file.GetBoolToken(at);
    if (on == 0 || on == 1)
        clipEnabled = on == 1;
    if (!Present(file, at + 1))
        return;
    // A switch word is also accepted in place of a type name: true selects Absolute, false
    // Percentile. A word that fits none of these leaves the type unchanged, and the limits after
    // it are still read.
    if (file.TokenEquals(at + 1, "Absolute"))
        clipType = static_cast<int32_t>(ClipType::Absolute);
    else if (file.TokenEquals(at + 1, "Percentage"))
        clipType = static_cast<int32_t>(ClipType::Percentage);
    else if (file.TokenEquals(at + 1, "Percentile"))
        clipType = static_cast<int32_t>(ClipType::Percentile);
    else if (const int word = file.GetBoolToken(at + 1); word == 1)
        clipType = static_cast<int32_t>(ClipType::Absolute);
    else if (word == 0)
        clipType = static_cast<int32_t>(ClipType::Percentile);
    if (!Present(file, at + 2))
        return;
    clipLow = StringUtils::AToF(file.GetToken(at + 2));
    if (!Present(file, at + 3))
        return;
    clipHigh = StringUtils::AToF(file.GetToken(at + 3));
}

} // namespace

// Returns true only on reaching ColourControl End; another ColourControl line inside the block, or
// the end of the input, gives false. A LUT or LEG file that fails to load is reported through
// error while reading goes on, so a caller has to look at both results. Table and mapping are
// cleared first, even if no block follows. Unknown keywords in the block are skipped.
bool CColourControl::Read(File::CTextFile& file, std::string& error)
{
    WarningBatch batch(*this);
    ClearColourTable();
    ResetMapping();
    error.clear();

    enum class State
    {
        Outside,
        Block,
        MapTable,
    } state = State::Outside;
    // The rows outlive the end of their table, so a Mapping line may come before or after its
    // MapTable: whichever comes second installs them.
    MappingPairs rows;

    // The caller may already have read a line, possibly the Begin line itself. The short-circuit
    // in the loop condition holds back ReadTokens until that line has been handled, otherwise it
    // would be lost.
    bool haveLine = file.GetTokenCount() > 0;
    while (haveLine || file.ReadTokens())
    {
        haveLine = false;
        if (!Present(file, 0))
            continue;
        if (state == State::Outside)
        {
            if (file.TokenEquals(0, "ColourControl") && file.TokenEquals(1, "Begin"))
                state = State::Block;
            continue;
        }
        if (state == State::MapTable)
        {
            if (file.TokenEquals(0, "MapTable") && file.TokenEquals(1, "End"))
            {
                state = State::Block;
                if (rows.empty())
                    continue;
                // The mode set by an earlier Mapping line decides how the rows are used. With
                // another mode they are only kept for a Mapping line that may follow.
                if (mode == static_cast<int32_t>(ColourMappingMode::EqualArea))
                    SetUserMapping(rows, clipEnabled, clipType, clipLow, clipHigh);
                else if (mode == static_cast<int32_t>(ColourMappingMode::User))
                    MapUserMap(rows, 1);
                continue;
            }
            // A line may hold several pairs, and a leftover single number is ignored: with 5
            // tokens the loop takes the pairs at 0 and 2 and stops at 4.
            for (int i = 0; i + 1 < file.GetTokenCount(); i += 2)
            {
                const double value = StringUtils::AToF(file.GetToken(i));
                const double position = StringUtils::AToF(file.GetToken(i + 1));
                if (AllFinite({value, position}))
                    rows.emplace_back(value, position);
                else
                    AddWarning(u"A map table row holding a number that is not finite is skipped.");
            }
            continue;
        }

        // In the block.
        if (file.TokenEquals(0, "ColourControl"))
            return file.TokenEquals(1, "End");
        if (file.TokenEquals(0, "MapTable") && file.TokenEquals(1, "Begin"))
        {
            rows.clear();
            state = State::MapTable;
        }
        else if (file.TokenEquals(0, "ColourTable"))
        {
            // The name has to be quoted, otherwise the line is ignored. TAB only records the name,
            // while LUT and LEG load the file at once.
            const bool lut = file.TokenEquals(1, "LUT");
            const bool leg = file.TokenEquals(1, "LEG");
            if ((lut || leg || file.TokenEquals(1, "TAB")) && file.IsQuotedToken(2))
            {
                const std::string fileName = file.GetToken(2);
                // A copy: the loaders empty the member before they set it again.
                const std::u16string path = StringUtils::Utf8ToWide(fileName);
                tableFile = path;
                if (lut && !LoadLutFile(path).succeeded)
                    error =
                        StringUtils::Format("Failed to initialise colour table from LUT file %s", fileName);
                else if (leg && !LoadLegFile(path).succeeded)
                    error =
                        StringUtils::Format("Failed to initialise colour table from LEG file %s", fileName);
            }
            else if (file.TokenEquals(1, "RGB") || file.TokenEquals(1, "HSL"))
            {
                // Fields may be left off from the right: a bare RGB gives the default colours and
                // 256 entries.
                uint64_t start = kDefaultRampStart;
                uint64_t end = kDefaultRampEnd;
                int32_t count = 256;
                int i = 2;
                if (Present(file, i))
                {
                    start = file.GetColourToken(i);
                    if (Present(file, ++i))
                    {
                        end = file.GetColourToken(i);
                        // A negative count becomes 0, because the cast to uint64_t below would
                        // turn -1 into 18446744073709551615.
                        if (Present(file, ++i))
                            count = std::max(0, StringUtils::AToI(file.GetToken(i)));
                    }
                }
                const auto model = file.TokenEquals(1, "RGB") ? RampModel::RGB : RampModel::HSL;
                CreateRamp(start, end, static_cast<uint64_t>(count), static_cast<uint32_t>(model));
            }
        }
        else if (file.TokenEquals(0, "ReverseColour"))
        {
            const int on = file.GetBoolToken(1);
            if (on == 0 || on == 1)
                reverse = on == 1;
        }
        else if (file.TokenEquals(0, "NullColour"))
        {
            int i = 1;
            if (Present(file, i))
            {
                nullColour = RGBA16ToRGBA8(file.GetColourToken(i));
                hasNullColour = true;
            }
        }
        else if (file.TokenEquals(0, "Mapping"))
        {
            // A line whose numbers are not all finite installs nothing and leaves the clip
            // settings as they were.
            const bool clipBefore = clipEnabled;
            const int32_t typeBefore = clipType;
            const double lowBefore = clipLow, highBefore = clipHigh;
            // Runs after the clip fields have been read straight into the members, so a refusal
            // has to put the old values back. The clip limits are tested on every call; the
            // argument adds the numbers particular to one mapping.
            const auto refused = [&](std::initializer_list<double> numbers)
            {
                if (AllFinite(numbers) && AllFinite({clipLow, clipHigh}))
                    return false;
                clipEnabled = clipBefore;
                clipType = typeBefore;
                clipLow = lowBefore;
                clipHigh = highBefore;
                AddWarning(u"A mapping line holding a number that is not finite is skipped.");
                return true;
            };
            clipEnabled = false;
            if (file.TokenEquals(1, "Index"))
                SetIndexMapping();
            else if (file.TokenEquals(1, "Direct"))
            {
                int32_t depth = static_cast<int32_t>(DirectColourDepth::Colour8);
                if (file.TokenEquals(2, "Colour16"))
                    depth = static_cast<int32_t>(DirectColourDepth::Colour16);
                else if (file.TokenEquals(2, "Colour24"))
                    depth = static_cast<int32_t>(DirectColourDepth::Colour24);
                else if (file.TokenEquals(2, "Colour32"))
                    depth = static_cast<int32_t>(DirectColourDepth::Colour32);
                else if (file.TokenEquals(2, "Colour"))
                    depth = static_cast<int32_t>(DirectColourDepth::Colour);
                SetDirectMapping(depth);
            }
            else if (file.TokenEquals(1, "Linear"))
            {
                // A bare Linear, or a switch in the first field, means the range comes from the
                // data, and the clip fields start at token 2. In Linear,2.5,80,TRUE the numbers
                // take tokens 2 and 3, so c becomes 4 and the switch is read there.
                const bool shortForm = !Present(file, 2) || file.GetBoolToken(2) != -1;
                int c = 2;
                double min = 0.0, max = 0.0;
                if (!shortForm)
                {
                    min = StringUtils::AToF(file.GetToken(2));
                    c = 3;
                    if (Present(file, 3))
                    {
                        max = StringUtils::AToF(file.GetToken(3));
                        c = 4;
                    }
                }
                clipEnabled = false;
                clipType = static_cast<int32_t>(ClipType::Percentile);
                ReadClipFields(file, c, clipEnabled, clipType, clipLow, clipHigh);
                if (refused({min, max}))
                    continue;
                // A minimum without a maximum leaves c at 3 and installs no mapping.
                if (shortForm)
                    SetLinearAutoMapping(clipEnabled, clipType, clipLow, clipHigh);
                else if (c == 4)
                    SetLinearMapping(min, max, clipEnabled, clipType, clipLow, clipHigh);
            }
            else if (file.TokenEquals(1, "Log"))
            {
                // The switch is looked for at token 4, because base and threshold take tokens 2
                // and 3 of the short form. In the long form token 4 is the base and the switch
                // sits at token 6, which is d + 2 in both cases.
                const bool shortForm = !Present(file, 2) || file.GetBoolToken(4) != -1;
                int d = 2;
                double min = 0.0, max = 0.0;
                if (!shortForm)
                {
                    min = StringUtils::AToF(file.GetToken(2));
                    d = 3;
                    if (Present(file, 3))
                    {
                        max = StringUtils::AToF(file.GetToken(3));
                        d = 4;
                    }
                }
                clipEnabled = false;
                clipType = static_cast<int32_t>(ClipType::Percentile);
                double base = 10.0;
                double threshold = 1.0;
                if (Present(file, d))
                {
                    base = StringUtils::AToF(file.GetToken(d));
                    threshold = Present(file, d + 1) ? StringUtils::AToF(file.GetToken(d + 1)) : 1.0;
                    ReadClipFields(file, d + 2, clipEnabled, clipType, clipLow, clipHigh);
                }
                if (refused({min, max, base, threshold}))
                    continue;
                if (shortForm)
                    SetLogAutoMapping(base, threshold, clipEnabled, clipType, clipLow, clipHigh);
                else if (d == 4)
                    SetLogMapping(min, max, base, threshold, clipEnabled, clipType, clipLow, clipHigh);
            }
            else if (file.TokenEquals(1, "EqualArea"))
            {
                clipEnabled = false;
                clipType = static_cast<int32_t>(ClipType::Percentile);
                ReadClipFields(file, 2, clipEnabled, clipType, clipLow, clipHigh);
                if (refused({}))
                    continue;
                // Without rows the automatic mapping is installed for now; if the mode is still
                // EqualArea when a later MapTable ends, its rows go in through SetUserMapping.
                if (rows.empty())
                    SetEqualAreaAutoMapping(clipEnabled, clipType, clipLow, clipHigh);
                else
                    SetUserMapping(rows, clipEnabled, clipType, clipLow, clipHigh);
            }
            else if (file.TokenEquals(1, "User"))
            {
                // The writer puts the map table after this line: without rows yet, the mode waits
                // for the table's end, which installs the mapping.
                if (!rows.empty())
                    MapUserMap(rows, 1);
                else
                    mode = static_cast<int32_t>(ColourMappingMode::User);
            }
        }
    }
    return false;
}

} // namespace VORT::Colour
