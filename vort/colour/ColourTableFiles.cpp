// Readers of the colour-table files: RCP palettes, LEG legends and the LUT family (LUT, CLR,
// TBL). They never write these files.
#include "vort/colour/ColourControl.h"

#include "vort/colour/ColourValues.h"
#include "vort/file/FilePath.h"
#include "vort/file/TextFile.h"
#include "vort/system/ResultCodes.h"
#include "vort/system/StringUtils.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace VORT::Colour
{

namespace
{

// The loaders hand these codes back in their OperationStatus. The missing code also covers a LEG
// or LUT-family file that exists but cannot be opened, and a path that is not a regular file. An
// RCP file that cannot be opened, is empty or has an unknown first line gives kRcpUnreadable
// instead.
constexpr int32_t kColourFileMissing = 20119;
constexpr int32_t kColourFileUnsupported = 20104;
constexpr int32_t kRcpUnreadable = 20118;

// A LUT-family table holds at most this many entries, whatever indexes or percentages a file
// names.
constexpr int32_t kMaxLutEntries = 65535;

// The first line of an RCP file must equal one of these two strings exactly, case included, once
// its line end is trimmed. Which one it is decides whether the row values are data values or
// percentiles.
const char* const kRcpDataSignature = "ZUBK_QAPL_AA_BnArMy";
const char* const kRcpPercentileSignature = "ZUBK_QAPL_AB_BNARMY";

// Chosen by the DATATYPE line of a legend. It fixes the layout of the rows (text rows start with
// one key, numeric rows with two bounds) and the kind of mapping built from them.
enum class LegendDataType
{
    Continuous,
    Discrete,
    Text,
};

// Where a LUT row keeps its data value: in no column, as an optional fifth field behind the
// colour, or as the first field ahead of the index.
enum class DataRange
{
    Nowhere,
    AfterColour,
    BeforeColour,
};

// The low byte of the integer part of x; 0 for values beyond any integer.
uint32_t LowByte(double x)
{
    // Truncation comes first, so 300.7 becomes 300 and gives 44, and -1 gives 255.
    const double whole = std::trunc(x);
    // The test is negated so that NaN, which fails every comparison, also ends up here. Converting
    // such a value to int64_t would be undefined.
    if (!(std::fabs(whole) < 9.2e18))
        return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(whole)) & 0xFFu);
}

// A real field as a float, limited to the float range (a larger value would not convert).
float ToFloat(double x)
{
    // Infinities are limited too. NaN fails both comparisons and passes through, so a caller has
    // to test the result, as LoadLegFile does with value3.
    if (x > FLT_MAX)
        return FLT_MAX;
    if (x < -FLT_MAX)
        return -FLT_MAX;
    return static_cast<float>(x);
}

// An integer colour written as 0xBBGGRR (red in the low byte), alpha 0.
uint32_t IntegerColour(const std::string& text)
{
    // The mask drops whatever the number holds above 24 bits. For example 255 is pure red and
    // 65280 pure green.
    return static_cast<uint32_t>(StringUtils::AToI(text)) & 0x00FFFFFFu;
}

uint32_t RGBColour(uint32_t red, uint32_t green, uint32_t blue)
{
    // Alpha stays 0. Red 255, green 128 and blue 0 give 0x000080FF.
    return (red & 0xFFu) | (green & 0xFFu) << 8 | (blue & 0xFFu) << 16;
}

bool IsMarker(File::CTextFile& file, int i)
{
    // The index is checked against the token list, so asking about a token the line does not have
    // gives false.
    const auto& tokens = file.GetTokenizer().Tokens();
    return i >= 0 && i < static_cast<int>(tokens.size()) &&
           tokens[static_cast<size_t>(i)].kind == System::TokenKind::Comment;
}

// Number of tokens before the first marker token.
int PositionsBeforeMarker(File::CTextFile& file)
{
    // Fields behind a marker do not count, so a trailing comment cannot turn a short row into a
    // long one. A line without a marker gives its full token count.
    int i = 0;
    while (i < file.GetTokenCount() && !IsMarker(file, i))
        ++i;
    return i;
}

int CountPlainTokens(File::CTextFile& file)
{
    // Counts the whole line, without stopping at a marker as PositionsBeforeMarker does.
    int count = 0;
    for (int i = 0; i < file.GetTokenCount(); ++i)
    {
        if (file.IsPlainToken(i))
            ++count;
    }
    return count;
}

