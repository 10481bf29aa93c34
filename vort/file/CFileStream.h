#pragma once

#include "vort/file/FilePath.h"
#include "vort/system/FileStream.h"

#include <memory>
#include <string>

namespace VORT::System
{
class CMessageLog;
}

namespace VORT::File
{

// Base of every file-backed stream: the parsed path of the file it opened, a folder for
// temporary files and a message log into which the stream records its failures.
class CFileStream : public System::IFileStream
{
public:
    CFileStream();
    ~CFileStream() override;
    CFileStream(const CFileStream&) = delete;
    CFileStream& operator=(const CFileStream&) = delete;

    std::string GetClassName() const override { return GetStaticClassName(); }
    bool IsKindOf(const std::string& name, bool includeBases) const override;

    bool IsReadOnly() override { return IsReadable() && !IsWritable(); }
    bool IsCreating() override { return (mode & System::StreamMode::Creating) != 0; }
    bool IsModeFlag26() override { return (mode & System::StreamMode::Flag26) != 0; }

    bool ReadLineW(std::u16string&) override { return false; }
    bool ReadLineA(std::string&) override { return false; }
    bool WriteLineW(const std::u16string&) override { return false; }
    bool WriteLineA(const std::string&) override { return false; }
    void CheckHandle() override {}
    std::u16string GetTempFolder() override { return tempFolder; }
    void SetTempFolder(const std::u16string& folder) override;

    // Renames from.fullPath to to.fullPath.
    virtual bool Do_Rename(const CFilePath& from, const CFilePath& to) = 0;

    // The name of the stream's file: the path it opened, or a name given before opening.
    virtual std::u16string GetFileName() const { return fileName; }
    virtual void SetFileName(const std::u16string& name) { fileName = name; }

    const CFilePath& GetFilePath() const { return filePath; }
    System::CMessageLog& GetMessageLog() { return *messageLog; }

    // The temporary folder set on the stream, else the system's.
    std::u16string ResolveTempFolder();
    // A new unique file name in ResolveTempFolder().
    std::u16string MakeTempFileName();

    static std::string GetStaticClassName() { return "CFileStream"; }
    static void RegisterStreamClass();

protected:
    // Records an error (kind 1032, code -1) in the message log.
    void LogError(const std::u16string& text, int32_t kind = 1032);
    // The same, with the text of the current errno appended.
    void LogErrno(const std::u16string& text, int32_t kind = 1032);

    CFilePath filePath;
    std::u16string tempFolder;
    std::u16string fileName;
    std::unique_ptr<System::CMessageLog> messageLog;
};

} // namespace VORT::File
