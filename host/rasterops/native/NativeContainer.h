// The native raster container of the host layer: several fields, each with its bands, levels,
// tiles and class table, stored as sub-files of an XCFS compound file. This file knows nothing of
// GDAL: the GDAL-facing driver (NativeDriver.cpp) and the fuzz target sit on top of it.
// docs/ARCHITECTURE.md describes the stored layout.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace VORT::Algorithm
{
class CXCFS;
}

namespace KXHost::Native
{

// Result codes of the native container (their texts live in the host utility message table).
namespace NativeResult
{
constexpr int Damaged = 21100;        // the file is not a native raster or its directory is damaged
constexpr int Version = 21101;        // written by a later version of the container
constexpr int TileDamaged = 21102;    // a tile is damaged or truncated
constexpr int StoreFailed = 21103;    // a tile, table or directory could not be stored
constexpr int OpenFailed = 21104;     // the compound file could not be opened or created
constexpr int BadDescription = 21105; // the description cannot be stored (sizes, counts, types)
constexpr int First = 21100;
constexpr int Last = 21105;
} // namespace NativeResult

enum class ContainerKind : uint8_t
{
    MultiField = 1, // "KX_MRR"
    Grid = 2,       // "KX_Relievo_GRC"
};

// Block codec of the tiles, as stored in each tile's header.
enum class TileCodec : uint8_t
{
    None = 0,
    Zlib = 1,
    Lzma = 2,
    Lz4 = 3,
};

struct NativeBand
{
    std::u16string name;
    uint32_t dataType = 0;    // the system's data-type code
    uint32_t storageType = 0; // the code of the stored cells (the driver's choice)
    uint32_t cellBytes = 0;   // bytes of one stored cell (1..16)
    int32_t unitCode = -1;
    uint8_t hasNodata = 0;
    double nodata = 0;
};

struct NativeClassCell
{
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
};

struct NativeClassColumn
{
    std::u16string name;
    uint32_t kind = 0;
    uint32_t dataType = 0;
};

struct NativeClassTable
{
    std::u16string name;
    std::vector<NativeClassColumn> columns;
    std::vector<std::vector<NativeClassCell>> records; // [record][column]
};

struct NativeField
{
    int32_t fieldType = 3;
    std::u16string name;
    std::u16string longText;
    TileCodec codec = TileCodec::Zlib;
    int32_t codecLevel = -1; // the codec's default when negative
    int32_t hostCodec = -1;  // the codec code the description asked for, kept for read-back
    uint8_t mask = 0;        // 1: one validity plane for the field after the bands
    uint32_t tileWidth = 512;
    uint32_t tileHeight = 512;
    int64_t columns = 0;
    int64_t rows = 0;
    double originX = 0, originY = 0, cellX = 1, cellY = 1; // lower-left corner
    uint32_t levelCount = 1;                               // level 0 plus its reduced levels
    std::vector<NativeBand> bands;
    NativeClassTable classTable;
};

struct NativeDirectory
{
    ContainerKind kind = ContainerKind::MultiField;
    std::u16string title;
    std::u16string clause;
    std::vector<NativeField> fields;
};

// The size of a level: level 0 is the field; each further level halves it, rounding up.
void LevelSize(const NativeField& field, uint32_t level, int64_t& columns, int64_t& rows);

class CNativeContainer
{
public:
    ~CNativeContainer();
    CNativeContainer(const CNativeContainer&) = delete;
    CNativeContainer& operator=(const CNativeContainer&) = delete;

    // Checks the directory and creates the file (nothing is replaced: the file must not exist).
    static int Create(const std::string& path, const NativeDirectory& directory,
                      std::unique_ptr<CNativeContainer>& out);
    // Opens and checks a file; update allows tile writes and commits.
    static int Open(const std::string& path, bool update, std::unique_ptr<CNativeContainer>& out);
    // True when the first bytes of a file are those of a compound file (Open tells the rest).
    static bool LooksLikeCompoundFile(const uint8_t* header, std::size_t size);

    const NativeDirectory& Directory() const { return directory_; }
    const std::string& Path() const { return path_; }
    bool Writable() const { return writable_; }

    // Planes of a field: its bands, then the validity plane when the field has one.
    uint32_t PlaneCount(uint32_t field) const;
    uint32_t PlaneCellBytes(uint32_t field, uint32_t plane) const;
    uint64_t TileBytes(uint32_t field, uint32_t plane) const;
    bool TileCount(uint32_t field, uint32_t level, int64_t& across, int64_t& down) const;

    // Reads one whole tile (tileWidth x tileHeight stored cells, rows from the north). present is
    // false for a tile never written; buffer is then left as it was.
    int ReadTile(uint32_t field, uint32_t level, uint32_t plane, int64_t tileColumn, int64_t tileRow,
                 void* buffer, bool& present);
    // Takes one whole tile; it is compressed and stored with others on the worker threads (at the
    // latest at the commit). A failure to store surfaces at a later write or at the commit.
    int WriteTile(uint32_t field, uint32_t level, uint32_t plane, int64_t tileColumn, int64_t tileRow,
                  const void* buffer);
    // Adds reduced levels up to count (their tiles start unwritten); never removes levels.
    int SetLevelCount(uint32_t field, uint32_t count);
    int SetClassTable(uint32_t field, const NativeClassTable& table);

    // Stores the tile indexes, class tables and the directory and commits the compound file.
    int Commit();
    // Commits (unless discard) and closes; the file is left as it was at the last commit when the
    // commit fails.
    int Close(bool discard);

private:
    CNativeContainer() = default;
    int LoadTables();
    // The stored form of a tile: header and (compressed) cells.
    std::vector<uint8_t> EncodeTile(uint32_t field, uint32_t plane, const uint8_t* raw) const;
    // Compresses the waiting tiles on the worker threads and stores them.
    int FlushPending();
    int StoreTables();
    std::size_t IndexOffset(uint32_t field, uint32_t level, uint32_t plane, int64_t tileColumn,
                            int64_t tileRow) const;

    std::string path_;
    bool writable_ = false;
    bool dirty_ = false;
    NativeDirectory directory_;
    std::unique_ptr<VORT::Algorithm::CXCFS> file_;
    std::mutex mutex_; // the compound file serves one caller at a time
    // Per field: sub-file ids of its index and class table, and the index itself.
    std::vector<uint64_t> indexIds_;
    std::vector<uint64_t> tableIds_;
    std::vector<std::vector<uint64_t>> tiles_; // [field][level, plane, row, column]
    std::vector<std::vector<std::size_t>> levelStart_;
    // Tiles written but not yet compressed and stored, by field and index position.
    struct PendingTile
    {
        uint32_t plane = 0;
        std::vector<uint8_t> raw;
    };
    static constexpr std::size_t kPendingLimit = std::size_t(64) << 20;
    std::mutex pendingMutex_; // taken before mutex_ when both are needed
    std::map<std::pair<uint32_t, std::size_t>, PendingTile> pending_;
    std::size_t pendingBytes_ = 0;
    int deferredFailure_ = 0; // a batch that could not be stored fails every later write and the commit
};

// The number of planes and tiles a directory describes, checked against limits; 0 when fine.
int CheckDirectory(const NativeDirectory& directory);

} // namespace KXHost::Native
