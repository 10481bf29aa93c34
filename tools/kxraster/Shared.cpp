/*
 * Declares the output options that several commands share and turns their parsed values into the
 * record the raster operations take. A command's group bits drive both halves: SharedOptions
 * declares the options of each set group and ReadOutputSettings reads the same groups, so an
 * option added to one needs its counterpart in the other. The settings object owns the band list
 * that its record points into. The rest is common name lists, ready-made arguments and helpers
 * that explain an operation's failure code.
 */
#include "tools/kxraster/Shared.h"

#include <strings.h>

#include <cstring>
#include <filesystem>
#include <system_error>

namespace KXRasterTool
{

// The codes are not positions: they jump from 9 to 30 and from 32 to 64, so a unit must be found
// by its pair and not by index.
const std::vector<Choice> kUnitChoices = {{"mi", 0},  {"km", 1},  {"in", 2},  {"ft", 3},   {"yd", 4},
                                          {"mm", 5},  {"cm", 6},  {"m", 7},   {"usft", 8}, {"nmi", 9},
                                          {"li", 30}, {"ch", 31}, {"rd", 32}, {"deg", 64}};

const std::vector<Choice> kResamplingChoices = {{"nearest", 0},     {"bilinear", 1}, {"cubic", 2},
                                                {"cubicspline", 3}, {"lanczos", 4},  {"average", 5},
                                                {"mode", 6}};

const std::vector<Choice> kCurvatureChoices = {{"none", 0}, {"earth", 1}, {"4/3", 2}, {"2/3", 3}};

namespace
{

const std::vector<Choice> kCodecChoices = {{"default", -1}, {"none", 0}, {"deflate", 1},
                                           {"lzw", 2},      {"zstd", 3}, {"lzma", 4},
                                           {"packbits", 5}, {"jpeg", 6}, {"lz4", 7}};

// The selection a command makes without field or band options, in words.
const char* SelectionWords(int32_t mode)
{
    // These words are the default text of --bands, so they must agree with what ReadOutputSettings
    // selects when no field or band option is given.
    switch (mode)
    {
    case FieldBandFilterMode::SingleBand:
        return "band 1 of field 1";
    case FieldBandFilterMode::AllBands:
        return "every band of field 1";
    default:
        return "every band of every field";
    }
}

} // namespace

// Builds the list in a fixed group order, then applies the command's own aliases, help and
// defaults. A command with none of these groups gets an empty list.
std::vector<Param> SharedOptions(const Command& command)
{
    std::vector<Param> shared;
    if (command.groups & kCompression)
    {
        shared.push_back(
            {.name = "--compression",
             .kind = Kind::Choice,
             .help = "codec of the output's fields (GeoTIFF: none, deflate, lzw, zstd, lzma, packbits, "
                     "jpeg for image fields; native rasters: none, deflate, lzma, lz4; the other GDAL "
                     "formats: those the format offers itself, for most none but default); the name "
                     "default takes the driver's own codec: none in GeoTIFF, deflate in native rasters",
             .defaultText = "deflate, zstd for image fields, unless the settings' DataCodec and ImageCodec "
                            "name others; the other GDAL formats their own",
             .choices = kCodecChoices,
             .example = "lzw"});
        shared.push_back({.name = "--compression-level",
                          .kind = Kind::Integer,
                          .help =
                              "level of the codec (deflate 1-9, zstd 1-22, lzma 1-9, jpeg quality / 10; 0 "
                              "the codec's own); one the codec does not take, or one without "
                              "--compression, is refused",
                          .defaultText = "5 with the default codec (or the settings' DataLevel and "
                                         "ImageLevel); with --compression the codec's own",
                          .example = "6"});
        shared.push_back({.name = "--band-option",
                          .kind = Kind::Integer,
                          .help = "option word every output band carries (kept by the host library)",
                          .defaultText = "-1",
                          .example = "2"});
    }
    if (command.groups & kCloseFlags)
    {
        shared.push_back({.name = "--close-flags",
                          .kind = Kind::Integer,
                          .help = "the output's close word: bits 0-1 statistics mode, 2-3 level mode, 4-6 "
                                  "level count, 7 and 8 together discard the output",
                          .defaultText = "0x40",
                          .minimum = 0,
                          .maximum = UINT32_MAX,
                          .example = "0x42"});
        shared.push_back(
            {.name = "--compute-statistics",
             .kind = Kind::Flag,
             .help = "store each band's statistics when the output is closed (statistics mode 2)"});
        // The maximum of 7 is the most that the three level-count bits of the close word can hold.
        shared.push_back({.name = "--overviews",
                          .kind = Kind::Integer,
                          .help = "build N overview levels, each half the last, when the output is closed "
                                  "(level mode 2)",
                          .defaultText = "none",
                          .minimum = 0,
                          .maximum = 7,
                          .example = "2"});
    }
    if (command.groups & kFieldBands)
    {
        shared.push_back({.name = "--field",
                          .kind = Kind::Index,
                          .help = "the field, from 1",
                          .defaultText = "1",
                          .example = "2"});
        shared.push_back({.name = "--band",
                          .kind = Kind::FieldBand,
                          .help = "a band, from 1, of --field or of the field it names",
                          .repeatable = true,
                          .example = "2"});
        shared.push_back({.name = "--bands",
                          .kind = Kind::Indexes,
                          .help = "bands from 1, comma-separated",
                          .defaultText = SelectionWords(command.fieldBandMode),
                          .example = "1,3"});
        // A switch that only repeats the command's default is not offered. Where the default is
        // every field, --all-bands still has a use: it narrows the selection to one field.
        if (command.fieldBandMode != FieldBandFilterMode::AllBands)
            shared.push_back({.name = "--all-bands", .kind = Kind::Flag, .help = "every band of the field"});
        if (command.fieldBandMode != FieldBandFilterMode::AllFields)
            shared.push_back(
                {.name = "--all-fields", .kind = Kind::Flag, .help = "every band of every field"});
    }
    if (command.groups & kExtent)
        shared.push_back({.name = "--extent",
                          .kind = Kind::Numbers,
                          .help = "world rectangle of the output, two corners",
                          .count = 4,
                          .example = "1,2,3,4"});
    if (command.groups & kDataType)
        shared.push_back({.name = "--data-type",
                          .kind = Kind::DataType,
                          .help =
                              "output band data type: a name (Byte, Int16, UInt16, Int32, Float32, Float64, "
                              "or the system's UInt8, Real32 ...) or a code (30 Byte, 41 Int16, 31 UInt16, "
                              "42 Int32, 51 Float32, 52 Float64 ...)",
                          .example = "Int16"});
    // Runs after all groups are in, so a command can adjust any of them. Names must match exactly,
    // dashes included. Aliases add up, while a help or default text replaces the earlier one.
    for (Param& p : shared)
    {
        for (const auto& [name, alias] : command.sharedAliases)
            if (!std::strcmp(name, p.name))
                p.aliases.push_back(alias);
        for (const auto& [name, help] : command.sharedHelp)
            if (!std::strcmp(name, p.name))
                p.help = help;
        for (const auto& [name, text] : command.sharedDefaults)
            if (!std::strcmp(name, p.name))
                p.defaultText = text;
    }
    return shared;
}

// Refreshes the pointer on each call, because adding bands may move the vector's storage and a
// copied object would still point at the source's list. The result is good while this object lives
// and its bands stay unchanged.
const RasterOutputOptions* OutputSettings::Get()
{
    options.fieldBands.bandCount = static_cast<uint32_t>(bands.size());
    // An empty list goes out as null with count 0, since data() of an empty vector need not be
    // null.
    options.fieldBands.bandIndices = bands.empty() ? nullptr : bands.data();
    return &options;
}

const FieldBandFilter& OutputSettings::Filter()
{
    return Get()->fieldBands;
}

// Reads only the groups the command declares and leaves the rest at their defaults. A refusal
// returns at once, so after false the settings may be half filled and must not be used.
bool ReadOutputSettings(const Values& values, Context& context, OutputSettings& settings)
{
    const Command& command = *context.declaration;
    settings = OutputSettings();
    if (command.groups & kCompression)
    {
        RasterCompressionOptions& c = settings.options.compression;
        if (const Value* v = values.Last("--compression"))
        {
            // Set even for --compression default, whose code is -1: this flag, not the code, tells
            // the level check below that a codec was named.
            c.explicitCompression = 1;
            c.compressionCodec = static_cast<int32_t>(v->integer);
        }
        if (const Value* v = values.Last("--compression-level"))
        {
            // Alone, a level would reach the operation with the driver's own codec (none in
            // GeoTIFF), which writes an uncompressed raster for a level of 0 and refuses any
            // other: the level goes with the codec it is of.
            if (!c.explicitCompression)
            {
                context.Refuse(
                    "--compression-level: the compression level %lld is given without a codec: name "
                    "one with --compression (without both, the output takes deflate at level 5, "
                    "zstd for image fields, unless the settings name other codecs and levels)",
                    static_cast<long long>(v->integer));
                return false;
            }
            c.compressionLevel = static_cast<int32_t>(v->integer);
        }
        c.bandOption = static_cast<int32_t>(values.Integer("--band-option", c.bandOption));
    }
    if (command.groups & kCloseFlags)
    {
        uint32_t& word = settings.options.closeFlags.value;
        // The whole word is set first and the two options below overwrite their own bits, so they
        // win wherever they stand on the command line.
        word = static_cast<uint32_t>(values.Integer("--close-flags", word));
        // Bits 0-1 are cleared before mode 2 is set, or an earlier 1 would turn it into 3: 0x41
        // becomes 0x42.
        if (values.Has("--compute-statistics"))
            word = (word & ~3u) | 2u;
        // Clears bits 2-6, then puts mode 2 in bits 2-3 and N in bits 4-6. For N = 3, 0x42 is cut
        // to 0x02, and 0x02 | 0x08 | 0x30 gives 0x3A, with the statistics mode kept.
        if (const Value* v = values.Last("--overviews"))
            word = (word & ~0x7Cu) | (2u << 2) | (static_cast<uint32_t>(v->integer) << 4);
    }
    if (command.groups & kFieldBands)
    {
        FieldBandFilter& f = settings.options.fieldBands;
        f.mode = command.fieldBandMode;
        const Value* field = values.Last("--field");
        if (field)
            f.fieldIndex = static_cast<uint32_t>(field->integer);
        // True once a --band has named its own field, which then binds later ones just as --field
        // does.
        bool bandField = false;
        // --band repeats and mixes with --bands, so every option is visited and the bands are
        // gathered in one list; repeated bands are kept.
        for (const Value& v : values.Options())
        {
            if (v.param && !std::strcmp(v.param->name, "--band"))
            {
                if (v.fieldGiven)
                {
                    // The filter holds one field index. So --band 2:1 --band 3:1 is refused, while
                    // --band 2:1 --band 3 is accepted, the bare band being taken from field 2.
                    if ((field || bandField) && v.field != f.fieldIndex)
                    {
                        context.Refuse("the bands must be of one field");
                        return false;
                    }
                    f.fieldIndex = v.field;
                    bandField = true;
                }
                settings.bands.push_back(v.band);
            }
            else if (v.param && !std::strcmp(v.param->name, "--bands"))
                for (int64_t b : v.codes)
                    settings.bands.push_back(static_cast<uint32_t>(b));
        }
        const bool allBands = values.Has("--all-bands"), allFields = values.Has("--all-fields");
        if (allFields && (field || bandField || allBands || !settings.bands.empty()))
        {
            context.Refuse("--all-fields takes every band of every field: it goes with no --field, --band, "
                           "--bands or --all-bands");
            return false;
        }
        if (allBands && !settings.bands.empty())
        {
            context.Refuse("--all-bands takes every band: it goes with no --band or --bands");
            return false;
        }
        // What was given wins over the command's default mode. The last case narrows a default of
        // every field to every band of the one field named.
        if (allFields)
            f.mode = FieldBandFilterMode::AllFields;
        else if (allBands)
            f.mode = FieldBandFilterMode::AllBands;
        else if (!settings.bands.empty())
            f.mode =
                settings.bands.size() == 1 ? FieldBandFilterMode::SingleBand : FieldBandFilterMode::BandList;
        else if ((field || bandField) && f.mode == FieldBandFilterMode::AllFields)
            f.mode = FieldBandFilterMode::AllBands;
        // Also reached when only --field was given: index 0 is then the first band of that field.
        if (f.mode == FieldBandFilterMode::SingleBand && settings.bands.empty())
            settings.bands.push_back(0);
        if (f.mode == FieldBandFilterMode::AllBands || f.mode == FieldBandFilterMode::AllFields)
            settings.bands.clear();
    }
    if (command.groups & kExtent)
        if (const Value* v = values.Last("--extent"))
            settings.options.extent =
                RasterOutputExtent{v->numbers[0], v->numbers[1], v->numbers[2], v->numbers[3], 1};
    if (command.groups & kDataType)
        if (const Value* v = values.Last("--data-type"))
        {
            settings.dataTypeGiven = true;
            settings.dataType = static_cast<uint32_t>(v->integer);
        }
    // Comes last, because the pushes above may have moved the band storage.
    settings.Get();
    return true;
}

Param InputArgument(const char* help)
{
    return {.name = "input", .kind = Kind::Path, .help = help};
}

Param OutputArgument(const char* help)
{
    return {.name = "output", .kind = Kind::Path, .help = help};
}

Param DriverArgument()
{
    return {.name = "driver",
            .kind = Kind::Text,
            .help = "output driver: a GDAL driver that creates rasters (GTiff, HFA, ENVI ...) or a native "
                    "one (KX_MRR, which also writes several fields)",
            .example = "HFA"};
}

namespace
{

// Whether a path names a file, or a member of a ZIP archive that exists (the member itself is
// not looked for: an archive that is there may hold it).
bool FileOrArchiveExists(const std::string& path)
{
    // The error_code form does not throw, so a path that cannot be examined counts as missing
    // here. A folder counts as existing.
    std::error_code error;
    if (std::filesystem::exists(path, error))
        return true;
    // Tries each leading part that ends before a slash. For /data/maps.zip/dem.tif these are the
    // empty string, /data and /data/maps.zip, and the last answers true if it is a regular file.
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
    {
        const std::string head = path.substr(0, slash);
        // The length test comes first, as stepping back 4 characters in a shorter text would leave
        // the string. A folder that merely has the ending is no archive.
        if (head.size() > 4 && strcasecmp(head.c_str() + head.size() - 4, ".zip") == 0 &&
            std::filesystem::is_regular_file(head, error))
            return true;
    }
    return false;
}

} // namespace

// Finds the cause by elimination, looking at the files as they are after the failure, and adds at
// most one note. The order matters: the output is blamed only once every input has been found.
void NoteFileNotFound(Context& context, unsigned code, const std::vector<std::string>& unnamed,
                      const std::vector<std::string>& named, const std::string& output)
{
    if (code != RESULT_FILE_NOT_FOUND)
        return;
    for (const std::string& path : unnamed)
        if (!FileOrArchiveExists(path))
        {
            context.Note("'%s' does not exist", path.c_str());
            return;
        }
    for (const std::string& path : named)
        if (!FileOrArchiveExists(path))
            return;
    // A bare name such as out.tif has an empty parent, so the current folder is looked at instead.
    const std::filesystem::path folder = std::filesystem::path(output).parent_path();
    std::error_code error;
    const auto status = std::filesystem::status(folder.empty() ? "." : folder, error);
    std::string why;
    // The type is tested before the error, because a missing folder may set both. Any other
    // failure to read the status leaves the reason empty, and the note then gives no cause.
    if (status.type() == std::filesystem::file_type::not_found)
        why = ": the folder '" + folder.string() + "' does not exist";
    else if (!error && !std::filesystem::is_directory(status))
        why = ": '" + folder.string() + "' is not a folder";
    context.Note("the output '%s' could not be created%s", output.c_str(), why.c_str());
}

// Pointers keep the order of the texts, and an empty text gives a pointer to its zero, not null.
// The strings must not be changed or moved meanwhile: a short one may hold its characters inside
// the object, so even a move breaks its pointer.
std::vector<const char16_t*> TextPointers(const std::vector<std::u16string>& texts)
{
    std::vector<const char16_t*> pointers;
    for (const auto& t : texts)
        pointers.push_back(t.c_str());
    return pointers;
}

// Passes the code through whether or not a note is added, so a command can return the result
// directly.
unsigned NoteNullClash(unsigned code, double nullValue, Context& context)
{
    constexpr unsigned kNullValueHeldByCell = 30091;
    if (code == kNullValueHeldByCell)
        context.Note("--null picks another null value (this one was %.15g)", nullValue);
    return code;
}

} // namespace KXRasterTool