bool AreNearlyEqual(double a, double b)
{
    // The tolerance scales with the larger magnitude, about 2.2e-14 around 100. Against zero a
    // relative tolerance would shrink to nothing useful, so plain DBL_EPSILON is used there.
    const double epsilon =
        (a != 0.0 && b != 0.0) ? DBL_EPSILON * std::max(std::fabs(a), std::fabs(b)) : DBL_EPSILON;
    return std::fabs(a - b) <= epsilon;
}

// Divides table positions by the larger of 1 and the last position (the last index of the table
// when it is given: rows that name no data value still count for it).
std::vector<double> ToFractions(const std::vector<double>& positions, double lastPosition = -1.0)
{
    std::vector<double> fractions = positions;
    // A negative lastPosition means that none was given. Positions 0, 1, 2 then become 0, 0.5 and
    // 1.
    if (lastPosition < 0.0)
        lastPosition = positions.empty() ? 1.0 : positions.back();
    // The lower limit of 1 keeps a table whose only position is 0 from dividing by zero; its
    // fraction is 0.
    const double divisor = std::max(1.0, lastPosition);
    for (double& f : fractions)
        f /= divisor;
    return fractions;
}

// A step between two 8-bit colours: in RGB channel by channel, packed straight to 8 bits (a
// detour through 16 bits would round twice); in HSL through the 16-bit HSL conversions.
uint32_t Interpolate8(uint32_t from, uint32_t to, double fraction, uint32_t model)
{
    // Fraction 0 stands for `from` and 1 for `to`. The RGB branch interpolates alpha like the
    // other three channels.
    if (model == static_cast<uint32_t>(RampModel::RGB))
    {
        double c[4];
        for (int i = 0; i < 4; ++i)
        {
            const double a = Channel8(from, i) / 255.0;
            c[i] = a + (Channel8(to, i) / 255.0 - a) * fraction;
        }
        return PackRGBA8(c[0], c[1], c[2], c[3]);
    }
    return RGBA16ToRGBA8(RampColour16(RGBA8ToRGBA16(from), RGBA8ToRGBA16(to), fraction, model));
}

std::vector<std::string> SplitAtBlanks(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;)
    {
        // Each single blank ends a field, so two blanks in a row, a trailing blank or an empty
        // line yield an empty field. ConvertField throws on that, which makes LoadRcpFile fail. At
        // the last field `blank` is npos and substr stops at the end of the line.
        size_t blank = line.find(' ', start);
        fields.push_back(line.substr(start, blank - start));
        if (blank == std::string::npos)
            break;
        start = blank + 1;
    }
    return fields;
}

void TrimLineEnd(std::string& line)
{
    // A file with CR LF line ends can leave the CR in the line after std::getline, and the exact
    // signature comparison would then fail.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
}

// The C++ conversion of a whole field; a field that is not a number throws std::invalid_argument.
double ConvertField(const std::string& field)
{
    // std::stod takes the leading number and ignores what follows it. It also accepts "nan" and
    // "inf", which is why the caller tests for finite values, and throws std::out_of_range for a
    // number too large for a double.
    size_t used = 0;
    double value = std::stod(field, &used);
    (void)used;
    return value;
}

// A colour table is a regular file: a device, a FIFO or a folder named by a text block would
// never end or never start.
bool IsColourTableFile(const std::u16string& path)
{
    // The overload with an error code does not throw on a file-system failure; it returns false,
    // and the file is treated as missing.
    std::error_code error;
    return File::FileExists(path) && std::filesystem::is_regular_file(File::ToNativePath(path), error);
}

} // namespace

// Picks the reader by extension, ignoring case. Existence is tested before the extension, so a
// missing file of an unsupported kind reports 20119, not 20104. Neither of these failures touches
// the current colour table.
OperationStatus CColourControl::LoadColourTableFile(const std::u16string& path)
{
    File::CFilePath parsed(path, false);
    const std::u16string extension = parsed.GetExtension();
    if (!IsColourTableFile(path))
        return OperationStatus::Failure(kColourFileMissing);
    if (StringUtils::EqualsNoCase(extension, u".RCP"))
        return LoadRcpFile(path);
    if (StringUtils::EqualsNoCase(extension, u".LEG"))
        return LoadLegFile(path);
    if (StringUtils::EqualsNoCase(extension, u".TBL") || StringUtils::EqualsNoCase(extension, u".CLR") ||
        StringUtils::EqualsNoCase(extension, u".LUT"))
        return LoadLutFile(path);
    return OperationStatus::Failure(kColourFileUnsupported);
}

