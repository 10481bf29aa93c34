#include "processing/exporttab/KXRasterExportToTab.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>

#include "host/framework/Geometry.h"
#include "host/framework/Styles.h"
#include "host/framework/TableCoordSys.h"
#include "host/framework/Tables.h"
#include "host/utility/RasterUtility.h"
#include "processing/exporttab/ExportTabNames.h"
#include "processing/run/BlockLoop.h"
#include "processing/run/ListedBands.h"
#include "processing/run/ProcessingUtils.h"
#include "processing/tables/TableOutputCheck.h"
#include "processing/tables/TableSession.h"
#include "vort/container/KXRASVariant.h"
#include "vort/file/FilePath.h"
#include "vort/file/OutputFiles.h"
#include "vort/system/Parallel.h"
#include "vort/system/StringUtils.h"
#include "vort/system/SystemMemory.h"
#include "vort/user/ProcessStepScope.h"

namespace SU = VORT::StringUtils;
using VORT::System::CErrorLocation;
using VORT::User::ProcessStepScope;

namespace
{

namespace Codes
{
constexpr uint32_t SessionFailed = 30101;
constexpr uint32_t DescriptionRefused = 30102;
constexpr uint32_t TableNotCreated = 30103;
constexpr uint32_t RowNotWritten = 30104;
constexpr uint32_t ReplacesInput = 30105;
// A valid cell holds the null value: the table would give it back as a cell without value.
constexpr uint32_t NullValueHeldByCell = 30091;
} // namespace Codes

// A Native table of more cells than this is written as an extended one.
constexpr uint64_t kMaxNativeCells = 76450274;
constexpr int kSymbolSize = 8;
constexpr int kSymbolShape = 34;

// The temporary tables of a run: each is a file made beside its final table, whose name the
// table's companions share. Whatever of them is left when the run ends (a failure, a stop) is
// removed; after the commit nothing is left to remove.
class TemporaryTables
{
public:
    TemporaryTables() = default;
    TemporaryTables(const TemporaryTables&) = delete;
    TemporaryTables& operator=(const TemporaryTables&) = delete;
    ~TemporaryTables() { VORT::File::RemoveFilesQuietly(AllFiles()); }

    // Reserves the temporary name of a table; its path, or a thrown failure.
    std::u16string Add(const std::u16string& finalPath)
    {
        std::string temporary;
        if (!VORT::File::CreateTemporaryBeside(VORT::File::ToNativePath(finalPath), temporary))
            VORT_THROW(RESULT_CANNOT_CREATE_FILE);
        mains.push_back(temporary);
        return VORT::File::FromNativePath(temporary);
    }

    // Every file of the temporary tables: each main file and the files named like it with another
    // extension (data, map, index).
    std::vector<std::string> AllFiles() const
    {
        std::vector<std::string> files;
        for (const std::string& main : mains)
            for (std::string& f : FilesOf(main))
                files.push_back(std::move(f));
        return files;
    }

    static std::vector<std::string> FilesOf(const std::string& main)
    {
        std::vector<std::string> files;
        const size_t slash = main.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : main.substr(0, slash);
        const std::string prefix = slash == std::string::npos ? std::string() : main.substr(0, slash + 1);
        std::string title = main.substr(prefix.size());
        title = title.substr(0, title.rfind('.'));
        DIR* dir = ::opendir(folder.c_str());
        if (!dir)
            return {main};
        while (const dirent* entry = ::readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name.size() > title.size() && name.compare(0, title.size(), title) == 0 &&
                name[title.size()] == '.')
                files.push_back(prefix + name);
        }
        ::closedir(dir);
        return files;
    }

    const std::vector<std::string>& Mains() const { return mains; }

private:
    std::vector<std::string> mains;
};

// The files of a table set at a path, every spelling found ignoring case, that a new set at that
// path would not write under that exact name.
std::vector<std::string> StaleTableFiles(const std::vector<std::string>& finals)
{
    std::vector<std::string> stale;
    for (const std::string& final : finals)
    {
        const std::u16string path = VORT::File::FromNativePath(final);
        for (const std::u16string& found :
             Tarno::ExistingTableSetFiles(ExportTab::ReplaceExtension(path, u".tab")))
        {
            const std::string native = VORT::File::ToNativePath(found);
            if (std::find(finals.begin(), finals.end(), native) == finals.end() &&
                std::find(stale.begin(), stale.end(), native) == stale.end())
                stale.push_back(native);
        }
    }
    return stale;
}

// A TAB table's objects name their symbol or brush by a byte: a table holds at most 255 of them,
// and OGR writes the styles of any further ones wrongly without a word. One is left for the
// style of rows without a colour.
constexpr size_t kMaxStyleColours = 254;

// The colour a row's style is written in: the colour itself while the table has room for another
// style, else the nearest colour (in RGB) of those the table already uses.
template <class State> uint32_t LimitStyleColoursOf(State& t, uint32_t colour)
{
    if (const auto it = t.writtenAs.find(colour); it != t.writtenAs.end())
        return it->second;
    uint32_t written = colour;
    if (t.styleColours.size() < kMaxStyleColours)
        t.styleColours.push_back(colour);
    else
    {
        int64_t best = INT64_MAX;
        for (uint32_t used : t.styleColours)
        {
            int64_t d = 0;
            for (int shift : {0, 8, 16})
            {
                const int64_t a = (colour >> shift) & 0xFF, b = (used >> shift) & 0xFF;
                d += (a - b) * (a - b);
            }
            if (d < best)
            {
                best = d;
                written = used;
            }
        }
    }
    t.writtenAs.emplace(colour, written);
    return written;
}

