/*
 * Holds the few operations of a forwarding stream that are more than a plain pass-through:
 * choosing the inner stream, type checks and rename.
 */
#include "vort/file/XFileStream.h"

#include "vort/file/StreamClassRegistry.h"

namespace VORT::File
{

XFileStream::XFileStream()
{
    // An empty name skips the registry and gives a memory stream, so the forwarding methods have
    // an object to call from construction on.
    SetInnerStreamClass(std::string());
}

XFileStream::~XFileStream() = default;

bool XFileStream::IsKindOf(const std::string& name, bool includeBases) const
{
    if (name == GetStaticClassName())
        return true;
    return includeBases && CFileStream::IsKindOf(name, true);
}

bool XFileStream::SetInnerStreamClass(const std::string& name)
{
    std::unique_ptr<System::IFileStream> stream;
    if (!name.empty())
        stream = GetStreamClassRegistry().Create(name);
    if (!stream)
        stream = std::make_unique<System::CMemFileStream>();
    innerStream = std::move(stream);
    return innerStream->Initialise();
}

bool XFileStream::Do_Rename(const CFilePath& from, const CFilePath& to)
{
    if (auto* fileStream = dynamic_cast<CFileStream*>(innerStream.get()))
        return fileStream->Do_Rename(from, to);
    return false;
}

} // namespace VORT::File
