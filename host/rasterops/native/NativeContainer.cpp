// The native raster container on the XCFS compound file. Every stored record is framed (magic,
// version, length, CRC-32) and read through a bounds-checked reader, so that a damaged or
// truncated file is refused with a code instead of being read as data.
#include "host/rasterops/native/NativeContainer.h"

#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "vort/algorithm/xcfs/XCFS.h"
#include "vort/file/OutputFiles.h"
#include "vort/compress/BlockCodec.h"
#include "vort/system/Parallel.h"
#include "vort/system/StringUtils.h"

namespace KXHost::Native
{
namespace
{

using VORT::Algorithm::CStream_XCFS;
using VORT::Algorithm::CXCFS;
using VORT::Algorithm::XCFS_FIRST_USER_ID;
using VORT::Algorithm::XCFS_NONE;

// Version 2 added the delta filter of LZMA tiles (a version 1 reader would misread them);
// version 3 the statistics sub-file of a field (its id in the directory); version 4 validity
// planes per band. A record is framed with the oldest version that reads it whole: a directory
// without planes per band stays version 3, so that a version 3 reader reads it as before and
// refuses the others as a later version (it would take their planes per band for damage).
constexpr uint16_t kVersion = 4;
// Version put on the frames of index, class table and statistics records, and on a directory whose
// fields have no validity planes per band. Frame uses it unless it is told otherwise, so raising
// kVersion alone does not change what is written.
constexpr uint16_t kBaseVersion = 3;
constexpr uint16_t kPerBandPlanesVersion = 4;
// Each record kind has its own magic, so an id that points at the wrong sub-file is refused by
// Unframe even where that sub-file's length and checksum are good.
constexpr char kDirectoryMagic[8] = {'K', 'X', 'R', 'A', 'S', 'D', 'I', 'R'};
constexpr char kIndexMagic[8] = {'K', 'X', 'R', 'A', 'S', 'I', 'D', 'X'};
constexpr char kTableMagic[8] = {'K', 'X', 'R', 'A', 'S', 'C', 'T', 'B'};
constexpr char kStatisticsMagic[8] = {'K', 'X', 'R', 'A', 'S', 'S', 'T', 'A'};
constexpr char kTileMagic[4] = {'K', 'X', 'T', '1'};
constexpr std::size_t kFrameSize = 20; // magic 8, version 2, kind 1, reserved 1, length 4, crc 4
// Magic 4, codec 1, filter 1, distance 2, raw size 4, CRC-32 4. Tiles carry this shorter header
// instead of a frame, and have no version of their own.
constexpr std::size_t kTileHeaderSize = 16;
// Filters of a tile's cells before its codec (the tile header's second byte).
constexpr uint8_t kFilterNone = 0;
constexpr uint8_t kFilterDelta = 1; // byte-wise differences at the distance of one cell

// These limits hold what a count read from a file can make the reader allocate. A change to one
// that CheckDirectory also applies changes which existing files open.
constexpr uint32_t kMaxFields = 256;
constexpr uint32_t kMaxBands = 256;
constexpr uint32_t kMaxLevels = 32;
constexpr uint32_t kMaxText = 65535;
// At 2^26 tiles an index takes 8 bytes for each, 536,870,912 bytes in all, which still fits the
// 32-bit length of a frame.
constexpr uint64_t kMaxTilesPerField = uint64_t(1) << 26;
constexpr uint32_t kMaxClassRecords = 1u << 24;
constexpr uint32_t kMaxClassCellBytes = 1u << 20;

constexpr uint32_t kOpenRead = 0x01;
constexpr uint32_t kOpenReadWrite = 0x03;
constexpr uint32_t kOpenCreate = 0x2F;

// Carries a result code out of nested parsing. OpenFile catches it, closes the file and returns
// the code, so the Get functions can stop at the first bad value without handing errors back by
// hand.
struct Damage : std::runtime_error
{
    explicit Damage(int code) : std::runtime_error("native container"), code(code) {}
    int code;
};

uint32_t Crc(const uint8_t* data, std::size_t size)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0)
    {
        // zlib's crc32 takes a 32-bit length, so longer data is fed in steps of at most 1 GiB: 2.5
        // GiB goes in as 1, 1 and 0.5. The running value makes the result the same as for one
        // call.
        const uInt step = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        crc = crc32(crc, data, step);
        data += step;
        size -= step;
    }
    return static_cast<uint32_t>(crc);
}

// Little-endian writer and bounds-checked reader of the stored records.
class Writer
{
public:
    std::vector<uint8_t> bytes;
    template <class T> void Put(T value)
    {
        // The value goes through a byte array so that one reversal serves integers and doubles
        // alike. The stored order is little-endian whatever the host, and T must be a plain value
        // without padding.
        uint8_t raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        if constexpr (std::endian::native == std::endian::big)
            std::reverse(raw, raw + sizeof(T));
        bytes.insert(bytes.end(), raw, raw + sizeof(T));
    }
    void Text(const std::u16string& text)
    {
        // Text is cut at kMaxText units because Reader::Text refuses a longer count: an uncut name
        // would make the whole record unreadable. The count is in UTF-16 units, so "ab" takes 4 +
        // 2 * 2 = 8 bytes.
        const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(text.size(), kMaxText));
        Put<uint32_t>(n);
        for (uint32_t i = 0; i < n; ++i)
            Put<uint16_t>(static_cast<uint16_t>(text[i]));
    }
    void Raw(const void* data, std::size_t size)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
    }
};

