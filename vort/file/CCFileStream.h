#pragma once

#include "vort/file/CFileStream.h"

#include <cstdio>
#include <vector>

namespace VORT::File
{

// A stream over a real file through a buffered C stream. An empty path opens a new file with a
// random name in the temporary folder.
class CCFileStream : public CFileStream
{
public:
    CCFileStream() = default;
    ~CCFileStream() override;

    std::string GetClassName() const override { return GetStaticClassName(); }
    bool IsKindOf(const std::string& name, bool includeBases) const override;

    bool Initialise() override { return true; }
    bool IsClosed() override { return file == nullptr; }
    bool IsOpen() override { return file != nullptr; }

    bool Do_Open(const std::u16string& path, uint32_t openMode) override;
    void Flush() override;
    bool Do_Close(bool discard) override;
    uint64_t Read(void* buffer, uint64_t count) override;
    uint64_t Write(const void* buffer, uint64_t count) override;

    int64_t Do_Seek(int64_t offset, int origin) override;
    int64_t GetPosition() override;
    int64_t GetLength() override;
    bool Do_SetLength(int64_t length) override;
    bool GetStatus(System::StreamStatus& status) override;
    void CheckHandle() override;
    bool Do_Rename(const CFilePath& from, const CFilePath& to) override;

    // True when this stream made the file it holds (created it new or replaced it); only such a
    // file is ever removed by the stream.
    bool CreatedFile() const { return ownership == Ownership::Created; }

    static std::string GetStaticClassName() { return "CCFileStream"; }
    static void RegisterStreamClass();

protected:
    // stdio needs a seek between reading and writing; these put one in when the direction changes.
    bool PrepareRead();
    bool PrepareWrite();
    // The file the stream works on, in the operating system's form.
    std::string NativePath() const;

    std::FILE* file = nullptr;

private:
    enum class LastOp
    {
        None,
        Read,
        Write
    };
    // What the stream may do with the file at filePath: nothing (none open, or already removed),
    // keep it (it was there before), or remove it on discard (the stream made it).
    enum class Ownership
    {
        None,
        Existing,
        Created
    };
    LastOp lastOp = LastOp::None;
    Ownership ownership = Ownership::None;
};

// A C-file stream with text lines: 8-bit lines with CR LF line ends, or UTF-16 lines when the
// open mode asks for 16-bit text. Its string operations are text too (no length prefixes).
class CASCIICFileStream : public CCFileStream
{
public:
    static constexpr size_t LineBufferSize = 2048;
    static constexpr size_t LongestLine = 0xFFFF;

    CASCIICFileStream();
    ~CASCIICFileStream() override;

    std::string GetClassName() const override { return GetStaticClassName(); }
    bool IsKindOf(const std::string& name, bool includeBases) const override;

    bool Do_Open(const std::u16string& path, uint32_t openMode) override;

    bool ReadLineA(std::string& line) override;
    bool ReadLineW(std::u16string& line) override;
    bool WriteLineA(const std::string& text) override;
    bool WriteLineW(const std::u16string& text) override;
    bool ReadStringA(std::string& text) override { return ReadLineA(text); }
    bool ReadStringW(std::u16string& text) override { return ReadLineW(text); }
    bool WriteStringA(const std::string& text) override;
    bool WriteStringW(const std::u16string& text) override;

    // The code page of 8-bit lines that are not valid UTF-8, for ReadLineW (0: ISO 8859-1).
    void SetLegacyCodePage(uint32_t codePage) { legacyCodePage = codePage; }
    uint32_t GetLegacyCodePage() const { return legacyCodePage; }

    static std::string GetStaticClassName() { return "CASCIICFileStream"; }
    static void RegisterStreamClass();

private:
    bool IsWideText() const
    {
        return (mode & (System::StreamMode::Text16 | System::StreamMode::Text16Alt)) != 0;
    }
    bool ReadWideLine(std::u16string& line);
    template <typename Char> bool WritePieces(const std::basic_string<Char>& text, bool finalLineEnd);

    std::vector<char> lineBuffer;
    uint32_t legacyCodePage = 0;
};

} // namespace VORT::File