// Collects the rows in a local CustomMapping and hands it to LoadGhxCustomMapping as the last
// step. Every failure returns before that step, so apart from warnings a bad file leaves the
// control's colours as they were.
OperationStatus CColourControl::LoadRcpFile(const std::u16string& path)
{
    WarningBatch batch(*this);
    std::ifstream in;
    if (IsColourTableFile(path))
        in.open(File::ToNativePath(path));
    std::string line;
    if (!in.is_open() || !std::getline(in, line))
        return OperationStatus::Failure(kRcpUnreadable);
    TrimLineEnd(line);
    CustomMapping custom;
    if (line == kRcpDataSignature)
        custom.valueKind = static_cast<int32_t>(CustomValueKind::DataValue);
    else if (line == kRcpPercentileSignature)
        custom.valueKind = static_cast<int32_t>(CustomValueKind::Percentile);
    else
        return OperationStatus::Failure(kRcpUnreadable);
    // RCP points are always blended in RGB over a 256-entry table, whichever signature the file
    // has.
    custom.interpolate = true;
    custom.rgbInterpolation = true;

    try
    {
        if (!std::getline(in, line))
            throw std::invalid_argument("no row count");
        // Text that is not a number, or a number beyond long long, throws and ends in the catch
        // below. A count of zero or less reads no rows.
        const long long count = std::stoll(line);
        long long row = 0;
        // Rows are read while the file has them: a count larger than the file allocates nothing.
        while (row < count && std::getline(in, line))
        {
            // Counted before the row is judged, so skipped rows use up the file's count as well.
            // The "fewer rows" warning further down therefore speaks of lines the file lacks, not
            // of rows that were skipped.
            ++row;
            TrimLineEnd(line);
            const std::vector<std::string> fields = SplitAtBlanks(line);
            std::vector<double> numbers;
            // Every field is converted, including those behind the fourth that are not used. One
            // that is not a number fails the whole load, while a row that is too short or not
            // finite is merely skipped.
            for (const std::string& field : fields)
                numbers.push_back(ConvertField(field));
            if (numbers.size() < 4)
            {
                AddWarning(StringUtils::Utf8ToWide(
                    StringUtils::Format("RCP row %lld has fewer than four fields and is skipped.", row)));
                continue;
            }
            if (!std::all_of(numbers.begin(), numbers.begin() + 4, [](double x) { return std::isfinite(x); }))
            {
                AddWarning(StringUtils::Utf8ToWide(StringUtils::Format(
                    "RCP row %lld holds a value that is not a finite number and is skipped.", row)));
                continue;
            }
            // The fields are value, red, green and blue. A row "10 255 128 0" gives the point 10
            // with colour 0x000080FF.
            custom.points.push_back(
                {numbers[0], RGBColour(LowByte(numbers[1]), LowByte(numbers[2]), LowByte(numbers[3]))});
        }
        if (row < count)
            AddWarning(u"The RCP file holds fewer rows than its count.");
        // Blank lines behind the last row are accepted silently. The first line with content gives
        // one warning, however many follow.
        while (std::getline(in, line))
        {
            TrimLineEnd(line);
            if (!line.empty())
            {
                AddWarning(u"Rows beyond the RCP file's count are skipped.");
                break;
            }
        }
    }
    catch (const std::exception&)
    {
        // A count or field that is not a number.
        return OperationStatus::Failure(static_cast<int32_t>(RESULT_UNEXPECTED_ERROR));
    }
    // Only reached with a readable count and numeric fields. The points may still be empty, when
    // the count is zero or every row was skipped.
    LoadGhxCustomMapping(custom);
    return OperationStatus::Success();
}