// Reads over memory it does not own, so the stored or payload vector must outlive it. Each access
// goes through Need first, and a read past the end throws Damage instead of returning a partial
// value.
class Reader
{
public:
    Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    template <class T> T Get()
    {
        Need(sizeof(T));
        uint8_t raw[sizeof(T)];
        std::memcpy(raw, data_ + at_, sizeof(T));
        if constexpr (std::endian::native == std::endian::big)
            std::reverse(raw, raw + sizeof(T));
        at_ += sizeof(T);
        T value;
        std::memcpy(&value, raw, sizeof(T));
        return value;
    }
    std::u16string Text()
    {
        const uint32_t n = Get<uint32_t>();
        // The count is checked before the string is made, and Need then checks that its bytes are
        // really there, so a damaged count cannot cause a large allocation.
        if (n > kMaxText)
            throw Damage(NativeResult::Damaged);
        Need(std::size_t(n) * 2);
        std::u16string out(n, u'\0');
        for (uint32_t i = 0; i < n; ++i)
            out[i] = static_cast<char16_t>(Get<uint16_t>());
        return out;
    }
    // The pointer is into the reader's own data and stays valid only as long as that data does.
    // Callers copy the bytes out at once.
    const uint8_t* Raw(std::size_t size)
    {
        Need(size);
        const uint8_t* p = data_ + at_;
        at_ += size;
        return p;
    }
    // The Get functions end with this check: bytes left over mean that the record was laid out
    // otherwise than it was read, and it is refused.
    bool AtEnd() const { return at_ == size_; }

private:
    void Need(std::size_t n) const
    {
        // Compared by subtraction, since at_ never passes size_. Written as at_ + n > size_, a
        // huge n could wrap round and pass.
        if (n > size_ - at_)
            throw Damage(NativeResult::Damaged);
    }
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The checksum covers the payload and not the header, whose fields Unframe checks one by one. An
// index of 24 tiles has a payload of 192 bytes and is stored as 212.
std::vector<uint8_t> Frame(const char (&magic)[8], ContainerKind kind, const std::vector<uint8_t>& payload,
                           uint16_t version = kBaseVersion)
{
    Writer w;
    w.Raw(magic, 8);
    w.Put<uint16_t>(version);
    w.Put<uint8_t>(static_cast<uint8_t>(kind));
    w.Put<uint8_t>(0);
    w.Put<uint32_t>(static_cast<uint32_t>(payload.size()));
    w.Put<uint32_t>(Crc(payload.data(), payload.size()));
    w.Raw(payload.data(), payload.size());
    return std::move(w.bytes);
}

// The payload of a framed record; throws Damage (or Version) when the frame does not hold.
std::vector<uint8_t> Unframe(const std::vector<uint8_t>& stored, const char (&magic)[8], ContainerKind& kind,
                             uint16_t* versionOut = nullptr)
{
    // The size is tested first, so that the magic and the 12 bytes after it can be read without
    // running past a short record.
    if (stored.size() < kFrameSize || std::memcmp(stored.data(), magic, 8) != 0)
        throw Damage(NativeResult::Damaged);
    Reader r(stored.data() + 8, kFrameSize - 8);
    const uint16_t version = r.Get<uint16_t>();
    const uint8_t k = r.Get<uint8_t>();
    r.Get<uint8_t>();
    const uint32_t length = r.Get<uint32_t>();
    const uint32_t crc = r.Get<uint32_t>();
    // The version is judged before the kind, length and checksum, since a later format may give
    // those another meaning. The caller then gets Version, which tells a newer file from a damaged
    // one.
    if (version > kVersion)
        throw Damage(NativeResult::Version);
    if (version == 0 || (k != uint8_t(ContainerKind::MultiField) && k != uint8_t(ContainerKind::Grid)))
        throw Damage(NativeResult::Damaged);
    // The length must match exactly: a record that was cut short and one with bytes after its
    // payload are both refused. The subtraction cannot wrap, as the size was checked against
    // kFrameSize above.
    if (stored.size() - kFrameSize != length)
        throw Damage(NativeResult::Damaged);
    std::vector<uint8_t> payload(stored.begin() + kFrameSize, stored.end());
    if (Crc(payload.data(), payload.size()) != crc)
        throw Damage(NativeResult::Damaged);
    kind = static_cast<ContainerKind>(k);
    if (versionOut)
        *versionOut = version;
    return payload;
}

// Fails on a missing sub-file, a short read, or a length above limit. The limit is tested before
// out is resized, so the caller's bound, and not the file, decides how much memory is taken.
bool ReadSubFile(CXCFS& file, uint64_t id, std::vector<uint8_t>& out, uint64_t limit)
{
    if (!file.FileExists(id))
        return false;
    CStream_XCFS s(&file);
    if (!s.Open(id, kOpenRead))
        return false;
    const int64_t length = s.GetLength();
    if (length < 0 || uint64_t(length) > limit)
        return false;
    out.resize(static_cast<std::size_t>(length));
    const bool ok = s.Read(out.data(), out.size()) == out.size();
    s.Do_Close(false);
    return ok;
}

// Replaces the content of sub-file id (or of a new sub-file when id is XCFS_NONE, whose id is
// returned in id).
bool WriteSubFile(CXCFS& file, uint64_t& id, const std::vector<uint8_t>& bytes)
{
    CStream_XCFS s(&file);
    // An id that is set but no longer names a sub-file is treated like XCFS_NONE: a new sub-file
    // is made and id changes. Callers must therefore keep the id they get back.
    const bool existing = id != XCFS_NONE && file.FileExists(id);
    if (!s.Open(existing ? id : XCFS_NONE, existing ? kOpenReadWrite : kOpenCreate))
        return false;
    bool ok = true;
    // Cut to nothing before writing, or a shorter record would keep the tail of the longer one
    // before it and fail the exact length check when read.
    if (existing)
        ok = s.Do_SetLength(0) && s.Do_Seek(0, 0) == 0;
    ok = ok && s.Write(bytes.data(), bytes.size()) == bytes.size();
    // The id is set even when the write failed. Finish passes a local copy for this reason and
    // takes it into the tile table only on success.
    id = s.GetId();
    // The close comes first in the expression so that the stream is closed after a failed write
    // too.
    return s.Do_Close(false) && ok;
}

// zlib tiles are made and read with libdeflate: the stored stream is plain zlib (any zlib reads
// it, and files zlib wrote read here), at about twice zlib's speed both ways. One compressor per
// thread and level is kept for the life of the thread.
struct DeflateCompressor
{
    int level = 0;
    libdeflate_compressor* handle = nullptr;
    ~DeflateCompressor()
    {
        if (handle)
            libdeflate_free_compressor(handle);
    }
};

// The stored size, or 0 when the tile does not shrink into capacity (or no compressor is had).
std::size_t DeflateTile(const uint8_t* raw, std::size_t rawSize, uint8_t* out, std::size_t capacity,
                        int32_t level)
{
    thread_local DeflateCompressor compressor;
    // A level of 0 or less means 6, and levels above 9 are held to 9: -1 gives 6, 4 stays 4 and 12
    // gives 9.
    const int wanted = level <= 0 ? 6 : std::min(level, 9);
    // libdeflate fixes the level when a compressor is allocated, so another level needs a new one.
    // Threads that alternate between fields of different levels pay for this at each change.
    if (!compressor.handle || compressor.level != wanted)
    {
        if (compressor.handle)
            libdeflate_free_compressor(compressor.handle);
        compressor.handle = libdeflate_alloc_compressor(wanted);
        compressor.level = wanted;
        if (!compressor.handle)
            return 0;
    }
    return libdeflate_zlib_compress(compressor.handle, raw, rawSize, out, capacity);
}

// True when payload inflates to exactly rawSize bytes with a good checksum.
bool InflateTile(const uint8_t* payload, std::size_t payloadSize, void* out, std::size_t rawSize)
{
    thread_local std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    if (!decompressor)
        return false;
    std::size_t produced = 0;
    // The produced size is compared too: a sound zlib stream that holds fewer bytes than the tile
    // would otherwise leave the end of the buffer with its old content.
    return libdeflate_zlib_decompress(decompressor.get(), payload, payloadSize, out, rawSize, &produced) ==
               LIBDEFLATE_SUCCESS &&
           produced == rawSize;
}

// The delta filter of LZMA tiles: each byte becomes its difference to the byte one cell before
// (the same byte of the previous cell), which turns smooth surfaces into runs LZMA packs far
// better. It is the byte-wise delta filter of xz (distance = bytes per cell).
void DeltaEncode(const uint8_t* in, uint8_t* out, std::size_t size, std::size_t distance)
{
    // The first cell has none before it and is kept as it is. With a distance of 2, the bytes 10 0
    // 12 0 15 0 become 10 0 2 0 3 0. Differences wrap modulo 256, so 5 after 250 is stored as 11,
    // and decoding gives 250 + 11 = 261, which is 5 again.
    const std::size_t head = std::min(distance, size);
    std::memcpy(out, in, head);
    for (std::size_t i = head; i < size; ++i)
        out[i] = static_cast<uint8_t>(in[i] - in[i - distance]);
}

void DeltaDecode(uint8_t* data, std::size_t size, std::size_t distance)
{
    // Must run forwards and in place: data[i - distance] has to be the restored byte already, not
    // the stored difference.
    for (std::size_t i = distance; i < size; ++i)
        data[i] = static_cast<uint8_t>(data[i] + data[i - distance]);
}

int32_t BlockCodecId(TileCodec codec)
{
    switch (codec)
    {
    case TileCodec::Zlib:
        return VORT::Compress::CODEC_ZLIB;
    case TileCodec::Lzma:
        return VORT::Compress::CODEC_LZMA;
    case TileCodec::Lz4:
        return VORT::Compress::CODEC_LZ4;
    // TileCodec::None has no block codec. ReadStored still passes this 0 on for a field stored
    // plain, and takes the raw size as the least bound there.
    default:
        return 0;
    }
}

bool Finite(double v)
{
    return std::isfinite(v);
}

// Statistics of a field: band count (0 when none are stored, else the field's), then per band
// present (u8), cell and valid counts (i64), sum, minimum, maximum, mean, variance, standard
// deviation (f64).
std::vector<uint8_t> PutStatistics(const std::vector<NativeBandStatistics>& statistics)
{
    Writer w;
    w.Put<uint32_t>(static_cast<uint32_t>(statistics.size()));
    for (const NativeBandStatistics& s : statistics)
    {
        // One band takes 1 + 2 * 8 + 6 * 8 = 65 bytes, so three bands make a payload of 4 + 195 =
        // 199. LoadTables limits the sub-file by 72 bytes for a band, so fields added here need
        // that limit raised.
        w.Put<uint8_t>(s.present);
        w.Put<int64_t>(s.cellCount);
        w.Put<int64_t>(s.validCount);
        for (double v : {s.sum, s.minimum, s.maximum, s.mean, s.variance, s.standardDeviation})
            w.Put<double>(v);
    }
    return std::move(w.bytes);
}

void GetStatistics(Reader& r, uint32_t bandCount, std::vector<NativeBandStatistics>& out)
{
    const uint32_t n = r.Get<uint32_t>();
    // Either no band or all of them: the entries are matched to the bands by position, so any
    // other count could not be assigned.
    if (n != 0 && n != bandCount)
        throw Damage(NativeResult::Damaged);
    out.assign(n, {});
    for (NativeBandStatistics& s : out)
    {
        s.present = r.Get<uint8_t>();
        s.cellCount = r.Get<int64_t>();
        s.validCount = r.Get<int64_t>();
        for (double* v : {&s.sum, &s.minimum, &s.maximum, &s.mean, &s.variance, &s.standardDeviation})
            *v = r.Get<double>();
        // Only the flag and the counts are checked here. The doubles are taken as stored, so users
        // of the statistics must expect values that are not finite.
        if (s.present > 1 || s.cellCount < 0 || s.validCount < 0 || s.validCount > s.cellCount)
            throw Damage(NativeResult::Damaged);
    }
    if (!r.AtEnd())
        throw Damage(NativeResult::Damaged);
}

// The order and widths here are the file format, and GetDirectory must read the same sequence. The
// three id vectors run parallel to d.fields and must already hold their final ids, which is why
// StoreTables calls this last.
void PutDirectory(Writer& w, const NativeDirectory& d, const std::vector<uint64_t>& indexIds,
                  const std::vector<uint64_t>& tableIds, const std::vector<uint64_t>& statisticsIds)
{
    w.Text(d.title);
    w.Text(d.clause);
    w.Put<uint32_t>(static_cast<uint32_t>(d.fields.size()));
    for (std::size_t i = 0; i < d.fields.size(); ++i)
    {
        const NativeField& f = d.fields[i];
        w.Put<int32_t>(f.fieldType);
        w.Text(f.name);
        w.Text(f.longText);
        w.Put<uint8_t>(static_cast<uint8_t>(f.codec));
        w.Put<int32_t>(f.codecLevel);
        w.Put<int32_t>(f.hostCodec);
        w.Put<uint8_t>(f.mask);
        w.Put<uint32_t>(f.tileWidth);
        w.Put<uint32_t>(f.tileHeight);
        w.Put<int64_t>(f.columns);
        w.Put<int64_t>(f.rows);
        w.Put<double>(f.originX);
        w.Put<double>(f.originY);
        w.Put<double>(f.cellX);
        w.Put<double>(f.cellY);
        w.Put<uint32_t>(f.levelCount);
        w.Put<uint64_t>(indexIds[i]);
        w.Put<uint64_t>(tableIds[i]);
        w.Put<uint64_t>(statisticsIds[i]);
        w.Put<uint32_t>(static_cast<uint32_t>(f.bands.size()));
        for (const NativeBand& b : f.bands)
        {
            w.Text(b.name);
            w.Put<uint32_t>(b.dataType);
            w.Put<uint32_t>(b.storageType);
            w.Put<uint32_t>(b.cellBytes);
            w.Put<int32_t>(b.unitCode);
            w.Put<uint8_t>(b.hasNodata);
            w.Put<double>(b.nodata);
        }
    }
}

void GetDirectory(Reader& r, uint16_t version, NativeDirectory& d, std::vector<uint64_t>& indexIds,
                  std::vector<uint64_t>& tableIds, std::vector<uint64_t>& statisticsIds)
{
    d.title = r.Text();
    d.clause = r.Text();
    const uint32_t fieldCount = r.Get<uint32_t>();
    if (fieldCount == 0 || fieldCount > kMaxFields)
        throw Damage(NativeResult::Damaged);
    d.fields.resize(fieldCount);
    indexIds.resize(fieldCount);
    tableIds.resize(fieldCount);
    // Directories older than version 3 have no statistics id. The value set here then stays, and
    // LoadTables takes it to mean that none are stored.
    statisticsIds.assign(fieldCount, XCFS_NONE);
    for (uint32_t i = 0; i < fieldCount; ++i)
    {
        NativeField& f = d.fields[i];
        f.fieldType = r.Get<int32_t>();
        f.name = r.Text();
        f.longText = r.Text();
        // The byte is cast without a test, so the codec may hold a value outside the enumeration
        // until CheckDirectory has run. OpenFile calls that before anything uses the field.
        f.codec = static_cast<TileCodec>(r.Get<uint8_t>());
        f.codecLevel = r.Get<int32_t>();
        f.hostCodec = r.Get<int32_t>();
        f.mask = r.Get<uint8_t>();
        f.tileWidth = r.Get<uint32_t>();
        f.tileHeight = r.Get<uint32_t>();
        f.columns = r.Get<int64_t>();
        f.rows = r.Get<int64_t>();
        f.originX = r.Get<double>();
        f.originY = r.Get<double>();
        f.cellX = r.Get<double>();
        f.cellY = r.Get<double>();
        f.levelCount = r.Get<uint32_t>();
        indexIds[i] = r.Get<uint64_t>();
        tableIds[i] = r.Get<uint64_t>();
        if (version >= 3)
            statisticsIds[i] = r.Get<uint64_t>();
        // Planes per band exist from version 4 on. An older directory that claims them contradicts
        // itself and is refused as damaged.
        if (f.mask == kValidityPerBand && version < kPerBandPlanesVersion)
            throw Damage(NativeResult::Damaged);
        const uint32_t bandCount = r.Get<uint32_t>();
        if (bandCount == 0 || bandCount > kMaxBands)
            throw Damage(NativeResult::Damaged);
        f.bands.resize(bandCount);
        for (NativeBand& b : f.bands)
        {
            b.name = r.Text();
            b.dataType = r.Get<uint32_t>();
            b.storageType = r.Get<uint32_t>();
            b.cellBytes = r.Get<uint32_t>();
            b.unitCode = r.Get<int32_t>();
            b.hasNodata = r.Get<uint8_t>();
            b.nodata = r.Get<double>();
        }
    }
    if (!r.AtEnd())
        throw Damage(NativeResult::Damaged);
}

std::vector<uint8_t> PutClassTable(const NativeClassTable& t)
{
    Writer w;
    w.Text(t.name);
    w.Put<uint32_t>(static_cast<uint32_t>(t.columns.size()));
    for (const auto& c : t.columns)
    {
        w.Text(c.name);
        w.Put<uint32_t>(c.kind);
        w.Put<uint32_t>(c.dataType);
    }
    w.Put<uint32_t>(static_cast<uint32_t>(t.records.size()));
    for (const auto& record : t.records)
        for (std::size_t c = 0; c < t.columns.size(); ++c)
        {
            // A record may have fewer cells than the table has columns. The missing ones are
            // written with type 0 and size 0, so on reading each record has one cell per column,
            // the added ones empty. Cells beyond the last column are dropped.
            const NativeClassCell* cell = c < record.size() ? &record[c] : nullptr;
            w.Put<uint32_t>(cell ? cell->type : 0);
            w.Put<uint32_t>(cell ? static_cast<uint32_t>(cell->bytes.size()) : 0);
            if (cell)
                w.Raw(cell->bytes.data(), cell->bytes.size());
        }
    return std::move(w.bytes);
}

void GetClassTable(Reader& r, NativeClassTable& t)
{
    t.name = r.Text();
    const uint32_t columns = r.Get<uint32_t>();
    if (columns > 64)
        throw Damage(NativeResult::Damaged);
    t.columns.resize(columns);
    for (auto& c : t.columns)
    {
        c.name = r.Text();
        c.kind = r.Get<uint32_t>();
        c.dataType = r.Get<uint32_t>();
    }
    const uint32_t records = r.Get<uint32_t>();
    if (records > kMaxClassRecords)
        throw Damage(NativeResult::Damaged);
    t.records.clear();
    // Records are appended one by one and not reserved from the count, so a damaged count runs
    // into the end of the data before it has cost much memory.
    for (uint32_t i = 0; i < records; ++i)
    {
        std::vector<NativeClassCell> record(columns);
        for (auto& cell : record)
        {
            cell.type = r.Get<uint32_t>();
            const uint32_t size = r.Get<uint32_t>();
            if (size > kMaxClassCellBytes)
                throw Damage(NativeResult::Damaged);
            const uint8_t* p = r.Raw(size);
            cell.bytes.assign(p, p + size);
        }
        t.records.push_back(std::move(record));
    }
    if (!r.AtEnd())
        throw Damage(NativeResult::Damaged);
}

std::u16string Wide(const std::string& path)
{
    return VORT::StringUtils::Utf8ToWideLenient(path.c_str());
}

} // namespace

