#pragma once

#include "vort/colour/ColourSettings.h"
#include "vort/colour/DataMapping.h"
#include "vort/system/MessageLog.h"
#include "vort/system/OperationStatus.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Band statistics of the host raster-operations layer (a plain record the caller owns).
struct BandStatistics;

namespace VORT::System
{
class IFileStream;
}
namespace VORT::File
{
class CTextFile;
}

namespace VORT::Colour
{

// One row of a colour table.
struct ColourTableEntry
{
    uint32_t colour = 0;  // the colour lookups return
    uint32_t colour2 = 0; // second and third colours of a legend row (= colour otherwise)
    uint32_t colour3 = 0;
    std::string label;
    // Legend row numbers, carried unchanged.
    int32_t value1 = 0;
    int32_t value2 = 0;
    float value3 = 0.0f;
    int32_t value4 = 0;

    bool operator==(const ColourTableEntry&) const = default;
};

// How MapValue uses the mapping.
enum class ColourMappingMode : int32_t
{
    None = -1,
    Index = 0,
    Direct = 1,
    Linear = 2,
    Log = 3,
    EqualArea = 4,
    User = 5,
    LegendText = 6,
    LegendDiscrete = 7,
    LegendContinuous = 8,
    CustomStep = 10,
    CustomRamp = 11,
};

enum class ColourTableKind : int32_t
{
    None = -1,
    RGBRamp = 0,
    HSLRamp = 1,
    LutFile = 2, // LUT, CLR or TBL file
    LegFile = 3,
    TabName = 4,
};

enum class DirectColourDepth : int32_t
{
    Colour = 0,
    Colour8 = 1,
    Colour16 = 2,
    Colour24 = 3,
    Colour32 = 4,
};

// How clip bounds are rounded to histogram bins or mapping points.
enum class BinRounding : int32_t
{
    Inward = 0,
    Outward = 1,
    Nearest = 2,
    Nearest2 = 3,
};

// Ramp colour models.
enum class RampModel : uint32_t
{
    RGB = 0,
    HSL = 1,
};

// The ramp a control gets where none names its own end colours: blue to red (64-bit colours).
inline constexpr uint64_t kDefaultRampStart = 0x0000FFFF00000000ull; // blue
inline constexpr uint64_t kDefaultRampEnd = 0x000000000000FFFFull;   // red

// The hillshade and highlights settings of a colour description, carried unchanged.
struct HillshadeSettings
{
    bool hillshade = false;
    double position = 0.0;
    double inclination = 0.0;
    double shadow = 0.0;
    double saturation = 0.0;
    double intensity = 0.0;
    bool highlights = false;
    double highlightsPosition = 0.0;
    double highlightsInclination = 0.0;
    double highlightsIntensity = 0.0;
};

// One step of a ramp from start to end (64-bit colours) at the fraction 0..1, in RGB (0) or HSL (1,
// hue interpolated straight, without wrapping round the circle), as a 64-bit colour.
uint64_t RampColour16(uint64_t start, uint64_t end, double fraction, uint32_t model);

// (value, y) pairs of a user mapping: y is a cumulative share or a table position.
using MappingPairs = std::vector<std::pair<double, double>>;

// Turns raster cell values into colours: a colour table, a data mapping that turns a value into
// a position in the table, a mode that says how the position is used, clip settings, a null
// colour and a reverse switch. Not thread-safe: each task owns its own control.
//
// Colours are packed 32-bit values, red in the low byte, then green, blue and alpha.
class CColourControl
{
public:
    CColourControl();
    virtual ~CColourControl();
    CColourControl(const CColourControl&) = default;
    CColourControl& operator=(const CColourControl&) = default;

    virtual void Clear();
    // Empties the table and its names; the mapping stays.
    virtual void ClearColourTable();
    // Resets the mapping, the mode and the clip settings.
    virtual void ResetMapping();
    // Parses a colour-control text block (see ColourTextBlock.cpp).
    virtual bool Read(File::CTextFile& file, std::string& error);
    // Writes the colour-control text block, one WriteLineA per line.
    virtual bool Write(System::IFileStream& stream);

    // ---- colour table and lookup ------------------------------------------------------------
    // A ramp of count entries from start to end (64-bit colours) in RGB (0) or HSL (1).
    bool CreateRamp(uint64_t start, uint64_t end, uint64_t count, uint32_t model);
    DataMapping GetDataMapping() const { return mapping; }
    // Copies a colour description into the control; loads its custom mapping when it asks for it.
    OperationStatus ApplyColourInfo(const TransformInfo& info);
    // The colour of a value; the null colour when the value maps to nothing.
    uint32_t MapValue(double value) const;

    // ---- mapping set-ups --------------------------------------------------------------------
    void SetIndexMapping();
    void SetDirectMapping(int32_t depth);
    void SetLinearMapping(double min, double max, bool clip, int32_t clipType, double low, double high);
    void SetLinearMappingFromHistogram(double min, double max, const std::vector<double>& histogram,
                                       bool clip, int32_t clipType, double low, double high);
    void SetLogMapping(double min, double max, double base, double threshold, bool clip, int32_t clipType,
                       double low, double high);
    void SetLogMappingFromHistogram(double min, double max, const std::vector<double>& histogram, double base,
                                    double threshold, bool clip, int32_t clipType, double low, double high);
    void SetEqualAreaMapping(double min, double max, const std::vector<double>& histogram, bool clip,
                             int32_t clipType, double low, double high);
    void SetUserMapping(const MappingPairs& pairs, bool clip, int32_t clipType, double low, double high);
    void MapUserMap(const MappingPairs& pairs, int32_t interpolateFlag);
    void SetLinearAutoMapping(bool clip, int32_t clipType, double low, double high);
    void SetLogAutoMapping(double base, double threshold, bool clip, int32_t clipType, double low,
                           double high);
    void SetEqualAreaAutoMapping(bool clip, int32_t clipType, double low, double high);

