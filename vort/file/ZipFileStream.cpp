/*
 * Reads and writes single members of ZIP archives as streams. Opening resolves a path to a
 * directory entry, checks its record, and then either unpacks the whole member into memory or
 * leaves the archive open for direct forward reading. Writes change only the memory buffer;
 * closing turns that buffer into a member by building a complete new archive beside the old one
 * and renaming it into place. The state field decides which source Read, Do_Seek and GetLength
 * use, so every path through opening and closing has to leave it matching the buffer and the open
 * archive.
 */
#include "vort/file/ZipFileStream.h"

#include "vort/system/MessageLog.h"
#include "vort/system/StringUtils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

namespace VORT::File
{
namespace
{

// A tick is 100 nanoseconds, counted from the start of 1601; the members' times are kept in this
// unit.
constexpr uint64_t TicksPerSecond = 10000000ULL;
constexpr int64_t SecondsFrom1601To1970 = 11644473600LL;
constexpr uint32_t PieceSize = 65536;

// Unix second 0 becomes 116444736000000000 ticks. Moments before 1601 cannot be expressed as an
// unsigned count and become 0.
uint64_t UnixToTicks(int64_t seconds)
{
    int64_t shifted = seconds + SecondsFrom1601To1970;
    return shifted < 0 ? 0 : static_cast<uint64_t>(shifted) * TicksPerSecond;
}

// The division drops fractions of a second. A tick count of 0 gives -11644473600, not 0, so an
// unset time shows up as the year 1601.
int64_t TicksToUnix(uint64_t ticks)
{
    return static_cast<int64_t>(ticks / TicksPerSecond) - SecondsFrom1601To1970;
}

// Entry names without the UTF-8 flag are in the original PC code page.
const char16_t Cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Bit 11 of the entry's flags says that the name is UTF-8. Without it each byte stands for one
// character: values below 0x80 are ASCII, and 0x80 to 0xFF index the table as 0 to 127.
std::u16string DecodeEntryName(const std::string& raw, uint32_t flags)
{
    if (flags & 0x800)
        return StringUtils::Utf8ToWide(raw);
    std::u16string name;
    for (unsigned char c : raw)
        name.push_back(c < 0x80 ? static_cast<char16_t>(c) : Cp437High[c - 0x80]);
    return name;
}

// The entry's path as the system uses it: '/' separators, no drive, no leading separators, no
// '.' or '..' steps.
std::u16string CleanEntryName(std::u16string name)
{
    // Separators are unified first because the splitting below looks only for '/'.
    for (auto& c : name)
    {
        if (c == u'\\')
            c = u'/';
    }
    if (name.size() >= 2 && name[1] == u':')
        name.erase(0, 2);
    // Steps are dropped, not resolved: "C:\a\..\b.txt" loses its drive, then its empty first step
    // and the "..", and ends as "a/b.txt".
    std::u16string clean;
    size_t start = 0;
    // A start equal to the length is still allowed, so a name ending in '/' gets one last empty
    // step and leaves through the break. The '/' after "dir" is kept in "dir/", and AttributesOf
    // relies on that to recognise a folder.
    while (start <= name.size())
    {
        size_t slash = name.find(u'/', start);
        size_t end = slash == std::u16string::npos ? name.size() : slash;
        std::u16string step = name.substr(start, end - start);
        if (!step.empty() && step != u"." && step != u"..")
        {
            clean += step;
            if (slash != std::u16string::npos)
                clean.push_back(u'/');
        }
        if (slash == std::u16string::npos)
            break;
        start = slash + 1;
    }
    return clean;
}

// Stream sizes are signed 32-bit values, so 0x7FFFFFFF passes and 0x80000000 becomes -1.
// CheckEntry refuses an entry with such a negative size.
int32_t ClampSize(uint64_t size)
{
    return size > static_cast<uint64_t>(INT32_MAX) ? -1 : static_cast<int32_t>(size);
}

// Walks the blocks of an extra field (tag and size, two little-endian words each, then the
// size's bytes), handing each tag and body to onBlock. True only when the blocks exactly fill
// the field: a block that claims more bytes than are left, or a stray tail, makes it false.
template <class OnBlock> bool WalkExtraBlocks(const unsigned char* extra, size_t length, OnBlock&& onBlock)
{
    // A nine-byte field with one block of size 5 gives body 4 and then p 9, which equals the
    // length, so the result is true. An empty field is true as well.
    size_t p = 0;
    while (p + 4 <= length)
    {
        unsigned tag = extra[p] | (extra[p + 1] << 8);
        size_t size = extra[p + 2] | (extra[p + 3] << 8);
        size_t body = p + 4;
        // The loop condition guarantees that body is at most length, so this subtraction cannot
        // wrap round, while adding size to body first would need a bound of its own.
        if (size > length - body)
            return false;
        onBlock(tag, extra + body, size);
        p = body + size;
    }
    return p == length;
}

// The callback does nothing because only the walk's verdict matters here. CopyEntries needs it
// before it hands a field to the ZIP library.
bool ExtraFieldIsWellFormed(const std::vector<char>& extra)
{
    return WalkExtraBlocks(reinterpret_cast<const unsigned char*>(extra.data()), extra.size(),
                           [](unsigned, const unsigned char*, size_t) {});
}

// Times from the extended time stamp (0x5455) or NTFS (0x000A) extra fields, when present.
void ReadExtraTimes(const std::vector<unsigned char>& extra, ZipMemberInfo& info)
{
    // The top byte is widened to unsigned before the shift, since shifting it into the sign bit of
    // an int is avoided that way.
    auto u32 = [](const unsigned char* at)
    { return static_cast<uint32_t>(at[0] | (at[1] << 8) | (at[2] << 16) | (uint32_t(at[3]) << 24)); };
    // The walk's verdict is ignored, so blocks ahead of a malformed one still count. When both
    // kinds of block are present, the later one in the field sets the modification time.
    WalkExtraBlocks(extra.data(), extra.size(),
                    [&](unsigned tag, const unsigned char* body, size_t size)
                    {
                        // Bit 0 of the first body byte says that a modification time follows, and
                        // five bytes are that flag byte plus the four of the time. The seconds are
                        // signed, so times before 1970 work.
                        if (tag == 0x5455 && size >= 5 && (body[0] & 1))
                            info.modificationTime = UnixToTicks(static_cast<int32_t>(u32(body + 1)));
                        else if (tag == 0x000A && size >= 32)
                        {
                            // Reserved word, then attribute blocks; attribute 1 holds the three file times.
                            WalkExtraBlocks(body + 4, size - 4,
                                            [&](unsigned attrTag, const unsigned char* attr, size_t attrSize)
                                            {
                                                // Three eight-byte times need 24 bytes. They are
                                                // already in ticks since 1601 and are stored without
                                                // conversion.
                                                if (attrTag != 1 || attrSize < 24)
                                                    return;
                                                auto u64 = [&](const unsigned char* at)
                                                { return uint64_t(u32(at)) | (uint64_t(u32(at + 4)) << 32); };
                                                info.modificationTime = u64(attr);
                                                info.accessTime = u64(attr + 8);
                                                info.creationTime = u64(attr + 16);
                                            });
                        }
                    });
}

// Folds two conventions into DOS attribute bits: the mask keeps read-only, hidden, system, folder
// and archive from the low byte, and Unix modes add to them.
uint32_t AttributesOf(const unz_file_info64& fi, const std::u16string& name)
{
    uint32_t attributes = fi.external_fa & 0x37;
    if ((fi.version >> 8) == 3) // made on Unix: the high word is the file mode
    {
        uint32_t unixMode = fi.external_fa >> 16;
        if ((unixMode & S_IFMT) == S_IFDIR)
            attributes |= 0x10;
        // Mode 0100444 has no write bit and becomes read-only; 0100644 does not. A mode of 0 means
        // that none was recorded, and without the first test it would count as read-only.
        if (unixMode != 0 && (unixMode & 0222) == 0)
            attributes |= 0x1;
    }
    // A trailing '/' marks a folder whatever the attribute bits say, so the name passed in has to
    // be the cleaned one with its '/' still there.
    if (!name.empty() && name.back() == u'/')
        attributes |= 0x10;
    return attributes;
}

bool MatchesNoCase(const std::u16string& a, const std::u16string& b)
{
    return StringUtils::EqualsNoCase(a, b);
}

// The last path step of an entry name, split into title and extension.
void SplitEntryFileName(const std::u16string& name, std::u16string& title, std::u16string& ext)
{
    // For "a/b.txt" only "b.txt" reaches the path parser. A folder name ends in '/' and would
    // leave an empty step, so ListZipMembers passes over folders before calling this.
    size_t slash = name.rfind(u'/');
    std::u16string last = slash == std::u16string::npos ? name : name.substr(slash + 1);
    CFilePath parsed(last, false);
    title = parsed.title;
    ext = parsed.ext;
}

} // namespace

// An archive opened for reading through the ZIP library, with its size for sanity checks.
class CZipFileStream::Reader
{
public:
    ~Reader() { Close(); }