// Reads a legend in one pass: section lines switch the state, the table section sets data type and
// null colour, and each row adds one table entry plus its key or range. The mapping is built after
// the last row, when the divisor of the fractions is known. A file without usable rows still
// succeeds, with no entries added.
OperationStatus CColourControl::LoadLegFile(const std::u16string& path)
{
    WarningBatch batch(*this);
    if (!IsColourTableFile(path))
        return OperationStatus::Failure(kColourFileMissing);
    // Done after the file test, so a missing file leaves the old colours in place, but before the
    // file is opened: if opening fails, the old table and mapping are already gone.
    ClearColourTable();
    ResetMapping();
    File::CTextFile file(path);
    if (!file.IsOpen())
        return OperationStatus::Failure(kColourFileMissing);

    // "LegendTable Begin" leads to Table, "LEG {" to Rows and "LEG }" back to Table; "LegendTable
    // End" leaves the legend. Lines met while Outside are ignored, apart from these section lines.
    enum class Section
    {
        Outside,
        Table,
        Rows,
    } section = Section::Outside;
    LegendDataType dataType = LegendDataType::Continuous;

    // Fields a row does not give keep the values of the previous row.
    double low = 0.0, high = 0.0;
    std::string key, label;
    uint32_t colour = 0, colour2 = 0, colour3 = 0;
    int32_t value1 = 0, value2 = 0, value4 = 0;
    float value3 = 0.0f;

    std::vector<double> positions, lows, highs;
    std::vector<std::string> keys;
    while (file.ReadTokens())
    {
        if (!file.IsWordToken(0))
            continue;
        if (file.TokenEquals(0, "LegendTable"))
        {
            if (file.TokenEquals(1, "Begin"))
                section = Section::Table;
            else if (file.TokenEquals(1, "End"))
                section = Section::Outside;
            continue;
        }
        if (file.TokenEquals(0, "LEG") && (file.TokenEquals(1, "{") || file.TokenEquals(1, "}")))
        {
            section = file.TokenEquals(1, "{") ? Section::Rows : Section::Table;
            continue;
        }
        if (section == Section::Table)
        {
            // Has to come before the rows, because each row is split by the type known at that
            // moment. Without this line, or with an unknown type, the legend is continuous.
            if (file.TokenEquals(0, "DATATYPE"))
            {
                if (file.IsWordToken(1, "NUMERICDISCRETE"))
                    dataType = LegendDataType::Discrete;
                else if (file.IsWordToken(1, "TEXT"))
                    dataType = LegendDataType::Text;
                else
                    dataType = LegendDataType::Continuous;
            }
            else if ((file.TokenEquals(0, "NULLColour") || file.TokenEquals(0, "NULLColor")) &&
                     file.GetTokenCount() >= 2)
            {
                nullColour = IntegerColour(file.GetToken(1));
                hasNullColour = true;
            }
            continue;
        }
        if (section != Section::Rows)
            continue;

        const int count = PositionsBeforeMarker(file);
        const bool text = dataType == LegendDataType::Text;
        // The shortest row ends with value1: key, label, two colours and value1 make 5 fields for
        // text, and a second bound in place of the single key makes 6. The fields behind value1
        // are optional.
        if (count < (text ? 5 : 6))
            continue;
        // Numeric rows start with low and high; text rows with the key.
        const int first = text ? 1 : 2;
        // Tests against the count before the marker, so words of a trailing comment are not taken
        // for optional fields.
        auto has = [count](int i) { return i < count; };
        if (text)
            key = file.GetToken(0);
        else
        {
            low = StringUtils::AToF(file.GetToken(0));
            high = StringUtils::AToF(file.GetToken(1));
        }
        label = file.GetToken(first);
        colour = IntegerColour(file.GetToken(first + 1));
        colour2 = IntegerColour(file.GetToken(first + 2));
        value1 = StringUtils::AToI(file.GetToken(first + 3));
        if (has(first + 4))
            colour3 = IntegerColour(file.GetToken(first + 4));
        if (has(first + 5))
            value2 = StringUtils::AToI(file.GetToken(first + 5));
        if (has(first + 6))
            value3 = ToFloat(StringUtils::AToF(file.GetToken(first + 6)));
        if (has(first + 7))
            value4 = StringUtils::AToI(file.GetToken(first + 7));
        // In a text legend low and high stay 0, so only value3 can fail here. As ToFloat limits
        // infinities, value3 fails only when it is NaN.
        if (!std::isfinite(low) || !std::isfinite(high) || !std::isfinite(value3))
        {
            // A range bound that is no number would match nothing or everything; the next row
            // must not inherit it either.
            AddWarning(u"A legend row holding a value that is not a finite number is skipped.");
            low = high = 0.0;
            value3 = 0.0f;
            continue;
        }

        // Leaves the reading loop altogether, so later lines are not looked at. The rows read so
        // far are still mapped below.
        if (colourTable.size() >= static_cast<size_t>(kMaxLutEntries))
        {
            AddWarning(u"A legend holds at most 65535 rows; further rows are skipped.");
            break;
        }
        ColourTableEntry entry;
        entry.colour = colour;
        entry.colour2 = colour2;
        entry.colour3 = colour3;
        entry.value1 = value1;
        entry.value2 = value2;
        entry.value3 = value3;
        entry.value4 = value4;
        // A row without a label gets its key, or its range: bounds 0 and 10 give "0 to 10".
        if (!label.empty())
            entry.label = label;
        else
            entry.label = text ? key : StringUtils::Format("%.10g to %.10g", low, high);
        // Taken before the entry is added, so it is the entry's own index. positions and keys, or
        // positions, lows and highs, must grow together because they are handed to the mapping as
        // parallel lists.
        positions.push_back(static_cast<double>(colourTable.size()));
        colourTable.push_back(entry);
        if (text)
            keys.push_back(key);
        else
        {
            lows.push_back(low);
            highs.push_back(high);
        }
    }

    const std::vector<double> fractions = ToFractions(positions);
    bool mapped = false;
    if (dataType == LegendDataType::Text && !keys.empty())
    {
        mapping.SetTextMap(keys, fractions);
        mode = static_cast<int32_t>(ColourMappingMode::LegendText);
        mapped = true;
    }
    else if (dataType != LegendDataType::Text && !lows.empty())
    {
        // Neighbouring continuous ranges such as 0 to 10 and 10 to 20 share a bound, and half-open
        // ranges leave it to one of them. Discrete ranges include both ends, so a row whose low
        // equals its high still matches that one value.
        if (dataType == LegendDataType::Continuous)
        {
            mapping.SetHalfOpenRanges(lows, highs, fractions);
            mode = static_cast<int32_t>(ColourMappingMode::LegendContinuous);
        }
        else
        {
            mapping.SetClosedRanges(lows, highs, fractions);
            mode = static_cast<int32_t>(ColourMappingMode::LegendDiscrete);
        }
        mapped = true;
    }
    // Clipping and reversal left from earlier settings would move values onto other rows, so both
    // are switched off once the legend supplies the mapping.
    if (mapped)
    {
        clipLow = 0.05;
        clipHigh = 0.95;
        clipEnabled = false;
        reverse = false;
        mappingFromFile = true;
    }
    mapping.SetName(path);
    name = File::GetFileTitle(path);
    tableFile = path;
    tableKind = static_cast<int32_t>(ColourTableKind::LegFile);
    tableFlags = {false, true, true, true, true};
    return OperationStatus::Success();
}