// ---------------------------------------------------------------------------------------------

void LevelSize(const NativeField& field, uint32_t level, int64_t& columns, int64_t& rows)
{
    // Each level halves the one below, rounding up so that an odd last column or row keeps a cell.
    // A field of 1000 x 700 gives 500 x 350, 250 x 175 and 125 x 88 at levels 1 to 3. A size of 1
    // stays 1.
    columns = field.columns;
    rows = field.rows;
    for (uint32_t i = 0; i < level; ++i)
    {
        columns = (columns + 1) / 2;
        rows = (rows + 1) / 2;
    }
}

uint32_t ValidityPlaneCount(const NativeField& field)
{
    switch (field.mask)
    {
    case kValidityShared:
        return 1;
    case kValidityPerBand:
        return static_cast<uint32_t>(field.bands.size());
    default:
        return 0;
    }
}

// Planes are numbered with the bands first and the validity planes after them. With three bands, a
// shared plane is plane 3 for any band, while with planes per band band 1 has plane 4. Without
// validity planes the band's own number comes back, so ask ValidityPlaneCount first.
uint32_t ValidityPlaneOf(const NativeField& field, uint32_t band)
{
    const auto bands = static_cast<uint32_t>(field.bands.size());
    switch (field.mask)
    {
    case kValidityShared:
        return bands;
    case kValidityPerBand:
        return bands + band;
    default:
        return band;
    }
}

