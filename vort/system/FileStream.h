#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace VORT::System
{

// Bits of the open-mode word that every stream reads.
namespace StreamMode
{
constexpr uint32_t Read = 0x1;
constexpr uint32_t Write = 0x2;
constexpr uint32_t DenyRead = 0x4;  // others may still write
constexpr uint32_t DenyWrite = 0x8; // others may still read
constexpr uint32_t CreateNew = 0x10;
constexpr uint32_t OpenAlways = 0x20;
constexpr uint32_t CreateAlways = 0x40;
constexpr uint32_t Creating = CreateNew | OpenAlways | CreateAlways;
constexpr uint32_t Text8 = 0x80;
constexpr uint32_t Text16 = 0x100;
constexpr uint32_t Text16Alt = 0x200;
constexpr uint32_t TextUtf8 = 0x400;
constexpr uint32_t LittleEndian = 0x800;
constexpr uint32_t BigEndian = 0x1000;
constexpr uint32_t Flag26 = 0x04000000;
constexpr uint32_t ZipDirect = 0x10000000; // ZIP: read straight from the archive
constexpr uint32_t Temporary = 0x40000000;
constexpr uint32_t DeleteOnClose = 0x80000000;
constexpr uint32_t Default = 0xFFFFFFFF; // stands for 0x2F
} // namespace StreamMode

// -1 becomes 0x2F (read, write, exclusive, open always); any creating bit adds read and write.
uint32_t NormaliseOpenMode(uint32_t mode);

struct StreamStatus
{
    int64_t creationTime = 0; // seconds since 1970-01-01 00:00 UTC, 0 when unknown
    int64_t accessTime = 0;
    int64_t modificationTime = 0;
    int64_t size = 0;
    uint32_t flags = 0; // 0x1 read-only, 0x2 hidden, 0x4 system, 0x10 directory, 0x20 archive,
                        // 0x40000 may be read, 0x80000 may be written
};

// The byte-stream interface of the system. Multi-byte values follow the byte order of the open
// mode; strings are stored as a 32-bit count followed by their characters.
class IFileStream
{
public:
    virtual std::string GetClassName() const { return GetStaticClassName(); }
    virtual bool IsKindOf(const std::string& name, bool includeBases) const;
    virtual ~IFileStream() = default;

    virtual bool Initialise() = 0;
    virtual bool IsClosed() = 0;
    virtual bool IsOpen() = 0;
    virtual bool IsReadable() { return (mode & StreamMode::Read) != 0; }
    virtual bool IsWritable() { return (mode & StreamMode::Write) != 0; }
    virtual bool IsReadOnly() = 0;
    virtual bool IsCreating() = 0;
    virtual bool IsModeFlag26() = 0;
    virtual bool IsLittleEndian();
    virtual bool IsBigEndian();

    virtual bool Do_Open(const std::u16string& path, uint32_t openMode) = 0;
    virtual void Flush() = 0;
    // Closes the stream; discard also removes what the stream created. False when closing failed.
    virtual bool Do_Close(bool discard) = 0;
    // Each returns the number of bytes moved.
    virtual uint64_t Read(void* buffer, uint64_t count) = 0;
    virtual uint64_t Write(const void* buffer, uint64_t count) = 0;

    virtual bool ReadLineW(std::u16string& line) = 0;
    virtual bool ReadLineA(std::string& line) = 0;
    virtual bool WriteLineW(const std::u16string& text) = 0;
    virtual bool WriteLineA(const std::string& text) = 0;
    virtual bool ReadStringW(std::u16string& text);
    virtual bool ReadStringA(std::string& text);
    virtual bool WriteStringW(const std::u16string& text);
    virtual bool WriteStringA(const std::string& text);

    // origin: 0 start, 1 current position, 2 end. Returns the new position, -1 on failure.
    virtual int64_t Do_Seek(int64_t offset, int origin) = 0;
    virtual int64_t GetPosition() = 0;
    virtual int64_t GetLength() = 0;
    virtual bool Do_SetLength(int64_t length) = 0;
    virtual int64_t GetSize() { return GetLength(); }
    virtual bool SetSize(int64_t length) { return Do_SetLength(length); }
    virtual bool GetStatus(StreamStatus& status) = 0;
    virtual void CheckHandle() = 0;
    virtual std::u16string GetTempFolder() = 0;
    virtual void SetTempFolder(const std::u16string& folder) = 0;

    // 4 bytes, reversed unless the stream is little-endian. True when all 4 bytes moved.
    bool ReadUInt32(uint32_t& value);
    bool WriteUInt32(uint32_t value);

    uint32_t GetMode() const { return mode; }

    static std::string GetStaticClassName() { return "IFileStream"; }
    static void RegisterStreamClass();

protected:
    // Bytes left between the position and the end, 0 when unknown.
    uint64_t Remaining();

    uint32_t mode = 0;
};

// A stream over a growable buffer in memory.
class CMemFileStream : public IFileStream
{
public:
    CMemFileStream() = default;
    ~CMemFileStream() override = default;

    std::string GetClassName() const override { return GetStaticClassName(); }
    bool IsKindOf(const std::string& name, bool includeBases) const override;

    bool Initialise() override;
    bool IsClosed() override { return buffer.empty(); }
    bool IsOpen() override { return mode != 0; }
    bool IsReadOnly() override { return false; }
    bool IsCreating() override { return true; }
    bool IsModeFlag26() override { return true; }

    bool Do_Open(const std::u16string& path, uint32_t openMode) override;
    void Flush() override {}
    bool Do_Close(bool discard) override;
    uint64_t Read(void* out, uint64_t count) override;
    uint64_t Write(const void* in, uint64_t count) override;

    bool ReadLineW(std::u16string&) override { return false; }
    bool ReadLineA(std::string&) override { return false; }
    bool WriteLineW(const std::u16string&) override { return false; }
    bool WriteLineA(const std::string&) override { return false; }

    int64_t Do_Seek(int64_t offset, int origin) override;
    int64_t GetPosition() override { return position; }
    int64_t GetLength() override { return static_cast<int64_t>(buffer.size()); }
    bool Do_SetLength(int64_t length) override;
    bool GetStatus(StreamStatus& status) override;
    void CheckHandle() override {}
    std::u16string GetTempFolder() override { return std::u16string(); }
    void SetTempFolder(const std::u16string&) override {}

    const std::vector<uint8_t>& GetBuffer() const { return buffer; }

    static std::string GetStaticClassName() { return "CMemFileStream"; }
    static void RegisterStreamClass();

private:
    std::vector<uint8_t> buffer;
    int64_t position = 0;
};

} // namespace VORT::System