// Reads header keywords first, then rows of index and three channels with an optional data value.
// Rows must come with rising indexes; gaps between them are filled with interpolated colours, so
// the table always holds every index up to the last accepted one. Values are collected on the side
// and become a mapping at the end.
bool CColourControl::ReadLutFormat(File::CTextFile& file)
{
    uint32_t model = static_cast<uint32_t>(RampModel::RGB);
    double scale = 65535.0;
    DataRange dataRange = DataRange::Nowhere;
    bool text = false;

    // Header: keyword lines up to the line that holds the token "LUT".
    bool inRows = false;
    while (!inRows && file.ReadTokens())
    {
        // The whole line is scanned even after "LUT" is found, so keywords behind it on the same
        // line still count. Each keyword steps over its argument, so a NAME of "LUT" does not
        // start the rows. Without a "LUT" token the loop reads the file to its end and no row is
        // left.
        for (int i = 0; i < file.GetTokenCount(); ++i)
        {
            if (!file.IsWordToken(i))
                continue;
            if (file.TokenEquals(i, "LUT"))
                inRows = true;
            else if (file.TokenEquals(i, "NAME") || file.TokenEquals(i, "DESCRIPTION"))
                ++i;
            else if (file.TokenEquals(i, "INTERPOLATION"))
            {
                ++i;
                // Any word other than RGB selects HSL; a header without INTERPOLATION keeps RGB.
                model = static_cast<uint32_t>(file.TokenEquals(i, "RGB") ? RampModel::RGB : RampModel::HSL);
            }
            else if (file.TokenEquals(i, "SCALE"))
            {
                ++i;
                // The channel value that counts as full: 65535 for WORD or when SCALE is absent,
                // 255 for any other word.
                scale = file.TokenEquals(i, "WORD") ? 65535.0 : 255.0;
            }
            else if (file.TokenEquals(i, "DATARANGE"))
            {
                ++i;
                if (file.TokenEquals(i, "POSTCOLOUR") || file.TokenEquals(i, "POSTCOLOR"))
                    dataRange = DataRange::AfterColour;
                else if (file.TokenEquals(i, "PRECOLOUR") || file.TokenEquals(i, "PRECOLOR"))
                    dataRange = DataRange::BeforeColour;
                else
                    dataRange = DataRange::Nowhere;
            }
            else if (file.TokenEquals(i, "DATATYPE"))
            {
                ++i;
                text = file.TokenEquals(i, "TEXT");
            }
        }
    }

    // Every row's index (the last one sets the fractions' divisor) and, for the rows that give a
    // data value, the value or text with its own index: a row without a value (legal after the
    // colour) must not shift the values of the rows behind it onto other entries.
    double lastIndex = 0.0;
    std::vector<double> positions, values;
    std::vector<std::string> texts;
    while (file.ReadTokens())
    {
        // Columns by layout: no value is "index c1 c2 c3", after the colour is "index c1 c2 c3
        // [value]", before the colour is "value index c1 c2 c3". A row with any other number of
        // fields is skipped without a warning.
        const int count = PositionsBeforeMarker(file);
        int indexAt = 0;
        int channelsAt = 1;
        int valueAt = -1;
        if (dataRange == DataRange::Nowhere && count == 4)
        {
        }
        else if (dataRange == DataRange::AfterColour && (count == 4 || count == 5))
            valueAt = count == 5 ? 4 : -1;
        else if (dataRange == DataRange::BeforeColour && count == 5)
        {
            valueAt = 0;
            indexAt = 1;
            channelsAt = 2;
        }
        else
            continue;

        double value = 0.0;
        if (valueAt >= 0 && !text)
        {
            value = StringUtils::AToF(file.GetToken(valueAt));
            if (!std::isfinite(value))
            {
                AddWarning(StringUtils::Utf8ToWide(StringUtils::Format(
                    "LUT row with the data value \"%s\" is skipped: it is not a finite number.",
                    file.GetToken(valueAt))));
                continue;
            }
        }
        const int32_t index = StringUtils::AToI(file.GetToken(indexAt));
        double channels[3];
        for (int c = 0; c < 3; ++c)
            channels[c] = StringUtils::AToI(file.GetToken(channelsAt + c)) / scale;
        uint32_t colour;
        // In an HSL table the three channels are hue, saturation and lightness, and the model also
        // governs how gaps are filled. The table itself always stores RGB.
        if (model == static_cast<uint32_t>(RampModel::HSL))
            colour = RGBA16ToRGBA8(HSLA16ToRGBA16(PackRGBA16(channels[0], channels[1], channels[2], 0.0)));
        else
            colour = PackRGBA8(channels[0], channels[1], channels[2], 0.0);

        const int32_t n = static_cast<int32_t>(colourTable.size());
        if (index < 0 || index >= kMaxLutEntries)
        {
            // A hostile index must not make the table grow without bound.
            AddWarning(StringUtils::Utf8ToWide(StringUtils::Format(
                "LUT row with index %d is skipped: indexes run from 0 to 65534.", index)));
            continue;
        }
        // The table is filled without gaps, so its size is the last accepted index plus one. Any
        // smaller index is a repeat or out of order, and the first colour given for it stays.
        if (n > 0 && index < n)
        {
            AddWarning(StringUtils::Utf8ToWide(StringUtils::Format(
                "LUT row with index %d is skipped: the index is already in the table.", index)));
            continue;
        }
        const size_t firstNew = colourTable.size();
        // Nothing precedes the first row to interpolate from, so a first index of 3 gives entries
        // 0 to 3 the same colour.
        if (n == 0)
        {
            ColourTableEntry entry;
            entry.colour = colour;
            colourTable.assign(static_cast<size_t>(index) + 1, entry);
        }
        else
        {
            // Entries n .. index, interpolated from the last entry's colour to this row's.
            const uint32_t lastColour = colourTable.back().colour;
            // With 4 entries and a row of index 6 there are 3 steps: entries 4 and 5 lie 1/3 and
            // 2/3 of the way, and entry 6 takes the row's colour itself, free of rounding.
            const int32_t steps = index - n + 1;
            for (int32_t j = 1; j <= steps; ++j)
            {
                ColourTableEntry entry;
                entry.colour = j == steps
                                   ? colour
                                   : Interpolate8(lastColour, colour, static_cast<double>(j) / steps, model);
                colourTable.push_back(entry);
            }
        }
        // Set for accepted rows with or without a value. Values at indexes 0 and 5 in a table that
        // ends at 10 get the fractions 0 and 0.5; dividing by 5 would push the second one to the
        // end of the table.
        lastIndex = index;
        if (valueAt < 0)
            continue;
        positions.push_back(index);
        if (text)
        {
            texts.push_back(file.GetToken(valueAt));
            // The label goes on the first entry this row added, not on the row's own index.
            // FinishLutFamily then carries it through the filled gap up to the row itself.
            colourTable[firstNew].label = texts.back();
        }
        else
        {
            values.push_back(value);
            colourTable[firstNew].label = StringUtils::Format("%.10g", value);
        }
    }

    // Without data values the file supplies colours only, and the mapping, its mode and
    // mappingFromFile stay as they are.
    if (dataRange != DataRange::Nowhere && !positions.empty())
    {
        const std::vector<double> fractions = ToFractions(positions, lastIndex);
        if (text)
        {
            mapping.SetTextMap(texts, fractions);
            mode = static_cast<int32_t>(ColourMappingMode::LegendText);
        }
        else
        {
            mapping.CreateNonLinearTable(values, fractions, 1);
            mode = static_cast<int32_t>(ColourMappingMode::User);
        }
        mappingFromFile = true;
    }
    return true;
}