// Called for new directories, for those read from a file and for added levels, so what can be
// created can also be opened again. Code after it divides by the tile size and allocates by the
// tile count without further checks.
int CheckDirectory(const NativeDirectory& d)
{
    if (d.fields.empty() || d.fields.size() > kMaxFields)
        return NativeResult::BadDescription;
    if (d.kind == ContainerKind::Grid && d.fields.size() != 1)
        return NativeResult::BadDescription;
    if (d.kind != ContainerKind::Grid && d.kind != ContainerKind::MultiField)
        return NativeResult::BadDescription;
    for (const NativeField& f : d.fields)
    {
        if (f.bands.empty() || f.bands.size() > kMaxBands || f.mask > kValidityPerBand)
            return NativeResult::BadDescription;
        if (f.tileWidth < 16 || f.tileWidth > 4096 || f.tileHeight < 16 || f.tileHeight > 4096)
            return NativeResult::BadDescription;
        if (f.columns < 1 || f.rows < 1 || f.columns > INT32_MAX || f.rows > INT32_MAX)
            return NativeResult::BadDescription;
        // Written as !(x > 0) so that a NaN cell size is refused as well, since x <= 0 would be
        // false for it. Infinity passes that test and is caught by Finite.
        if (!Finite(f.originX) || !Finite(f.originY) || !(f.cellX > 0) || !(f.cellY > 0) ||
            !Finite(f.cellX) || !Finite(f.cellY))
            return NativeResult::BadDescription;
        if (uint8_t(f.codec) > uint8_t(TileCodec::Lz4))
            return NativeResult::BadDescription;
        if (f.levelCount < 1 || f.levelCount > kMaxLevels)
            return NativeResult::BadDescription;
        uint64_t tiles = 0;
        const uint64_t planes = f.bands.size() + ValidityPlaneCount(f);
        for (uint32_t l = 0; l < f.levelCount; ++l)
        {
            int64_t c = 0, r = 0;
            LevelSize(f, l, c, r);
            // The limits above keep this sum within 64 bits: at most 2^27 x 2^27 tiles in 512
            // planes is 2^63 for level 0, and the further levels together add about a third of
            // that.
            tiles += planes * uint64_t((c + f.tileWidth - 1) / f.tileWidth) *
                     uint64_t((r + f.tileHeight - 1) / f.tileHeight);
        }
        if (tiles > kMaxTilesPerField)
            return NativeResult::BadDescription;
        for (const NativeBand& b : f.bands)
            if (b.cellBytes < 1 || b.cellBytes > 16)
                return NativeResult::BadDescription;
        if (f.classTable.columns.size() > 64)
            return NativeResult::BadDescription;
    }
    return 0;
}

CNativeContainer::~CNativeContainer()
{
    // The workers use file_ and the tables of this object, so they must have ended before either
    // goes. What was not committed is discarded. After Close, file_ is null and just the idle
    // steps remain.
    StopWorkers();
    if (file_)
        file_->Do_Close(true);
    RemoveWorkingCopy();
}

void CNativeContainer::RemoveWorkingCopy()
{
    if (!workingPath_.empty())
        ::unlink(workingPath_.c_str());
    // Forgetting the name makes a second call harmless: Close and the destructor both come here.
    workingPath_.clear();
}

uint32_t CNativeContainer::PlaneCount(uint32_t field) const
{
    const NativeField& f = directory_.fields[field];
    return static_cast<uint32_t>(f.bands.size()) + ValidityPlaneCount(f);
}

uint32_t CNativeContainer::PlaneCellBytes(uint32_t field, uint32_t plane) const
{
    const NativeField& f = directory_.fields[field];
    // Planes from the band count on are validity planes, which hold one byte for each cell
    // whatever the types of the bands.
    return plane < f.bands.size() ? f.bands[plane].cellBytes : 1u;
}

uint64_t CNativeContainer::TileBytes(uint32_t field, uint32_t plane) const
{
    const NativeField& f = directory_.fields[field];
    // Tiles at the right and lower edges are stored at full size too, so buffers passed to
    // ReadTile and WriteTile must hold this many bytes: 256 x 256 cells of 4 bytes make 262,144.
    return uint64_t(f.tileWidth) * f.tileHeight * PlaneCellBytes(field, plane);
}

bool CNativeContainer::TileCount(uint32_t field, uint32_t level, int64_t& across, int64_t& down) const
{
    if (field >= directory_.fields.size() || level >= directory_.fields[field].levelCount)
        return false;
    const NativeField& f = directory_.fields[field];
    int64_t c = 0, r = 0;
    LevelSize(f, level, c, r);
    // Rounds up so that a partly filled last tile counts: 1000 columns in tiles of 256 give (1000
    // + 255) / 256 = 4.
    across = (c + f.tileWidth - 1) / f.tileWidth;
    down = (r + f.tileHeight - 1) / f.tileHeight;
    return true;
}

std::size_t CNativeContainer::IndexOffset(uint32_t field, uint32_t level, uint32_t plane, int64_t tileColumn,
                                          int64_t tileRow) const
{
    int64_t across = 0, down = 0;
    // The result is not looked at, so callers must have checked field, level, plane, column and
    // row. An index out of range would give the place of another tile.
    TileCount(field, level, across, down);
    // Entries run by level, plane, row, then column. With 4 x 3 tiles, plane 1, column 2, row 1 of
    // level 0 is entry (1 * 3 + 1) * 4 + 2 = 18. With two planes level 0 has 24 entries, so level
    // 1 starts at 24. The stored index has this same order, so changing it would misread existing
    // files.
    return levelStart_[field][level] +
           (std::size_t(plane) * std::size_t(down) + std::size_t(tileRow)) * std::size_t(across) +
           std::size_t(tileColumn);
}

int CNativeContainer::Create(const std::string& path, const NativeDirectory& directory,
                             std::unique_ptr<CNativeContainer>& out)
{
    if (const int rc = CheckDirectory(directory))
        return rc;
    // Never written over: the caller picks a fresh name (or made an empty file of its own there).
    struct stat st;
    if (path.empty() || (::lstat(path.c_str(), &st) == 0 && !(S_ISREG(st.st_mode) && st.st_size == 0)))
        return NativeResult::OpenFailed;
    std::unique_ptr<CNativeContainer> c(new CNativeContainer());
    c->path_ = path;
    c->writable_ = true;
    c->dirty_ = true;
    c->directory_ = directory;
    c->file_ = std::make_unique<CXCFS>();
    c->file_->SetInnerStreamClass("CCFileStream");
    if (!c->file_->Do_Open(Wide(path), 0x43))
    {
        c->file_.reset();
        ::unlink(path.c_str());
        return NativeResult::OpenFailed;
    }
    // The directory takes the first user id, so that a reader finds it without a search.
    uint64_t id = XCFS_NONE;
    // An empty sub-file only reserves the id here. The directory itself is written by StoreTables,
    // once the ids of the other sub-files are known. Any other id than the first means that
    // OpenFile could not find it, so creation fails.
    if (!WriteSubFile(*c->file_, id, {}) || id != XCFS_FIRST_USER_ID)
    {
        c->file_->Do_Close(true);
        c->file_.reset();
        ::unlink(path.c_str());
        return NativeResult::StoreFailed;
    }
    const std::size_t n = c->directory_.fields.size();
    c->indexIds_.assign(n, XCFS_NONE);
    c->tableIds_.assign(n, XCFS_NONE);
    c->statisticsIds_.assign(n, XCFS_NONE);
    c->tiles_.resize(n);
    c->storedWrite_.resize(n);
    c->levelStart_.resize(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t levels = c->directory_.fields[i].levelCount;
        // The count is set back to 0 so that SetLevelCount sees every level as new and builds the
        // id tables with the same code that later adds overviews. The directory passed
        // CheckDirectory above.
        c->directory_.fields[i].levelCount = 0;
        c->tiles_[i].clear();
        c->storedWrite_[i].clear();
        c->levelStart_[i].clear();
        c->SetLevelCount(i, levels);
    }
    out = std::move(c);
    return 0;
}

int CNativeContainer::SetLevelCount(uint32_t field, uint32_t count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (field >= directory_.fields.size())
        return NativeResult::BadDescription;
    NativeField& f = directory_.fields[field];
    if (count > kMaxLevels)
        return NativeResult::BadDescription;
    // Levels are added and not taken away: a count at or below the present one succeeds without
    // doing anything, even on a container opened for reading.
    if (count <= f.levelCount)
        return 0;
    if (!writable_)
        return NativeResult::StoreFailed;
    // The larger count is tried on a copy, so that a field that would then hold too many tiles is
    // refused before any table has grown.
    NativeField probe = f;
    probe.levelCount = count;
    NativeDirectory one;
    one.fields.push_back(probe);
    if (const int rc = CheckDirectory(one))
        return rc;
    for (uint32_t l = f.levelCount; l < count; ++l)
    {
        int64_t c = 0, r = 0;
        LevelSize(f, l, c, r);
        const std::size_t n = std::size_t(PlaneCount(field)) *
                              std::size_t((c + f.tileWidth - 1) / f.tileWidth) *
                              std::size_t((r + f.tileHeight - 1) / f.tileHeight);
        // New levels go at the end, which keeps the offsets of existing tiles, and so the keys of
        // queued and waiting ones, as they were. Their tiles start as XCFS_NONE, which reads as
        // not present.
        levelStart_[field].push_back(tiles_[field].size());
        tiles_[field].resize(tiles_[field].size() + n, XCFS_NONE);
        storedWrite_[field].resize(tiles_[field].size(), 0);
    }
    f.levelCount = count;
    dirty_ = true;
    return 0;
}