// The valid cells of a block of 64-bit integers as doubles; false at one beyond 2^53 in magnitude,
// which the double would not hold.
template <class Integer>
bool WideIntegersToDoubles(const Integer* cells, const uint8_t* validity, size_t count, double* out)
{
    for (size_t c = 0; c < count; ++c)
    {
        if (validity[c] == 1 && !WideIntegers::WithinExactBound(cells[c]))
            return false;
        out[c] = static_cast<double>(cells[c]);
    }
    return true;
}

bool IsRgbType(uint32_t dataType)
{
    return dataType == KXRASDataTypes::Red || dataType == KXRASDataTypes::Green ||
           dataType == KXRASDataTypes::Blue;
}

bool IsTextType(uint32_t dataType)
{
    return dataType >= 80 && dataType <= 89;
}

} // namespace

// What a table of one field needs while its rows are written.
struct CKXRasterExportToTab::TableState
{
    int32_t fieldType = 0;
    std::vector<uint32_t> bands;
    uint32_t readType = KXRASDataTypes::Real64;
    bool colour = false;
    // The label band of a classified field and the label of every class, when it is exported.
    bool hasLabelBand = false;
    uint32_t labelBand = 0;
    std::vector<std::u16string> labels;
    // An image field of one band of colours (red, green, blue bytes, red in the low byte): its
    // channels colour the row, as there are no channel bands.
    bool packedColours = false;
    // Such a field goes out as its channels (0 red, 1 green, 2 blue, 3 alpha), one integer column
    // each, read from its one band; the packed value is never written as a number.
    std::vector<uint32_t> channels;
    // The colours the table's styles use so far, and what each colour met is written as.
    std::vector<uint32_t> styleColours;
    std::unordered_map<uint32_t, uint32_t> writtenAs;
    Tarno::CSYS* coordSys = nullptr;
    std::u16string clause;
    int64_t width = 0;
    // First value column (after "Obj" and the location columns).
    size_t firstValueColumn = 1;
    // The table being written: a row it refuses for want of memory fails the run with 20300.
    Tarno::KXTable* table = nullptr;
};

// The cells of one strip: per listed band, a value and a validity byte per cell, row by row.
struct CKXRasterExportToTab::StripCells
{
    int64_t firstRow = 0, rows = 0, width = 0;
    std::vector<std::vector<double>> values;
    std::vector<std::vector<uint8_t>> valid;
};

CKXRasterExportToTab::CKXRasterExportToTab(const char16_t* input, const char16_t* output,
                                           const ExportToTabOptions* opts,
                                           std::shared_ptr<IRasterOpsFactory> fac,
                                           const RasterOutputOptions* outputOptions, int32_t tracker)
    : CRasterSingleIOProcessingTask(input, output, u"", u"ExportToTab", tracker, std::move(fac),
                                    outputOptions ? *outputOptions : RasterOutputOptions())
{
    // A table needs no raster driver.
    validation = {.driver = false, .outputKind = OutputKind::Table};
    if (opts)
        exportOptions = *opts;
    else
        exportOptions.isSet = false;
}

CKXRasterExportToTab::~CKXRasterExportToTab() = default;

uint32_t CKXRasterExportToTab::ValidateInputs()
{
    if (!inputPath)
        return RESULT_NULL_ARGUMENT;
    if (!*inputPath)
        return RESULT_INVALID_ARGUMENT;
    if (!outputPath)
        return RESULT_NULL_ARGUMENT;
    if (!*outputPath)
        return RESULT_INVALID_ARGUMENT;
    if (ExportTab::SharesRasterTitle(outputPath, inputPath))
        return Codes::ReplacesInput;
    if (!exportOptions.isSet)
        exportOptions = ExportToTabOptions();
    return 0;
}

uint32_t CKXRasterExportToTab::StyleColourOf(uint32_t c)
{
    return 0xFF000000u | (c & 0xFF00FF00u) | ((c >> 16) & 0xFFu) | ((c & 0xFFu) << 16);
}

void CKXRasterExportToTab::ResetState()
{
    redBand = greenBand = blueBand = alphaBand = UINT32_MAX;
    colours.ClearColourTable();
    colours.ResetMapping();
    coloursLoaded = false;
    firstColumn = firstRow = 0;
    worldX = worldY = 0;
    cellSizeX = cellSizeY = 0;
    perBandValidity = 0;
    windowRows = rowsDone = 0;
}