// Reads two layouts, told apart by the first line that is neither empty nor a marker. After
// "ColorMap", rows are percentages with colours, collected and then spread over the table;
// otherwise each row is one table entry. That first line is itself read as a row when it is not
// "ColorMap".
void CColourControl::ReadClrFormat(File::CTextFile& file)
{
    bool firstLine = true;
    bool colourMap = false;
    std::vector<std::pair<double, uint32_t>> rows;
    while (file.ReadTokens())
    {
        if (file.GetTokenCount() == 0 || IsMarker(file, 0))
            continue;
        if (firstLine)
        {
            firstLine = false;
            if (file.TokenEquals(0, "ColorMap"))
            {
                colourMap = true;
                continue;
            }
        }
        // Entries follow the order of the rows; the first field must be there but does not place
        // the entry.
        if (!colourMap)
        {
            if (file.GetTokenCount() < 4 || !file.IsPlainToken(0) || !file.IsPlainToken(1) ||
                !file.IsPlainToken(2) || !file.IsPlainToken(3))
                continue;
            if (colourTable.size() >= static_cast<size_t>(kMaxLutEntries))
                break;
            ColourTableEntry entry;
            entry.colour = RGBColour(LowByte(StringUtils::AToF(file.GetToken(1))),
                                     LowByte(StringUtils::AToF(file.GetToken(2))),
                                     LowByte(StringUtils::AToF(file.GetToken(3))));
            colourTable.push_back(entry);
            continue;
        }
        if (CountPlainTokens(file) < 4)
            continue;
        // The percentage, truncated toward zero and kept within what a table can hold.
        double percent = std::trunc(StringUtils::AToF(file.GetToken(0)));
        if (std::isnan(percent))
            continue;
        // The limit keeps the later conversion to int64_t within range, infinities included.
        percent = std::max(-1.0e6, std::min(percent, 1.0e6));
        rows.emplace_back(percent, RGBColour(LowByte(StringUtils::AToF(file.GetToken(1))),
                                             LowByte(StringUtils::AToF(file.GetToken(2))),
                                             LowByte(StringUtils::AToF(file.GetToken(3)))));
    }
    if (!colourMap || rows.empty())
        return;
    // The ends are completed with the nearest colour: rows at 20 and 80 gain one at 0 with the
    // colour of 20 and one at 100 with the colour of 80.
    if (!AreNearlyEqual(rows.front().first, 0.0))
        rows.insert(rows.begin(), {0.0, rows.front().second});
    if (!AreNearlyEqual(rows.back().first, 100.0))
        rows.emplace_back(100.0, rows.back().second);
    for (size_t k = 0; k + 1 < rows.size(); ++k)
    {
        // Percentages become positions from 0 to 255. Rows at 0, 50 and 100 give 0, 127 and 255,
        // so the segments add 127 and 128 entries, and the last entry makes 256. A segment that
        // does not rise adds nothing.
        const int64_t from = static_cast<int64_t>(std::floor(rows[k].first * 255.0 / 100.0));
        const int64_t to = static_cast<int64_t>(std::floor(rows[k + 1].first * 255.0 / 100.0));
        for (int64_t step = 0; from < to && step < to - from; ++step)
        {
            // One place less than the limit, which keeps room for the last entry added after the
            // loop. Setting k to the row count ends the outer loop too.
            if (colourTable.size() >= static_cast<size_t>(kMaxLutEntries) - 1)
            {
                AddWarning(u"A colour map holds at most 65535 entries; the rest is skipped.");
                k = rows.size();
                break;
            }
            ColourTableEntry entry;
            entry.colour = Interpolate8(rows[k].second, rows[k + 1].second,
                                        static_cast<double>(step) / static_cast<double>(to - from),
                                        static_cast<uint32_t>(RampModel::HSL)) &
                           0x00FFFFFFu;
            colourTable.push_back(entry);
        }
    }
    // Each segment stops short of its end colour because the next one starts with it; the final
    // colour has no next segment and is added here.
    ColourTableEntry lastEntry;
    lastEntry.colour = rows.back().second;
    colourTable.push_back(lastEntry);
}