int CNativeContainer::SetStatistics(uint32_t field, const std::vector<NativeBandStatistics>& statistics)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (field >= directory_.fields.size() ||
        (!statistics.empty() && statistics.size() != directory_.fields[field].bands.size()))
        return NativeResult::BadDescription;
    if (!writable_)
        return NativeResult::StoreFailed;
    // To be called after the last write to level 0, since WriteTile clears the statistics there.
    // An empty vector removes them.
    directory_.fields[field].statistics = statistics;
    dirty_ = true;
    return 0;
}

int CNativeContainer::SetBandNodata(uint32_t field, uint32_t band, bool has, double nodata)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (field >= directory_.fields.size() || band >= directory_.fields[field].bands.size())
        return NativeResult::BadDescription;
    if (!writable_)
        return NativeResult::StoreFailed;
    NativeBand& b = directory_.fields[field].bands[band];
    b.hasNodata = has ? 1 : 0;
    b.nodata = has ? nodata : 0.0;
    dirty_ = true;
    return 0;
}

// Rewrites the level 0 tiles of one band in a type of at least the same cell size. Each stored
// tile is decoded at its old size, turned by convert and sent back through WriteTile. Tiles never
// written stay absent, and convert is not called for them.
int CNativeContainer::WidenBand(uint32_t field, uint32_t band, uint32_t storageType, uint32_t cellBytes,
                                uint32_t dataType, double nodata, const TileConversion& convert)
{
    if (field >= directory_.fields.size() || band >= directory_.fields[field].bands.size())
        return NativeResult::BadDescription;
    if (!writable_ || !file_)
        return NativeResult::StoreFailed;
    NativeField& f = directory_.fields[field];
    // Overview tiles are not converted here, so a field that has any is refused: they would keep
    // the old type under the new description. Widening has to come before overviews are added.
    if (f.levelCount != 1 || cellBytes < f.bands[band].cellBytes || cellBytes > 16)
        return NativeResult::BadDescription;
    // Every tile written so far is in the file, in the old type.
    if (const int rc = Drain())
        return rc;
    int64_t across = 0, down = 0;
    TileCount(field, 0, across, down);
    // Taken before the band's description changes, as TileBytes gives the new size afterwards, and
    // DecodeTile refuses a tile whose raw size differs from the one it is asked for.
    const uint64_t narrowRaw = TileBytes(field, band);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        NativeBand& b = f.bands[band];
        // The description changes before the tiles are written, because WriteTile copies TileBytes
        // bytes from its buffer and EncodeTile takes the filter distance from the new cell size.
        b.storageType = storageType;
        b.cellBytes = cellBytes;
        b.dataType = dataType;
        b.hasNodata = 1;
        b.nodata = nodata;
        f.statistics.clear();
        dirty_ = true;
    }
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        // Tiles decoded ahead have the old cell size, while ReadTile would copy the new size out
        // of them.
        decoded_.clear();
        decodedBytes_ = 0;
    }
    std::vector<uint8_t> narrow(narrowRaw), wide(TileBytes(field, band)), stored;
    for (int64_t row = 0; row < down; ++row)
        for (int64_t column = 0; column < across; ++column)
        {
            bool present = false;
            // Read straight from the file and not with ReadTile, which would expect the new size.
            // The Drain above makes this right, as no older write is left in the queue.
            if (const int rc = ReadStored(field, IndexOffset(field, 0, band, column, row), narrowRaw, f.codec,
                                          f.codecLevel, stored, present))
                return rc;
            if (!present)
                continue;
            if (const int rc = DecodeTile(stored, narrowRaw, narrow.data()))
                return rc;
            if (!convert(column, row, narrow.data(), wide.data()))
                return NativeResult::StoreFailed;
            if (const int rc = WriteTile(field, 0, band, column, row, wide.data()))
                return rc;
        }
    // Waits for the converted tiles, so that a failure to store one is returned here and not first
    // at Commit.
    return Drain();
}

int CNativeContainer::SetClassTable(uint32_t field, const NativeClassTable& table)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (field >= directory_.fields.size() || table.columns.size() > 64 ||
        table.records.size() > kMaxClassRecords)
        return NativeResult::BadDescription;
    if (!writable_)
        return NativeResult::StoreFailed;
    directory_.fields[field].classTable = table;
    dirty_ = true;
    return 0;
}

bool CNativeContainer::LooksLikeCompoundFile(const uint8_t* header, std::size_t size)
{
    // Tells the compound file format from others by its first four bytes, and says nothing of its
    // content. Whether it holds a raster is decided in OpenFile by the directory's magic.
    return size >= 4 && std::memcmp(header, "XCFS", 4) == 0;
}

// Reading opens the file itself. Updating works on a copy in the same folder, so the file at path
// keeps its content while tiles are written, and a caller that gives up loses only the copy.
int CNativeContainer::Open(const std::string& path, bool update, std::unique_ptr<CNativeContainer>& out)
{
    if (!update)
        return OpenFile(path, false, out);
    // The whole file is checked before anything is copied: a damaged file gets its code and is
    // left as it is.
    {
        std::unique_ptr<CNativeContainer> probe;
        if (const int rc = OpenFile(path, false, probe))
            return rc;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        VORT::File::ExamineOutputTarget(path) == VORT::File::OutputTarget::Refused)
        return NativeResult::OpenFailed;
    std::string copy;
    if (!VORT::File::CreateTemporaryBeside(path, copy))
        return NativeResult::OpenFailed;
    std::error_code ec;
    if (!std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, ec) || ec)
    {
        ::unlink(copy.c_str()); // a full disk: nothing of the caller's was touched
        return NativeResult::StoreFailed;
    }
    std::unique_ptr<CNativeContainer> c;
    if (const int rc = OpenFile(copy, true, c))
    {
        ::unlink(copy.c_str());
        return rc;
    }
    // From here on the container owns the copy and removes it in Close or the destructor. Set only
    // after OpenFile succeeded, so that each failure above removes the copy itself.
    c->workingPath_ = copy;
    c->path_ = path;
    out = std::move(c);
    return 0;
}

// Loads the directory, then the tables it points to, and hands the container out only when all of
// them hold. Tiles are not decoded here: DecodeTile checks each one as it is read.
int CNativeContainer::OpenFile(const std::string& path, bool update, std::unique_ptr<CNativeContainer>& out)
{
    std::unique_ptr<CNativeContainer> c(new CNativeContainer());
    c->path_ = path;
    c->writable_ = update;
    c->file_ = std::make_unique<CXCFS>();
    c->file_->SetInnerStreamClass("CCFileStream");
    if (!c->file_->Do_Open(Wide(path), update ? 0x03 : 0x01))
    {
        c->file_.reset();
        return NativeResult::OpenFailed;
    }
    try
    {
        std::vector<uint8_t> stored;
        // The directory is limited to 64 MiB, so a damaged length cannot ask for more memory than
        // that.
        if (!ReadSubFile(*c->file_, XCFS_FIRST_USER_ID, stored, 1u << 26))
            throw Damage(NativeResult::Damaged);
        ContainerKind kind = ContainerKind::MultiField;
        uint16_t version = 0;
        std::vector<uint8_t> payload = Unframe(stored, kDirectoryMagic, kind, &version);
        Reader r(payload.data(), payload.size());
        c->directory_.kind = kind;
        GetDirectory(r, version, c->directory_, c->indexIds_, c->tableIds_, c->statisticsIds_);
        // Must come before LoadTables, which divides by the tile sizes and sizes its vectors by
        // the level and band counts found here. A bad value in a stored file is reported as
        // damage, not as a bad description.
        if (CheckDirectory(c->directory_) != 0)
            throw Damage(NativeResult::Damaged);
        if (const int rc = c->LoadTables())
            throw Damage(rc);
    }
    catch (const Damage& d)
    {
        c->file_->Do_Close(true);
        c->file_.reset();
        return d.code;
    }
    catch (const std::bad_alloc&)
    {
        c->file_->Do_Close(true);
        c->file_.reset();
        // A file whose counts pass the checks but ask for more memory than there is gets a code
        // like other failures, and the exception does not reach the caller.
        return NativeResult::Damaged;
    }
    out = std::move(c);
    return 0;
}

