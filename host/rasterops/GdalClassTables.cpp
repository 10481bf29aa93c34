// What other programs see of a Classified field's classes through GDAL: a raster attribute table
// and the band's category names beside the colour table. A GeoTIFF keeps the first two in its
// ".aux.xml", which is therefore one of the output's files.
#include <cpl_conv.h>
#include <cpl_minixml.h>
#include <cpl_string.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "host/rasterops/HostInternal.h"
#include "host/rasterops/native/NativeDriver.h"
#include "vort/system/StringUtils.h"

namespace KXHost
{
namespace
{

bool IsTextType(uint32_t type)
{
    return type >= Types::Text && type <= Types::Text32;
}

bool IsColourKind(uint32_t kind)
{
    return kind == ClassTableColumnPackedColour ||
           (kind >= ClassTableColumnRed && kind <= ClassTableColumnBlue);
}

// A text cell as UTF-8, up to its first zero (cells may be stored with or without one).
std::string CellText(const ClassTableCell& cell)
{
    const std::vector<uint8_t>& b = cell.bytes;
    switch (cell.type)
    {
    case Types::Text16:
    {
        std::u16string text;
        for (std::size_t i = 0; i + 1 < b.size(); i += 2)
        {
            const char16_t c = static_cast<char16_t>(b[i] | (b[i + 1] << 8));
            if (!c)
                break;
            text.push_back(c);
        }
        return ToUtf8(text);
    }
    case Types::Text32:
    {
        std::u32string text;
        for (std::size_t i = 0; i + 3 < b.size(); i += 4)
        {
            const char32_t c = static_cast<char32_t>(uint32_t(b[i]) | (uint32_t(b[i + 1]) << 8) |
                                                     (uint32_t(b[i + 2]) << 16) | (uint32_t(b[i + 3]) << 24));
            if (!c)
                break;
            text.push_back(c);
        }
        return VORT::StringUtils::Utf32ToUtf8(text);
    }
    default:
        if (!IsTextType(cell.type))
            return {};
        return std::string(b.begin(), std::find(b.begin(), b.end(), uint8_t(0)));
    }
}

bool CellNumber(const ClassTableCell& cell, double& value)
{
    std::vector<uint8_t> out;
    if (cell.bytes.empty() ||
        !Types::ConvertValue(cell.type, cell.bytes.data(), static_cast<uint32_t>(cell.bytes.size()),
                             Types::Real64, out) ||
        out.size() != sizeof value)
        return false;
    std::memcpy(&value, out.data(), sizeof value);
    return std::isfinite(value);
}

// How one column of GDAL's table is filled.
struct GdalColumn
{
    enum class Source
    {
        Number, // the class table's column, as a number
        Text,   // the class table's column, as a text
        Colour, // one channel of the record's colour
        Index   // the record's number
    };
    Source source;
    std::size_t column = 0; // Number, Text: the class table's column
    int channel = 0;        // Colour: 0 red, 1 green, 2 blue
    std::string name;
    GDALRATFieldType type = GFT_Integer;
    GDALRATFieldUsage usage = GFU_Generic;
};

// A name no earlier column of GDAL's table has (GDAL tells columns apart by name).
std::string UniqueName(const std::vector<GdalColumn>& columns, const std::string& wanted)
{
    const auto taken = [&](const std::string& name)
    {
        return std::any_of(columns.begin(), columns.end(),
                           [&](const GdalColumn& c) { return EQUAL(c.name.c_str(), name.c_str()); });
    };
    std::string name = wanted.empty() ? std::string("Column") : wanted;
    for (int k = 2; taken(name); ++k)
        name = (wanted.empty() ? std::string("Column") : wanted) + "_" + std::to_string(k);
    return name;
}

} // namespace

void GdalClassTableOf(const ClassTable& table, GDALDefaultRasterAttributeTable& rat,
                      std::vector<std::string>& labels)
{
    const auto& columns = table.columns;
    const std::size_t records = table.records.size();
    const auto cellOf = [&](std::size_t r, std::size_t c) -> const ClassTableCell*
    { return c < table.records[r].size() ? &table.records[r][c] : nullptr; };

    // The label column: the first of kind label, else the first that holds texts.
    std::size_t labelColumn = columns.size();
    for (std::size_t c = 0; c < columns.size() && labelColumn == columns.size(); ++c)
        if (columns[c].kind == ClassTableColumnLabel)
            labelColumn = c;
    for (std::size_t c = 0; c < columns.size() && labelColumn == columns.size(); ++c)
        if (!IsColourKind(columns[c].kind) && IsTextType(columns[c].dataType))
            labelColumn = c;

    std::vector<GdalColumn> plan;
    bool colourPlaced = false;
    for (std::size_t c = 0; c < columns.size(); ++c)
    {
        const ClassTableColumnDef& def = columns[c];
        const std::string name = ToUtf8(ReadText(def.name, kRasterTextLength));
        if (IsColourKind(def.kind))
        {
            // Every colour column of the table makes one colour, the one the colour table shows;
            // GDAL's table gives it as three channels where the first colour column stands.
            if (colourPlaced)
                continue;
            colourPlaced = true;
            static const char* const kChannel[3] = {"Red", "Green", "Blue"};
            static const GDALRATFieldUsage kUsage[3] = {GFU_Red, GFU_Green, GFU_Blue};
            for (int k = 0; k < 3; ++k)
            {
                GdalColumn g{GdalColumn::Source::Colour,    c,           k,
                             UniqueName(plan, kChannel[k]), GFT_Integer, kUsage[k]};
                plan.push_back(std::move(g));
            }
            continue;
        }
        if (def.dataType == Types::Binary || def.dataType == Types::FixedBinary)
            continue; // bytes without a form GDAL's table holds
        GdalColumn g{GdalColumn::Source::Number, c, 0, UniqueName(plan, name), GFT_Integer, GFU_Generic};
        if (c == labelColumn)
        {
            g.source = GdalColumn::Source::Text;
            g.type = GFT_String;
            g.usage = GFU_Name;
        }
        else if (IsTextType(def.dataType))
        {
            g.source = GdalColumn::Source::Text;
            g.type = GFT_String;
        }
        else
        {
            // Whole numbers within GDAL's integers stay integers; anything else is a real.
            for (std::size_t r = 0; r < records && g.type == GFT_Integer; ++r)
            {
                double v = 0;
                const ClassTableCell* cell = cellOf(r, c);
                if (cell && CellNumber(*cell, v) && (v != std::floor(v) || v < INT_MIN || v > INT_MAX))
                    g.type = GFT_Real;
            }
        }
        plan.push_back(std::move(g));
    }
    // Last, so that a copy made by GDAL's own tools (which keeps this table but not the layer's
    // metadata) finds the class values, not the record numbers, as its first integer column.
    plan.push_back(
        GdalColumn{GdalColumn::Source::Index, 0, 0, UniqueName(plan, "Index"), GFT_Integer, GFU_MinMax});

    rat.SetTableType(GRTT_THEMATIC);
    for (const GdalColumn& g : plan)
        rat.CreateColumn(g.name.c_str(), g.type, g.usage);
    rat.SetRowCount(static_cast<int>(records));
    labels.clear();
    if (labelColumn < columns.size())
        labels.reserve(records);
    for (std::size_t r = 0; r < records; ++r)
    {
        const int row = static_cast<int>(r);
        GDALColorEntry colour{0, 0, 0, 255};
        if (colourPlaced)
            RecordColour(table, r, colour);
        for (std::size_t i = 0; i < plan.size(); ++i)
        {
            const GdalColumn& g = plan[i];
            const int field = static_cast<int>(i);
            const ClassTableCell* cell = cellOf(r, g.column);
            switch (g.source)
            {
            case GdalColumn::Source::Index:
                rat.SetValue(row, field, row);
                break;
            case GdalColumn::Source::Colour:
            {
                const short channels[3] = {colour.c1, colour.c2, colour.c3};
                rat.SetValue(row, field, static_cast<int>(channels[g.channel]));
                break;
            }
            case GdalColumn::Source::Text:
            {
                const std::string text = cell ? CellText(*cell) : std::string();
                rat.SetValue(row, field, text.c_str());
                break;
            }
            case GdalColumn::Source::Number:
            {
                double v = 0;
                if (!cell || !CellNumber(*cell, v))
                    v = 0;
                if (g.type == GFT_Integer)
                    rat.SetValue(row, field, static_cast<int>(v));
                else
                    rat.SetValue(row, field, v);
                break;
            }
            }
        }
        if (labelColumn < columns.size())
        {
            const ClassTableCell* cell = cellOf(r, labelColumn);
            labels.push_back(cell ? CellText(*cell) : std::string());
        }
    }
}

bool WriteGdalClassTable(RasterField& f)
{
    GDALRasterBand* band = f.dataset ? f.dataset->GetRasterBand(1) : nullptr;
    if (!band || f.classTable.records.size() > kMaxGdalClassRecords)
        return false;
    GDALDefaultRasterAttributeTable rat;
    std::vector<std::string> labels;
    GdalClassTableOf(f.classTable, rat, labels);
    GdalErrorScope quiet;
    if (band->SetDefaultRAT(&rat) != CE_None)
        return false;
    CPLStringList names;
    for (const std::string& label : labels)
        names.AddString(label.c_str());
    band->SetCategoryNames(labels.empty() ? nullptr : names.List());
    return !quiet.HadFailure();
}

bool ShowsClassesThroughGdal(const OpenRaster& raster, const RasterField& f)
{
    // GDAL with its side files turned off takes the attribute table without complaint and keeps
    // nothing of it; the classes are in our own table anyway. The setting is GDAL's own test.
    // A palette whose entries are named (a foreign palette's category names, see
    // ClassTableFromColourTable) shows its names the same way.
    const bool namedPalette =
        f.fieldType == RasterFieldImagePalette &&
        std::any_of(f.classTable.columns.begin(), f.classTable.columns.end(),
                    [](const ClassTableColumnDef& c) { return c.kind == ClassTableColumnLabel; });
    return raster.writable && !raster.copyAtClose && !raster.temporaryPath.empty() &&
           !Native::IsNativeDriver(raster.driverName) &&
           (f.fieldType == RasterFieldClassified || namedPalette) && !f.image && f.dataset &&
           CPLTestBool(CPLGetConfigOption("GDAL_PAM_ENABLED", "YES"));
}

bool SideFileHoldsClassTable(const std::string& path, std::size_t rows)
{
    GdalErrorScope quiet;
    CPLXMLNode* root = CPLParseXMLFile(path.c_str());
    if (!root)
        return false;
    bool whole = false;
    const CPLXMLNode* dataset = CPLSearchXMLNode(root, "=PAMDataset");
    for (const CPLXMLNode* band = dataset ? dataset->psChild : nullptr; band && !whole; band = band->psNext)
    {
        if (band->eType != CXT_Element || !EQUAL(band->pszValue, "PAMRasterBand") ||
            !EQUAL(CPLGetXMLValue(band, "band", ""), "1"))
            continue;
        const CPLXMLNode* rat = CPLGetXMLNode(band, "GDALRasterAttributeTable");
        if (!rat)
            continue;
        std::size_t count = 0;
        for (const CPLXMLNode* row = rat->psChild; row; row = row->psNext)
            if (row->eType == CXT_Element && EQUAL(row->pszValue, "Row"))
                ++count;
        whole = count == rows;
    }
    CPLDestroyXMLNode(root);
    return whole;
}

} // namespace KXHost
