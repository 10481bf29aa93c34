/*
 * Maps stream class names to plain creator functions behind a reader-writer lock, so that a stream
 * can be made from its class name alone. CreateStreamByClassName goes through the one process-wide
 * registry, which already holds the foundation's classes before its first caller gets it. The
 * RegisterStreamClass functions at the end enter the same name and creator pairs again, so calling
 * them changes nothing unless an entry was replaced in between.
 */
#include "vort/file/StreamClassRegistry.h"

#include "vort/file/CCFileStream.h"
#include "vort/file/TextFile.h"
#include "vort/file/XFileStream.h"
#include "vort/file/ZipFileStream.h"

#include <mutex>

namespace VORT::File
{
namespace
{

// Creator for classes that cannot be instantiated: Contains reports their names, yet Create gives
// null for them just as for an unknown name.
std::unique_ptr<System::IFileStream> CreateNothing()
{
    return nullptr;
}

template <typename Stream> std::unique_ptr<System::IFileStream> CreateStream()
{
    return std::make_unique<Stream>();
}

// Stream needs a static GetStaticClassName and a default constructor.
template <typename Stream> void EnterClass(StreamClassRegistry& registry)
{
    registry.Register(Stream::GetStaticClassName(), &CreateStream<Stream>);
}

// The foundation's stream classes, entered once when the registry is made.
void EnterFoundationClasses(StreamClassRegistry& registry)
{
    registry.Register(System::IFileStream::GetStaticClassName(), &CreateNothing);
    registry.Register(CFileStream::GetStaticClassName(), &CreateNothing);
    EnterClass<System::CMemFileStream>(registry);
    EnterClass<CCFileStream>(registry);
    EnterClass<CASCIICFileStream>(registry);
    EnterClass<CZipFileStream>(registry);
    EnterClass<XFileStream>(registry);
    EnterClass<CTextFile>(registry);
}

} // namespace

void StreamClassRegistry::Register(const std::string& name, StreamCreator creator)
{
    std::unique_lock guard(lock);
    // Assignment through the index overwrites an existing entry, so registering a name twice
    // leaves Count unchanged.
    creators[name] = creator;
}

std::unique_ptr<System::IFileStream> StreamClassRegistry::Create(const std::string& name) const
{
    StreamCreator creator = nullptr;
    {
        std::shared_lock guard(lock);
        auto found = creators.find(name);
        if (found == creators.end())
            return nullptr;
        // The pointer is copied out so that the creator runs after the lock is released. A stream
        // constructor may then use the registry itself without locking the same mutex twice on one
        // thread.
        creator = found->second;
    }
    return creator ? creator() : nullptr;
}

bool StreamClassRegistry::Contains(const std::string& name) const
{
    std::shared_lock guard(lock);
    return creators.count(name) != 0;
}

size_t StreamClassRegistry::Count() const
{
    std::shared_lock guard(lock);
    return creators.size();
}

StreamClassRegistry& GetStreamClassRegistry()
{
    // Made and filled once, safely when the first uses race.
    static StreamClassRegistry& registry = *[]
    {
        static StreamClassRegistry made;
        // Filled through the local object, because calling GetStreamClassRegistry from here would
        // re-enter the initialisation of its own static.
        EnterFoundationClasses(made);
        return &made;
    }();
    return registry;
}

std::unique_ptr<System::IFileStream> CreateStreamByClassName(const std::string& name)
{
    return GetStreamClassRegistry().Create(name);
}

} // namespace VORT::File

void VORT::System::IFileStream::RegisterStreamClass()
{
    File::GetStreamClassRegistry().Register(GetStaticClassName(), &File::CreateNothing);
}

void VORT::System::CMemFileStream::RegisterStreamClass()
{
    File::GetStreamClassRegistry().Register(GetStaticClassName(), &File::CreateStream<CMemFileStream>);
}

void VORT::File::CFileStream::RegisterStreamClass()
{
    GetStreamClassRegistry().Register(GetStaticClassName(), &CreateNothing);
}

void VORT::File::CCFileStream::RegisterStreamClass()
{
    GetStreamClassRegistry().Register(GetStaticClassName(), &CreateStream<CCFileStream>);
}

void VORT::File::CASCIICFileStream::RegisterStreamClass()
{
    GetStreamClassRegistry().Register(GetStaticClassName(), &CreateStream<CASCIICFileStream>);
}

void VORT::File::XFileStream::RegisterStreamClass()
{
    GetStreamClassRegistry().Register(GetStaticClassName(), &CreateStream<XFileStream>);
}

void VORT::File::CZipFileStream::RegisterStreamClass()
{
    GetStreamClassRegistry().Register(GetStaticClassName(), &CreateStream<CZipFileStream>);
}

void VORT::File::CTextFile::RegisterStreamClass()
{
    GetStreamClassRegistry().Register(GetStaticClassName(), &CreateStream<CTextFile>);
}
