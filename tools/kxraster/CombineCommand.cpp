// combine: one raster from bands of other rasters.
#include "processing/KXRasterProcessing.h"
#include "tools/kxraster/Shared.h"
#include "vort/system/StringUtils.h"

namespace KXRasterTool
{
namespace
{

// path, path#band or path#field:band, numbers counted from 1. A '#' that is followed by no such
// numbers is part of the path.
bool ReadBandSource(const std::u16string& text, CombineBandSource& band)
{
    // Only the last '#' can start a band suffix. "a.tif#2:3" gives path a.tif, field 1, band 2
    // (counted from 0), while "a#b.tif" stays whole because "b.tif" is no number. The caller
    // passes a zeroed record, so a plain path means the first band of the first field.
    std::u16string path = text;
    const size_t hash = text.find_last_of(u'#');
    if (hash != std::u16string::npos)
    {
        const std::string spec = VORT::StringUtils::WideToUtf8(text.substr(hash + 1));
        const size_t colon = spec.find(':');
        const bool read = colon == std::string::npos ? ReadIndex(spec, band.bandIndex)
                                                     : ReadIndex(spec.substr(0, colon), band.fieldIndex) &&
                                                           ReadIndex(spec.substr(colon + 1), band.bandIndex);
        // A half-read suffix such as "2:x" has already set the field, so both indexes go back to 0
        // when the text turns out to be all path.
        if (read)
            path = text.substr(0, hash);
        else
            band.fieldIndex = band.bandIndex = 0;
    }
    // False here means that the path does not fit the record, which the caller reports as too
    // long.
    return CopyInto(path, band.path);
}

// Turns the flat list of band sources into fields, each with its own array of bands. The records
// hold bare pointers into the local vectors, so these must stay alive and unchanged until
// CombineRaster returns.
unsigned RunCombine(const Values& v, Context& context)
{
    OutputSettings output;
    if (!ReadOutputSettings(v, context, output))
        return RESULT_INVALID_ARGUMENT;
    const RasterCompressionOptions& compression = output.options.compression;
    // The value is narrowed to one byte further down, where 256 would silently become 0.
    if (v.Has("--band-option") && (compression.bandOption < 0 || compression.bandOption > 255))
        return context.Refuse("--band-option: a field of combine holds 0 to 255");
    // All names are collected before the first c_str() is taken, since a growing vector could move
    // the strings and leave the pointers dangling.
    std::vector<std::u16string> bandNames, fieldNames;
    for (const Value* name : v.All("--band-name"))
        bandNames.push_back(name->wide);
    for (const Value* name : v.All("--field-name"))
        fieldNames.push_back(name->wide);

    // Starting with one group means that a command without a "+" describes a single field.
    std::vector<std::vector<CombineBandSource>> groups(1);
    size_t bandCount = 0;
    // Arguments 0 and 1 are the output and the driver; the sources start at 2.
    for (size_t i = 2; i < v.ArgCount(); ++i)
    {
        const std::u16string& text = v.Arg(i).wide;
        if (text == u"+")
        {
            groups.emplace_back();
            continue;
        }
        CombineBandSource band{};
        if (!ReadBandSource(text, band))
            return context.Refuse("'%s' is too long for a band source", v.Arg(i).text.c_str());
        // The count runs on across "+", so names are dealt out over all fields in the order of the
        // sources. Bands beyond the last name get a null name.
        band.bandName = bandCount < bandNames.size() ? bandNames[bandCount].c_str() : nullptr;
        ++bandCount;
        groups.back().push_back(band);
    }
    // Fewer names than bands or fields are accepted, but a surplus name would belong to nothing
    // and is refused.
    if (bandNames.size() > bandCount)
        return context.Refuse("%zu band names for %zu bands", bandNames.size(), bandCount);
    if (fieldNames.size() > groups.size())
        return context.Refuse("%zu field names for %zu fields", fieldNames.size(), groups.size());
    std::vector<CombineFieldSpec> fields(groups.size());
    for (size_t k = 0; k < groups.size(); ++k)
    {
        // A "+" at the start, at the end or next to another leaves an empty group. "a + + b" makes
        // groups of 1, 0 and 1 bands and is refused for field 2.
        if (groups[k].empty())
            return context.Refuse("field %zu has no band: a lone + separates two fields", k + 1);
        CombineFieldSpec& f = fields[k];
        f.name = k < fieldNames.size() ? fieldNames[k].c_str() : nullptr;
        f.explicitCompression = compression.explicitCompression;
        f.compressionCodec = compression.compressionCodec;
        f.compressionLevel = compression.compressionLevel;
        // The byte is written only when the option was given; otherwise the field keeps the value
        // it was created with.
        if (v.Has("--band-option"))
            f.fieldFlag = static_cast<uint8_t>(compression.bandOption);
        f.bandCount = static_cast<uint32_t>(groups[k].size());
        f.bands = groups[k].data();
    }
    return context.Processing().CombineRaster(static_cast<uint32_t>(fields.size()), fields.data(),
                                              v.Arg(0).wide.c_str(), v.Arg(1).wide.c_str(), output.Get(),
                                              context.tracker);
}

} // namespace

void AddCombineCommand(std::vector<Command>& commands)
{
    // With .variadic the last declared argument stands for every further one, so at least one band
    // source is required. The "+" passes through as an ordinary path value and is told apart in
    // RunCombine.
    commands.push_back({
        .name = "combine",
        .entries = {"CombineRaster"},
        .summary =
            "Build one raster from bands of other rasters. Each band is path, path#band or "
            "path#field:band (numbers from 1); a lone + starts the next output field (several fields need a "
            "driver that writes them, KX_MRR: GDAL drivers answer 30055).",
        .arguments = {OutputArgument(),
                      DriverArgument(),
                      {.name = "band", .kind = Kind::Path, .help = "band source, or + between two fields"}},
        .variadic = true,
        .options = {{.name = "--field-name",
                     .kind = Kind::Text,
                     .help = "name of the next output field, in field order",
                     .defaultText = "Field1, Field2 ...",
                     .repeatable = true,
                     .example = "Heights"},
                    {.name = "--band-name",
                     .kind = Kind::Text,
                     .help = "name of the next output band, in the order of the band sources",
                     .defaultText = "Band1, Band2 ... in each field",
                     .repeatable = true,
                     .example = "Red"}},
        .groups = kCompression | kCloseFlags,
        .run = &RunCombine,
        .sharedHelp = {{"--band-option",
                        "option byte of every output field (0-255, kept by the host library)"}},
    });
}

} // namespace KXRasterTool
