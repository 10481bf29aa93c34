// The native raster container of the host layer: several fields, each with its bands, levels,
// tiles and class table, stored as sub-files of an XCFS compound file. This file knows nothing of
// GDAL: the GDAL-facing driver (NativeDriver.cpp) and the fuzz target sit on top of it.
// docs/ARCHITECTURE.md describes the stored layout.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

// A band's statistics as stored at close when asked for (cells with value only).
struct NativeBandStatistics
{
    uint8_t present = 0; // 0: the band had no cell with value
    int64_t cellCount = 0, validCount = 0;
    double sum = 0, minimum = 0, maximum = 0, mean = 0, variance = 0, standardDeviation = 0;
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
    // Validity planes after the bands (kValidity*): none, one for the field, or one per band.
    uint8_t mask = 0;
    uint32_t tileWidth = 512;
    uint32_t tileHeight = 512;
    int64_t columns = 0;
    int64_t rows = 0;
    double originX = 0, originY = 0, cellX = 1, cellY = 1; // lower-left corner
    uint32_t levelCount = 1;                               // level 0 plus its reduced levels
    std::vector<NativeBand> bands;
    NativeClassTable classTable;
    // One per band when statistics were stored, else empty; dropped when cells of level 0 change.
    std::vector<NativeBandStatistics> statistics;
};

// NativeField::mask: where a field keeps which of its cells have a value.
constexpr uint8_t kValidityByValue = 0; // each band's nodata value marks its empty cells
constexpr uint8_t kValidityShared = 1;  // one plane after the bands: the field's per-dataset mask
constexpr uint8_t kValidityPerBand = 2; // one plane per band after the bands, in band order

// The number of validity planes a field keeps after its bands.
uint32_t ValidityPlaneCount(const NativeField& field);
// The plane that holds a band's validity (the band itself for a field without planes).
uint32_t ValidityPlaneOf(const NativeField& field, uint32_t band);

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
    // Opens and checks a file; update allows tile writes and commits. An update works on a copy
    // made beside the file (a temporary name): the file itself is replaced by the copy only when
    // Close(false) committed it whole, so a failure, a full disk or a kill leaves it as it was.
    // A damaged file is refused before any copy is made.
    static int Open(const std::string& path, bool update, std::unique_ptr<CNativeContainer>& out);

    // True when the first bytes of a file are those of a compound file (Open tells the rest).
    static bool LooksLikeCompoundFile(const uint8_t* header, std::size_t size);

    const NativeDirectory& Directory() const { return directory_; }
    // The file the container stands for; WorkingPath is the file open now (the copy of an update).
    const std::string& Path() const { return path_; }
    const std::string& WorkingPath() const { return workingPath_.empty() ? path_ : workingPath_; }
    // True when the container updates a copy of an existing file and Close(false) replaces it.
    bool UpdatesCopy() const { return !workingPath_.empty(); }
    bool Writable() const { return writable_; }

    // Planes of a field: its bands, then its validity planes (ValidityPlaneCount).
    uint32_t PlaneCount(uint32_t field) const;
    uint32_t PlaneCellBytes(uint32_t field, uint32_t plane) const;
    uint64_t TileBytes(uint32_t field, uint32_t plane) const;
    bool TileCount(uint32_t field, uint32_t level, int64_t& across, int64_t& down) const;

    // Reads one whole tile (tileWidth x tileHeight stored cells, rows from the north). present is
    // false for a tile never written; buffer is then left as it was.
    int ReadTile(uint32_t field, uint32_t level, uint32_t plane, int64_t tileColumn, int64_t tileRow,
                 void* buffer, bool& present);
    // The bytes a tile takes in the file (its header included); 0 for a tile not stored.
    uint64_t StoredTileBytes(uint32_t field, uint32_t level, uint32_t plane, int64_t tileColumn,
                             int64_t tileRow);
    // Decodes the listed tiles of one plane on the worker threads ahead of their ReadTile calls,
    // which then only copy them (tiles never written, waiting or already decoded are passed over).
    void Prefetch(uint32_t field, uint32_t level, uint32_t plane,
                  const std::vector<std::pair<int64_t, int64_t>>& tiles);
    // Takes one whole tile; it is queued, compressed on background worker threads while the caller
    // goes on, and stored (at the latest at the commit). The queue is bounded: a caller ahead of
    // the workers waits for room. A failure to store surfaces at a later write or at the commit.
    int WriteTile(uint32_t field, uint32_t level, uint32_t plane, int64_t tileColumn, int64_t tileRow,
                  const void* buffer);
    // Adds reduced levels up to count (their tiles start unwritten); never removes levels.
    int SetLevelCount(uint32_t field, uint32_t count);
    int SetClassTable(uint32_t field, const NativeClassTable& table);
    // A band's nodata value (has 0: none), stored at the next commit.
    int SetBandNodata(uint32_t field, uint32_t band, bool has, double nodata);
    // Stores a band of a field without reduced levels in a wider type: its cells become
    // `cellBytes` bytes of `storageType` (data type code `dataType`), its nodata value `nodata`.
    // Each tile written is read in the old type and handed to `convert` (tile column and row, the
    // old cells, the new ones to fill; false fails the rewrite); a tile never written stays so,
    // and reads as the new nodata value.
    using TileConversion = std::function<bool(int64_t, int64_t, const uint8_t*, uint8_t*)>;
    int WidenBand(uint32_t field, uint32_t band, uint32_t storageType, uint32_t cellBytes, uint32_t dataType,
                  double nodata, const TileConversion& convert);
    // Statistics of the field's bands (one per band), stored at the next commit. A later write of
    // a level-0 tile drops them again.
    int SetStatistics(uint32_t field, const std::vector<NativeBandStatistics>& statistics);

    // Stores the tile indexes, class tables and the directory and commits the compound file.
    int Commit();
    // Commits (unless discard) and closes; the file is left as it was at the last commit when the
    // commit fails. An update copy replaces the file at a successful close, else it is removed.
    int Close(bool discard);