    // Clip searches: the first and last index between the bounds. Sequences of fewer than two
    // elements give (0, 0) for one element and (0, -1) for none.
    void FindClipBins(const std::vector<double>& cumulative, double low, double high, int32_t& first,
                      int32_t& last) const;
    void FindClipPairsByFraction(const MappingPairs& pairs, double low, double high, int32_t& first,
                                 int32_t& last) const;
    void FindClipPairsByValue(const MappingPairs& pairs, double low, double high, int32_t& first,
                              int32_t& last) const;

    // ---- files and custom mappings ----------------------------------------------------------
    OperationStatus LoadColourTableFile(const std::u16string& path);
    OperationStatus LoadRcpFile(const std::u16string& path);
    OperationStatus LoadLegFile(const std::u16string& path);
    // LUT, CLR and TBL files.
    OperationStatus LoadLutFile(const std::u16string& path);
    OperationStatus LoadGhxCustomMapping(const CustomMapping& custom);

    // Warnings of the last loads (rows skipped, limits reached); the caller may clear it.
    System::CMessageLog& GetMessages() { return *messages.log; }

    std::vector<ColourTableEntry> colourTable;
    std::u16string name;
    std::u16string tableFile;
    uint32_t nullColour = 0xFFFFFFFFu;
    bool hasNullColour = false;
    bool reverse = false;
    std::array<bool, 5> tableFlags{true, false, false, false, false};
    DataMapping mapping;
    int32_t directMax = 0;
    HillshadeSettings hillshade;
    CustomMapping customMapping;
    bool useCustomMapping = false;
    int32_t tableKind = static_cast<int32_t>(ColourTableKind::None);
    bool mappingFromFile = false;
    int32_t mode = static_cast<int32_t>(ColourMappingMode::None);
    int32_t directDepth = static_cast<int32_t>(DirectColourDepth::Colour8);
    bool rangeFromData = false;
    bool clipEnabled = false;
    int32_t clipType = static_cast<int32_t>(ClipType::Percentile);
    double clipLow = 0.05;
    double clipHigh = 0.95;
    int32_t binRounding = static_cast<int32_t>(BinRounding::Nearest);
    bool clipMinMaxColour = false;
    // Band statistics for custom mappings; supplied and owned by the caller.
    const BandStatistics* statistics = nullptr;

    // The last linear or log set-up as the text block writes it: the range as it was set, before
    // clipping, with the clip that turns it into the mapping's range, so that reading the block
    // clips once and gives the same range again. A percentile clip that was resolved through a
    // histogram (which the block cannot hold) is kept as the absolute bounds it gave. Used only
    // while the mapping still has the bounds that set-up gave it (mappedMinimum, mappedMaximum).
    struct RangeAsSet
    {
        bool valid = false;
        double minimum = 0.0;
        double maximum = 1.0;
        bool clipEnabled = false;
        int32_t clipType = static_cast<int32_t>(ClipType::Percentile);
        double clipLow = 0.05;
        double clipHigh = 0.95;
        double mappedMinimum = 0.0;
        double mappedMaximum = 1.0;
    };
    RangeAsSet rangeAsSet;

private:
    void StoreClip(bool clip, int32_t type);
    // Resolves the bounds of a linear or log set-up into the new minimum and maximum.
    void ResolveBounds(double min, double max, const std::vector<double>* histogram, bool clip, int32_t type,
                       double low, double high, double& newMin, double& newMax);
    // Adds a warning (kind 520) to the message log. One load keeps at most kMaxWarningsPerLoad of
    // them, so that a file of many bad rows cannot fill memory; the rest are counted and named by
    // one last warning when the load ends (WarningBatch).
    void KeepRangeAsSet(double min, double max, bool histogramUsed, double newMin, double newMax);
    void AddWarning(const std::u16string& text);
    // Scope of one load: its warnings are capped, and the count of those left out is posted when
    // the scope ends.
    class WarningBatch
    {
    public:
        explicit WarningBatch(CColourControl& owner);
        ~WarningBatch();
        WarningBatch(const WarningBatch&) = delete;
        WarningBatch& operator=(const WarningBatch&) = delete;

    private:
        CColourControl& owner;
        bool outermost;
    };
    void FinishLutFamily(const std::u16string& path);
    bool ReadLutFormat(File::CTextFile& file);
    void ReadClrFormat(File::CTextFile& file);
    void ReadTblFormat(File::CTextFile& file);
    void InstallCustomMapping(const CustomMapping& custom);

    // A message log that copies with its owner.
    struct OwnedLog
    {
        OwnedLog() : log(std::make_unique<System::CMessageLog>()) {}
        OwnedLog(const OwnedLog& other) : log(other.log->Clone()) {}
        OwnedLog& operator=(const OwnedLog& other)
        {
            if (this != &other)
                log.reset(other.log->Clone());
            return *this;
        }
        std::unique_ptr<System::CMessageLog> log;
    };
    OwnedLog messages;
    // Warnings posted and left out by the load in progress; batchDepth > 0 while one runs.
    int32_t batchDepth = 0;
    int64_t batchWarnings = 0;
    int64_t batchWarningsLeftOut = 0;

public:
    static constexpr int64_t kMaxWarningsPerLoad = 100;
};

} // namespace VORT::Colour
