#include "vort/file/OutputFiles.h"

#include <fcntl.h>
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

namespace
{
constexpr const char* kMarkerName = ".kxcommit";
constexpr const char* kLockName = ".kxcommit.lock";
constexpr const char* kMarkerMagic = "kxcommit 1\n";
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

// One name of a set: a file moved into place ('M', from `temporary`) or a stale file removed
// ('R'); `backup` is the roll-back link of what stood at `final` (empty when nothing did). Names
// are file names inside the set's folder.
struct Entry
{
    char kind = 'M';
    std::string temporary, final, backup;
};

struct Marker
{
    char direction = 'F'; // 'F': complete the new set; 'B': go back to the old one
    std::vector<Entry> entries;
};

std::string MarkerText(const Marker& m)
{
    std::string text = kMarkerMagic;
    text += m.direction;
    text += '\n';
    for (const Entry& e : m.entries)
    {
        text += e.kind;
        for (const std::string* part : {&e.temporary, &e.final, &e.backup})
        {
            text += '\0';
            text += *part;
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
    if (text.size() < magic.size() + 2 + 4 || text.compare(0, magic.size(), magic) != 0 ||
        text.compare(text.size() - 4, 4, "end\n") != 0)
        return false;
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
        if ((e.kind != 'M' && e.kind != 'R') || !part(e.temporary) || !part(e.final) || !part(e.backup) ||
            at >= stop || text[at] != '\0')
            return false;
        ++at;
        // Only files of this scheme's own names are ever moved or taken back.
        if (!PlainName(e.final, false) || !PlainName(e.temporary, e.kind == 'R') ||
            !PlainName(e.backup, true) || (e.kind == 'M' && e.temporary.rfind(kPrefix, 0) != 0) ||
            (!e.backup.empty() && e.backup.rfind(".kxold_", 0) != 0))
            return false;
        m.entries.push_back(std::move(e));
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

// Writes the marker under a temporary name, syncs it and renames it into place: a marker is
// either whole or absent.
bool WriteMarker(const std::string& folder, const Marker& m)
{
    const std::string path = InFolder(folder, kMarkerName);
    std::string temporary;
    if (!CreateTemporaryBeside(path, temporary))
        return false;
    const std::string text = MarkerText(m);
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

// Brings the folder to one whole set as the marker says, then removes the marker. Idempotent:
// a kill during it leaves a marker that the next call completes the same way.
bool ApplyMarker(const std::string& folder, const Marker& m)
{
    bool ok = true;
    if (m.direction == 'F')
    {
        for (const Entry& e : m.entries)
        {
            const std::string final = InFolder(folder, e.final);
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
            const std::string final = InFolder(folder, e.final);
            const std::string backup = e.backup.empty() ? std::string() : InFolder(folder, e.backup);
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
    for (const Entry& e : m.entries)
        if (!e.backup.empty())
            ::unlink(InFolder(folder, e.backup).c_str());
    if (m.direction == 'B')
        for (const Entry& e : m.entries)
            if (e.kind == 'M')
                ::unlink(InFolder(folder, e.temporary).c_str());
    SyncFolder(folder);
    if (::unlink(InFolder(folder, kMarkerName).c_str()) != 0 && errno != ENOENT)
        return false;
    SyncFolder(folder);
    return true;
}

// With the folder locked: completes what a marker left there says.
bool SettleLocked(const std::string& folder)
{
    const std::string path = InFolder(folder, kMarkerName);
    std::string text;
    if (!ReadWholeFile(path, text))
        return errno == ENOENT;
    Marker m;
    if (!ParseMarker(text, m))
    {
        // Not a marker of ours: nothing it names is touched.
        ::unlink(path.c_str());
        return true;
    }
    return ApplyMarker(folder, m);
}

std::string BackupName()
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
    std::string name = ".kxold_";
    for (unsigned char b : bytes)
        name += kLetters[b % (sizeof kLetters - 1)];
    return name;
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

bool CommitOutputSet(const std::vector<OutputMove>& moves, const StaleFilesQuery& stale)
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
        if (::chmod(m.temporary.c_str(), mode) != 0 || !SyncPath(m.temporary, O_RDONLY))
            return false;
    }

    FolderLock lock(folder);
    if (!SettleLocked(folder))
        return false;
    // The files of the replaced output that the new one does not write: asked now, under the
    // lock, so that no other writer changes them meanwhile.
    std::vector<std::string> removals = stale ? stale(finals) : std::vector<std::string>{};
    for (const std::string& f : finals)
        for (const std::string& side : SideFilesOf(f))
            removals.push_back(side);
    Marker marker;
    for (const OutputMove& m : moves)
        marker.entries.push_back(Entry{'M', NameOf(m.temporary), NameOf(m.final), {}});
    for (const std::string& r : removals)
    {
        struct stat st;
        if (FolderOf(r) != folder || !PlainName(NameOf(r), false) ||
            std::find(finals.begin(), finals.end(), r) != finals.end() || ::lstat(r.c_str(), &st) != 0 ||
            S_ISDIR(st.st_mode) ||
            std::any_of(marker.entries.begin(), marker.entries.end(),
                        [&](const Entry& e) { return e.final == NameOf(r); }))
            continue;
        marker.entries.push_back(Entry{'R', {}, NameOf(r), {}});
    }
    int step = 0;
    if (marker.entries.size() == 1)
    {
        // One file and nothing to remove: a rename replaces it in one step.
        if (!Step(step) || ::rename(moves[0].temporary.c_str(), moves[0].final.c_str()) != 0)
            return false;
        SyncFolder(folder);
        return true;
    }
    for (Entry& e : marker.entries)
        if (Exists(InFolder(folder, e.final)))
            e.backup = BackupName();

    auto rollBack = [&]()
    {
        const int saved = errno;
        marker.direction = 'B';
        WriteMarker(folder, marker); // a kill during the way back then finishes it
        ApplyMarker(folder, marker);
        errno = saved ? saved : EIO;
        return false;
    };
    if (!WriteMarker(folder, marker))
    {
        const int saved = errno;
        ::unlink(InFolder(folder, kMarkerName).c_str());
        errno = saved;
        return false;
    }
    if (!Step(step))
        return rollBack();
    for (const Entry& e : marker.entries)
    {
        if (e.backup.empty())
            continue;
        const std::string backup = InFolder(folder, e.backup);
        ::unlink(backup.c_str()); // a hidden name of this scheme; never a file of the caller's
        const bool linked =
            ::linkat(AT_FDCWD, InFolder(folder, e.final).c_str(), AT_FDCWD, backup.c_str(), 0) == 0;
        // A file system without hard links (FAT) keeps no roll-back link: a kill is still
        // completed forward, only a failing step in the process cannot go back.
        if ((!linked && errno != EPERM && errno != EOPNOTSUPP) || !Step(step))
            return rollBack();
    }
    for (const Entry& e : marker.entries)
    {
        const std::string final = InFolder(folder, e.final);
        const bool done = e.kind == 'M' ? ::rename(InFolder(folder, e.temporary).c_str(), final.c_str()) == 0
                                        : ::unlink(final.c_str()) == 0 || errno == ENOENT;
        if (!done || !Step(step))
            return rollBack();
    }
    // The new set stands: the roll-back links and the marker go.
    SyncFolder(folder);
    for (const Entry& e : marker.entries)
        if (!e.backup.empty())
        {
            ::unlink(InFolder(folder, e.backup).c_str());
            Step(step);
        }
    ::unlink(InFolder(folder, kMarkerName).c_str());
    SyncFolder(folder);
    return true;
}

bool CommitTemporaryFiles(const std::vector<std::string>& files, const std::string& temporaryMain,
                          const StaleFilesQuery& stale)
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
    return CommitOutputSet(moves, stale);
}

bool SettleInterruptedCommit(const std::string& path)
{
    const std::string folder = FolderOf(path);
    if (!Exists(InFolder(folder, kMarkerName)))
        return true;
    FolderLock lock(folder);
    return SettleLocked(folder);
}

namespace Testing
{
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