    // Fails for anything that is not a regular file. The size taken here is the bound against
    // which OpenDirect checks where a member's data lies.
    bool Open(const std::u16string& path)
    {
        Close();
        std::string native = ToNativePath(path);
        struct stat st;
        if (::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        archiveSize = static_cast<uint64_t>(st.st_size);
        handle = unzOpen64(native.c_str());
        return handle != nullptr;
    }

    // May be called repeatedly: a null handle means closed, and the handle is cleared at the end.
    // Both Open and the destructor depend on that.
    void Close()
    {
        if (!handle)
            return;
        if (memberOpen)
            unzCloseCurrentFile(handle);
        memberOpen = false;
        unzClose(handle);
        handle = nullptr;
    }

    // Calls visit for every entry in directory order; stops early when visit returns false.
    bool ForEach(const std::function<bool(ZipMemberInfo&)>& visit)
    {
        // The index counts entries from 0 in directory order. The archive must be open, since the
        // handle is used without a check.
        int32_t index = 0;
        for (int rc = unzGoToFirstFile(handle); rc == UNZ_OK; rc = unzGoToNextFile(handle), ++index)
        {
            ZipMemberInfo info;
            if (!Current(info, index))
                return false;
            if (!visit(info))
                return true;
        }
        return true;
    }

    bool Current(ZipMemberInfo& info, int32_t index)
    {
        unz_file_info64 fi;
        // The first call only fetches the lengths of the name and extra field; the second fills
        // buffers of exactly those lengths.
        if (unzGetCurrentFileInfo64(handle, &fi, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return false;
        std::string rawName(fi.size_filename, '\0');
        std::vector<unsigned char> extra(fi.size_file_extra);
        if (unzGetCurrentFileInfo64(handle, &fi, rawName.data(), static_cast<uLong>(rawName.size()),
                                    extra.empty() ? nullptr : extra.data(), static_cast<uLong>(extra.size()),
                                    nullptr, 0) != UNZ_OK)
            return false;
        info.index = index;
        // The name has to be set before the attributes, which look at its last character. Matching
        // elsewhere also works on this cleaned name, not on the raw bytes.
        info.name = CleanEntryName(DecodeEntryName(rawName, fi.flag));
        info.attributes = AttributesOf(fi, info.name);
        info.method = static_cast<int32_t>(fi.compression_method);
        info.flags = static_cast<uint32_t>(fi.flag);
        // The raw sizes keep all 64 bits for the checks against the archive, while the clamped
        // ones further down serve the stream's signed lengths.
        info.rawCompressedSize = fi.compressed_size;
        info.rawUncompressedSize = fi.uncompressed_size;
        info.compressedSize = ClampSize(fi.compressed_size);
        info.uncompressedSize = ClampSize(fi.uncompressed_size);
        // Remembering where the directory record lies lets OpenMember return to this very entry
        // without searching by name, even through another Reader on the same archive.
        info.directoryOffset = unzGetOffset64(handle);
        // The DOS time stamp is local time; extra fields carry UTC times.
        std::tm tm{};
        tm.tm_sec = static_cast<int>(fi.tmu_date.tm_sec);
        tm.tm_min = static_cast<int>(fi.tmu_date.tm_min);
        tm.tm_hour = static_cast<int>(fi.tmu_date.tm_hour);
        tm.tm_mday = static_cast<int>(fi.tmu_date.tm_mday);
        tm.tm_mon = static_cast<int>(fi.tmu_date.tm_mon);
        // The ZIP library gives the full year but std::tm counts from 1900, so 2024 becomes 124.
        // Months start at 0 in both.
        tm.tm_year = static_cast<int>(fi.tmu_date.tm_year) - 1900;
        // A negative value makes mktime find out for itself whether daylight saving time applied
        // on that date.
        tm.tm_isdst = -1;
        time_t local = std::mktime(&tm);
        uint64_t dosTicks = local == static_cast<time_t>(-1) ? 0 : UnixToTicks(local);
        // All three times start from the DOS stamp, so a time that still equals it after
        // ReadExtraTimes is taken as one that no extra field supplied.
        info.modificationTime = info.accessTime = info.creationTime = dosTicks;
        ReadExtraTimes(extra, info);
        // The extended time stamp sets only the modification time here. Access and creation times
        // then follow it, so they do not stay at the coarser DOS value.
        if (info.accessTime == dosTicks)
            info.accessTime = info.modificationTime;
        if (info.creationTime == dosTicks)
            info.creationTime = info.modificationTime;
        return true;
    }

    // Starts at the member's first byte, whether or not another member, or the same one, was open.
    // Do_Seek uses this to go back. On failure no member is open.
    bool OpenMember(const ZipMemberInfo& info)
    {
        if (memberOpen)
            unzCloseCurrentFile(handle);
        memberOpen = false;
        if (unzSetOffset64(handle, info.directoryOffset) != UNZ_OK)
            return false;
        if (unzOpenCurrentFile(handle) != UNZ_OK)
            return false;
        memberOpen = true;
        return true;
    }

    // Bytes read, 0 at the end of the member, negative on an error of the ZIP library.
    int ReadMember(void* buffer, uint32_t count) { return unzReadCurrentFile(handle, buffer, count); }

    // Closes the member; false when its data did not match its checksum.
    bool CloseMember()
    {
        // Without an open member there is nothing to check, so a repeated call gives true. The ZIP
        // library compares the checksum only once the member's data has been read to its end, so a
        // true after a partial read says nothing about the data.
        if (!memberOpen)
            return true;
        memberOpen = false;
        return unzCloseCurrentFile(handle) == UNZ_OK;
    }

    // Gives the start of the member's data only between OpenMember and the first read, because the
    // position moves on as data is consumed.
    uint64_t DataStart() { return unzGetCurrentFileZStreamPos64(handle); }

    // Null exactly while no archive is open; Close resets it.
    unzFile handle = nullptr;
    uint64_t archiveSize = 0;
    // Tells whether the library has a current member open. Read tests it directly, since the
    // member is closed as soon as its last byte is delivered.
    bool memberOpen = false;
};

// Collects the entries a path stands for, in directory order. False covers an unreadable archive
// as well as no match, and the list is empty in both cases.
bool ListZipMembers(const CFilePath& path, std::vector<ZipMemberInfo>& members)
{
    members.clear();
    if (path.completePath.empty())
        return false;
    CZipFileStream::Reader reader;
    if (!reader.Open(path.fullPath))
        return false;
    // A path that names just the archive lists every entry, folders included.
    if (!path.inArchive)
    {
        reader.ForEach(
            [&](ZipMemberInfo& info)
            {
                members.push_back(info);
                return true;
            });
        return !members.empty();
    }
    // Only a whole "*" title or a whole ".*" extension is a wildcard; a star inside a longer title
    // is compared as an ordinary character.
    const bool anyTitle = MatchesNoCase(path.memberTitle, u"*");
    const bool anyExt = MatchesNoCase(path.memberExt, u".*");
    if (!anyTitle && !anyExt)
    {
        reader.ForEach(
            [&](ZipMemberInfo& info)
            {
                // The full inner path is compared without regard to case, and the first match ends
                // the search, so of several equal names only the first is listed.
                if (!MatchesNoCase(info.name, path.memberPath))
                    return true;
                members.push_back(info);
                return false;
            });
        return !members.empty();
    }
    // With a wildcard the member's folder plays no part: every file of the archive is a candidate.
    reader.ForEach(
        [&](ZipMemberInfo& info)
        {
            if (info.IsFolder())
                return true;
            std::u16string title, ext;
            SplitEntryFileName(info.name, title, ext);
            // Title and extension are tested separately: title "*" with a fixed extension takes
            // the files with that extension from all folders.
            if ((anyTitle || MatchesNoCase(title, path.memberTitle)) &&
                (anyExt || MatchesNoCase(ext, path.memberExt)))
                members.push_back(info);
            return true;
        });
    return !members.empty();
}

// Follows the matching rules of ListZipMembers, so a path without a member asks whether the
// archive has any entry at all, and an archive without entries gives false.
bool ZipPathExists(const CFilePath& path)
{
    std::vector<ZipMemberInfo> members;
    return ListZipMembers(path, members);
}

CZipFileStream::CZipFileStream() = default;

// Destruction can still rewrite the archive, and the result is lost here. A caller who needs to
// know whether the member was stored has to call Do_Close first.
CZipFileStream::~CZipFileStream()
{
    // A stream whose writes failed keeps the archive as it was.
    Do_Close(failed);
}

bool CZipFileStream::IsKindOf(const std::string& name, bool includeBases) const
{
    if (name == GetStaticClassName())
        return true;
    return includeBases && CFileStream::IsKindOf(name, true);
}

bool CZipFileStream::Do_Open(const std::u16string& path, uint32_t openMode)
{
    // This may store the member opened before, which needs the old path, name and data, so it has
    // to come ahead of the resets below. It also sets the state to Closed, which is what the
    // failing returns leave behind.
    Do_Close(false);
    mode = System::NormaliseOpenMode(openMode);
    filePath.Clear();
    fileName.clear();
    entry = ZipMemberInfo();
    storeName.clear();
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity of a
    // large earlier member.
    std::vector<uint8_t>().swap(data);
    position = 0;
    dirty = false;
    failed = false;

    CFilePath parsed(path, false);
    State wanted;
    // The order of the tests sets the priority: creating beats writing, and writing beats direct
    // reading, so a mode with both Write and ZipDirect becomes an update in memory.
    if (mode & (System::StreamMode::CreateNew | System::StreamMode::CreateAlways))
        wanted = NewMember;
    else if (mode & System::StreamMode::Write)
        wanted = Update;
    else if (mode & System::StreamMode::ZipDirect)
        wanted = ReadDirect;
    else
        wanted = ReadMemory;

    // A new member touches no file yet. The archive itself may be missing, and the work waits for
    // StoreMember at closing time.
    if (wanted == NewMember)
    {
        if (!parsed.inArchive || parsed.memberFileName.empty())
        {
            LogError(u"CZipFileStream::Do_Open : no member named in " + path);
            return false;
        }
        // Creating a new member never takes the place of one that is there.
        if ((mode & System::StreamMode::CreateNew) && ZipPathExists(parsed))
        {
            LogError(u"CZipFileStream::Do_Open : the member exists: " + parsed.completePath);
            return false;
        }
        filePath = parsed;
        fileName = parsed.completePath;
        storeName = parsed.memberPath;
        state = NewMember;
        return true;
    }

    std::vector<ZipMemberInfo> found;
    if (!ListZipMembers(parsed, found))
        return false;
    filePath = parsed;
    fileName = parsed.completePath;
    // When a wildcard matched several entries, the first in directory order is opened.
    entry = found.front();
    // The record is checked before the archive is opened for data, and OpenDirect reads filePath
    // and entry, which is why both are set above.
    if (!CheckEntry() || !OpenDirect())
    {
        archive.reset();
        filePath.Clear();
        fileName.clear();
        return false;
    }
    if (wanted == ReadDirect)
    {
        state = ReadDirect;
        return true;
    }
    // Memory modes need the archive only while unpacking. It is released straight afterwards,
    // whether loading worked or not, so from here on the buffer is the only source.
    bool loaded = LoadIntoMemory();
    archive.reset();
    if (!loaded)
    {
        std::vector<uint8_t>().swap(data);
        filePath.Clear();
        fileName.clear();
        return false;
    }
    // An update is stored under the entry's own name, whatever case the caller used.
    storeName = entry.name;
    state = wanted;
    return true;
}

// Refuses entries whose directory record cannot be right before any of their data is read.
bool CZipFileStream::CheckEntry()
{
    if (entry.IsFolder())
    {
        LogError(u"CZipFileStream::Do_Open : the entry is a folder: " + entry.name);
        return false;
    }
    // Negative is the mark ClampSize leaves for sizes above INT32_MAX. Once past this test, both
    // sizes also fit the unsigned casts and products used later.
    if (entry.uncompressedSize < 0 || entry.compressedSize < 0)
    {
        LogError(u"CZipFileStream::Do_Open : the entry's size is beyond the limits: " + entry.name);
        return false;
    }
    // Bit 0 of the flags marks an encrypted entry.
    if (entry.flags & 0x1)
    {
        LogError(u"CZipFileStream::Do_Open : the entry is encrypted: " + entry.name);
        return false;
    }
    if (entry.method != 0 && entry.method != Z_DEFLATED)
    {
        LogError(u"CZipFileStream::Do_Open : the entry's compression method is not supported: " + entry.name);
        return false;
    }
    // Stored data is kept as it is, so the two sizes must agree.
    if (entry.method == 0 && entry.rawCompressedSize != entry.rawUncompressedSize)
    {
        LogError(u"CZipFileStream::Do_Open : the stored entry's sizes differ: " + entry.name);
        return false;
    }
    // Deflate cannot expand data by more than about 1032 to 1.
    if (entry.method == Z_DEFLATED && entry.rawUncompressedSize > entry.rawCompressedSize * 1032 + 1024)
    {
        // With 1000 compressed bytes the limit is 1000 * 1032 + 1024 = 1033024 bytes. Both sizes
        // are at most INT32_MAX by now, so the product fits easily in 64 bits.
        LogError(u"CZipFileStream::Do_Open : the entry's sizes do not fit its data: " + entry.name);
        return false;
    }
    return true;
}

// Prepares both reading ways: LoadIntoMemory drains the member opened here, and direct reading
// goes on using it. On failure the caller drops the archive.
bool CZipFileStream::OpenDirect()
{
    archive = std::make_unique<Reader>();
    if (!archive->Open(filePath.fullPath))
    {
        LogError(u"CZipFileStream::Do_Open : the archive cannot be read: " + filePath.fullPath);
        return false;
    }
    if (!archive->OpenMember(entry))
    {
        LogError(u"CZipFileStream::Do_Open : the entry's header is damaged: " + entry.name);
        return false;
    }
    uint64_t start = archive->DataStart();
    // Testing start first keeps the subtraction from wrapping. With an archive of 1000 bytes and
    // data starting at 900, a compressed size of 100 passes and 101 is refused.
    if (start > archive->archiveSize || entry.rawCompressedSize > archive->archiveSize - start)
    {
        LogError(u"CZipFileStream::Do_Open : the entry reaches beyond the archive: " + entry.name);
        return false;
    }
    position = 0;
    return true;
}

bool CZipFileStream::LoadIntoMemory()
{
    const uint64_t expected = static_cast<uint64_t>(entry.uncompressedSize);
    try
    {
        // At most 16 MiB are reserved on the word of the header. A larger member grows the buffer
        // as its bytes really arrive, so a false size does not cost its full amount of memory.
        data.reserve(static_cast<size_t>(std::min<uint64_t>(expected, 16u << 20)));
        std::vector<unsigned char> piece(PieceSize);
        for (;;)
        {
            int got = archive->ReadMember(piece.data(), PieceSize);
            if (got < 0)
            {
                LogError(u"CZipFileStream::Do_Open : the entry's data is damaged: " + entry.name);
                return false;
            }
            if (got == 0)
                break;
            // The test comes before the insert, so the buffer does not grow past the size in the
            // header.
            if (data.size() + static_cast<size_t>(got) > expected)
            {
                LogError(u"CZipFileStream::Do_Open : the entry is longer than its header says: " +
                         entry.name);
                return false;
            }
            data.insert(data.end(), piece.begin(), piece.begin() + got);
        }
    }
    catch (const std::bad_alloc&)
    {
        LogError(u"CZipFileStream::Do_Open : out of memory for " + entry.name);
        return false;
    }
    // The loop above refuses extra bytes, so a difference here means that the data ended early.
    if (data.size() != expected)
    {
        LogError(u"CZipFileStream::Do_Open : the entry is shorter than its header says: " + entry.name);
        return false;
    }
    // The loop has read the member to its end, which the checksum comparison requires; closing any
    // earlier would let damaged data through.
    if (!archive->CloseMember())
    {
        LogError(u"CZipFileStream::Do_Open : the entry's checksum does not match: " + entry.name);
        return false;
    }
    position = 0;
    return true;
}

// While writing, the length is that of the buffer and changes with Do_SetLength. While reading, it
// is the directory's size, which LoadIntoMemory has confirmed for memory reads but which direct
// reading takes from the record.
int64_t CZipFileStream::GetLength()
{
    switch (state)
    {
    case NewMember:
    case Update:
        return static_cast<int64_t>(data.size());
    case ReadMemory:
    case ReadDirect:
        return entry.uncompressedSize;
    default:
        return 0;
    }
}

uint64_t CZipFileStream::Read(void* buffer, uint64_t count)
{
    uint64_t length = static_cast<uint64_t>(GetLength());
    // A position beyond the length is possible after the buffer was shortened, so the comparison
    // must not be a plain equality; the subtraction below would wrap.
    if (state == Closed || position >= length || count == 0)
        return 0;
    if (state != ReadDirect)
    {
        uint64_t n = std::min(count, length - position);
        std::memcpy(buffer, data.data() + position, n);
        position += n;
        return n;
    }
    // The member is no longer open after its last byte was delivered or when reopening it failed.
    if (!archive || !archive->memberOpen)
        return 0;
    uint64_t total = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (total < count && position < length)
    {
        // One call to the library takes at most 1 GiB, so the count it returns fits in an int.
        uint32_t piece =
            static_cast<uint32_t>(std::min<uint64_t>({count - total, length - position, 1u << 30}));
        int got = archive->ReadMember(out + total, piece);
        // Zero before the expected length means that the data ended early; the caller then sees a
        // count smaller than it asked for.
        if (got <= 0)
        {
            if (got < 0)
                LogError(u"CZipFileStream::Read : the entry's data is damaged: " + entry.name);
            break;
        }
        total += static_cast<uint64_t>(got);
        position += static_cast<uint64_t>(got);
    }
    // Bytes that came straight from the archive are only known to be right at the member's end.
    if (position >= length && !archive->CloseMember())
        LogError(u"CZipFileStream::Read : the entry's checksum does not match: " + entry.name);
    // The count covers the bytes delivered. A checksum mismatch goes to the log and does not
    // change it.
    return total;
}

// Writes inside the present length and does not extend it, so Do_SetLength has to make room first.
uint64_t CZipFileStream::Write(const void* buffer, uint64_t count)
{
    if (state != NewMember && state != Update)
        return 0;
    uint64_t length = data.size();
    // With length 10 and position 8, a write of 5 bytes copies 2 and returns 2.
    uint64_t n = position >= length ? 0 : std::min(count, length - position);
    if (n > 0)
    {
        std::memcpy(data.data() + position, buffer, n);
        position += n;
        dirty = true;
    }
    // A short write marks the whole stream as failed, which makes the destructor discard the data
    // instead of storing an incomplete member.
    if (n < count)
        failed = true;
    return n;
}

bool CZipFileStream::Do_SetLength(int64_t length)
{
    // The upper bound is the one ClampSize applies to sizes on reading.
    if ((state != NewMember && state != Update) || length < 0 || length > INT32_MAX)
        return false;
    try
    {
        // Added bytes are zero. Shortening leaves position alone, and Read and Write treat a
        // position past the end like the end itself.
        data.resize(static_cast<size_t>(length), 0);
    }
    catch (const std::bad_alloc&)
    {
        failed = true;
        return false;
    }
    dirty = true;
    return true;
}

int64_t CZipFileStream::Do_Seek(int64_t offset, int origin)
{
    int64_t length = GetLength();
    int64_t target;
    // Origin 1 counts from the current position and 2 from the last byte, so with length 10 and
    // offset 0 origin 2 gives 9. Other values count from the start.
    if (origin == 1)
        target = static_cast<int64_t>(position) + offset;
    else if (origin == 2)
        target = length - 1 + offset;
    else
        target = offset;
    // A target outside the data leaves the position as it was and returns it, so callers notice a
    // refusal by comparing the result. An empty stream refuses every seek.
    if (target < 0 || target >= length)
        return static_cast<int64_t>(position);
    if (state != ReadDirect)
    {
        position = static_cast<uint64_t>(target);
        return target;
    }
    if (!archive)
        return static_cast<int64_t>(position);
    // After reading to the end the member is closed, but any permitted target then lies before
    // position, so this branch reopens it.
    if (static_cast<uint64_t>(target) < position)
    {
        // The archive's data can only be read forwards: start again from the member's beginning.
        position = 0;
        if (!archive->OpenMember(entry))
        {
            // Dropping the archive makes later direct reads return 0 at the test in Read.
            archive.reset();
            return 0;
        }
    }
    std::vector<unsigned char> skip(PieceSize);
    while (position < static_cast<uint64_t>(target))
    {
        // Forward seeking unpacks and throws away: from 0 to 100000 it reads 65536 and then 34464
        // bytes. The target is below the length, so Read does not reach the end and close the
        // member.
        uint64_t piece = std::min<uint64_t>(PieceSize, static_cast<uint64_t>(target) - position);
        if (Read(skip.data(), piece) < piece)
            break;
    }
    // After a short read this is the place actually reached, which may lie before the target.
    return static_cast<int64_t>(position);
}

bool CZipFileStream::GetStatus(System::StreamStatus& status)
{
    status = System::StreamStatus();
    // Only members opened for reading have a status; in the other states the caller gets a cleared
    // structure and false.
    if (state != ReadMemory && state != ReadDirect)
        return false;
    status.creationTime = TicksToUnix(entry.creationTime);
    status.accessTime = TicksToUnix(entry.accessTime);
    status.modificationTime = TicksToUnix(entry.modificationTime);
    status.size = entry.uncompressedSize;
    status.flags = entry.attributes | 0x40001;
    return true;
}

// False means that storing failed; the stream is closed either way. A second call finds the state
// Closed and does nothing but return true.
bool CZipFileStream::Do_Close(bool discard)
{
    bool ok = true;
    // A new member is stored even when nothing was written, which creates an empty entry. An
    // update without changes leaves the archive untouched.
    if (!discard && (state == NewMember || (state == Update && dirty)))
        ok = StoreMember();
    archive.reset();
    position = 0;
    state = Closed;
    dirty = false;
    return ok;
}

namespace
{

// The ZIP library writes through a C stream that this code opened itself (exclusively, never
// through a link); the "file name" handed to the library is that stream.
voidpf ZCALLBACK OpenOwnedStream(voidpf, const void* stream, int)
{
    // The library passes its "file name" argument through unchanged, so the pointer is the stream
    // given to zipOpen2_64, and the cast only takes off the const added on the way.
    return const_cast<void*>(stream);
}

// Drops the ZIP64 block from a copied extra field: the library writes its own when needed.
std::vector<char> WithoutZip64(const std::vector<char>& extra)
{
    std::vector<char> copy = extra;
    int size = static_cast<int>(copy.size());
    // The library shortens the block in place and reports the new size, so 29 bytes made of a
    // 20-byte ZIP64 block and a 9-byte time stamp become 9. The field must have passed
    // ExtraFieldIsWellFormed before.
    if (size > 0)
        zipRemoveExtraInfoBlock(copy.data(), &size, 0x0001);
    copy.resize(static_cast<size_t>(size));
    return copy;
}

zip_fileinfo FileInfoOf(const unz_file_info64& fi)
{
    zip_fileinfo zi{};
    zi.tmz_date.tm_sec = fi.tmu_date.tm_sec;
    zi.tmz_date.tm_min = fi.tmu_date.tm_min;
    zi.tmz_date.tm_hour = fi.tmu_date.tm_hour;
    zi.tmz_date.tm_mday = fi.tmu_date.tm_mday;
    zi.tmz_date.tm_mon = fi.tmu_date.tm_mon;
    zi.tmz_date.tm_year = fi.tmu_date.tm_year;
    // Zero tells the library to build the DOS stamp from the separate date fields above.
    zi.dosDate = 0;
    zi.internal_fa = fi.internal_fa;
    zi.external_fa = fi.external_fa;
    return zi;
}

// Copies the current entry of from into to, compressed bytes unchanged. skipName is the name
// (compared without regard to case) of an entry that the new member replaces.
bool CopyEntries(unzFile from, zipFile to, const std::u16string& skipName)
{
    // Only the end-of-list code ends the loop with success. Any other code means that entries
    // could be missing from the copy, so the whole rewrite is given up.
    for (int rc = unzGoToFirstFile(from); rc != UNZ_END_OF_LIST_OF_FILE; rc = unzGoToNextFile(from))
    {
        if (rc != UNZ_OK)
            return false;
        unz_file_info64 fi;
        if (unzGetCurrentFileInfo64(from, &fi, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return false;
        std::string name(fi.size_filename, '\0');
        std::vector<char> extra(fi.size_file_extra);
        std::string comment(fi.size_file_comment, '\0');
        if (unzGetCurrentFileInfo64(from, &fi, name.data(), static_cast<uLong>(name.size()),
                                    extra.empty() ? nullptr : extra.data(), static_cast<uLong>(extra.size()),
                                    comment.empty() ? nullptr : comment.data(),
                                    static_cast<uLong>(comment.size())) != UNZ_OK)
            return false;
        // The name is decoded and cleaned just as the reader does it, so it compares with the
        // stored member name. Each matching entry is left out, including duplicates.
        if (MatchesNoCase(CleanEntryName(DecodeEntryName(name, fi.flag)), skipName))
            continue;
        int method = 0;
        int level = 0;
        // The last argument asks for raw access: reads return the compressed bytes, and method and
        // level come back for the new header.
        if (unzOpenCurrentFile2(from, &method, &level, 1) != UNZ_OK)
            return false;
        // An entry has one extra field in its local header and another in the directory, and they
        // can differ, so both are carried over. The call without a buffer returns the size.
        int localSize = unzGetLocalExtrafield(from, nullptr, 0);
        std::vector<char> localExtra(localSize > 0 ? static_cast<size_t>(localSize) : 0);
        if (localSize > 0 &&
            unzGetLocalExtrafield(from, localExtra.data(), static_cast<unsigned>(localSize)) < 0)
            return false;
        // The ZIP library walks the blocks without checking their sizes against the field;
        // an entry whose extra field does not hold together is not copied.
        if (!ExtraFieldIsWellFormed(localExtra) || !ExtraFieldIsWellFormed(extra))
        {
            unzCloseCurrentFile(from);
            return false;
        }
        localExtra = WithoutZip64(localExtra);
        std::vector<char> globalExtra = WithoutZip64(extra);
        zip_fileinfo zi = FileInfoOf(fi);
        // A 32-bit size field reserves 0xFFFFFFFF as the sign that the real size is in the ZIP64
        // block, so that value itself already needs ZIP64.
        bool zip64 = fi.compressed_size >= 0xFFFFFFFFULL || fi.uncompressed_size >= 0xFFFFFFFFULL;
        // The name goes out as its original bytes, so the UTF-8 bit has to stay in the flags or it
        // would be decoded differently next time. The mask drops bit 3, which announces a data
        // descriptor after the data.
        if (zipOpenNewFileInZip4_64(
                to, name.c_str(), &zi, localExtra.empty() ? nullptr : localExtra.data(),
                static_cast<uInt>(localExtra.size()), globalExtra.empty() ? nullptr : globalExtra.data(),
                static_cast<uInt>(globalExtra.size()), comment.empty() ? nullptr : comment.c_str(), method,
                level, 1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, fi.version, fi.flag & 0x807,
                zip64 ? 1 : 0) != ZIP_OK)
        {
            unzCloseCurrentFile(from);
            return false;
        }
        std::vector<char> piece(PieceSize);
        uint64_t copied = 0;
        for (;;)
        {
            int got = unzReadCurrentFile(from, piece.data(), PieceSize);
            if (got < 0)
            {
                unzCloseCurrentFile(from);
                return false;
            }
            if (got == 0)
                break;
            if (zipWriteInFileInZip(to, piece.data(), static_cast<unsigned>(got)) != ZIP_OK)
            {
                unzCloseCurrentFile(from);
                return false;
            }
            copied += static_cast<uint64_t>(got);
        }
        unzCloseCurrentFile(from);
        // A raw copy is not checked against a checksum here, so the byte count is what reveals
        // data that ended early.
        if (copied != fi.compressed_size)
            return false;
        // The library saw only compressed bytes and cannot work out the plain size and checksum,
        // so they come from the source entry.
        if (zipCloseFileInZipRaw64(to, fi.uncompressed_size, fi.crc) != ZIP_OK)
            return false;
    }
    return true;
}

} // namespace

// Writes the archive again with the member added or replaced: every other entry is copied with
// its compressed bytes unchanged into a new file beside the archive, which then takes the
// archive's place. On any failure the archive is left as it was.
bool CZipFileStream::StoreMember()
{
    const std::u16string memberName = storeName;
    if (memberName.empty())
    {
        LogError(u"CZipFileStream::Do_Close : no member name in " + filePath.completePath);
        return false;
    }
    std::string target = ToNativePath(filePath.fullPath);
    struct stat st;
    // lstat looks at the link itself. Renaming onto the link's own path would replace the link
    // with a file.
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    {
        // Update the archive the link points at and keep the link.
        char* resolved = ::realpath(target.c_str(), nullptr);
        if (resolved)
        {
            target = resolved;
            std::free(resolved);
        }
    }
    // This one answer decides whether old entries are copied, which permissions the new file gets
    // and whether the final rename may replace something.
    const bool exists = ::stat(target.c_str(), &st) == 0;
    unzFile source = nullptr;
    std::string globalComment;
    if (exists)
    {
        // A file that is there but cannot be opened as an archive stops the store, so it is not
        // overwritten.
        source = S_ISREG(st.st_mode) ? unzOpen64(target.c_str()) : nullptr;
        if (!source)
        {
            LogError(u"CZipFileStream::Do_Close : not a ZIP archive, left unchanged: " + filePath.fullPath);
            return false;
        }
        unz_global_info64 gi;
        if (unzGetGlobalInfo64(source, &gi) == UNZ_OK && gi.size_comment > 0)
        {
            globalComment.assign(gi.size_comment, '\0');
            // The extra byte is room for the terminator, which falls on the string's own closing
            // null.
            if (unzGetGlobalComment(source, globalComment.data(), gi.size_comment + 1) < 0)
                globalComment.clear();
        }
    }

    CFilePath targetPath(FromNativePath(target), false);
    std::u16string uuid = MakeUuidText();
    // The new file lies in the archive's own folder because a rename works only within one file
    // system.
    std::string temporary = ToNativePath(targetPath.folder) + "." + ToNativePath(uuid) + ".ziptmp";
    // O_EXCL refuses a name that is already taken. A copy of an existing archive stays private to
    // its owner until the old permissions are applied; a new archive gets the usual ones under the
    // umask.
    int fd = uuid.empty() ? -1
                          : ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                   exists ? 0600 : 0666);
    if (fd < 0)
    {
        LogErrno(u"CZipFileStream::Do_Close : cannot create the new archive");
        if (source)
            unzClose(source);
        return false;
    }
    if (exists)
        ::fchmod(fd, st.st_mode & 07777);
    // Closing the ZIP file also closes the stream and its descriptor. The duplicate refers to the
    // same open file and stays usable for the sync afterwards.
    int syncFd = ::dup(fd);
    // On success the stream owns fd, so only a failed fdopen leaves it to be closed here.
    std::FILE* stream = ::fdopen(fd, "w+b");
    if (!stream)
    {
        ::close(fd);
    }
    zipFile out = nullptr;
    if (stream)
    {
        // The standard functions already work on a C stream; only the opening step is exchanged,
        // so that the library takes the existing one.
        zlib_filefunc64_def functions;
        fill_fopen64_filefunc(&functions);
        functions.zopen64_file = OpenOwnedStream;
        // On failure the library closes the stream itself.
        out = zipOpen2_64(stream, APPEND_STATUS_CREATE, nullptr, &functions);
    }

    bool ok = out != nullptr;
    // The old version of the member is left out of this copy and the new one is added after it, so
    // a replaced member moves to the end of the directory.
    if (ok && source)
        ok = CopyEntries(source, out, memberName);
    if (source)
        unzClose(source);
    if (ok)
    {
        // Times: the DOS stamp in local time and an extended time stamp in UTC.
        time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        zip_fileinfo zi{};
        zi.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
        zi.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
        zi.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
        zi.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
        zi.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
        // The ZIP library takes the full year, while std::tm counts from 1900.
        zi.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
        // A regular file with mode 0644, placed in the high word where AttributesOf looks for Unix
        // modes.
        zi.external_fa = (0100644u << 16);
        uint32_t stamp = static_cast<uint32_t>(now);
        // Tag 0x5455 and size 5, low bytes first, then the flag for a modification time and the
        // four bytes of the time. ReadExtraTimes reads this same layout.
        const char timeField[9] = {0x55,
                                   0x54,
                                   5,
                                   0,
                                   1,
                                   static_cast<char>(stamp & 0xFF),
                                   static_cast<char>((stamp >> 8) & 0xFF),
                                   static_cast<char>((stamp >> 16) & 0xFF),
                                   static_cast<char>((stamp >> 24) & 0xFF)};
        std::string name = StringUtils::WideToUtf8(memberName);
        // ASCII names read the same with or without the UTF-8 flag, so only other names need it.
        bool ascii = std::all_of(name.begin(), name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        // The version's high byte 3 marks the entry as made on Unix, without which the mode would
        // be ignored on reading. ZIP64 is off because the buffer holds at most INT32_MAX bytes.
        ok = zipOpenNewFileInZip4_64(out, name.c_str(), &zi, timeField, 9, timeField, 9, nullptr, Z_DEFLATED,
                                     Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0,
                                     (3 << 8) | 20, ascii ? 0 : 0x800, 0) == ZIP_OK;
        size_t done = 0;
        while (ok && done < data.size())
        {
            // Pieces of at most 1 GiB fit the library's unsigned count. Empty data skips the loop
            // and still leaves a complete entry.
            unsigned piece = static_cast<unsigned>(std::min<size_t>(data.size() - done, 1u << 30));
            ok = zipWriteInFileInZip(out, data.data() + done, piece) == ZIP_OK;
            done += piece;
        }
        if (ok)
            ok = zipCloseFileInZip(out) == ZIP_OK;
    }
    if (out)
    {
        // Runs after a failure too, because it closes the stream and frees the library's state. It
        // also writes the directory, so its own failure spoils the archive.
        if (zipClose(out, globalComment.empty() ? nullptr : globalComment.c_str()) != ZIP_OK)
            ok = false;
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the archive's
    // name on an incomplete file.
    if (ok && syncFd >= 0 && ::fsync(syncFd) != 0)
        ok = false;
    if (syncFd >= 0)
        ::close(syncFd);
    if (ok)
    {
        // A new archive never takes the place of a file that appeared meanwhile.
        int renamed = exists ? ::rename(temporary.c_str(), target.c_str())
                             : (RenameNoReplace(FromNativePath(temporary), FromNativePath(target)) ? 0 : -1);
        if (renamed != 0)
        {
            LogErrno(u"CZipFileStream::Do_Close : cannot replace the archive " + filePath.fullPath);
            ok = false;
        }
    }
    else
    {
        LogError(u"CZipFileStream::Do_Close : the archive could not be written: " + filePath.fullPath);
    }
    // Covers a failed rename as well. After a successful one the temporary name no longer exists.
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

} // namespace VORT::File