// Each row is one entry, in file order. Three columns are complements of red, green and blue until
// a marker line whose first token contains "red" switches to direct RGB for the rest of the file.
// Four columns are read as a common dark part and three complements, whatever the markers said.
void CColourControl::ReadTblFormat(File::CTextFile& file)
{
    file.SetSpecials("{}~!#*/\\");
    bool rgbRows = false;
    while (file.ReadTokens())
    {
        if (file.GetTokenCount() == 0)
            continue;
        if (IsMarker(file, 0))
        {
            if (file.GetToken(0).find("red") != std::string::npos)
                rgbRows = true;
            continue;
        }
        const int plain = CountPlainTokens(file);
        if (plain != 3 && plain != 4)
            continue;
        if (colourTable.size() >= static_cast<size_t>(kMaxLutEntries))
            break;
        double v[4];
        for (int i = 0; i < plain; ++i)
            v[i] = StringUtils::AToF(file.GetToken(i));
        ColourTableEntry entry;
        if (plain == 4)
        {
            const uint32_t k = LowByte(v[0]);
            auto channel = [k](double x)
            {
                // The first column darkens all channels and the others act on what it leaves. With
                // k = 51 and c = 100 the sum is 51 + 100 * 204 / 255 = 131, so the channel is 124.
                const uint32_t c = LowByte(x);
                return 255u - std::min(255u, k + c * (255u - k) / 255u);
            };
            entry.colour = RGBColour(channel(v[1]), channel(v[2]), channel(v[3]));
        }
        else if (rgbRows)
            entry.colour = PackRGBA8(v[0] / 255.0, v[1] / 255.0, v[2] / 255.0, 0.0);
        else
            entry.colour = RGBColour(255u - LowByte(v[0]), 255u - LowByte(v[1]), 255u - LowByte(v[2]));
        colourTable.push_back(entry);
    }
}

