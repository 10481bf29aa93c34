#pragma once

#include <string>

namespace VORT::File
{

// A file or folder name split into its parts. Every separator is stored as '/', whatever the
// caller gave. A path that runs through a ".zip" or ".7z" archive (".../maps.zip/sub/a.txt") is
// split into the archive's parts (drive .. fullPath) and the member's parts.
class CFilePath
{
public:
    bool isFolder = false;
    bool inArchive = false;

    std::u16string drive;          // "C:" or empty
    std::u16string dir;            // directory with leading and trailing '/'
    std::u16string title;          // file name without extension
    std::u16string ext;            // extension with its dot
    std::u16string folder;         // drive + dir
    std::u16string fileName;       // title + ext
    std::u16string fullPath;       // folder + title + ext (the archive file for an archive path)
    std::u16string memberTitle;    // member name without extension
    std::u16string memberExt;      // member extension with its dot
    std::u16string memberDir;      // member's directory inside the archive ("sub/")
    std::u16string memberFileName; // memberTitle + memberExt
    std::u16string memberPath;     // memberDir + memberTitle + memberExt
    std::u16string completePath;   // fullPath + "/" + memberPath in an archive, else fullPath

    CFilePath() = default;
    CFilePath(const std::u16string& path, bool isFolder);
    CFilePath(const CFilePath&) = default;
    CFilePath& operator=(const CFilePath&) = default;

    void Parse(const std::u16string& path, bool isFolder);
    void Clear();

    std::u16string GetFullPath() const { return fullPath; }
    std::u16string GetFileTitle() const { return title; }
    std::u16string GetExtension() const { return ext; }
    std::u16string GetFileName() const { return fileName; }
    std::u16string GetFolder(bool withoutTrailingSlash) const;
    bool IsInArchive() const { return inArchive; }

    void SetFileTitle(const std::u16string& newTitle);
    void SetExtension(const std::u16string& newExt);
    void SetFileName(const std::u16string& name);
    void SetMemberFileName(const std::u16string& name);

private:
    void RebuildDerived();
};

// Title (name without extension) of a path; for a path through an archive, the archive's title.
std::u16string GetFileTitle(const std::u16string& path);
// Extension with its dot; for a path through an archive, the archive's extension.
std::u16string GetFileExtension(const std::u16string& path);
// True when the file system knows the path (file or folder); trailing separators are ignored
// except on a drive root.
bool FileExists(const std::u16string& path);

// The operating system's folder for temporary files, ending with '/', or empty.
std::u16string GetSystemTempPath();
// A random UUID in its text form (8-4-4-4-12 lower-case hex digits), or empty when the system
// gives no random bytes.
std::u16string MakeUuidText();
// folder (or the current directory when empty) followed by a new UUID as file name.
std::u16string MakeUniqueFileName(const std::u16string& folder);
// The full path (with trailing '/') of name when it is an existing folder in which a file can be
// created, else an empty string.
std::u16string ValidateWritableFolder(const std::u16string& name);

// Opens a file a user named for reading without ever waiting on it: opening a FIFO that has no
// writer blocks, and a device reads without end, so only a regular file (a link to one is
// followed) is opened. The descriptor, or -1: errno tells why, and `notRegular` says that
// something other than a regular file stands at the path.
int OpenRegularFileForReading(const std::string& nativePath, bool* notRegular = nullptr);
// True when something other than a regular file or a folder stands at the path (a FIFO, a
// device, a socket; a link is followed): readers that cannot be handed a descriptor (GDAL, OGR)
// refuse such a path instead of waiting on it.
bool IsSpecialFile(const std::string& nativePath);

// Removes a file (never a folder). errno tells why it failed.
bool UnlinkFile(const std::u16string& path);
// Renames a file or folder without ever replacing what is at the target. errno tells why it failed.
bool RenameNoReplace(const std::u16string& from, const std::u16string& to);

// The path of an existing entry (file, link or folder) named like the path's file name, ignoring case: the
// path itself when it exists, else the first entry of its folder whose name matches case-blind; empty when
// there is none. Names the system builds itself (companion files, ".DAT" beside ".TAB") are found this way,
// whatever case the files were written in.
std::u16string FindFileIgnoringCase(const std::u16string& path);

// Path in the form the operating system takes: the bytes of the name (UTF-8, bytes kept through
// lone surrogates, see `StringUtils::FileNameToWide`), backslashes turned into '/'. A path that
// names no file (an unpaired surrogate that is no kept byte, a zero unit) gives "", which every
// system call refuses.
std::string ToNativePath(const std::u16string& path);
// A path the operating system gave, as a wide string; nothing of it is lost.
std::u16string FromNativePath(const std::string& path);

} // namespace VORT::File
