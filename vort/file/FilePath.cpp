/*
 * Splits UTF-16 paths into parts, joins them again, and runs the file system calls that take such
 * paths. In `CFilePath`, `Parse` fills the basic parts and `RebuildDerived` joins them into the
 * longer strings; the setters change a basic part and then rebuild, so the two groups stay in
 * step. The free functions turn wide text into native bytes with `ToNativePath` before a system
 * call and bring results back with `FromNativePath`. Failure shows as an empty string, false or
 * -1, without exceptions of their own. Random names for new files and for the write probe both
 * come from `MakeUuidText`.
 */
#include "vort/file/FilePath.h"

#include "vort/system/StringUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VORT::File
{
namespace
{

// Both forms count because `SetFileName` and `SetMemberFileName` hand their text to `Split`
// without turning backslashes into '/' first, as `Parse` does.
bool IsSeparator(char16_t c)
{
    return c == u'/' || c == u'\\';
}

// Joined in this order, the four parts give back exactly the text that was split; a part that is
// not there is empty.
struct PathParts
{
    std::u16string drive, dir, title, ext;
};

// The platform's splitting rule: a drive is the first two characters when the second is ':';
// the directory runs up to and including the last separator; the extension runs from the last
// '.' of the remaining name.
PathParts Split(const std::u16string& path, bool withDrive)
{
    PathParts parts;
    size_t start = 0;
    if (withDrive && path.size() >= 2 && path[1] == u':')
    {
        parts.drive = path.substr(0, 2);
        start = 2;
    }
    size_t lastSep = std::u16string::npos;
    for (size_t i = start; i < path.size(); ++i)
    {
        if (IsSeparator(path[i]))
            lastSep = i;
    }
    size_t nameStart = start;
    if (lastSep != std::u16string::npos)
    {
        parts.dir = path.substr(start, lastSep + 1 - start);
        nameStart = lastSep + 1;
    }
    std::u16string name = path.substr(nameStart);
    // Only the last dot counts: "a.tar.gz" gives title "a.tar" and ext ".gz", and ".profile" gives
    // an empty title with ext ".profile".
    size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos)
        parts.title = name;
    else
    {
        parts.title = name.substr(0, dot);
        parts.ext = name.substr(dot);
    }
    return parts;
}

// Finds the archive extension in a directory text: a component that ends with ".7z" (the first
// one) or, when there is none, with ".zip". Only a whole component ending counts, so that a
// folder such as "x.zipped" is not taken for an archive. Returns the position of the extension's
// dot and its length, or npos.
size_t FindArchiveExtension(const std::u16string& dir, size_t& extLength)
{
    // The first ".zip" is only remembered, since a ".7z" further on still wins: in "/a.zip/b.7z/"
    // the archive is "/a.zip/b.7z", while in "/a.zip/b.zip/" it is "/a.zip".
    size_t zipPos = std::u16string::npos;
    for (size_t i = 0; i < dir.size(); ++i)
    {
        if (!IsSeparator(dir[i]) || i == 0)
            continue;
        std::u16string_view component(dir.data(), i);
        if (StringUtils::EndsWithNoCase(component, u".7z"))
        {
            extLength = 3;
            return i - 3;
        }
        if (zipPos == std::u16string::npos && StringUtils::EndsWithNoCase(component, u".zip"))
            zipPos = i - 4;
    }
    extLength = 4;
    return zipPos;
}

} // namespace

CFilePath::CFilePath(const std::u16string& path, bool folderFlag)
{
    if (!path.empty())
        Parse(path, folderFlag);
}

void CFilePath::Clear()
{
    *this = CFilePath();
}

void CFilePath::Parse(const std::u16string& path, bool folderFlag)
{
    Clear();
    if (path.empty())
        return;
    isFolder = folderFlag;

    std::u16string copy = path;
    for (auto& c : copy)
    {
        if (c == u'\\')
            c = u'/';
    }
    // The added separator puts the last name into the directory part, leaving title and ext empty.
    // It also decides whether an archive is entered: "maps.zip" as a folder is an archive path
    // with an empty member, as a file it is a plain name.
    if (isFolder && copy.back() != u'/')
        copy.push_back(u'/');

    PathParts parts = Split(copy, true);
    size_t extLength = 0;
    size_t found = FindArchiveExtension(parts.dir, extLength);
    if (found == std::u16string::npos)
    {
        drive = parts.drive;
        dir = parts.dir;
        title = parts.title;
        ext = parts.ext;
        RebuildDerived();
        return;
    }

    inArchive = true;
    // `found` counts from the start of the directory text, so the drive's length is added to index
    // `copy`. For "C:/a/maps.zip/sub/b.txt" the dot is at 7 in "/a/maps.zip/sub/", so end = 7 + 2
    // + 4 = 13: the first 13 characters are "C:/a/maps.zip", and the member starts at 14 with
    // "sub/b.txt".
    size_t end = found + parts.drive.size() + extLength;
    // Everything after the separator that follows the archive's extension is the member.
    std::u16string member = end + 1 < copy.size() ? copy.substr(end + 1) : std::u16string();
    PathParts archive = Split(copy.substr(0, end), true);
    drive = archive.drive;
    dir = archive.dir;
    title = archive.title;
    ext = archive.ext;
    // Inside an archive there are no drives, so a ':' as the second character stays part of the
    // member's name.
    PathParts memberParts = Split(member, false);
    memberDir = memberParts.dir;
    memberTitle = memberParts.title;
    memberExt = memberParts.ext;
    RebuildDerived();
}

