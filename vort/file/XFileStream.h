#pragma once

#include "vort/file/CFileStream.h"

#include <memory>

namespace VORT::File
{

// A stream that owns an inner stream, chosen by class name through the stream-class registry,
// and passes nearly every operation on to it.
class XFileStream : public CFileStream
{
public:
    XFileStream();
    ~XFileStream() override;

    std::string GetClassName() const override { return GetStaticClassName(); }
    bool IsKindOf(const std::string& name, bool includeBases) const override;

    // Replaces the inner stream by a new stream of the named class; a name the registry cannot
    // make a stream of gives a memory stream. Returns the new inner stream's Initialise().
    bool SetInnerStreamClass(const std::string& name);
    System::IFileStream& GetInnerStream() { return *innerStream; }

    bool Initialise() override { return innerStream->Initialise(); }
    bool IsClosed() override { return innerStream->IsClosed(); }
    bool IsOpen() override { return innerStream->IsOpen(); }
    bool IsReadable() override { return innerStream->IsReadable(); }
    bool IsWritable() override { return innerStream->IsWritable(); }
    bool IsReadOnly() override { return innerStream->IsReadOnly(); }
    bool IsCreating() override { return innerStream->IsCreating(); }
    bool IsModeFlag26() override { return innerStream->IsModeFlag26(); }
    // The bytes are the inner stream's, so their byte order is too.
    bool IsLittleEndian() override { return innerStream->IsLittleEndian(); }
    bool IsBigEndian() override { return innerStream->IsBigEndian(); }

    bool Do_Open(const std::u16string& path, uint32_t openMode) override
    {
        return innerStream->Do_Open(path, openMode);
    }
    void Flush() override { innerStream->Flush(); }
    bool Do_Close(bool discard) override { return innerStream->Do_Close(discard); }
    uint64_t Read(void* buffer, uint64_t count) override { return innerStream->Read(buffer, count); }
    uint64_t Write(const void* buffer, uint64_t count) override { return innerStream->Write(buffer, count); }
    bool ReadLineW(std::u16string& line) override { return innerStream->ReadLineW(line); }
    bool ReadLineA(std::string& line) override { return innerStream->ReadLineA(line); }
    bool WriteLineW(const std::u16string& text) override { return innerStream->WriteLineW(text); }
    bool WriteLineA(const std::string& text) override { return innerStream->WriteLineA(text); }
    bool ReadStringW(std::u16string& text) override { return innerStream->ReadStringW(text); }
    bool ReadStringA(std::string& text) override { return innerStream->ReadStringA(text); }
    bool WriteStringW(const std::u16string& text) override { return innerStream->WriteStringW(text); }
    bool WriteStringA(const std::string& text) override { return innerStream->WriteStringA(text); }
    int64_t Do_Seek(int64_t offset, int origin) override { return innerStream->Do_Seek(offset, origin); }
    int64_t GetPosition() override { return innerStream->GetPosition(); }
    int64_t GetLength() override { return innerStream->GetLength(); }
    bool Do_SetLength(int64_t length) override { return innerStream->Do_SetLength(length); }
    int64_t GetSize() override { return innerStream->GetSize(); }
    bool SetSize(int64_t length) override { return innerStream->SetSize(length); }
    bool GetStatus(System::StreamStatus& status) override { return innerStream->GetStatus(status); }
    void CheckHandle() override { innerStream->CheckHandle(); }

    // The inner stream's rename when it is a file stream; false otherwise.
    bool Do_Rename(const CFilePath& from, const CFilePath& to) override;

    static std::string GetStaticClassName() { return "XFileStream"; }
    static void RegisterStreamClass();

protected:
    std::unique_ptr<System::IFileStream> innerStream;
};

} // namespace VORT::File
