#pragma once

#include "vort/file/CFileStream.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace VORT::File
{

// One entry of a ZIP archive's directory.
struct ZipMemberInfo
{
    int32_t index = -1;      // position in the archive's directory
    std::u16string name;     // '/'-separated, without a drive, leading separators or '..' steps
    uint32_t attributes = 0; // 0x1 read-only, 0x2 hidden, 0x4 system, 0x10 directory, 0x20 archive
    // 100-nanosecond ticks since 1601-01-01 00:00 UTC
    uint64_t accessTime = 0;
    uint64_t creationTime = 0;
    uint64_t modificationTime = 0;
    // Sizes from the directory; -1 when the directory gives a size beyond the 2 GiB limit.
    int32_t compressedSize = 0;
    int32_t uncompressedSize = 0;

    // What the stream checks before it reads an entry.
    int32_t method = 0;
    uint32_t flags = 0;
    uint64_t directoryOffset = 0; // the entry's place in the directory, for the ZIP library
    uint64_t rawCompressedSize = 0;
    uint64_t rawUncompressedSize = 0;
    uint64_t localHeaderOffset = 0;

    bool IsFolder() const { return (attributes & 0x10) != 0; }
};

// Lists the entries of the archive path names (every entry, folders included, when path is the
// archive itself), or the entries that the member part names, wildcards "*" (title) and ".*"
// (extension) allowed; names compare without regard to case. False when nothing was found or the
// archive cannot be read.
bool ListZipMembers(const CFilePath& path, std::vector<ZipMemberInfo>& members);
// Whether ListZipMembers finds anything for path.
bool ZipPathExists(const CFilePath& path);

// A stream over one member of a ZIP archive, addressed as the archive's path, '/' and the
// member's path. Members are read from a copy in memory or straight from the archive; new and
// updated members are held in memory and stored in the archive when the stream is closed, the
// archive's other members kept.
class CZipFileStream : public CFileStream
{
public:
    enum State : int32_t
    {
        Closed = -1,
        NewMember = 0,
        Update = 1,
        ReadMemory = 2,
        ReadDirect = 3,
    };

    CZipFileStream();
    ~CZipFileStream() override;

    std::string GetClassName() const override { return GetStaticClassName(); }
    bool IsKindOf(const std::string& name, bool includeBases) const override;

    bool Initialise() override { return true; }
    bool IsClosed() override { return false; }
    bool IsOpen() override { return state >= 0; }

    bool Do_Open(const std::u16string& path, uint32_t openMode) override;
    void Flush() override {}
    // Stores a new or changed member unless discard is set; false when that failed (the archive
    // is then left as it was).
    bool Do_Close(bool discard) override;
    uint64_t Read(void* buffer, uint64_t count) override;
    // Writes only inside the current length (size the member with Do_SetLength first).
    uint64_t Write(const void* buffer, uint64_t count) override;

    int64_t Do_Seek(int64_t offset, int origin) override;
    int64_t GetPosition() override { return static_cast<int64_t>(position); }
    int64_t GetLength() override;
    bool Do_SetLength(int64_t length) override;
    bool GetStatus(System::StreamStatus& status) override;
    bool Do_Rename(const CFilePath&, const CFilePath&) override { return false; }

    State GetState() const { return state; }
    const ZipMemberInfo& GetEntry() const { return entry; }

    static std::string GetStaticClassName() { return "CZipFileStream"; }
    static void RegisterStreamClass();

    // An archive opened for reading through the ZIP library.
    class Reader;

private:
    bool OpenDirect();
    bool CheckEntry();
    bool LoadIntoMemory();
    bool StoreMember();

    std::unique_ptr<Reader> archive;
    ZipMemberInfo entry;
    std::vector<uint8_t> data;
    std::u16string storeName; // the member's name in the archive when it is stored
    uint64_t position = 0;
    State state = Closed;
    bool dirty = false;  // a member opened for update was changed
    bool failed = false; // a write or resize failed: the destructor stores nothing
};

} // namespace VORT::File