unsigned CKXRasterExportToTab::Run()
{
    return RunProtected(
        "KXRasterExportToTab", {},
        [&](VORT::User::CProcessTracker* tracker) -> uint32_t
        {
            if (const uint32_t v = ValidateInputs())
                VORT_THROW(v);
            if (const uint32_t v = ValidateCommonInputParameters(api))
                VORT_THROW(v);
            ProcessStepScope stage(tracker, FormatResourceMessage(40520, std::u16string(inputPath)));
            KX_CHECK(ProcessingUtils::OpenRaster(inputPath, api, &inputRasterId, trackerId, 1));
            KX_CHECK(api->CreateRasterInfoFromRaster(inputRasterId, &inputInfoId, 0));
            uint32_t fieldCount = 0;
            KX_CHECK(api->GetRasterFieldCount(inputRasterId, &fieldCount));

            std::vector<uint32_t> fields;
            std::vector<std::u16string> paths;
            if (options.fieldBands.mode == FieldBandFilterMode::AllFields)
            {
                std::vector<std::u16string> names;
                for (uint32_t i = 0; i < fieldCount; ++i)
                {
                    FieldInfo* fi = nullptr;
                    KX_CHECK(api->GetFieldInfo(inputInfoId, i, &fi));
                    names.emplace_back(fi->name);
                    fields.push_back(i);
                }
                paths = ExportTab::FieldTablePaths(outputPath, names);
                for (size_t i = 0; i < paths.size(); ++i)
                {
                    if (ExportTab::SharesRasterTitle(paths[i], inputPath))
                        return Codes::ReplacesInput;
                    // A field's table is named after the field, not by the caller: a table that
                    // stands there is not the caller's output and is never replaced.
                    if (i > 0)
                        for (const char16_t* ext : {u".tab", u".dat", u".map", u".id"})
                            if (!VORT::File::FindFileIgnoringCase(ExportTab::ReplaceExtension(paths[i], ext))
                                     .empty())
                                throw VORT::System::CVORTException(1032, RESULT_OUTPUT_EXISTS, paths[i],
                                                                   VORT_ERROR_LOCATION());
                }
            }
            else
            {
                if (options.fieldBands.fieldIndex >= fieldCount)
                    VORT_THROW(RESULT_INVALID_FIELD_INDEX);
                fields.push_back(options.fieldBands.fieldIndex);
                paths.emplace_back(outputPath);
            }
            // No file of a table may be a file of the raster (a link to it under another name).
            std::vector<std::u16string> rasterFiles;
            KX_CHECK(api->GetRasterFileList(inputRasterId, &rasterFiles));
            std::vector<const char16_t*> rasterInputs;
            for (const std::u16string& file : rasterFiles)
                rasterInputs.push_back(file.c_str());
            for (const std::u16string& path : paths)
                if (const uint32_t same =
                        AnalysisUtils::CheckTableOutputAgainstInputs(path.c_str(), {}, rasterInputs, api))
                    VORT_THROW(same);

            // A table column holds one number a cell: complex cells would lose their imaginary parts.
            for (const uint32_t f : fields)
                ProcessingUtils::RefuseComplexBands(api, inputInfoId, f);

            RunFrame::SetPhaseWeights(tracker, std::vector<double>(fields.size(), 1.0 / fields.size()));
            TemporaryTables temporaries;
            for (size_t i = 0; i < fields.size(); ++i)
            {
                const std::u16string temporary = temporaries.Add(paths[i]);
                CreateTabFile(tracker, fields[i], paths[i], temporary);
            }
            // The tables take their final names together, the first (the caller's output) last.
            std::vector<VORT::File::OutputMove> moves;
            for (size_t i = temporaries.Mains().size(); i-- > 0;)
            {
                const std::string& main = temporaries.Mains()[i];
                std::vector<std::string> files = TemporaryTables::FilesOf(main);
                // The main file of each table goes after its companions.
                std::stable_partition(files.begin(), files.end(),
                                      [&](const std::string& f) { return f != main; });
                for (const std::string& f : files)
                {
                    std::string final = VORT::File::FinalNameOf(f, main);
                    if (f == main)
                        final = VORT::File::ToNativePath(paths[i]);
                    moves.push_back({f, final});
                }
            }
            // The last moment a stop keeps the old tables; after the commit the run reports them.
            if (RunFrame::StopRequested(tracker))
                VORT_THROW(RESULT_CANCELLED);
            std::string why;
            if (const int refused = VORT::File::CommitAdmittedOutputSet(moves, StaleTableFiles, why))
                VORT_THROW(refused > 0 ? VORT::ResultCode(refused) : Codes::TableNotCreated);
            RunFrame::CompletePhaseAfterCommit(tracker);
            RunFrame::PostInformation(tracker, RasterGetProgressMsg(40990));
            return 0u;
        },
        false);
}

uint32_t CKXRasterExportToTab::PackedImageChannels(uint32_t field, int32_t fieldType)
{
    if (fieldType != RasterFieldImage)
        return 0;
    uint32_t count = 0;
    KX_CHECK(api->GetBandCount(inputInfoId, field, &count));
    if (count != 1)
        return 0;
    BandInfo* band = nullptr;
    KX_CHECK(api->GetBandInfo(inputInfoId, field, 0, &band));
    switch (band->dataType)
    {
    case KXRASDataTypes::RGB:
    case KXRASDataTypes::PackedRGB:
        return 3;
    case KXRASDataTypes::RGBA:
    case KXRASDataTypes::PackedRGBA:
        return 4;
    default:
        return 0;
    }
}