int CNativeContainer::LoadTables()
{
    const std::size_t n = directory_.fields.size();
    tiles_.assign(n, {});
    storedWrite_.assign(n, {});
    levelStart_.assign(n, {});
    for (uint32_t i = 0; i < n; ++i)
    {
        NativeField& f = directory_.fields[i];
        std::size_t total = 0;
        for (uint32_t l = 0; l < f.levelCount; ++l)
        {
            // The level starts are not stored but worked out again from the sizes, in the same
            // order as SetLevelCount appends them. Both must agree with IndexOffset.
            levelStart_[i].push_back(total);
            int64_t across = 0, down = 0;
            TileCount(i, l, across, down);
            total += std::size_t(PlaneCount(i)) * std::size_t(across) * std::size_t(down);
        }
        std::vector<uint8_t> stored;
        // The limit is the exact size of a whole index: 24 tiles allow 24 * 8 + 20 = 212 bytes.
        // The payload check below then refuses a shorter one.
        if (!ReadSubFile(*file_, indexIds_[i], stored, uint64_t(total) * 8 + kFrameSize))
            return NativeResult::Damaged;
        ContainerKind kind = ContainerKind::MultiField;
        std::vector<uint8_t> payload = Unframe(stored, kIndexMagic, kind);
        if (payload.size() != total * 8)
            return NativeResult::Damaged;
        Reader r(payload.data(), payload.size());
        tiles_[i].resize(total);
        // Sequence numbers start at 1 in WriteTile, so 0 lets the first write of this session
        // replace the tile in the file.
        storedWrite_[i].assign(total, 0);
        for (std::size_t t = 0; t < total; ++t)
        {
            const uint64_t id = r.Get<uint64_t>();
            // An id must be absent or lie in the range of user sub-files of this file. Testing
            // this at opening finds a damaged index before a tile is asked for.
            if (id != XCFS_NONE && (id < XCFS_FIRST_USER_ID || id >= file_->GetIdLimit()))
                return NativeResult::Damaged;
            tiles_[i][t] = id;
        }
        if (tableIds_[i] != XCFS_NONE)
        {
            if (!ReadSubFile(*file_, tableIds_[i], stored, 1u << 30))
                return NativeResult::Damaged;
            payload = Unframe(stored, kTableMagic, kind);
            Reader tr(payload.data(), payload.size());
            GetClassTable(tr, f.classTable);
        }
        if (statisticsIds_[i] != XCFS_NONE)
        {
            if (!ReadSubFile(*file_, statisticsIds_[i], stored, kFrameSize + 4 + 72 * uint64_t(kMaxBands)))
                return NativeResult::Damaged;
            payload = Unframe(stored, kStatisticsMagic, kind);
            Reader sr(payload.data(), payload.size());
            GetStatistics(sr, uint32_t(f.bands.size()), f.statistics);
        }
    }
    return 0;
}

int CNativeContainer::ReadStored(uint32_t field, std::size_t offset, uint64_t raw, TileCodec codec,
                                 int32_t level, std::vector<uint8_t>& stored, bool& present)
{
    present = false;
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t id = tiles_[field][offset];
    // A tile that was never written is no error: the result is 0 and present stays false.
    if (id == XCFS_NONE)
        return 0;
    const uint64_t bound = VORT::Compress::GetCompressBound(raw, BlockCodecId(codec), level);
    // A tile that did not shrink is stored plain, so the raw size may be the larger of the two.
    // The limit keeps a damaged sub-file length from taking more memory than a tile of this size
    // could need.
    if (!ReadSubFile(*file_, id, stored, std::max(bound, raw) + kTileHeaderSize + 64))
        return NativeResult::TileDamaged;
    present = true;
    return 0;
}

int CNativeContainer::DecodeTile(const std::vector<uint8_t>& stored, uint64_t raw, void* buffer) const
{
    // Checked before the Reader below is made: the whole header is then there, and none of its
    // reads can throw.
    if (stored.size() < kTileHeaderSize || std::memcmp(stored.data(), kTileMagic, 4) != 0)
        return NativeResult::TileDamaged;
    Reader r(stored.data() + 4, kTileHeaderSize - 4);
    const uint8_t codec = r.Get<uint8_t>();
    const uint8_t filter = r.Get<uint8_t>();
    const uint16_t distance = r.Get<uint16_t>();
    const uint32_t rawSize = r.Get<uint32_t>();
    const uint32_t crc = r.Get<uint32_t>();
    const uint8_t* payload = stored.data() + kTileHeaderSize;
    const std::size_t payloadSize = stored.size() - kTileHeaderSize;
    const bool delta = filter == kFilterDelta;
    // The codec is taken from the tile and not from the field, since EncodeTile stores a tile
    // plain where compression gains nothing. The filter goes with LZMA alone, with a distance of
    // one cell, 1 to 16 bytes. The checksum is over the stored bytes, so damage is found before a
    // decoder sees them.
    if (rawSize != raw || codec > uint8_t(TileCodec::Lz4) || filter > kFilterDelta ||
        (delta && (codec != uint8_t(TileCodec::Lzma) || distance < 1 || distance > 16)) ||
        (!delta && distance != 0) || Crc(payload, payloadSize) != crc)
        return NativeResult::TileDamaged;
    if (codec == uint8_t(TileCodec::None))
    {
        if (payloadSize != raw)
            return NativeResult::TileDamaged;
        std::memcpy(buffer, payload, raw);
        return 0;
    }
    uint64_t produced = raw;
    if (codec == uint8_t(TileCodec::Zlib))
    {
        if (!InflateTile(payload, payloadSize, buffer, raw))
            return NativeResult::TileDamaged;
    }
    else if (!VORT::Compress::DecompressBlock(payload, payloadSize, buffer, produced,
                                              BlockCodecId(static_cast<TileCodec>(codec)), nullptr) ||
             (codec != uint8_t(TileCodec::Lzma) && produced != raw))
        return NativeResult::TileDamaged;
    // Undone last, as EncodeTile filters before it compresses. The distance comes from the header,
    // so the tile decodes even after WidenBand has changed the band's cell size.
    if (delta)
        DeltaDecode(static_cast<uint8_t*>(buffer), raw, distance);
    return 0;
}

// Looks for the tile where its newest form is: among the writes not yet stored, then among tiles
// decoded ahead, then in the file. For a tile never written it returns 0 with present false and
// leaves the buffer alone, so the caller must fill it.
int CNativeContainer::ReadTile(uint32_t field, uint32_t level, uint32_t plane, int64_t tileColumn,
                               int64_t tileRow, void* buffer, bool& present)
{
    present = false;
    int64_t across = 0, down = 0;
    if (!TileCount(field, level, across, down) || plane >= PlaneCount(field) || tileColumn < 0 ||
        tileRow < 0 || tileColumn >= across || tileRow >= down)
        return NativeResult::BadDescription;
    const NativeField& f = directory_.fields[field];
    const uint64_t raw = TileBytes(field, plane);
    const auto key = std::make_pair(field, IndexOffset(field, level, plane, tileColumn, tileRow));
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        // Finish removes an entry from waiting_ only after the tile is in the file, so a reader
        // that misses it here finds it there. The copy is made under the lock.
        if (auto it = waiting_.find(key); it != waiting_.end())
        {
            std::memcpy(buffer, it->second.raw->data(), raw);
            present = true;
            return 0;
        }
        if (auto it = decoded_.find(key); it != decoded_.end())
        {
            const int rc = it->second.rc;
            if (rc == 0)
                std::memcpy(buffer, it->second.raw.data(), raw);
            present = rc == 0;
            // A tile decoded ahead is given out once and then dropped, which makes room for the
            // next Prefetch. A second read of it goes to the file. A failure found ahead of time
            // is returned here like one found now.
            decodedBytes_ -= it->second.raw.size();
            decoded_.erase(it);
            return rc;
        }
    }
    std::vector<uint8_t> stored;
    bool has = false;
    if (const int rc = ReadStored(field, key.second, raw, f.codec, f.codecLevel, stored, has); rc || !has)
        return rc;
    if (const int rc = DecodeTile(stored, raw, buffer))
        return rc;
    present = true;
    return 0;
}

uint64_t CNativeContainer::StoredTileBytes(uint32_t field, uint32_t level, uint32_t plane, int64_t tileColumn,
                                           int64_t tileRow)
{
    int64_t across = 0, down = 0;
    if (!TileCount(field, level, across, down) || plane >= PlaneCount(field) || tileColumn < 0 ||
        tileRow < 0 || tileColumn >= across || tileRow >= down)
        return 0;
    const NativeField& f = directory_.fields[field];
    std::vector<uint8_t> stored;
    bool has = false;
    if (ReadStored(field, IndexOffset(field, level, plane, tileColumn, tileRow), TileBytes(field, plane),
                   f.codec, f.codecLevel, stored, has) != 0 ||
        !has)
        return 0;
    // The size includes the 16 bytes of the header. Only the file is asked, so a tile still in the
    // queue counts with its earlier form, or as 0 if it has none.
    return stored.size();
}