private:
    CNativeContainer() = default;
    static int OpenFile(const std::string& path, bool update, std::unique_ptr<CNativeContainer>& out);
    int LoadTables();
    // The stored form of a tile: header and (compressed) cells.
    std::vector<uint8_t> EncodeTile(uint32_t field, uint32_t plane, const uint8_t* raw) const;
    // Checks a stored tile and puts its cells into buffer (raw bytes); 0 or TileDamaged.
    int DecodeTile(const std::vector<uint8_t>& stored, uint64_t raw, void* buffer) const;
    // Reads the stored form of a tile (empty when never written); under the file lock.
    int ReadStored(uint32_t field, std::size_t offset, uint64_t raw, TileCodec codec, int32_t level,
                   std::vector<uint8_t>& stored, bool& present);
    int StoreTables();
    std::size_t IndexOffset(uint32_t field, uint32_t level, uint32_t plane, int64_t tileColumn,
                            int64_t tileRow) const;
    // The background writers: a queue of whole tiles, compressed by workers over
    // VORT::System::RunWorkers and stored one at a time in the compound file.
    struct TileJob
    {
        uint32_t field = 0;
        std::size_t offset = 0;
        uint32_t plane = 0;
        uint64_t sequence = 0;
        std::shared_ptr<const std::vector<uint8_t>> raw;
    };
    void WorkerLoop();
    // Stores a compressed tile (stored null: nothing to store, as for a tile written again since)
    // and ends its job; failed records a tile that could not be compressed.
    void Finish(const TileJob& job, const std::vector<uint8_t>* stored, bool failed);
    // Waits until every queued tile is stored (or dropped); the first failure.
    int Drain();
    // Drops the queued tiles and ends the workers.
    void StopWorkers();
    void RemoveWorkingCopy();

    std::string path_;
    std::string workingPath_; // the copy an update writes to, moved onto path_ at close
    bool writable_ = false;
    bool dirty_ = false;
    NativeDirectory directory_;
    std::unique_ptr<VORT::Algorithm::CXCFS> file_;
    std::mutex mutex_; // the compound file serves one caller at a time
    // Per field: sub-file ids of its index and class table, and the index itself.
    std::vector<uint64_t> indexIds_;
    std::vector<uint64_t> tableIds_;
    std::vector<uint64_t> statisticsIds_;
    std::vector<std::vector<uint64_t>> tiles_;       // [field][level, plane, row, column]
    std::vector<std::vector<uint64_t>> storedWrite_; // the write each stored tile holds (0: none)
    std::vector<std::vector<std::size_t>> levelStart_;

    // Tiles written but not yet stored, by field and index position: the latest write of each,
    // served to reads until it is in the file.
    struct Waiting
    {
        uint64_t sequence = 0;
        std::shared_ptr<const std::vector<uint8_t>> raw;
    };
    static constexpr std::size_t kQueueLimit = std::size_t(64) << 20;
    std::mutex pendingMutex_;         // never held while mutex_ is taken, nor the reverse
    std::condition_variable queued_;  // a job came or the workers are to stop
    std::condition_variable drained_; // a job ended
    std::deque<TileJob> queue_;
    std::map<std::pair<uint32_t, std::size_t>, Waiting> waiting_;
    std::size_t busyBytes_ = 0; // raw bytes of the jobs queued or being compressed
    std::size_t busyJobs_ = 0;
    uint64_t sequence_ = 0;
    bool stop_ = false;
    bool workersRunning_ = false;
    std::thread workers_;
    int deferredFailure_ = 0; // a tile that could not be stored fails every later write and the commit
    // Tiles decoded ahead of their reads (Prefetch), taken by ReadTile.
    static constexpr std::size_t kDecodedLimit = std::size_t(64) << 20;
    struct Decoded
    {
        int rc = 0;
        std::vector<uint8_t> raw;
    };
    std::map<std::pair<uint32_t, std::size_t>, Decoded> decoded_;
    std::size_t decodedBytes_ = 0;
};

// The number of planes and tiles a directory describes, checked against limits; 0 when fine.
int CheckDirectory(const NativeDirectory& directory);

} // namespace KXHost::Native