std::vector<uint32_t> CKXRasterExportToTab::ImageChannels(uint32_t channelCount)
{
    // A single band or a band list names the channels, counted as the bands they stand for.
    const FieldBandFilter& filter = options.fieldBands;
    if (filter.mode == FieldBandFilterMode::SingleBand || filter.mode == FieldBandFilterMode::BandList)
        return ProcessingUtils::ListedBands(filter, channelCount);
    std::vector<uint32_t> all(channelCount);
    for (uint32_t c = 0; c < channelCount; ++c)
        all[c] = c;
    return all;
}

std::vector<uint32_t> CKXRasterExportToTab::SelectBands(uint32_t field, int32_t fieldType, uint32_t labelBand)
{
    std::vector<uint32_t> list;
    uint32_t count = 0;
    KX_CHECK(api->GetBandCount(inputInfoId, field, &count));
    const FieldBandFilter& filter = options.fieldBands;
    if (filter.mode == FieldBandFilterMode::SingleBand || filter.mode == FieldBandFilterMode::BandList)
        return ProcessingUtils::ListedBands(filter, count);
    auto info = [&](uint32_t b)
    {
        BandInfo* bi = nullptr;
        KX_CHECK(api->GetBandInfo(inputInfoId, field, b, &bi));
        return *bi;
    };
    auto takeRgb = [&](uint32_t b, uint32_t type)
    {
        if (type == KXRASDataTypes::Red)
            redBand = b;
        else if (type == KXRASDataTypes::Green)
            greenBand = b;
        else if (type == KXRASDataTypes::Blue)
            blueBand = b;
    };
    switch (fieldType)
    {
    case RasterFieldContinuous:
        for (uint32_t b = 0; b < count; ++b)
            list.push_back(b);
        break;
    case RasterFieldImagePalette:
        for (uint32_t b = 0; b < count; ++b)
        {
            const BandInfo bi = info(b);
            if (bi.dataType >= 105)
                continue;
            list.push_back(b);
            if (bi.flag == 3)
                takeRgb(b, bi.dataType);
        }
        break;
    case RasterFieldImage:
        if (count == 1)
        {
            list.push_back(0);
            break;
        }
        for (uint32_t b = 0; b < count; ++b)
        {
            const BandInfo bi = info(b);
            if (bi.flag != 1)
                continue;
            list.push_back(b);
            takeRgb(b, bi.dataType);
        }
        break;
    case RasterFieldClassified:
    {
        uint32_t column = 0;
        if (api->FindClassTableColumn(inputRasterId, field, 2, &column) == 0)
        {
            for (uint32_t b = 0; b < count; ++b)
            {
                const BandInfo bi = info(b);
                if (bi.flag != 3)
                    continue;
                takeRgb(b, bi.dataType);
                if (bi.dataType == KXRASDataTypes::Alpha)
                    alphaBand = b;
            }
        }
        else
        {
            uint32_t* targets[3] = {&redBand, &greenBand, &blueBand};
            for (uint32_t kind = 5; kind <= 7; ++kind)
            {
                uint32_t band = 0;
                if (api->FindClassTableColumn(inputRasterId, field, kind, &column) == 0 &&
                    api->GetClassTableColumnBand(inputRasterId, field, column, &band) == 0)
                    *targets[kind - 5] = band;
            }
        }
        for (uint32_t b = 0; b < count; ++b)
            if (info(b).flag == 0 || b == labelBand || b == redBand || b == greenBand || b == blueBand ||
                b == alphaBand)
                list.push_back(b);
        break;
    }
    default:
        break;
    }
    return list;
}