// Must run after any change to a basic part, or the joined strings keep their old text. Outside an
// archive the member strings are not touched; they are still empty from `Clear`.
void CFilePath::RebuildDerived()
{
    folder = drive + dir;
    fileName = title + ext;
    fullPath = folder + fileName;
    if (inArchive)
    {
        memberFileName = memberTitle + memberExt;
        memberPath = memberDir + memberFileName;
        completePath = fullPath + u"/" + memberPath;
    }
    else
    {
        completePath = fullPath;
    }
}

std::u16string CFilePath::GetFolder(bool withoutTrailingSlash) const
{
    if (withoutTrailingSlash && !folder.empty())
        return folder.substr(0, folder.size() - 1);
    return folder;
}

void CFilePath::SetFileTitle(const std::u16string& newTitle)
{
    title = newTitle;
    RebuildDerived();
}

void CFilePath::SetExtension(const std::u16string& newExt)
{
    ext = newExt;
    RebuildDerived();
}

// A drive or directory in `name` is dropped, so the file stays in its folder: "x/b.txt" sets title
// "b" and ext ".txt" only. On an archive path this renames the archive, not the member.
void CFilePath::SetFileName(const std::u16string& name)
{
    PathParts parts = Split(name, true);
    title = parts.title;
    ext = parts.ext;
    RebuildDerived();
}

void CFilePath::SetMemberFileName(const std::u16string& name)
{
    if (!inArchive)
    {
        SetFileName(name);
        return;
    }
    PathParts parts = Split(name, true);
    memberTitle = parts.title;
    memberExt = parts.ext;
    RebuildDerived();
}

std::u16string GetFileTitle(const std::u16string& path)
{
    return CFilePath(path, false).title;
}

std::u16string GetFileExtension(const std::u16string& path)
{
    return CFilePath(path, false).ext;
}

std::string ToNativePath(const std::u16string& path)
{
    std::u16string copy = path;
    for (auto& c : copy)
    {
        if (c == u'\\')
            c = u'/';
    }
    std::string native;
    StringUtils::WideToFileName(copy, native);
    return native;
}

std::u16string FromNativePath(const std::string& path)
{
    return StringUtils::FileNameToWide(path);
}

bool FileExists(const std::u16string& path)
{
    if (path.empty())
        return false;
    std::u16string query = path;
    // Trailing separators go because `stat` refuses "a.txt/" for a regular file. The exception
    // goes by length alone: it keeps "C:/" whole, and other texts of 3 or 4 characters are also
    // passed on as given.
    if (query.size() != 3 && query.size() != 4)
    {
        StringUtils::TrimRightChars(query, u"\\/");
        // A path made of separators only names the root folder.
        if (query.empty())
            query.assign(1, u'/');
    }
    struct stat st;
    return ::stat(ToNativePath(query).c_str(), &st) == 0;
}

std::u16string GetSystemTempPath()
{
    std::string folder;
    if (const char* env = std::getenv("TMPDIR"); env && *env)
        folder = env;
    struct stat st;
    // A TMPDIR that is missing or is no folder is passed over for "/tmp", which is then checked in
    // the same way, so a returned path named an existing folder at that moment.
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        folder = "/tmp";
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::u16string();
    if (folder.back() != '/')
        folder.push_back('/');
    return FromNativePath(folder);
}

std::u16string MakeUuidText()
{
    unsigned char bytes[16];
    size_t got = 0;
    // `getrandom` may be interrupted by a signal or return fewer bytes than asked, so the loop
    // goes on from `got` until all 16 are there.
    while (got < sizeof bytes)
    {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return std::u16string();
        }
        got += static_cast<size_t>(n);
    }
    // The masks keep the random low bits and fix the high ones: 0xAB becomes 0x4B here, so the
    // third group starts with '4'; in byte 8, 0xFF becomes 0xBF, so the fourth group starts with
    // 8, 9, a or b.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static const char16_t hex[] = u"0123456789abcdef";
    std::u16string text;
    for (int i = 0; i < 16; ++i)
    {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back(u'-');
        text.push_back(hex[bytes[i] >> 4]);
        text.push_back(hex[bytes[i] & 0x0F]);
    }
    return text;
}

// Only makes up the name: nothing is created, and a named folder is not checked for existence.
std::u16string MakeUniqueFileName(const std::u16string& folderName)
{
    CFilePath folderPath(folderName, true);
    std::u16string base = folderPath.fullPath;
    if (base.empty())
    {
        std::error_code ec;
        std::string cwd = std::filesystem::current_path(ec).string();
        if (ec)
            return std::u16string();
        base = CFilePath(FromNativePath(cwd), true).fullPath;
    }
    std::u16string uuid = MakeUuidText();
    if (uuid.empty())
        return std::u16string();
    return base + uuid;
}