// Reads a set of tiles of one plane and decodes them in parallel into decoded_, for the ReadTile
// calls that follow. It is a help only: positions outside the level are passed over, and whatever
// it does not deliver ReadTile reads itself.
void CNativeContainer::Prefetch(uint32_t field, uint32_t level, uint32_t plane,
                                const std::vector<std::pair<int64_t, int64_t>>& tiles)
{
    int64_t across = 0, down = 0;
    if (!TileCount(field, level, across, down) || plane >= PlaneCount(field))
        return;
    const NativeField& f = directory_.fields[field];
    const uint64_t raw = TileBytes(field, plane);
    struct Item
    {
        std::size_t offset = 0;
        std::vector<uint8_t> stored;
        Decoded out;
    };
    std::vector<Item> items;
    uint64_t writesBefore = 0;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        // Each accepted write raises sequence_, so comparing it again before the results are kept
        // shows whether any tile was written in between.
        writesBefore = sequence_;
        for (const auto& [column, row] : tiles)
        {
            if (column < 0 || row < 0 || column >= across || row >= down)
                continue;
            const std::size_t offset = IndexOffset(field, level, plane, column, row);
            if (!waiting_.count({field, offset}) && !decoded_.count({field, offset}))
                items.push_back({offset, {}, {}});
        }
    }
    // Takes no more tiles than fit kDecodedLimit, but at least one. The rest of the list is
    // dropped, so tiles that are needed first should come first.
    items.resize(std::min<std::size_t>(items.size(), std::max<std::size_t>(1, kDecodedLimit / raw)));
    try
    {
        // The compound file is read one tile at a time; the tiles are decoded together.
        std::vector<Item> present;
        for (Item& item : items)
        {
            bool has = false;
            item.out.rc = ReadStored(field, item.offset, raw, f.codec, f.codecLevel, item.stored, has);
            // A tile that failed to read is kept with its code, so that ReadTile reports it. One
            // that is merely absent is left out.
            if (has || item.out.rc)
                present.push_back(std::move(item));
        }
        if (present.size() < 2)
            return; // a single tile decodes as fast where it is asked for
        VORT::System::ParallelChunks(present.size(), 1, VORT::System::WorkerCount(present.size()),
                                     [&](uint32_t, uint64_t begin, uint64_t end)
                                     {
                                         for (uint64_t i = begin; i < end; ++i)
                                         {
                                             Item& item = present[i];
                                             if (item.out.rc)
                                                 continue;
                                             item.out.raw.resize(raw);
                                             item.out.rc = DecodeTile(item.stored, raw, item.out.raw.data());
                                             if (item.out.rc)
                                                 item.out.raw.clear();
                                             item.stored = {};
                                         }
                                     });
        std::lock_guard<std::mutex> lock(pendingMutex_);
        // A tile written meanwhile may have reached the file after its old form was read here.
        if (sequence_ != writesBefore)
            return;
        // If the new tiles do not fit beside the old ones, all the old ones go. They were asked
        // for earlier and not read since, and can be read from the file again.
        if (decodedBytes_ + present.size() * raw > kDecodedLimit)
        {
            decoded_.clear();
            decodedBytes_ = 0;
        }
        for (Item& item : present)
        {
            Decoded& slot = decoded_[{field, item.offset}];
            // A tile listed twice in one call comes here twice, and the size of the first copy
            // must be taken off before it is replaced, or decodedBytes_ would stay too high for
            // good.
            decodedBytes_ -= slot.raw.size();
            slot = std::move(item.out);
            decodedBytes_ += slot.raw.size();
        }
    }
    catch (...)
    {
        // Memory or threads ran out: the reads decode their tiles themselves.
    }
}

// Gives the header and payload of one tile. It reads the field's description and the raw cells and
// changes no shared state, so the workers run it without a lock.
std::vector<uint8_t> CNativeContainer::EncodeTile(uint32_t field, uint32_t plane, const uint8_t* raw) const
{
    const NativeField& f = directory_.fields[field];
    const uint64_t rawSize = TileBytes(field, plane);
    TileCodec codec = f.codec;
    const int32_t codecId = BlockCodecId(codec);
    uint8_t filter = kFilterNone;
    uint16_t distance = 0;
    std::vector<uint8_t> stored;
    uint64_t packed = 0;
    if (codec == TileCodec::Zlib)
    {
        // Only a stream smaller than the cells is kept, so the cells' size bounds the buffer.
        stored.resize(kTileHeaderSize + rawSize);
        // The capacity of rawSize - 1 makes DeflateTile return 0 unless the stream is smaller than
        // the cells. A tile of 65,536 bytes is thus kept compressed at 65,535 bytes or less, and
        // stored plain otherwise.
        packed = rawSize > 1
                     ? DeflateTile(raw, rawSize, stored.data() + kTileHeaderSize, rawSize - 1, f.codecLevel)
                     : 0;
        if (packed == 0)
            codec = TileCodec::None;
    }
    else if (codec != TileCodec::None)
    {
        const uint8_t* source = raw;
        std::vector<uint8_t> filtered;
        if (codec == TileCodec::Lzma)
        {
            filter = kFilterDelta;
            // One cell of this plane: 4 for a band with cells of 4 bytes, 1 for a validity plane.
            // It is written to the header, as DecodeTile does not know the plane.
            distance = static_cast<uint16_t>(PlaneCellBytes(field, plane));
            filtered.resize(rawSize);
            DeltaEncode(raw, filtered.data(), rawSize, distance);
            source = filtered.data();
        }
        const uint64_t bound = VORT::Compress::GetCompressBound(rawSize, codecId, f.codecLevel);
        stored.resize(kTileHeaderSize + bound);
        packed = bound;
        if (bound == 0 ||
            !VORT::Compress::CompressBlock(source, rawSize, stored.data() + kTileHeaderSize, packed, codecId,
                                           f.codecLevel, nullptr) ||
            packed == 0 || packed >= rawSize)
            codec = TileCodec::None; // incompressible: kept as it is
    }
    if (codec == TileCodec::None)
    {
        // The filter is taken back together with the codec, since the plain cells are copied from
        // raw and not from the filtered bytes, and DecodeTile refuses a filter on a tile that is
        // not LZMA.
        filter = kFilterNone;
        distance = 0;
        stored.resize(kTileHeaderSize + rawSize);
        std::memcpy(stored.data() + kTileHeaderSize, raw, rawSize);
        packed = rawSize;
    }
    stored.resize(kTileHeaderSize + packed);
    Writer h;
    h.Raw(kTileMagic, 4);
    h.Put<uint8_t>(static_cast<uint8_t>(codec));
    h.Put<uint8_t>(filter);
    h.Put<uint16_t>(distance);
    h.Put<uint32_t>(static_cast<uint32_t>(rawSize));
    // The header is made last because the checksum and the codec are known only once the payload
    // is final.
    h.Put<uint32_t>(Crc(stored.data() + kTileHeaderSize, packed));
    std::memcpy(stored.data(), h.bytes.data(), kTileHeaderSize);
    return stored;
}

// Copies the cells, queues them for the workers and returns before they are compressed or stored.
// The buffer may be reused at once, and ReadTile already gives the new cells. A failure to store
// shows in a later WriteTile, Drain or Commit.
int CNativeContainer::WriteTile(uint32_t field, uint32_t level, uint32_t plane, int64_t tileColumn,
                                int64_t tileRow, const void* buffer)
{
    int64_t across = 0, down = 0;
    if (!TileCount(field, level, across, down) || plane >= PlaneCount(field) || tileColumn < 0 ||
        tileRow < 0 || tileColumn >= across || tileRow >= down)
        return NativeResult::BadDescription;
    if (!writable_ || !file_)
        return NativeResult::StoreFailed;
    if (level == 0)
    {
        // Stored statistics no longer describe the cells.
        std::lock_guard<std::mutex> lock(mutex_);
        directory_.fields[field].statistics.clear();
    }
    const uint64_t raw = TileBytes(field, plane);
    TileJob job;
    job.field = field;
    job.offset = IndexOffset(field, level, plane, tileColumn, tileRow);
    job.plane = plane;
    try
    {
        const auto* p = static_cast<const uint8_t*>(buffer);
        // Shared between the queue and waiting_, so that the cells are held once while a worker
        // encodes them and readers copy them.
        job.raw = std::make_shared<const std::vector<uint8_t>>(p, p + raw);
    }
    catch (const std::bad_alloc&)
    {
        return NativeResult::StoreFailed;
    }
    // pendingMutex_ covers the queue, waiting_, decoded_ and the counters, while mutex_ covers the
    // compound file and the tile ids. The methods here release one before they take the other, and
    // holding both in different orders could lock up the workers.
    std::unique_lock<std::mutex> lock(pendingMutex_);
    // A caller ahead of the workers waits for room, so memory stays bounded whatever the size.
    drained_.wait(lock,
                  [&] { return deferredFailure_ != 0 || busyJobs_ == 0 || busyBytes_ + raw <= kQueueLimit; });
    // The first failure stays for the life of the container, and no further tile is taken after
    // it.
    if (deferredFailure_)
        return deferredFailure_;
    job.sequence = ++sequence_;
    const auto key = std::make_pair(field, job.offset);
    // A form decoded before this write would be out of date. ReadTile looks in waiting_ first, but
    // once the tile is stored and leaves there, the old one would be found.
    if (auto it = decoded_.find(key); it != decoded_.end())
    {
        decodedBytes_ -= it->second.raw.size();
        decoded_.erase(it);
    }
    // A later write of the same tile replaces the entry and its number. The job before it is then
    // stale, and the worker that takes it skips the encoding.
    waiting_[key] = {job.sequence, job.raw};
    busyBytes_ += raw;
    ++busyJobs_;
    // The workers start with the first write, so a container that is only read makes no threads
    // for them.
    if (!workersRunning_)
    {
        try
        {
            stop_ = false;
            workers_ = std::thread(
                [this]
                {
                    try
                    {
                        VORT::System::RunWorkers(VORT::System::WorkerCount(uint64_t(1) << 32),
                                                 [this](uint32_t) { WorkerLoop(); });
                    }
                    catch (...)
                    {
                    }
                    // Workers that could not start leave the queue to this thread.
                    WorkerLoop();
                });
            workersRunning_ = true;
        }
        catch (...)
        {
            // No thread to be had: the tile is compressed and stored by the caller.
            lock.unlock();
            std::vector<uint8_t> stored;
            bool ok = true;
            try
            {
                stored = EncodeTile(field, plane, job.raw->data());
            }
            catch (...)
            {
                ok = false;
            }
            Finish(job, ok ? &stored : nullptr, !ok);
            lock.lock();
            return deferredFailure_;
        }
    }
    try
    {
        queue_.push_back(std::move(job));
    }
    catch (const std::bad_alloc&)
    {
        // The job counted above would keep every Drain waiting: it is taken back.
        busyBytes_ -= raw;
        --busyJobs_;
        if (auto it = waiting_.find(key); it != waiting_.end() && it->second.sequence == job.sequence)
            waiting_.erase(it);
        return NativeResult::StoreFailed;
    }
    lock.unlock();
    queued_.notify_one();
    return 0;
}