void CKXRasterExportToTab::CreateTabFile(VORT::User::CProcessTracker* tracker, uint32_t field,
                                         const std::u16string& tablePath, const std::u16string& temporaryPath)
{
    ProcessStepScope scope(tracker);
    ResetState();
    RasterInfo* ri = nullptr;
    KX_CHECK(api->GetRasterInfo(inputInfoId, &ri));
    const RasterInfo raster = *ri;
    FieldInfo* fi = nullptr;
    KX_CHECK(api->GetFieldInfo(inputInfoId, field, &fi));
    const FieldInfo info = *fi;
    perBandValidity = info.perBandValidity;

    TableState t;
    t.fieldType = info.fieldType;
    uint32_t labelColumn = 0;
    bool hasLabel = false;
    if (t.fieldType == RasterFieldClassified)
        hasLabel = api->FindClassTableColumn(inputRasterId, field, 3, &labelColumn) == 0 &&
                   api->GetClassTableColumnBand(inputRasterId, field, labelColumn, &t.labelBand) == 0;
    // Without a label column no band is the label band.
    const uint32_t imageChannels = PackedImageChannels(field, t.fieldType);
    if (imageChannels)
    {
        t.bands = {0};
        t.channels = ImageChannels(imageChannels);
    }
    else
        t.bands = SelectBands(field, t.fieldType, hasLabel ? t.labelBand : UINT32_MAX);
    t.hasLabelBand = hasLabel && std::find(t.bands.begin(), t.bands.end(), t.labelBand) != t.bands.end();
    const bool continuous = t.fieldType == RasterFieldContinuous;
    t.readType = continuous ? KXRASDataTypes::Real64 : KXRASDataTypes::UInt32;
    t.colour = exportOptions.applyColours;
    if (continuous && t.colour)
    {
        // Any colour failure turns colouring off for this table: rows are never coloured from a
        // mapping that was only half set up.
        if (GetColourControl() != 0)
        {
            RunFrame::PostInformation(tracker, RasterGetProgressMsg(41003));
            t.colour = false;
        }
        else
            coloursLoaded = true;
    }

    // Band descriptions and the labels of the class table.
    std::vector<BandInfo> bandInfos;
    for (uint32_t b : t.bands)
    {
        BandInfo* bi = nullptr;
        KX_CHECK(api->GetBandInfo(inputInfoId, field, b, &bi));
        bandInfos.push_back(*bi);
    }
    t.packedColours = imageChannels != 0;
    size_t longestLabel = 0;
    bool highLabels = false;
    if (t.hasLabelBand)
    {
        uint32_t records = 0;
        KX_CHECK(api->GetClassTableRecordCount(inputRasterId, field, &records));
        for (uint32_t r = 0; r < records; ++r)
        {
            void* bytes = nullptr;
            uint32_t type = 0, size = 0;
            KX_CHECK(api->ReadClassTableCell(inputRasterId, field, labelColumn, r, &bytes, &type, &size));
            VORT::Container::KXRASVariant value;
            value.SetType(static_cast<int32_t>(type), size);
            value.SetBytes(bytes, size);
            api->FreeBuffer(bytes);
            std::u16string text;
            value.ToText(text);
            longestLabel = std::max(longestLabel, text.size());
            highLabels = highLabels || SU::HasHighCharacters(text);
            t.labels.push_back(std::move(text));
        }
    }

    TableSession session;
    if (!session.IsReady())
        VORT_THROW(Codes::SessionFailed);

    // The table's coordinate system is the raster's.
    const std::u16string prj = ProcessingUtils::GetCoordSysPrjText(raster);
    if (prj.empty() && tracker)
        tracker->PostMessage(264, 0, RasterGetProgressMsg(40915),
                             CErrorLocation(u"KXRasterExportToTab", u"CreateTabFile", __LINE__), 0);
    std::unique_ptr<Tarno::CSYS, void (*)(Tarno::CSYS*)> coordSys(
        Tarno::InitCSYSFromPRJString(prj.c_str(), true), Tarno::CSYS::Destroy);
    t.coordSys = coordSys.get();
    t.clause = Tarno::GetCoordSysClause(coordSys.get());

    // The cell window: the caller's rectangle, else the field's bounds.
    cellSizeX = ProcessingUtils::RationalToDouble(info.cellSizeX);
    cellSizeY = ProcessingUtils::RationalToDouble(info.cellSizeY);
    double x1 = info.worldMinX, y1 = info.worldMinY, x2 = info.worldMaxX, y2 = info.worldMaxY;
    if (options.extent.useExtent)
    {
        x1 = std::min(options.extent.x1, options.extent.x2);
        x2 = std::max(options.extent.x1, options.extent.x2);
        y1 = std::min(options.extent.y1, options.extent.y2);
        y2 = std::max(options.extent.y1, options.extent.y2);
    }
    int64_t endColumn = 0, endRow = 0;
    if (const int w = ProcessingUtils::WorldRectToCellWindow(x1, y1, x2, y2, inputRasterId, api, &firstColumn,
                                                             &firstRow, &endColumn, &endRow, field))
        VORT_THROW(w);
    KX_CHECK(api->CellToWorld(inputRasterId, field, 0, static_cast<double>(firstColumn),
                              static_cast<double>(firstRow), &worldX, &worldY));
    t.width = endColumn - firstColumn;
    const int64_t height = endRow - firstRow;
    windowRows = static_cast<uint64_t>(height);
    if (t.width > std::numeric_limits<uint32_t>::max())
        VORT_THROW(RESULT_INVALID_ARGUMENT);

    // Strips of whole rows of the window, read on all cores: blocks of about 256K cells, a
    // block for every worker in a strip.
    const uint32_t workers = std::max<uint32_t>(1, VORT::System::WorkerCount(UINT64_MAX));
    const int64_t blockRows = std::clamp<int64_t>((int64_t(1) << 18) / t.width, 1, 1024);
    const int64_t stripRows = std::min<int64_t>(blockRows * workers, std::max<int64_t>(height, 1));
    const uint64_t stripBytes = static_cast<uint64_t>(t.width) * static_cast<uint64_t>(stripRows) *
                                (sizeof(double) + 1) * std::max<size_t>(t.bands.size(), 1);
    if (const uint64_t available = VORT::System::AvailablePhysicalMemory();
        available && stripBytes > available)
        RunFrame::PostInformation(tracker, RasterGetProgressMsg(41001));

    // Datasource type and character set.
    bool nativeX = AnalysisPrefersExtendedTables();
    {
        RasterAnalysisPrefs prefs;
        GetRasterAnalysisPrefs(prefs);
        if (prefs.forceNativeX == 0 &&
            static_cast<uint64_t>(t.width) * static_cast<uint64_t>(height) > kMaxNativeCells)
        {
            RunFrame::PostInformation(tracker, RasterGetProgressMsg(41002));
            nativeX = true;
        }
    }
    for (const BandInfo& bi : bandInfos)
        if (SU::HasHighCharacters(bi.name))
            nativeX = true;
    if (highLabels)
        nativeX = true;
    const int widthFactor = nativeX ? 4 : 1;

    Tarno::KXTableMetadata metadata(nativeX ? DataAccessMetadataConstants::msk_tagDatasourceTypeNativeX
                                            : DataAccessMetadataConstants::msk_tagDatasourceTypeNative,
                                    temporaryPath, nullptr, nullptr);
    if (!SetNewTableTags(metadata, nativeX, GetCurrentCharset_Int(), temporaryPath) ||
        !metadata.SetCoordSysClause(t.clause))
        VORT_THROW(Codes::DescriptionRefused);
    {
        // Every object lies in the window (a cell further on each side for rounding): the rows
        // are written as they come.
        const double xEnd = worldX + static_cast<double>(t.width) * cellSizeX;
        const double yEnd = worldY + static_cast<double>(height) * cellSizeY;
        const double dx = std::fabs(cellSizeX), dy = std::fabs(cellSizeY);
        const double window[4] = {std::min(worldX, xEnd) - dx, std::min(worldY, yEnd) - dy,
                                  std::max(worldX, xEnd) + dx, std::max(worldY, yEnd) + dy};
        Tarno::LongRect bounds;
        Tarno::ToLongRect(t.coordSys, window, bounds);
        metadata.SetObjectBounds(bounds);
    }

    // Columns: the object, the location, one value column per band.
    std::vector<std::u16string> taken = {u"Obj"};
    int index = 0;
    bool added = metadata.addColumn(
        Tarno::KXColumnInfo(index++, u"Obj", Tarno::ColumnObject, 0, nullptr, t.clause, false));
    if (exportOptions.addLocationColumns)
        for (const char16_t* name : {u"XLoc", u"YLoc"})
        {
            added = metadata.addColumn(
                        Tarno::KXColumnInfo(index++, name, Tarno::ColumnFloat, 0, nullptr, u"", false)) &&
                    added;
            taken.emplace_back(name);
        }
    t.firstValueColumn = static_cast<size_t>(index);
    static const char16_t* const kChannelNames[4] = {u"red", u"green", u"blue", u"alpha"};
    for (uint32_t channel : t.channels)
    {
        const std::u16string name = ExportTab::ValueColumnName(kChannelNames[channel], taken);
        const int type = channel < 3 ? Tarno::ColumnSmallInt : Tarno::ColumnInteger;
        added = metadata.addColumn(Tarno::KXColumnInfo(index++, name, type, 0, nullptr, u"", false)) && added;
    }
    for (size_t k = 0; k < t.bands.size() && t.channels.empty(); ++k)
    {
        const BandInfo& bi = bandInfos[k];
        const std::u16string name = ExportTab::ValueColumnName(bi.name, taken);
        int type = Tarno::ColumnFloat, width = 0;
        if (!continuous)
        {
            if ((t.fieldType == RasterFieldClassified || t.fieldType == RasterFieldImagePalette) &&
                IsTextType(bi.dataType))
            {
                type = Tarno::ColumnChar;
                width =
                    static_cast<int>(std::min<size_t>(widthFactor * std::max<size_t>(longestLabel, 1), 254));
            }
            else
                type = IsRgbType(bi.dataType) ? Tarno::ColumnSmallInt : Tarno::ColumnInteger;
        }
        added = metadata.addColumn(Tarno::KXColumnInfo(index++, name, type, width, nullptr, u"",
                                                       type == Tarno::ColumnChar)) &&
                added;
    }
    if (!added)
        VORT_THROW(Codes::DescriptionRefused);

    RunFrame::PostInformation(tracker, FormatResourceMessage(40702, tablePath));
    if (!metadata.updateMetadata())
        VORT_THROW(Codes::DescriptionRefused);
    Tarno::KXTable* table = nullptr;
    if (!session.Create(temporaryPath, metadata, &table) || !table || !WriteTabFile(table))
        VORT_THROW(Codes::TableNotCreated);
    TableRowWriter rows;
    if (!rows.Open(table))
        VORT_THROW(Codes::TableNotCreated);
    t.table = table;

    if (height > 0 && t.width > 0 && !t.bands.empty())
    {
        BlockLoop::CLoop loop;
        loop.api = api;
        loop.tracker = tracker;
        loop.firstColumn = firstColumn;
        loop.columns = t.width;
        loop.blockWidth = static_cast<uint32_t>(t.width);
        loop.blockHeight = static_cast<uint32_t>(blockRows);
        for (size_t k = 0; k < t.bands.size(); ++k)
        {
            BlockLoop::CInput in;
            in.rasterId = inputRasterId;
            in.field = field;
            in.band = t.bands[k];
            in.dataType = t.readType;
            // 64-bit integers are read as they are: the value columns hold doubles, which a cell
            // beyond 2^53 in magnitude would not be written as.
            if (continuous && WideIntegers::IsWideIntegerType(bandInfos[k].dataType) &&
                !bandInfos[k].transformState)
                in.dataType = bandInfos[k].dataType;
            // The value columns hold what the cells mean (cell x scale + offset).
            if (continuous)
                BlockLoop::TakeTransform(in, bandInfos[k]);
            loop.inputs.push_back(in);
        }
        StripCells strip;
        strip.width = t.width;
        strip.values.resize(t.bands.size());
        strip.valid.resize(t.bands.size());
        for (int64_t r0 = 0; r0 < height; r0 += stripRows)
        {
            strip.firstRow = firstRow + r0;
            strip.rows = std::min(stripRows, height - r0);
            const size_t cells = static_cast<size_t>(strip.rows * strip.width);
            for (size_t k = 0; k < t.bands.size(); ++k)
            {
                strip.values[k].resize(cells);
                strip.valid[k].resize(cells);
            }
            loop.firstRow = strip.firstRow;
            loop.rows = strip.rows;
            // Each block copies its cells into the strip; blocks are whole rows of the window.
            BlockLoop::Run(
                loop,
                [&](BlockLoop::CBlockWork& w)
                {
                    const size_t at = static_cast<size_t>((w.block.row - strip.firstRow) * strip.width);
                    const size_t n = static_cast<size_t>(w.block.width * w.block.height);
                    for (size_t k = 0; k < w.inputs.size(); ++k)
                    {
                        const BlockLoop::CBlock& in = w.inputs[k];
                        double* out = strip.values[k].data() + at;
                        if (in.dataType == KXRASDataTypes::Real64)
                            std::copy_n(in.Values<double>(), n, out);
                        else if (in.dataType == KXRASDataTypes::Int64)
                        {
                            if (!WideIntegersToDoubles(in.Values<int64_t>(), in.validity, n, out))
                            {
                                w.failure = static_cast<int32_t>(ProcessingResult::WideIntegersInexact);
                                return;
                            }
                        }
                        else if (in.dataType == KXRASDataTypes::UInt64)
                        {
                            if (!WideIntegersToDoubles(in.Values<uint64_t>(), in.validity, n, out))
                            {
                                w.failure = static_cast<int32_t>(ProcessingResult::WideIntegersInexact);
                                return;
                            }
                        }
                        else
                            std::copy_n(in.Values<uint32_t>(), n, out);
                        std::copy_n(in.validity, n, strip.valid[k].data() + at);
                    }
                });
            WriteStripRows(t, strip, rows);
        }
    }
    rows.Release();
    t.table = nullptr;
    if (!session.TearDown())
        VORT_THROW(session.RanOutOfMemory() ? RESULT_OUT_OF_MEMORY : Codes::TableNotCreated);
}

