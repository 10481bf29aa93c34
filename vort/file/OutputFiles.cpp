#include "vort/file/OutputFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "vort/system/StringUtils.h"

namespace VORT::File
{
namespace
{
constexpr const char* kPrefix = ".kxtmp_";
// A working name says which run made it: the system it ran on (a hash of the boot and of the
// process-id namespace), its process id and the process's start time in clock ticks since boot,
// each in base 36 of fixed width, then six random characters of its own.
constexpr size_t kSystemLength = 6;
constexpr size_t kPidLength = 5;   // 36^5 is above the largest process id Linux hands out
constexpr size_t kStartLength = 8; // 36^8 ticks of 1/100 s: centuries
constexpr size_t kOwnerLength = kSystemLength + kPidLength + kStartLength;
constexpr size_t kPrefixLength = 7 + kOwnerLength + 6 + 1; // ".kxtmp_" + owner + "XXXXXX" + "_"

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

namespace
{
// ---- owners of working names --------------------------------------------------------------------

constexpr char kDigits36[] = "0123456789abcdefghijklmnopqrstuvwxyz";

std::string Base36(uint64_t value, size_t width)
{
    std::string text(width, '0');
    for (size_t i = width; i-- > 0; value /= 36)
        text[i] = kDigits36[value % 36];
    return value == 0 ? text : std::string(); // too wide: no name of that width
}

bool FromBase36(const std::string& text, size_t at, size_t width, uint64_t& value)
{
    value = 0;
    for (size_t i = at; i < at + width; ++i)
    {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'z' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return false;
        value = value * 36 + uint64_t(digit);
    }
    return true;
}

bool ReadSmallFile(const char* path, std::string& text)
{
    text.clear();
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buffer, size_t(n));
    ::close(fd);
    return n == 0;
}

// The start time of a process in clock ticks since boot (field 22 of its stat record); false
// when the record cannot be read.
bool StartTicksOf(pid_t pid, uint64_t& ticks)
{
    std::string text;
    if (!ReadSmallFile(("/proc/" + std::to_string(pid) + "/stat").c_str(), text))
        return false;
    // The command name (field 2) may hold blanks and parentheses: count from the last ')'.
    size_t at = text.rfind(')');
    if (at == std::string::npos)
        return false;
    for (int field = 2; field < 22; ++field)
    {
        at = text.find(' ', at + 1);
        if (at == std::string::npos)
            return false;
    }
    char* end = nullptr;
    ticks = std::strtoull(text.c_str() + at + 1, &end, 10);
    return end != text.c_str() + at + 1;
}

// This system as working names tell it: the boot and the process-id namespace, hashed. Runs of
// another machine (a shared folder), of another boot or of another container cannot be looked
// up in this /proc, so their working names are never taken for leftovers. Empty when unknown.
const std::string& ThisSystem()
{
    static const std::string system = []
    {
        std::string boot;
        struct stat ns;
        if (!ReadSmallFile("/proc/sys/kernel/random/boot_id", boot) || boot.empty() ||
            ::stat("/proc/self/ns/pid", &ns) != 0)
            return std::string();
        uint64_t hash = 1469598103934665603ull; // FNV-1a
        for (const char c :
             boot + "/" + std::to_string(uint64_t(ns.st_dev)) + ":" + std::to_string(uint64_t(ns.st_ino)))
            hash = (hash ^ uint8_t(c)) * 1099511628211ull;
        std::string text = Base36(hash % 2176782336ull, kSystemLength); // 36^6
        return text == "000000" ? std::string("000001") : text;
    }();
    return system;
}

// The owner part of this process's working names ("000000..." when the system is unknown, which
// no tidying ever takes for a leftover). Worked out again in a forked child.
std::string ThisOwner()
{
    static std::mutex mutex;
    static pid_t cachedPid = 0;
    static std::string cached;
    const pid_t pid = ::getpid();
    std::lock_guard<std::mutex> lock(mutex);
    if (pid != cachedPid)
    {
        uint64_t start = 0;
        const std::string& system = ThisSystem();
        if (system.empty() || !StartTicksOf(pid, start))
            cached = std::string(kOwnerLength, '0');
        else
            cached = system + Base36(uint64_t(pid), kPidLength) + Base36(start, kStartLength);
        if (cached.size() != kOwnerLength)
            cached = std::string(kOwnerLength, '0');
        cachedPid = pid;
    }
    return cached;
}

enum class Owner
{
    Unknown, // not a working name of this scheme, or made on another system
    Alive,
    Ended,
};

// Whether the run that made a working name (a file or folder name of the folder) still runs.
Owner OwnerOf(const std::string& name)
{
    if (name.size() < 7 + kOwnerLength || name.compare(0, 7, kPrefix) != 0)
        return Owner::Unknown;
    const std::string& system = ThisSystem();
    if (system.empty() || name.compare(7, kSystemLength, system) != 0)
        return Owner::Unknown;
    uint64_t pid = 0, start = 0;
    if (!FromBase36(name, 7 + kSystemLength, kPidLength, pid) ||
        !FromBase36(name, 7 + kSystemLength + kPidLength, kStartLength, start) || pid == 0 ||
        pid > uint64_t(INT32_MAX))
        return Owner::Unknown;
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return Owner::Ended;
    uint64_t now = 0;
    if (!StartTicksOf(pid_t(pid), now))
        return Owner::Alive; // there, but not to be looked into (another user's, hidden /proc)
    // A process of that id that started at another time took the id over: the owner ended.
    return now == start ? Owner::Alive : Owner::Ended;
}

// The working names of the folder whose runs ended.
std::vector<std::string> LeftoversIn(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    std::map<std::string, Owner> owners; // a run's names share their owner part
    while (const dirent* entry = ::readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name.size() < 7 + kOwnerLength || name.compare(0, 7, kPrefix) != 0)
            continue;
        const std::string owner = name.substr(7, kOwnerLength);
        auto found = owners.find(owner);
        if (found == owners.end())
            found = owners.emplace(owner, OwnerOf(name)).first;
        if (found->second == Owner::Ended)
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

void RemoveEntry(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode))
    {
        // A run's private folder: removed with what it holds, links never followed.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    else
        ::unlink(path.c_str());
}

// Makes an empty file of its own beside `finalPath` (see CreateTemporaryBeside), without
// tidying the folder first.
bool MakeTemporaryBeside(const std::string& finalPath, std::string& temporary)
{
    temporary.clear();
    const std::string name = NameOf(finalPath);
    if (name.empty())
    {
        errno = EINVAL;
        return false;
    }
    const std::string folder = FolderOf(finalPath);
    std::string pattern = (folder == "/" ? folder : folder + "/") + kPrefix + ThisOwner() + "XXXXXX_" + name;
    const int fd = ::mkostemps(pattern.data(), static_cast<int>(name.size() + 1), O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    temporary = pattern;
    return true;
}

void TidyFolder(const std::string& folder);
} // namespace

bool CreateTemporaryBeside(const std::string& finalPath, std::string& temporary)
{
    if (!NameOf(finalPath).empty())
        TidyFolder(FolderOf(finalPath));
    return MakeTemporaryBeside(finalPath, temporary);
}

bool CreateTemporaryFolderBeside(const std::string& finalPath, std::string& folderPath)
{
    folderPath.clear();
    const std::string folder = FolderOf(finalPath);
    TidyFolder(folder);
    std::string pattern = (folder == "/" ? folder : folder + "/") + kPrefix + ThisOwner() + "XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return false;
    folderPath = pattern;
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

namespace
{
constexpr const char* kMarkerName = ".kxcommit";
constexpr const char* kLockName = ".kxcommit.lock";
constexpr const char* kMarkerMagic = "kxcommit 2\n";
// The first form of the marker: the same moves, without what stood at the names.
constexpr const char* kFirstMarkerMagic = "kxcommit 1\n";
constexpr size_t kMaxMarkerBytes = size_t(16) << 20;

std::atomic<Testing::CommitStepHook> g_stepHook{nullptr};

std::string InFolder(const std::string& folder, const std::string& name)
{
    return (folder == "/" ? folder : folder + "/") + name;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool SyncFolder(const std::string& folder)
{
    return SyncPath(folder, O_RDONLY | O_DIRECTORY);
}

// The commit lock of a folder: an exclusive lock on the folder itself, or, where the file system
// cannot lock a folder (a network file system), on a lock file in it. Where neither can be had
// the commit goes on unlocked rather than failing every output there.
class FolderLock
{
public:
    explicit FolderLock(const std::string& folder)
    {
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0 && Lock())
            return;
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = ::open(InFolder(folder, kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ >= 0 && !Lock())
        {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FolderLock()
    {
        if (fd_ >= 0)
            ::close(fd_); // closing releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    bool Lock()
    {
        int rc;
        do
            rc = ::flock(fd_, LOCK_EX);
        while (rc != 0 && errno == EINTR);
        return rc == 0;
    }
    int fd_ = -1;
};

// A file as the commit saw it: its device and inode, size and modification time (a file that
// another program writes later at the same name differs in one of them, even where the inode
// number of a removed file is handed out again). Not present: nothing stood there.
struct FileMark
{
    bool present = false;
    uint64_t device = 0, inode = 0, size = 0;
    int64_t seconds = 0, nanoseconds = 0;

    bool operator==(const FileMark&) const = default;
};

FileMark MarkOf(const std::string& path)
{
    FileMark mark;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return mark;
    mark.present = true;
    mark.device = uint64_t(st.st_dev);
    mark.inode = uint64_t(st.st_ino);
    mark.size = uint64_t(st.st_size);
    mark.seconds = int64_t(st.st_mtim.tv_sec);
    mark.nanoseconds = int64_t(st.st_mtim.tv_nsec);
    return mark;
}

std::string MarkText(const FileMark& mark)
{
    if (!mark.present)
        return std::string();
    return std::to_string(mark.device) + ":" + std::to_string(mark.inode) + ":" + std::to_string(mark.size) +
           ":" + std::to_string(mark.seconds) + ":" + std::to_string(mark.nanoseconds);
}

bool ParseMark(const std::string& text, FileMark& mark)
{
    mark = FileMark();
    if (text.empty())
        return true;
    unsigned long long device = 0, inode = 0, size = 0;
    long long seconds = 0, nanoseconds = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "%llu:%llu:%llu:%lld:%lld%n", &device, &inode, &size, &seconds,
                    &nanoseconds, &used) != 5 ||
        size_t(used) != text.size())
        return false;
    mark = FileMark{true, device, inode, size, seconds, nanoseconds};
    return true;
}

// One name of a set: a file moved into place ('M', from `temporary`), a stale file removed ('R')
// or a file of the other folder removed ('X', see Marker::elsewhere); `backup` is the roll-back
// link of what stood at `final` (empty when nothing did), beside it. `was` is what stood at
// `final` when the marker was written, `made` the finished temporary file of a move. Names are
// file names inside the set's folder ('X': inside the other folder).
struct Entry
{
    char kind = 'M';
    std::string temporary, final, backup;
    FileMark was, made;
};

struct Marker
{
    char direction = 'F'; // 'F': complete the new set; 'B': go back to the old one
    std::vector<Entry> entries;
    // Other files of the folder whose names differ from a name of the set only in letter case,
    // as they stood when the marker was written (kind 'S': neither moved nor removed).
    std::vector<Entry> spellings;
    // False for a marker of the first form, which recorded nothing of what stood: such a commit
    // cannot be shown to be safe to complete.
    bool recorded = true;
    // A set that moves here from another folder (a raster renamed into this one) removes its old
    // files there in the same commit: that folder's absolute path and identity (device and
    // inode), and the id that its pointer marker carries (written as a 'D' entry).
    std::string elsewhere, id;
    FileMark elsewhereId;
};

// The marker a commit that removes files here while it lands in another folder leaves here: the
// other folder, by absolute path and identity, and the commit's id. The decision is the other
// folder's marker; this one only lets a run here find it.
struct Pointer
{
    std::string folder, id;
    FileMark folderId;
};
constexpr const char* kPointerMagic = "kxcommit elsewhere 1\n";

// The folder that an entry of the marker names a file of.
std::string FolderOfEntry(const std::string& folder, const Marker& m, const Entry& e)
{
    return e.kind == 'X' ? m.elsewhere : folder;
}

// Device and inode of a folder (what a commit records of it, size and time left at 0); not present
// when it is no folder.
FileMark FolderMark(const std::string& folder)
{
    FileMark mark;
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return mark;
    mark.present = true;
    mark.device = uint64_t(st.st_dev);
    mark.inode = uint64_t(st.st_ino);
    return mark;
}

std::string MarkerText(const Marker& m)
{
    std::string text = kMarkerMagic;
    text += m.direction;
    text += '\n';
    const std::vector<Entry> elsewhere =
        m.elsewhere.empty() ? std::vector<Entry>{}
                            : std::vector<Entry>{Entry{'D', m.elsewhere, m.id, {}, m.elsewhereId, {}}};
    for (const std::vector<Entry>* list : {&elsewhere, &m.entries, &m.spellings})
        for (const Entry& e : *list)
        {
            text += e.kind;
            for (const std::string& part :
                 {e.temporary, e.final, e.backup, MarkText(e.was), MarkText(e.made)})
            {
                text += '\0';
                text += part;
            }
            text += '\0';
        }
    text += "end\n";
    return text;
}

bool PlainName(const std::string& name, bool mayBeEmpty)
{
    if (name.empty())
        return mayBeEmpty;
    return name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Reads a marker; false for one this code did not write whole (it is then ignored).
bool ParseMarker(const std::string& text, Marker& m)
{
    const std::string magic = kMarkerMagic;
    const bool first = text.compare(0, magic.size(), kFirstMarkerMagic) == 0;
    if (text.size() < magic.size() + 2 + 4 || (text.compare(0, magic.size(), magic) != 0 && !first) ||
        text.compare(text.size() - 4, 4, "end\n") != 0)
        return false;
    m.recorded = !first;
    size_t at = magic.size();
    m.direction = text[at];
    if ((m.direction != 'F' && m.direction != 'B') || text[at + 1] != '\n')
        return false;
    at += 2;
    const size_t stop = text.size() - 4;
    auto part = [&](std::string& out)
    {
        if (at >= stop || text[at] != '\0')
            return false;
        const size_t end = text.find('\0', at + 1);
        if (end == std::string::npos || end > stop)
            return false;
        out = text.substr(at + 1, end - at - 1);
        at = end;
        return true;
    };
    while (at < stop)
    {
        Entry e;
        e.kind = text[at++];
        std::string was, made;
        const bool known =
            e.kind == 'M' || e.kind == 'R' || (!first && (e.kind == 'S' || e.kind == 'D' || e.kind == 'X'));
        if (!known || !part(e.temporary) || !part(e.final) || !part(e.backup) ||
            (!first && (!part(was) || !part(made))) || at >= stop || text[at] != '\0' ||
            !ParseMark(was, e.was) || !ParseMark(made, e.made))
            return false;
        ++at;
        if (e.kind == 'D')
        {
            // The other folder, once and first: an absolute path (a later run may work elsewhere).
            if (!m.elsewhere.empty() || !m.entries.empty() || e.temporary.size() < 2 ||
                e.temporary[0] != '/' || !PlainName(e.final, false) || !e.backup.empty() || !e.was.present ||
                e.made.present)
                return false;
            m.elsewhere = e.temporary;
            m.id = e.final;
            m.elsewhereId = e.was;
            continue;
        }
        if (e.kind == 'X' && (m.elsewhere.empty() || !e.temporary.empty()))
            return false;
        // Only files of this scheme's own names are ever moved or taken back.
        if (!PlainName(e.final, false) || !PlainName(e.temporary, e.kind != 'M') ||
            !PlainName(e.backup, true) || (e.kind == 'M' && e.temporary.rfind(kPrefix, 0) != 0) ||
            (!e.backup.empty() && e.backup.rfind(".kxold_", 0) != 0) ||
            (e.kind == 'S' && (!e.temporary.empty() || !e.backup.empty())))
            return false;
        (e.kind == 'S' ? m.spellings : m.entries).push_back(std::move(e));
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& text)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    text.clear();
    char buffer[65536];
    for (;;)
    {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || text.size() + size_t(n) > kMaxMarkerBytes)
        {
            ::close(fd);
            return n == 0;
        }
        text.append(buffer, size_t(n));
    }
}

std::string PointerText(const Pointer& p)
{
    std::string text = kPointerMagic;
    for (const std::string& part : {p.folder, p.id, MarkText(p.folderId)})
    {
        text += '\0';
        text += part;
    }
    return text + '\0' + "end\n";
}

bool ParsePointer(const std::string& text, Pointer& p)
{
    const std::string magic = kPointerMagic;
    if (text.size() < magic.size() + 5 || text.compare(0, magic.size(), magic) != 0 ||
        text.compare(text.size() - 5, 5, std::string(1, '\0') + "end\n") != 0)
        return false;
    std::vector<std::string> parts;
    for (size_t at = magic.size(); at < text.size() - 5;)
    {
        if (text[at] != '\0')
            return false;
        const size_t end = text.find('\0', at + 1); // found: the text ends with "\0end\n"
        parts.push_back(text.substr(at + 1, end - at - 1));
        at = end;
    }
    if (parts.size() != 3 || parts[0].size() < 2 || parts[0][0] != '/' || !PlainName(parts[1], false) ||
        !ParseMark(parts[2], p.folderId) || !p.folderId.present)
        return false;
    p.folder = parts[0];
    p.id = parts[1];
    return true;
}

// Writes a marker's text under a temporary name, syncs it and renames it into place: a marker is
// either whole or absent.
bool WriteMarkerText(const std::string& folder, const std::string& text)
{
    const std::string path = InFolder(folder, kMarkerName);
    std::string temporary;
    if (!MakeTemporaryBeside(path, temporary)) // the folder is locked: no tidying here
        return false;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool ok = fd >= 0;
    for (size_t done = 0; ok && done < text.size();)
    {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? size_t(n) : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0 && SyncFolder(folder);
    if (!ok)
    {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
    }
    return ok;
}

bool WriteMarker(const std::string& folder, const Marker& m)
{
    return WriteMarkerText(folder, MarkerText(m));
}

// Whether the other folder of a marker is still the folder it recorded (not moved away, not
// another folder made at its path since).
bool ElsewhereStands(const Marker& m)
{
    return FolderMark(m.elsewhere) == m.elsewhereId;
}

// Removes the pointer marker that the commit `m` left in its other folder, once its own marker
// is gone (a pointer without it is dropped by the next run there anyway).
void DropPointer(const Marker& m)
{
    if (m.elsewhere.empty() || !ElsewhereStands(m))
        return;
    const std::string path = InFolder(m.elsewhere, kMarkerName);
    std::string text;
    Pointer p;
    if (ReadWholeFile(path, text) && ParsePointer(text, p) && p.id == m.id)
    {
        ::unlink(path.c_str());
        SyncFolder(m.elsewhere);
    }
}

// Removes the commit's roll-back links and, when asked, its temporary files, then the marker
// and the pointer to it.
bool ForgetMarker(const std::string& folder, const Marker& m, bool temporaries)
{
    for (const Entry& e : m.entries)
    {
        if (!e.backup.empty())
            ::unlink(InFolder(FolderOfEntry(folder, m, e), e.backup).c_str());
        if (temporaries && e.kind == 'M')
            ::unlink(InFolder(folder, e.temporary).c_str());
    }
    SyncFolder(folder);
    if (!m.elsewhere.empty())
        SyncFolder(m.elsewhere);
    if (::unlink(InFolder(folder, kMarkerName).c_str()) != 0 && errno != ENOENT)
        return false;
    SyncFolder(folder);
    DropPointer(m);
    return true;
}

// Brings the folder to one whole set as the marker says, then removes the marker. Idempotent:
// a kill during it leaves a marker that the next call completes the same way.
bool ApplyMarker(const std::string& folder, const Marker& m)
{
    bool ok = true;
    if (m.direction == 'F')
    {
        for (const Entry& e : m.entries)
        {
            const std::string final = InFolder(FolderOfEntry(folder, m, e), e.final);
            if (e.kind == 'M')
            {
                const std::string temporary = InFolder(folder, e.temporary);
                if (Exists(temporary) && ::rename(temporary.c_str(), final.c_str()) != 0)
                    ok = false;
            }
            else if (::unlink(final.c_str()) != 0 && errno != ENOENT)
                ok = false;
        }
    }
    else
    {
        for (const Entry& e : m.entries)
        {
            const std::string at = FolderOfEntry(folder, m, e), final = InFolder(at, e.final);
            const std::string backup = e.backup.empty() ? std::string() : InFolder(at, e.backup);
            if (!backup.empty() && Exists(backup))
            {
                // A link of the file that is still at the final name renames as nothing.
                if (::rename(backup.c_str(), final.c_str()) != 0)
                    ok = false;
            }
            else if (e.kind == 'M' && e.backup.empty() && !Exists(InFolder(folder, e.temporary)) &&
                     ::unlink(final.c_str()) != 0 && errno != ENOENT)
                ok = false; // a new file moved where nothing stood
        }
    }
    if (!ok)
        return false;
    SyncFolder(folder);
    if (!m.elsewhere.empty())
        SyncFolder(m.elsewhere);
    return ForgetMarker(folder, m, m.direction == 'B');
}

// The names of the folder that differ from one of `names` only in letter case (the names
// themselves left out).
std::vector<std::string> OtherSpellingsIn(const std::string& folder, const std::vector<std::string>& names)
{
    std::vector<std::string> found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return found;
    while (const dirent* entry = ::readdir(dir))
    {
        const std::string name = entry->d_name;
        if (std::find(names.begin(), names.end(), name) == names.end() &&
            std::any_of(names.begin(), names.end(),
                        [&](const std::string& n) { return VORT::StringUtils::EqualsNoCase(n, name); }))
            found.push_back(name);
    }
    ::closedir(dir);
    return found;
}

// Whether completing (or rolling back) the marker's set touches only what the commit itself saw
// or put there: every name of the set holds what stood there when the marker was written, or the
// file the commit moved there (a stale file may be gone), and no other spelling of a name has
// come or gone. Another program that wrote a table at the output since the kill has changed one
// of them, and its files are never replaced by the killed run's.
bool SetStillStands(const std::string& folder, const Marker& m)
{
    if (!m.recorded || (!m.elsewhere.empty() && !ElsewhereStands(m)))
        return false;
    std::vector<std::string> names;
    for (const Entry& e : m.entries)
    {
        if (e.kind != 'X') // a removal elsewhere moves nothing onto a name another spelling could be
            names.push_back(e.final);
        const FileMark now = MarkOf(InFolder(FolderOfEntry(folder, m, e), e.final));
        bool stands;
        if (e.kind == 'R' || e.kind == 'X')
            stands = !now.present || now == e.was;
        else if (m.direction == 'F')
            stands = Exists(InFolder(folder, e.temporary)) ? now == e.was : now == e.made;
        else
            stands = now == e.was || now == e.made;
        if (!stands)
            return false;
    }
    for (const Entry& s : m.spellings)
    {
        names.push_back(s.final);
        // Where the file system ignores case, the other spelling is the file of a name of the set.
        const FileMark now = MarkOf(InFolder(folder, s.final));
        if (now != s.was && std::none_of(m.entries.begin(), m.entries.end(),
                                         [&](const Entry& e)
                                         {
                                             return e.kind != 'X' &&
                                                    VORT::StringUtils::EqualsNoCase(e.final, s.final) &&
                                                    now.present && (now == e.was || now == e.made);
                                         }))
            return false;
    }
    return OtherSpellingsIn(folder, names).empty();
}

// The commit locks of one or two folders, each folder locked once (a second lock of a folder this
// run holds would wait on the first) and the lower device and inode first, so that two runs that
// need the same two folders take them in the same order and never wait on each other.
class FolderLocks
{
public:
    void Take(const std::vector<std::string>& folders)
    {
        Release();
        std::vector<std::pair<FileMark, std::string>> order;
        for (const std::string& f : folders)
        {
            const FileMark id = FolderMark(f);
            if (!id.present) // no folder there: nothing of a commit to lock
                continue;
            if (std::none_of(order.begin(), order.end(), [&](const auto& o) { return o.first == id; }))
                order.emplace_back(id, f);
        }
        std::sort(
            order.begin(), order.end(),
            [](const auto& a, const auto& b)
            { return std::tie(a.first.device, a.first.inode) < std::tie(b.first.device, b.first.inode); });
        for (const auto& [id, folder] : order)
        {
            held_.push_back(id);
            locks_.push_back(std::make_unique<FolderLock>(folder));
        }
    }
    void Release()
    {
        locks_.clear();
        held_.clear();
    }
    bool Holds(const std::string& folder) const
    {
        const FileMark id = FolderMark(folder);
        return id.present && std::find(held_.begin(), held_.end(), id) != held_.end();
    }

private:
    std::vector<FileMark> held_;
    std::vector<std::unique_ptr<FolderLock>> locks_;
};

enum class Settling
{
    Done,     // no marker left (completed, given up or dropped)
    Failed,   // a marker that could not be completed
    Elsewhere // a marker whose commit also holds another folder, not locked here
};

// With the folder locked: completes what a marker left there says, or gives the commit up where
// a name of its set has changed since the marker was written. A commit that reaches into another
// folder is settled only while that folder is locked too; else `needs` says which it is.
Settling SettleLocked(const std::string& folder, const FolderLocks& locks, std::string& needs)
{
    const std::string path = InFolder(folder, kMarkerName);
    std::string text;
    if (!ReadWholeFile(path, text))
        return errno == ENOENT ? Settling::Done : Settling::Failed;
    Pointer pointer;
    if (ParsePointer(text, pointer))
    {
        // Files here go in a commit decided by the marker of the folder it points to.
        const FileMark target = FolderMark(pointer.folder), here = FolderMark(folder);
        const bool found = target == pointer.folderId && here.present && here != target;
        if (found && !locks.Holds(pointer.folder))
        {
            needs = pointer.folder;
            return Settling::Elsewhere;
        }
        Marker m;
        if (found && ReadWholeFile(InFolder(pointer.folder, kMarkerName), text) && ParseMarker(text, m) &&
            m.id == pointer.id && m.elsewhereId == here)
            return SettleLocked(pointer.folder, locks, needs); // removes this pointer too
        // The commit never wrote its marker there (or was settled from there): nothing here
        // was touched.
        ::unlink(path.c_str());
        SyncFolder(folder);
        return Settling::Done;
    }
    Marker m;
    if (!ParseMarker(text, m))
    {
        // Not a marker of ours: nothing it names is touched.
        ::unlink(path.c_str());
        return Settling::Done;
    }
    if (!m.elsewhere.empty() && ElsewhereStands(m) && !locks.Holds(m.elsewhere))
    {
        needs = m.elsewhere;
        return Settling::Elsewhere;
    }
    // Given up, nothing at a name of the set is touched: the temporary files, the roll-back links
    // and the marker go.
    const bool done = SetStillStands(folder, m) ? ApplyMarker(folder, m) : ForgetMarker(folder, m, true);
    return done ? Settling::Done : Settling::Failed;
}

// With the folder locked and settled: removes the working names of runs that ended (killed,
// crashed) without removing their own.
void RemoveLeftoversLocked(const std::string& folder)
{
    for (const std::string& name : LeftoversIn(folder))
        RemoveEntry(InFolder(folder, name));
}

// Locks the folders and settles every marker in them. A marker of a commit that also holds a
// folder not among them is settled first with the locks of its own two folders alone, these
// released: no run ever waits for a lock while it holds two.
bool LockSettled(const std::vector<std::string>& folders, FolderLocks& locks)
{
    for (int round = 0; round < 64; ++round)
    {
        locks.Take(folders);
        bool settled = true;
        std::string from, needs;
        for (const std::string& f : folders)
        {
            const Settling s = SettleLocked(f, locks, needs);
            if (s == Settling::Elsewhere)
            {
                from = f;
                break;
            }
            settled = settled && s == Settling::Done;
        }
        if (from.empty())
            return settled;
        locks.Release();
        FolderLocks pair;
        pair.Take({from, needs});
        std::string further; // changed meanwhile: the next round finds it again
        const Settling s = SettleLocked(from, pair, further);
        if (s == Settling::Failed)
            return false;
        // The other folder keeps the killed run's working files where the commit never came
        // there: they go now, as that folder's next writer would remove them.
        if (s == Settling::Done && !Exists(InFolder(needs, kMarkerName)))
            RemoveLeftoversLocked(needs);
    }
    errno = EAGAIN; // other runs keep committing across these folders
    return false;
}

// Before a run makes a working name in the folder: a commit a killed run left is completed and
// the working names of runs that ended go. The lock is taken only when there is something to do.
void TidyFolder(const std::string& folder)
{
    if (!Exists(InFolder(folder, kMarkerName)) && LeftoversIn(folder).empty())
        return;
    FolderLocks locks;
    // A marker names working files it still needs: leftovers are removed only once it is done.
    if (LockSettled({folder}, locks))
        RemoveLeftoversLocked(folder);
}

// Ten random letters and digits.
std::string RandomLetters()
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[10] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes))
    {
        // No entropy to be had: the clock and a counter still make a name of this process.
        static std::atomic<uint64_t> counter{0};
        uint64_t seed =
            uint64_t(::getpid()) * 0x9E3779B97F4A7C15ull ^ uint64_t(std::time(nullptr)) ^ ++counter;
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(seed >>= 6);
    }
    std::string letters;
    for (unsigned char b : bytes)
        letters += kLetters[b % (sizeof kLetters - 1)];
    return letters;
}

std::string BackupName()
{
    return ".kxold_" + RandomLetters();
}

// Runs the test hook after a step; false when the hook fails the step.
bool Step(int& step)
{
    const Testing::CommitStepHook hook = g_stepHook.load();
    return !hook || hook(++step);
}
} // namespace

std::vector<std::string> SideFilesOf(const std::string& path)
{
    return {path + ".aux.xml", path + ".msk", path + ".ovr"};
}

// Moves a finished file onto its final name. Where nothing stood there (`fresh`), what another
// program puts there meanwhile is never replaced: the move fails with EEXIST. A file system
// that cannot refuse a replacing rename (EINVAL) gets a plain rename.
static bool MoveInto(const std::string& from, const std::string& to, bool fresh)
{
    if (fresh)
    {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS)
            return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// With the folder locked: gives every name of the marker that holds a file a roll-back link, records
// the other spellings of its names, writes the marker, then moves and removes in its order; the
// links and the marker go once the new set stands. A step that fails rolls the set back.
static bool CommitMarked(const std::string& folder, Marker& marker, int& step)
{
    for (Entry& e : marker.entries)
        if (Exists(InFolder(FolderOfEntry(folder, marker, e), e.final)))
            e.backup = BackupName();
    // What stands at the other spellings of the names: a killed commit is completed only while
    // none of them has changed either.
    std::vector<std::string> names;
    for (const Entry& e : marker.entries)
        if (e.kind != 'X')
            names.push_back(e.final);
    for (const std::string& name : OtherSpellingsIn(folder, names))
        marker.spellings.push_back(Entry{'S', {}, name, {}, MarkOf(InFolder(folder, name)), {}});

    auto rollBack = [&]()
    {
        const int saved = errno;
        marker.direction = 'B';
        WriteMarker(folder, marker); // a kill during the way back then finishes it
        ApplyMarker(folder, marker);
        errno = saved ? saved : EIO;
        return false;
    };
    // A commit that also removes files of another folder leaves a pointer there first, so that a
    // run in either folder finds its marker here; a pointer whose marker never came is dropped.
    const std::string pointer =
        marker.elsewhere.empty() ? std::string() : InFolder(marker.elsewhere, kMarkerName);
    const auto dropPointer = [&]()
    {
        const int saved = errno;
        ::unlink(pointer.c_str());
        SyncFolder(marker.elsewhere);
        errno = saved ? saved : EIO;
        return false;
    };
    if (!pointer.empty())
    {
        Pointer p{std::string(), marker.id, FolderMark(folder)};
        char* real = ::realpath(folder.c_str(), nullptr);
        if (real)
            p.folder = real;
        std::free(real);
        if (!real || !WriteMarkerText(marker.elsewhere, PointerText(p)))
            return dropPointer();
        if (!Step(step))
            return dropPointer();
    }
    if (!WriteMarker(folder, marker))
    {
        const int saved = errno;
        ::unlink(InFolder(folder, kMarkerName).c_str());
        errno = saved;
        return pointer.empty() ? false : dropPointer();
    }
    if (!Step(step))
        return rollBack();
    for (const Entry& e : marker.entries)
    {
        if (e.backup.empty())
            continue;
        const std::string at = FolderOfEntry(folder, marker, e), backup = InFolder(at, e.backup);
        ::unlink(backup.c_str()); // a hidden name of this scheme; never a file of the caller's
        const bool linked =
            ::linkat(AT_FDCWD, InFolder(at, e.final).c_str(), AT_FDCWD, backup.c_str(), 0) == 0;
        // A file system without hard links (FAT) keeps no roll-back link: a kill is still
        // completed forward, only a failing step in the process cannot go back.
        if ((!linked && errno != EPERM && errno != EOPNOTSUPP) || !Step(step))
            return rollBack();
    }
    for (const Entry& e : marker.entries)
    {
        const std::string final = InFolder(FolderOfEntry(folder, marker, e), e.final);
        const bool done = e.kind == 'M' ? MoveInto(InFolder(folder, e.temporary), final, e.backup.empty())
                                        : ::unlink(final.c_str()) == 0 || errno == ENOENT;
        if (!done || !Step(step))
            return rollBack();
    }
    // The new set stands: the roll-back links and the marker go, then the pointer to it.
    SyncFolder(folder);
    if (!pointer.empty())
        SyncFolder(marker.elsewhere);
    for (const Entry& e : marker.entries)
        if (!e.backup.empty())
        {
            ::unlink(InFolder(FolderOfEntry(folder, marker, e), e.backup).c_str());
            Step(step);
        }
    ::unlink(InFolder(folder, kMarkerName).c_str());
    SyncFolder(folder);
    if (!pointer.empty())
    {
        Step(step);
        ::unlink(pointer.c_str());
        SyncFolder(marker.elsewhere);
    }
    return true;
}

// CommitOutputSet, with `elsewhere` (files of one other folder, the main file last) removed in
// the same commit once the set stands.
static bool CommitSet(const std::vector<OutputMove>& moves, const StaleFilesQuery& stale,
                      const LandingCheck& admit, const std::vector<std::string>& elsewhere)
{
    if (moves.empty())
    {
        errno = EINVAL;
        return false;
    }
    const std::string folder = FolderOf(moves.back().final);
    std::vector<std::string> finals;
    for (const OutputMove& m : moves)
    {
        if (FolderOf(m.temporary) != folder || FolderOf(m.final) != folder ||
            !PlainName(NameOf(m.final), false) || NameOf(m.temporary).rfind(kPrefix, 0) != 0 ||
            m.temporary == m.final || std::find(finals.begin(), finals.end(), m.final) != finals.end())
        {
            errno = EINVAL;
            return false;
        }
        finals.push_back(m.final);
    }
    const mode_t fresh = NewFileMode();
    for (const OutputMove& m : moves)
    {
        struct stat old;
        const mode_t mode =
            ::lstat(m.final.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777) : fresh;
        if ((!m.keepsMode && ::chmod(m.temporary.c_str(), mode) != 0) || !SyncPath(m.temporary, O_RDONLY))
            return false;
    }

    const std::string other = elsewhere.empty() ? std::string() : FolderOf(elsewhere.back());
    FolderLocks locks;
    if (!LockSettled(other.empty() ? std::vector<std::string>{folder}
                                   : std::vector<std::string>{folder, other},
                     locks))
        return false;
    RemoveLeftoversLocked(folder);
    if (!other.empty())
        RemoveLeftoversLocked(other);
    if (admit && !admit(finals))
    {
        errno = EEXIST;
        return false;
    }
    // The files of the replaced output that the new one does not write: asked now, under the
    // lock, so that no other writer changes them meanwhile.
    std::vector<std::string> removals = stale ? stale(finals) : std::vector<std::string>{};
    for (const std::string& f : finals)
        for (const std::string& side : SideFilesOf(f))
            removals.push_back(side);
    // What stands at the final names, as files: on a file system that ignores the case of
    // names, "out.dat" is the file the move to "out.DAT" replaces, never a stale file to remove
    // after it.
    std::vector<std::pair<dev_t, ino_t>> standing;
    for (const std::string& f : finals)
    {
        struct stat st;
        if (::lstat(f.c_str(), &st) == 0)
            standing.emplace_back(st.st_dev, st.st_ino);
    }
    Marker marker;
    for (const OutputMove& m : moves)
        marker.entries.push_back(
            Entry{'M', NameOf(m.temporary), NameOf(m.final), {}, MarkOf(m.final), MarkOf(m.temporary)});
    std::vector<Entry> staleEntries;
    for (const std::string& r : removals)
    {
        struct stat st;
        if (FolderOf(r) != folder || !PlainName(NameOf(r), false) ||
            std::find(finals.begin(), finals.end(), r) != finals.end() || ::lstat(r.c_str(), &st) != 0 ||
            S_ISDIR(st.st_mode) ||
            std::find(standing.begin(), standing.end(), std::make_pair(st.st_dev, st.st_ino)) !=
                standing.end() ||
            std::any_of(marker.entries.begin(), marker.entries.end(),
                        [&](const Entry& e) { return e.final == NameOf(r); }) ||
            std::any_of(staleEntries.begin(), staleEntries.end(),
                        [&](const Entry& e) { return e.final == NameOf(r); }))
            continue;
        staleEntries.push_back(Entry{'R', {}, NameOf(r), {}, MarkOf(r), {}});
    }
    // The stale files go before the main file moves: once it stands, the set is whole.
    marker.entries.insert(marker.entries.end() - 1, staleEntries.begin(), staleEntries.end());
    // The files of the other folder go after it: until the set stands here, they are whole there.
    for (const std::string& f : elsewhere)
    {
        struct stat st;
        if (::lstat(f.c_str(), &st) != 0 || S_ISDIR(st.st_mode) ||
            std::any_of(marker.entries.begin(), marker.entries.end(),
                        [&](const Entry& e) { return e.kind == 'X' && e.final == NameOf(f); }))
            continue;
        marker.entries.push_back(Entry{'X', {}, NameOf(f), {}, MarkOf(f), {}});
    }
    if (marker.entries.back().kind == 'X')
    {
        // A later run may work in another folder: the other folder by its absolute path.
        char* real = ::realpath(other.c_str(), nullptr);
        if (!real)
            return false;
        marker.elsewhere = real;
        std::free(real);
        marker.elsewhereId = FolderMark(other);
        marker.id = RandomLetters();
        if (!ElsewhereStands(marker))
        {
            errno = EAGAIN; // the path names another folder now
            return false;
        }
    }
    int step = 0;
    if (marker.entries.size() == 1)
    {
        // One file and nothing to remove: a rename replaces it in one step.
        if (!Step(step) || !MoveInto(moves[0].temporary, moves[0].final, standing.empty()))
            return false;
        SyncFolder(folder);
        return true;
    }
    return CommitMarked(folder, marker, step);
}

bool CommitOutputSet(const std::vector<OutputMove>& moves, const StaleFilesQuery& stale,
                     const LandingCheck& admit)
{
    return CommitSet(moves, stale, admit, {});
}

bool CommitOutputSetMovingFrom(const std::vector<OutputMove>& moves, const std::vector<std::string>& removed,
                               const StaleFilesQuery& stale, const LandingCheck& admit)
{
    if (moves.empty())
    {
        errno = EINVAL;
        return false;
    }
    if (removed.empty())
        return CommitSet(moves, stale, admit, {});
    const std::string other = FolderOf(removed.back()), folder = FolderOf(moves.back().final);
    for (const std::string& f : removed)
        if (FolderOf(f) != other || !PlainName(NameOf(f), false))
        {
            errno = EINVAL;
            return false;
        }
    const FileMark here = FolderMark(folder), there = FolderMark(other);
    if (!here.present || !there.present)
    {
        errno = ENOENT;
        return false;
    }
    if (!(here == there))
        return CommitSet(moves, stale, admit, removed);
    // The same folder by another path: the old names are stale files of the set.
    return CommitSet(moves,
                     [&](const std::vector<std::string>& finals)
                     {
                         std::vector<std::string> files = stale ? stale(finals) : std::vector<std::string>{};
                         for (const std::string& f : removed)
                             files.push_back(InFolder(folder, NameOf(f)));
                         return files;
                     },
                     admit, {});
}

bool RemoveFileSet(const std::vector<std::string>& files, const RemovalCheck& admit)
{
    if (files.empty())
        return true;
    const std::string folder = FolderOf(files.back());
    for (const std::string& f : files)
        if (FolderOf(f) != folder || !PlainName(NameOf(f), false))
        {
            errno = EINVAL;
            return false;
        }
    FolderLocks locks;
    if (!LockSettled({folder}, locks))
        return false;
    RemoveLeftoversLocked(folder);
    if (admit && !admit())
    {
        errno = ECANCELED;
        return false;
    }
    // Only files go (a folder at a name is left to the caller to report), each once, in the
    // caller's order: the main file last, so that a raster whose removal was cut short and
    // not yet settled still opens whole.
    Marker marker;
    for (const std::string& f : files)
    {
        struct stat st;
        if (::lstat(f.c_str(), &st) != 0 || S_ISDIR(st.st_mode) ||
            std::any_of(marker.entries.begin(), marker.entries.end(),
                        [&](const Entry& e) { return e.final == NameOf(f); }))
            continue;
        marker.entries.push_back(Entry{'R', {}, NameOf(f), {}, MarkOf(f), {}});
    }
    int step = 0;
    if (marker.entries.size() > 1)
        return CommitMarked(folder, marker, step);
    // One file or none: one unlink removes it whole.
    if (marker.entries.empty())
        return true;
    if (!Step(step))
    {
        errno = EIO;
        return false;
    }
    if (::unlink(InFolder(folder, marker.entries[0].final).c_str()) != 0 && errno != ENOENT)
        return false;
    SyncFolder(folder);
    return true;
}

bool CommitTemporaryFiles(const std::vector<std::string>& files, const std::string& temporaryMain,
                          const StaleFilesQuery& stale, const LandingCheck& admit)
{
    std::vector<OutputMove> moves;
    for (const std::string& f : files)
    {
        const std::string final = FinalNameOf(f, temporaryMain);
        if (f != temporaryMain && final != f)
            moves.push_back(OutputMove{f, final});
    }
    const std::string mainFinal = FinalNameOf(temporaryMain, temporaryMain);
    if (mainFinal == temporaryMain)
    {
        errno = EINVAL;
        return false;
    }
    moves.push_back(OutputMove{temporaryMain, mainFinal});
    return CommitOutputSet(moves, stale, admit);
}

namespace
{
std::atomic<OutputAdmission> g_admission{nullptr};
}

void SetOutputAdmission(OutputAdmission admission)
{
    g_admission.store(admission);
}

int CommitAdmittedOutputSet(const std::vector<OutputMove>& moves, const StaleFilesQuery& stale,
                            std::string& why)
{
    const OutputAdmission admission = g_admission.load();
    int refused = 0;
    std::vector<std::string> listed;
    const auto staleNotListed = [&](const std::vector<std::string>& finals)
    {
        std::vector<std::string> files = stale ? stale(finals) : std::vector<std::string>();
        files.erase(std::remove_if(files.begin(), files.end(),
                                   [&](const std::string& f)
                                   { return std::find(listed.begin(), listed.end(), f) != listed.end(); }),
                    files.end());
        return files;
    };
    const auto admit = [&](const std::vector<std::string>& finals)
    {
        if (!admission)
            return true;
        std::vector<std::string> replaced = stale ? stale(finals) : std::vector<std::string>();
        for (const std::string& f : finals)
            if (Exists(f) && std::find(replaced.begin(), replaced.end(), f) == replaced.end())
                replaced.push_back(f);
        refused = admission(finals, replaced, listed, why);
        return refused == 0;
    };
    if (CommitOutputSet(moves, staleNotListed, admit))
        return 0;
    return refused ? refused : -1;
}

bool SettleInterruptedCommit(const std::string& path)
{
    const std::string folder = FolderOf(path);
    if (!Exists(InFolder(folder, kMarkerName)))
        return true;
    FolderLocks locks;
    if (!LockSettled({folder}, locks))
        return false;
    // The killed run left more than its commit: its working folder (a table writer's staging
    // folder) goes with the working names of every other run that ended, as a writer's tidying
    // would remove them.
    RemoveLeftoversLocked(folder);
    return true;
}

namespace Testing
{
std::string OwnerPartFor(int pid, uint64_t startTicks)
{
    return ThisSystem() + Base36(uint64_t(pid), kPidLength) + Base36(startTicks, kStartLength);
}

std::string OwnOwnerPart()
{
    return ThisOwner();
}

void SetCommitStepHook(CommitStepHook hook)
{
    g_stepHook.store(hook);
}
} // namespace Testing

void RemoveFilesQuietly(const std::vector<std::string>& files)
{
    for (const std::string& f : files)
        ::unlink(f.c_str());
}

} // namespace VORT::File