void CColourControl::FinishLutFamily(const std::u16string& path)
{
    // Runs upwards, so a label passes from entry to entry until the next one that has its own.
    // Entries ahead of the first label stay without one.
    for (size_t i = 0; i < colourTable.size(); ++i)
    {
        ColourTableEntry& entry = colourTable[i];
        entry.colour2 = entry.colour3 = entry.colour;
        if (i > 0 && entry.label.empty())
            entry.label = colourTable[i - 1].label;
    }
    nullColour = 0xFFFFFFFFu;
    hasNullColour = false;
    mapping.SetName(path);
    name = File::GetFileTitle(path);
    tableFile = path;
    tableKind = static_cast<int32_t>(ColourTableKind::LutFile);
    tableFlags = {true, false, false, false, false};
}

// Clears the table first, since the readers append to it and ReadLutFormat judges indexes by its
// size. FinishLutFamily has to follow the reader, as it completes the entries that the reader
// added. A file without usable rows still succeeds.
OperationStatus CColourControl::LoadLutFile(const std::u16string& path)
{
    WarningBatch batch(*this);
    if (!IsColourTableFile(path))
        return OperationStatus::Failure(kColourFileMissing);
    ClearColourTable();
    // ReadLutFormat alone sets this again, when the file gives data values. Unlike LoadLegFile,
    // this method does not reset the mapping, so a table of colours only is used with the mapping
    // already there.
    mappingFromFile = false;
    File::CTextFile file(path);
    if (!file.IsOpen())
        return OperationStatus::Failure(kColourFileMissing);
    const std::u16string extension = File::CFilePath(path, false).GetExtension();
    if (StringUtils::EqualsNoCase(extension, u".TBL"))
        ReadTblFormat(file);
    else if (StringUtils::EqualsNoCase(extension, u".CLR"))
        ReadClrFormat(file);
    else
        ReadLutFormat(file);
    FinishLutFamily(path);
    return OperationStatus::Success();
}

} // namespace VORT::Colour
