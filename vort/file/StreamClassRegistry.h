#pragma once

#include "vort/system/FileStream.h"

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

namespace VORT::File
{

// Makes a new stream owned by the caller, or nothing for an abstract class.
using StreamCreator = std::unique_ptr<System::IFileStream> (*)();

// Process-wide map from a stream class name (compared exactly) to its creator. The foundation's
// own stream classes are entered when the map is first used, so a stream made by class name
// always finds them; other subsystems add theirs through their RegisterStreamClass functions.
// Registration and lookup may run on several threads at once.
class StreamClassRegistry
{
public:
    // Enters name with its creator, replacing the creator of an entry of the same name.
    void Register(const std::string& name, StreamCreator creator);
    // A new stream of the named class, or nothing when the name is not registered or the class
    // is abstract.
    std::unique_ptr<System::IFileStream> Create(const std::string& name) const;
    bool Contains(const std::string& name) const;
    size_t Count() const;

private:
    mutable std::shared_mutex lock;
    std::map<std::string, StreamCreator> creators;
};

StreamClassRegistry& GetStreamClassRegistry();

// A new stream of the named class through the registry, or nothing.
std::unique_ptr<System::IFileStream> CreateStreamByClassName(const std::string& name);

} // namespace VORT::File