void CNativeContainer::WorkerLoop()
{
    for (;;)
    {
        TileJob job;
        bool stale = false;
        {
            std::unique_lock<std::mutex> lock(pendingMutex_);
            queued_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            // On stop the loop still empties the queue before it ends. StopWorkers clears the
            // queue first when the jobs are not wanted.
            if (queue_.empty())
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
            // A tile written again since is not compressed for nothing.
            auto it = waiting_.find({job.field, job.offset});
            stale = it == waiting_.end() || it->second.sequence != job.sequence;
        }
        std::vector<uint8_t> stored;
        bool failed = false;
        if (!stale)
        {
            try
            {
                stored = EncodeTile(job.field, job.plane, job.raw->data());
            }
            catch (...)
            {
                failed = true;
            }
        }
        // Called for stale and failed jobs too, because the job was counted when it was queued and
        // Drain waits for the count to reach 0.
        Finish(job, stale || failed ? nullptr : &stored, failed);
    }
}

void CNativeContainer::Finish(const TileJob& job, const std::vector<uint8_t>* stored, bool failed)
{
    if (stored)
    {
        try
        {
            std::lock_guard<std::mutex> lock(mutex_);
            uint64_t& written = storedWrite_[job.field][job.offset];
            // An older write of a tile that ends after a newer one is not stored over it.
            if (job.sequence > written)
            {
                uint64_t& slot = tiles_[job.field][job.offset];
                // The existing id is reused, so a tile written again replaces its own sub-file
                // instead of leaving an unused one behind.
                uint64_t id = slot;
                if (WriteSubFile(*file_, id, *stored))
                {
                    slot = id;
                    written = job.sequence;
                    dirty_ = true;
                }
                else
                    failed = true;
            }
        }
        catch (...)
        {
            failed = true;
        }
    }
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        if (failed)
        {
            if (!deferredFailure_)
                deferredFailure_ = NativeResult::StoreFailed;
        }
        else if (stored)
        {
            // Stored: later reads find the tile in the file (a failed one stays readable here).
            auto it = waiting_.find({job.field, job.offset});
            // An entry with another number belongs to a newer write that is not stored yet and
            // must stay for the readers.
            if (it != waiting_.end() && it->second.sequence == job.sequence)
                waiting_.erase(it);
        }
        busyBytes_ -= job.raw->size();
        --busyJobs_;
    }
    // Wakes both the callers of WriteTile that wait for room and those in Drain, each of which
    // tests its own condition again.
    drained_.notify_all();
}

int CNativeContainer::Drain()
{
    std::unique_lock<std::mutex> lock(pendingMutex_);
    // Waits for queued jobs and for those being worked on. Writers are not held off meanwhile, so
    // a thread that goes on writing can prolong the wait.
    drained_.wait(lock, [this] { return busyJobs_ == 0; });
    return deferredFailure_;
}

void CNativeContainer::StopWorkers()
{
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        // Jobs not yet begun are dropped and taken off the counters, as no worker will call Finish
        // for them. Close runs Commit, and so Drain, before this when the tiles are to be kept.
        for (const TileJob& job : queue_)
        {
            busyBytes_ -= job.raw->size();
            --busyJobs_;
        }
        queue_.clear();
        stop_ = true;
    }
    queued_.notify_all();
    // A job already begun is finished and may still write to file_, which is why the callers close
    // the file only after this returns. The lock is not held here, since the worker needs it in
    // Finish.
    if (workers_.joinable())
        workers_.join();
    std::lock_guard<std::mutex> lock(pendingMutex_);
    // Lets a later WriteTile start new workers, which sets stop_ back to false.
    workersRunning_ = false;
    drained_.notify_all();
}

int CNativeContainer::StoreTables()
{
    for (uint32_t i = 0; i < directory_.fields.size(); ++i)
    {
        Writer w;
        for (uint64_t id : tiles_[i])
            w.Put<uint64_t>(id);
        // Index, class table and statistics come before the directory: a first write gives each
        // sub-file its id, and the directory has to store that id. On later commits the same
        // sub-files are filled anew.
        if (!WriteSubFile(*file_, indexIds_[i], Frame(kIndexMagic, directory_.kind, w.bytes)))
            return NativeResult::StoreFailed;
        const NativeClassTable& t = directory_.fields[i].classTable;
        // A table that was stored once is written again even when it is now empty, or the old one
        // would come back at the next opening.
        if (!t.columns.empty() || !t.records.empty() || tableIds_[i] != XCFS_NONE)
            if (!WriteSubFile(*file_, tableIds_[i], Frame(kTableMagic, directory_.kind, PutClassTable(t))))
                return NativeResult::StoreFailed;
        // Statistics dropped since they were stored leave their sub-file empty of bands.
        const auto& st = directory_.fields[i].statistics;
        if (!st.empty() || statisticsIds_[i] != XCFS_NONE)
            if (!WriteSubFile(*file_, statisticsIds_[i],
                              Frame(kStatisticsMagic, directory_.kind, PutStatistics(st))))
                return NativeResult::StoreFailed;
    }
    Writer d;
    PutDirectory(d, directory_, indexIds_, tableIds_, statisticsIds_);
    uint64_t id = XCFS_FIRST_USER_ID;
    // One field with validity planes per band is enough to raise the version of the whole
    // directory, as a single frame holds all fields.
    const bool perBand = std::any_of(directory_.fields.begin(), directory_.fields.end(),
                                     [](const NativeField& f) { return f.mask == kValidityPerBand; });
    if (!WriteSubFile(
            *file_, id,
            Frame(kDirectoryMagic, directory_.kind, d.bytes, perBand ? kPerBandPlanesVersion : kBaseVersion)))
        return NativeResult::StoreFailed;
    return 0;
}

int CNativeContainer::Commit()
{
    // A container opened for reading, or one already closed, has nothing to store and counts as a
    // success.
    if (!writable_ || !file_)
        return 0;
    // Drained before mutex_ is taken, because Finish needs that mutex to store the last tiles. A
    // tile that failed stops the commit here, so no index is written without it.
    if (const int rc = Drain())
        return rc;
    std::lock_guard<std::mutex> lock(mutex_);
    if (const int rc = StoreTables())
        return rc;
    if (!file_->Commit())
        return NativeResult::StoreFailed;
    dirty_ = false;
    return 0;
}

int CNativeContainer::Close(bool discard)
{
    // A second call returns 0 and does nothing, since the first one reset file_.
    if (!file_)
        return 0;
    int rc = 0;
    if (writable_ && !discard)
        rc = Commit();
    // After Commit, which needs the workers to empty the queue, and before file_ goes, which they
    // write to.
    StopWorkers();
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        waiting_.clear();
        decoded_.clear();
        decodedBytes_ = 0;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A failed commit closes the file as if it were discarded, and the code of the commit is
        // returned. A failure of the close itself is reported only when there was nothing worse
        // and the caller wanted the data.
        const bool closed = file_->Do_Close(discard || rc != 0);
        file_.reset();
        if (!closed && !discard && rc == 0)
            rc = NativeResult::StoreFailed;
    }
    // An update's copy takes the place of the file only when it was committed whole.
    if (!workingPath_.empty())
    {
        if (!discard && rc == 0 && writable_)
        {
            if (VORT::File::CommitTemporaryFiles({workingPath_}, workingPath_))
                workingPath_.clear();
            else
                rc = NativeResult::StoreFailed;
        }
        RemoveWorkingCopy();
    }
    return rc;
}

} // namespace KXHost::Native
