#include "vort/file/OutputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace VORT::File
{
namespace
{
constexpr const char* kPrefix = ".kxtmp_";
constexpr size_t kPrefixLength = 7 + 6 + 1; // ".kxtmp_" + "XXXXXX" + "_"

// File systems whose files are the kernel's, never a place for an output.
constexpr long kProcMagic = 0x9fa0;
constexpr long kSysfsMagic = 0x62656572;

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The permission bits a new file gets under the process's file-creation mask. The mask is read
// from the kernel's status record, because asking umask() for it would change it for a moment
// for every thread.
mode_t NewFileMode()
{
    mode_t mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re"))
    {
        char line[256];
        while (std::fgets(line, sizeof line, status))
        {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1)
            {
                mask = static_cast<mode_t>(value & 0777);
                break;
            }
        }
        std::fclose(status);
    }
    return 0666 & ~mask;
}

bool SyncPath(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL; // some file systems cannot sync a folder
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}
} // namespace

OutputTarget ExamineOutputTarget(const std::string& path)
{
    if (path.empty() || path.back() == '/')
        return OutputTarget::Refused;
    struct statfs fs;
    if (::statfs(FolderOf(path).c_str(), &fs) == 0 &&
        (static_cast<long>(fs.f_type) == kProcMagic || static_cast<long>(fs.f_type) == kSysfsMagic))
        return OutputTarget::Refused;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? OutputTarget::Missing : OutputTarget::Refused;
    if (S_ISREG(st.st_mode))
        return OutputTarget::Replaceable;
    if (S_ISLNK(st.st_mode))
    {
        // The link itself is replaced; only a link to a folder is refused, as the folder is.
        struct stat target;
        return ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode) ? OutputTarget::Refused
                                                                             : OutputTarget::Replaceable;
    }
    return OutputTarget::Refused;
}

bool CreateTemporaryBeside(const std::string& finalPath, std::string& temporary)
{
    temporary.clear();
    const std::string name = NameOf(finalPath);
    if (name.empty())
    {
        errno = EINVAL;
        return false;
    }
    const std::string folder = FolderOf(finalPath);
    std::string pattern = (folder == "/" ? folder : folder + "/") + kPrefix + "XXXXXX_" + name;
    const int fd = ::mkostemps(pattern.data(), static_cast<int>(name.size() + 1), O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    temporary = pattern;
    return true;
}

std::string FinalNameOf(const std::string& file, const std::string& temporaryMain)
{
    const std::string tempName = NameOf(temporaryMain);
    const std::string name = NameOf(file);
    if (tempName.size() < kPrefixLength || name.size() <= kPrefixLength ||
        name.compare(0, kPrefixLength, tempName, 0, kPrefixLength) != 0 ||
        FolderOf(file) != FolderOf(temporaryMain))
        return file;
    const std::string folder = FolderOf(file);
    return (folder == "/" ? folder : folder + "/") + name.substr(kPrefixLength);
}

bool CommitTemporaryFiles(const std::vector<std::string>& files, const std::string& temporaryMain)
{
    std::vector<std::string> order;
    for (const std::string& f : files)
        if (f != temporaryMain)
            order.push_back(f);
    order.push_back(temporaryMain);
    const mode_t fresh = NewFileMode();
    for (const std::string& temp : order)
    {
        const std::string final = FinalNameOf(temp, temporaryMain);
        if (final == temp)
            continue;
        struct stat old;
        const mode_t mode =
            ::lstat(final.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777) : fresh;
        if (::chmod(temp.c_str(), mode) != 0 || !SyncPath(temp, O_RDONLY))
            return false;
        if (::rename(temp.c_str(), final.c_str()) != 0)
            return false;
    }
    SyncPath(FolderOf(temporaryMain), O_RDONLY | O_DIRECTORY);
    return true;
}

void RemoveFilesQuietly(const std::vector<std::string>& files)
{
    for (const std::string& f : files)
        ::unlink(f.c_str());
}

} // namespace VORT::File
