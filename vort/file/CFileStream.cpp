/*
 * Gives file streams their shared services: failures go into a message log owned by the stream,
 * and temporary names are made in the folder set on the stream or, when that is empty, in the
 * system's.
 */
#include "vort/file/CFileStream.h"

#include "vort/system/MessageLog.h"

namespace VORT::File
{

CFileStream::CFileStream() : messageLog(std::make_unique<System::CMessageLog>()) {}

// Defined here because destroying the unique_ptr needs the complete CMessageLog type, which the
// header only declares.
CFileStream::~CFileStream() = default;

bool CFileStream::IsKindOf(const std::string& name, bool includeBases) const
{
    if (name == GetStaticClassName())
        return true;
    return includeBases && IFileStream::IsKindOf(name, true);
}

void CFileStream::SetTempFolder(const std::u16string& folder)
{
    tempFolder = ValidateWritableFolder(folder);
}

std::u16string CFileStream::ResolveTempFolder()
{
    std::u16string folder = GetTempFolder();
    return folder.empty() ? GetSystemTempPath() : folder;
}

std::u16string CFileStream::MakeTempFileName()
{
    return MakeUniqueFileName(ResolveTempFolder());
}

void CFileStream::LogError(const std::u16string& text, int32_t kind)
{
    messageLog->AddMessage(kind, -1, text);
}

void CFileStream::LogErrno(const std::u16string& text, int32_t kind)
{
    messageLog->AddMessage(kind, -1, System::AppendErrnoText(text));
}

} // namespace VORT::File