void CKXRasterExportToTab::WriteStripRows(TableState& t, const StripCells& strip, TableRowWriter& rows)
{
    VORT::User::CProcessTracker* tracker = api->GetTracker(trackerId);
    const bool continuous = t.fieldType == RasterFieldContinuous;
    const bool corner = exportOptions.cellCornerPositions;
    const double offsetX = corner ? 0 : cellSizeX / 2, offsetY = corner ? 0 : cellSizeY / 2;
    const size_t bandCount = t.bands.size();
    auto listed = [&](uint32_t band) -> int64_t
    {
        const auto it = std::find(t.bands.begin(), t.bands.end(), band);
        return it == t.bands.end() ? -1 : it - t.bands.begin();
    };
    const int64_t red = listed(redBand), green = listed(greenBand), blue = listed(blueBand);
    const int64_t label = t.hasLabelBand ? listed(t.labelBand) : -1;
    const bool mapped = continuous && coloursLoaded && colours.mode >= 0;
    // A valid cell whose value is the null value would read back as a cell without value: the
    // export is refused, as the ASCII grid export refuses it, and the caller picks another.
    const auto refuseNullClash = [&](int64_t row, int64_t column, size_t band)
    {
        char value[40];
        std::snprintf(value, sizeof value, "%.15g", exportOptions.nullValue);
        throw VORT::System::CVORTException(
            1032, static_cast<int32_t>(Codes::NullValueHeldByCell),
            SU::Utf8ToWide("The null value " + std::string(value) + " is the value of band " +
                           std::to_string(band + 1) + " of the export at column " + std::to_string(column) +
                           ", row " + std::to_string(row) +
                           " (rows from the south), which the table would give back as a cell without value: "
                           "choose a null value that no cell holds."),
            VORT_ERROR_LOCATION());
    };

    for (int64_t r = 0; r < strip.rows; ++r)
    {
        const double y = worldY + static_cast<double>(strip.firstRow + r - firstRow) * cellSizeY + offsetY;
        for (int64_t c = 0; c < strip.width; ++c)
        {
            const size_t i = static_cast<size_t>(r * strip.width + c);
            const bool firstValid = bandCount > 0 && strip.valid[0][i] == 1;
            if (!exportOptions.includeNullCells)
            {
                bool skip = false;
                if (!continuous || perBandValidity == 0)
                    skip = !firstValid;
                else if (perBandValidity == 1)
                {
                    skip = true;
                    for (size_t k = 0; k < bandCount && skip; ++k)
                        skip = strip.valid[k][i] != 1;
                }
                if (skip)
                    continue;
            }
            const double x = worldX + static_cast<double>(c) * cellSizeX + offsetX;

            // The cell's colour.
            uint32_t colour = 0xFF000000u;
            if (continuous)
            {
                if (mapped && firstValid)
                    colour = StyleColourOf(colours.MapValue(strip.values[0][i]));
            }
            else
            {
                auto channel = [&](int64_t k) -> uint32_t
                {
                    return k >= 0 && strip.valid[static_cast<size_t>(k)][i] == 1
                               ? static_cast<uint32_t>(strip.values[static_cast<size_t>(k)][i])
                               : 0u;
                };
                if (t.packedColours)
                {
                    const uint32_t v = channel(0);
                    colour = 0xFF000000u | ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
                }
                else
                    colour = ((((channel(red) | 0xFFFFFF00u) << 8) | channel(green)) << 8) | channel(blue);
            }

            if (t.colour)
                colour = LimitStyleColoursOf(t, colour);

            // Geometry and style.
            Tarno::GeoObject* object = nullptr;
            Tarno::cAllStyle* style = nullptr;
            if (exportOptions.squareCells)
            {
                Tarno::cAreaStyle* area = Tarno::cAreaStyle::Create();
                if (t.colour && firstValid)
                {
                    area->SetForeColor(Tarno::cColor(colour));
                    area->SetBackColor(Tarno::cColor(colour));
                }
                style = Tarno::cAllStyle::Create(*area);
                area->Release();
                const double half[2] = {corner ? 0 : cellSizeX / 2, corner ? 0 : cellSizeY / 2};
                const double rect[4] = {x - half[0], y - half[1], x - half[0] + cellSizeX,
                                        y - half[1] + cellSizeY};
                Tarno::LongRect bounds;
                Tarno::ToLongRect(t.coordSys, rect, bounds);
                object = Tarno::GeoObject::Create(Tarno::GeoObject::Rect, bounds, 0, 0);
                if (object)
                    object->SetStyle(style);
            }
            else
            {
                Tarno::cSymbol* symbol = Tarno::cSymbol::Create(0);
                symbol->SetSize(kSymbolSize);
                symbol->SetShape(kSymbolShape);
                if (t.colour)
                    symbol->SetColor(Tarno::cColor(colour));
                style = Tarno::cAllStyle::Create(*symbol);
                symbol->Release();
                const double xy[2] = {x, y};
                Tarno::LongPoint point;
                Tarno::ToLongPoints(t.coordSys, xy, &point, 1);
                object = Tarno::GeoObject::CreatePointWithStyle(point, style);
            }
            bool ok = rows[0].AdoptGeoObject(object, t.clause);
            style->Release();

            size_t column = 1;
            if (exportOptions.addLocationColumns)
            {
                ok = ok && rows[column++].SetDouble(x, 16);
                ok = ok && rows[column++].SetDouble(y, 16);
            }
            for (uint32_t channel : t.channels)
            {
                Tarno::AllType& holder = rows[column++];
                const int value =
                    static_cast<int>((static_cast<uint32_t>(strip.values[0][i]) >> (8 * channel)) & 0xFFu);
                if (firstValid && value == exportOptions.nullValue)
                    refuseNullClash(strip.firstRow + r, firstColumn + c, 0);
                if (ok)
                    ok = firstValid ? holder.SetInt(value) : holder.SetDouble(exportOptions.nullValue, 16);
            }
            for (size_t k = 0; k < bandCount && ok && t.channels.empty(); ++k, ++column)
            {
                Tarno::AllType& holder = rows[column];
                // A value column gives a valid cell back as it holds it: one equal to the null
                // value would read as a cell without value.
                if (strip.valid[k][i] == 1 && static_cast<int64_t>(k) != label &&
                    (continuous ? strip.values[k][i]
                                : double(static_cast<int>(static_cast<uint32_t>(strip.values[k][i])))) ==
                        exportOptions.nullValue)
                    refuseNullClash(strip.firstRow + r, firstColumn + c, k);
                if (strip.valid[k][i] != 1)
                    ok = holder.SetDouble(exportOptions.nullValue, 16);
                else if (continuous)
                    ok = holder.SetDouble(strip.values[k][i], 16);
                else if (static_cast<int64_t>(k) == label)
                {
                    // The label of the class the cell's first band names.
                    const double record = strip.values[0][i];
                    if (!firstValid)
                        ok = holder.SetDouble(exportOptions.nullValue, 16);
                    else if (record >= static_cast<double>(t.labels.size()))
                        VORT_THROW(RESULT_INVALID_ARGUMENT);
                    else
                        ok = holder.SetString(t.labels[static_cast<size_t>(record)], 1, 0);
                }
                else
                    ok = holder.SetInt(static_cast<int>(static_cast<uint32_t>(strip.values[k][i])));
            }
            if (!ok || !rows.Append())
                VORT_THROW(t.table && t.table->RanOutOfMemory() ? RESULT_OUT_OF_MEMORY
                                                                : Codes::RowNotWritten);
        }
        if (!RunFrame::ReportRowProgress(tracker, rowsDone + static_cast<uint64_t>(r + 1), windowRows, 40991))
            VORT_THROW(RESULT_CANCELLED);
    }
    rowsDone += static_cast<uint64_t>(strip.rows);
}