std::u16string ValidateWritableFolder(const std::u16string& name)
{
    if (name.empty())
        return std::u16string();
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(ToNativePath(name), ec);
    if (ec)
        return std::u16string();
    CFilePath folderPath(FromNativePath(full.lexically_normal().string()), true);
    struct stat st;
    if (::stat(ToNativePath(folderPath.folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::u16string();
    std::u16string uuid = MakeUuidText();
    if (uuid.empty())
        return std::u16string();
    // The probe is created under a fresh random name and never through a link.
    std::string probe = ToNativePath(folderPath.folder + uuid);
    // Creating a real file lets the kernel decide, so a read-only mount or an access list counts
    // as well as the permission bits.
    int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::u16string();
    ::close(fd);
    ::unlink(probe.c_str());
    return folderPath.fullPath;
}

} // namespace VORT::File

namespace VORT::File
{

namespace
{
std::u16string ReplaceCharCopyForFind(const std::u16string& path)
{
    return StringUtils::ReplaceCharCopy(path, u'\\', u'/');
}
} // namespace

// An exact match returns `path` as given, backslashes included; a case-blind match returns it with
// '/' and the name as stored: "D\ROADS.DAT" becomes "D/roads.dat". A path that ends in a separator
// and does not exist has no file name to compare and gives an empty result.
std::u16string FindFileIgnoringCase(const std::u16string& path)
{
    if (path.empty())
        return {};
    // Any entry counts, as the entry it is: a dangling link still names a member of the set, and a
    // folder in the place of a member is reported by whoever tries to remove or replace it.
    auto isFileEntry = [](const std::filesystem::path& entry)
    {
        std::error_code statError;
        return std::filesystem::exists(std::filesystem::symlink_status(entry, statError));
    };
    std::filesystem::path native(ToNativePath(path));
    if (isFileEntry(native))
        return path;
    std::u16string wanted = FromNativePath(native.filename().string());
    if (wanted.empty())
        return {};
    std::error_code error;
    std::filesystem::path folder = native.parent_path();
    // A bare name has an empty parent path, which cannot be listed, hence ".". The order of
    // entries is unspecified, so when several spellings match, which one is returned is not fixed.
    std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error))
    {
        std::u16string name = FromNativePath(it->path().filename().string());
        if (StringUtils::EqualsNoCase(name, wanted) && isFileEntry(it->path()))
        {
            std::u16string whole = ReplaceCharCopyForFind(path);
            size_t cut = whole.find_last_of(u'/');
            return cut == std::u16string::npos ? name : whole.substr(0, cut + 1) + name;
        }
    }
    return {};
}

int OpenRegularFileForReading(const std::string& nativePath, bool* notRegular)
{
    if (notRegular)
        *notRegular = false;
    // `O_NONBLOCK` lets the open of a FIFO without a writer return at once, and `O_NOCTTY` keeps a
    // terminal from becoming the controlling one.
    const int fd = ::open(nativePath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    // The type is taken from the open descriptor rather than the path, so it describes the very
    // file that will be read, even if the name is given to another file meanwhile.
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode))
    {
        const bool folder = known && S_ISDIR(st.st_mode);
        ::close(fd);
        if (notRegular)
            *notRegular = true;
        // Set after `close`, which may change errno itself.
        errno = folder ? EISDIR : EINVAL;
        return -1;
    }
    // Reads of a regular file never wait; the descriptor is made an ordinary one all the same.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool IsSpecialFile(const std::string& nativePath)
{
    struct stat st;
    return ::stat(nativePath.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool UnlinkFile(const std::u16string& path)
{
    return ::unlink(ToNativePath(path).c_str()) == 0;
}

bool RenameNoReplace(const std::u16string& from, const std::u16string& to)
{
    std::string source = ToNativePath(from);
    std::string target = ToNativePath(to);
    // Tests for the target and renames in one step, so no other program can put a file there in
    // between. Only EINVAL and ENOSYS lead to the fallback; other errors, such as EEXIST, are
    // final.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the no-replace rename: a hard link fails when the target exists, and
    // only then is the old name removed.
    struct stat st;
    if (::lstat(source.c_str(), &st) != 0)
        return false;
    // Folders cannot be hard-linked, so the fallback refuses them and leaves both names untouched.
    if (S_ISDIR(st.st_mode))
    {
        errno = EINVAL;
        return false;
    }
    if (::link(source.c_str(), target.c_str()) != 0)
        return false;
    // Until this succeeds the file has both names. On failure the new name is taken away again, so
    // the caller finds the old state, and errno is kept from the first failure rather than the
    // clean-up.
    if (::unlink(source.c_str()) != 0)
    {
        int saved = errno;
        ::unlink(target.c_str());
        errno = saved;
        return false;
    }
    return true;
}

} // namespace VORT::File
