/*
 * Finds the files that belong to a raster, tells whether a TAB file names it, rewrites such a TAB
 * for another raster and copies single files. RasterPathParts splits a path, MakeAuxiliaryFilePath
 * builds names from the parts, and ListAuxiliaryFiles looks those names up on disk ignoring case.
 * TAB text passes through TabText, which gives lines of raw bytes and a character set; a wanted
 * name is encoded in that set before it is searched, so bytes are compared with bytes. The TAB
 * rewrite and the copy both hand their output to WriteThroughTemporary, which fills a temporary
 * file beside the destination and then moves it there.
 */
#include "vort/file/RasterFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "vort/file/FilePath.h"
#include "vort/file/OutputFiles.h"
#include "vort/system/StringUtils.h"

namespace VORT::File
{

// Helpers of their own namespace: the sources are compiled in batches.
namespace raster_files
{
char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char16_t LowerAscii(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Lowering touches A to Z alone and keeps the length, so a position found in a lowered line is
// valid in the line as written, and bytes from 0x80 up stay as they are in any character set. The
// TAB functions below rely on both.
std::string LowerAsciiCopy(std::string s)
{
    for (char& c : s)
        c = LowerAscii(c);
    return s;
}

std::u16string LowerAsciiCopy(std::u16string s)
{
    for (char16_t& c : s)
        c = LowerAscii(c);
    return s;
}

// Gives the whole file in `out`. When it answers false, `out` is either untouched (the file did
// not open) or holds what was read before the error, so callers must not use it then.
bool ReadFileBytes(const std::string& path, std::string& out)
{
    // Only a regular file, opened without waiting on a FIFO.
    const int fd = VORT::File::OpenRegularFileForReading(path);
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!f)
    {
        // A failed fdopen does not take over the descriptor, so it is closed here; after a
        // successful one, fclose closes it.
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    out.clear();
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out.append(buffer, n);
    // fread gives 0 both at the end of the file and on an error; ferror tells them apart and has
    // to be asked while the stream is open.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// A write may take fewer bytes than asked, so the loop goes on from `done` until all are written.
// An interrupted call is repeated; a result of 0 counts as failure, since repeating it could go on
// forever. A size of 0 succeeds without a write.
bool WriteAll(int fd, const char* data, size_t size)
{
    size_t done = 0;
    while (done < size)
    {
        const ssize_t w = ::write(fd, data + done, size - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// A new file in the destination's folder, filled by `fill` and then moved to the destination:
// replacing what is there, or failing with EEXIST when replacing is not wanted. Nothing is left
// behind when a step fails.
template <class Fill>
bool WriteThroughTemporary(const std::string& destination, mode_t mode, bool replaceExisting, Fill fill)
{
    std::string temp;
    if (!VORT::File::CreateTemporaryBeside(destination, temp))
        return false;
    // The temporary file already exists, so it is opened without O_CREAT, and O_NOFOLLOW refuses a
    // symbolic link at its name.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
    {
        // unlink may set errno itself, and callers are to see the error of the step that failed.
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return false;
    }
    // The mode is set on the open file, after filling, and so is not narrowed by the umask. The
    // mask 07777 drops the file type bits that a mode taken from stat carries.
    bool ok = fill(fd) && ::fchmod(fd, mode & 07777) == 0;
    // A file system may report a failed write only at close, so this comes before the move: a file
    // that did not close well does not reach the destination.
    if (::close(fd) != 0)
        ok = false;
    if (ok)
    {
        // rename replaces an existing destination in one step, so a reader finds the old file or
        // the new one and nothing in between.
        if (replaceExisting)
            ok = ::rename(temp.c_str(), destination.c_str()) == 0;
        else
            ok = VORT::File::RenameNoReplace(VORT::File::FromNativePath(temp),
                                             VORT::File::FromNativePath(destination));
    }
    // After a successful move the temporary name no longer exists, so it is removed on failure
    // alone.
    if (!ok)
    {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
    }
    return ok;
}

// ---- character sets of TAB files ----

enum class TabCharset
{
    Utf8,
    Latin1,        // ISO 8859-1
    WindowsLatin1, // code page 1252
    // EncodeName treats it as Utf8, but RewriteTabForRaster does not convert a non-ASCII line that
    // it would otherwise carry over from it.
    Other,         // any other, or none named
};

// Code page 1252 in 0x80-0x9F (0 where the code page leaves the byte undefined).
constexpr char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0};

// Both keys are lower case because they are searched in lowered lines. The blank at the end
// belongs to the key, so the value starts at the found position plus the key's size.
const std::string kCharsetKey = "!charset ";
const std::string kVersionKey = "!version ";

// Splits at '\n' and drops one '\r' before it. A line end at the end of the file adds no empty
// line: "a\r\n\r\nb\r\n" gives "a", "" and "b". Empty input gives no lines.
std::vector<std::string> SplitLines(const std::string& bytes)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size())
    {
        size_t end = bytes.find('\n', start);
        const bool last = end == std::string::npos;
        if (last)
            end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = last ? bytes.size() : end + 1;
    }
    return lines;
}

// The first line holding the charset key decides, even when its set is unknown; later ones are not
// looked at. Quotes and blanks around the value are dropped, so `!charset "WindowsLatin1"` is
// compared as "windowslatin1".
TabCharset CharsetOf(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
    {
        const std::string lowered = LowerAsciiCopy(line);
        const size_t at = lowered.find(kCharsetKey);
        if (at == std::string::npos)
            continue;
        std::string name = lowered.substr(at + kCharsetKey.size());
        std::string clean;
        for (char c : name)
            if (c != '"' && c != ' ' && c != '\t')
                clean += c;
        if (clean == "utf-8" || clean == "utf8")
            return TabCharset::Utf8;
        if (clean == "iso8859_1" || clean == "iso8859-1")
            return TabCharset::Latin1;
        if (clean == "windowslatin1")
            return TabCharset::WindowsLatin1;
        return TabCharset::Other;
    }
    return TabCharset::Other;
}

// The bytes of a name as a file in that character set holds it; false when the set cannot
// hold it. Bytes of the file name that are no UTF-8 stay the bytes they are in every set.
bool EncodeName(const std::u16string& name, TabCharset charset, std::string& out)
{
    out.clear();
    if (charset == TabCharset::Utf8 || charset == TabCharset::Other)
        return VORT::StringUtils::WideToFileName(name, out);
    for (char16_t c : name)
    {
        // In these ranges both single-byte sets use the code point itself as the byte: U+00E9
        // becomes 0xE9.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        {
            out += static_cast<char>(c);
            continue;
        }
        // A byte of a file name that is no UTF-8 is held as a lone surrogate, 0xDC00 plus the
        // byte. Taking the offset off gives the byte back: 0xDC96 becomes 0x96.
        if (c >= 0xDC80 && c <= 0xDCFF)
        {
            out += static_cast<char>(c - 0xDC00);
            continue;
        }
        // The index in the table is the byte less 0x80: U+2013 stands at index 22 and becomes
        // 0x96. Latin1 has no such characters, so there the name is refused.
        bool found = false;
        if (charset == TabCharset::WindowsLatin1)
            for (int i = 0; i < 32 && !found; ++i)
                if (kCp1252High[i] && kCp1252High[i] == c)
                {
                    out += static_cast<char>(0x80 + i);
                    found = true;
                }
        if (!found)
            return false;
    }
    return true;
}

// The loop variable is unsigned because a plain char may be signed, and bytes from 0x80 up would
// then compare as negative.
bool IsAscii(const std::string& s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

// A line of a single-byte set as UTF-8; false for a byte the set leaves undefined.
bool SingleByteToUtf8(const std::string& line, TabCharset charset, std::string& out)
{
    // The text is gathered in `wide` and `out` is set last, so a caller may pass one string as
    // both `line` and `out`, as RewriteTabForRaster does. On failure `out` keeps what it had. Byte
    // 0x80 becomes U+20AC in code page 1252 and U+0080 in Latin1; 0x81 is undefined in code page
    // 1252 and fails.
    std::u16string wide;
    for (unsigned char c : line)
    {
        if (c < 0x80 || charset == TabCharset::Latin1 || c >= 0xA0)
            wide += static_cast<char16_t>(c);
        else if (const char16_t m = kCp1252High[c - 0x80])
            wide += m;
        else
            return false;
    }
    out = VORT::StringUtils::WideToUtf8(wide);
    return true;
}

// A character outside this set counts as part of a longer name, so adding one here makes
// FindExactName accept more places.
bool IsNameBoundary(char c)
{
    return c == '"' || c == '\'' || c == '/' || c == '\\' || c == ' ' || c == '\t' || c == '=' || c == '(' ||
           c == ')' || c == ',';
}

// The position of the first place in a lowered line that names exactly the lowered file name:
// the name stands between the line's ends, quotes, separators or blanks (so that "olddem.tif"
// or "dem.tif.bak" do not name "dem.tif").
size_t FindExactName(const std::string& loweredLine, const std::string& loweredName)
{
    // find reports an empty string at position 0, which could pass for a match.
    if (loweredName.empty())
        return std::string::npos;
    // A place without boundaries does not end the search; it goes on one character further. In
    // "olddem.tif dem.tif" the name "dem.tif" is first found at 3, after a 'd', and refused, then
    // at 11, between a blank and the end of the line, and accepted.
    for (size_t at = loweredLine.find(loweredName); at != std::string::npos;
         at = loweredLine.find(loweredName, at + 1))
    {
        const size_t end = at + loweredName.size();
        const bool before = at == 0 || IsNameBoundary(loweredLine[at - 1]);
        const bool after = end == loweredLine.size() || IsNameBoundary(loweredLine[end]);
        if (before && after)
            return at;
    }
    return std::string::npos;
}

// A regular file at the path itself (a link is not one).
bool IsRegularEntry(const std::u16string& path)
{
    struct stat st;
    return !path.empty() && ::lstat(ToNativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsPathSeparator(char16_t c)
{
    return c == u'/' || c == u'\\';
}
} // namespace raster_files

using namespace raster_files;
using StringUtils::EqualsNoCase;

// The folder keeps its last separator, so folder, title and extension joined give the path again,
// and a bare name has an empty folder. "/data/dem.v2.tif" splits into "/data/", "dem.v2" and
// ".tif".
RasterPathParts::RasterPathParts(const std::u16string& path)
{
    size_t slash = std::u16string::npos;
    for (size_t i = path.size(); i-- > 0;)
        if (IsPathSeparator(path[i]))
        {
            slash = i;
            break;
        }
    folder = slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
    const std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of(u'.');
    // A name whose only dot comes first, such as ".tif", is all title and has no extension.
    if (dot == std::u16string::npos || dot == 0)
        title = name;
    else
    {
        title = name.substr(0, dot);
        extension = name.substr(dot);
    }
}

// Adds to `list` without clearing it, ".tab" first for every raster. `ext` is given with its dot
// and compared ignoring case; an extension not listed here gets ".tab" alone.
void GetCompanionFileExtensions(const std::u16string& ext, std::vector<std::u16string>& list)
{
    list.push_back(u".tab");
    auto is = [&](const char16_t* e)
    { return EqualsNoCase(std::u16string_view(ext), std::u16string_view(e)); };
    // The entries replace the raster's extension: ".grd.gi" turns "dem.grd" into "dem.grd.gi", and
    // the empty entry for ".ers" stands for the bare title, "dem" for "dem.ers".
    if (is(u".grd"))
        list.insert(list.end(), {u".grd.gi", u".gdb"});
    else if (is(u".ers"))
        list.push_back(u"");
    else if (is(u".asc"))
        list.push_back(u".prj");
    else if (is(u".bil") || is(u".bip") || is(u".bsq"))
        list.insert(list.end(), {u".hdr", u".blw", u".clr", u".stx", u".aux", u".rrd", u".prj"});
    else if (is(u".flt"))
        list.insert(list.end(), {u".hdr", u".prj", u".avl"});
    // A GeoTIFF keeps its coordinate system inside: GDAL neither writes nor reads a ".prj" for
    // it, so one beside it is another raster's (an ASCII grid's of the stem), never the GeoTIFF's.
    else if (is(u".tif"))
        list.push_back(u".tfw");
    else if (is(u".tiff"))
        list.push_back(u".tifw");
}

const std::vector<std::u16string>& GetHostSideFileSuffixes()
{
    // Statistics and metadata, overviews, and the validity mask GDAL reads beside a raster.
    static const std::vector<std::u16string> suffixes = {u".aux.xml", u".ovr", u".msk"};
    return suffixes;
}

namespace raster_files
{
// Where the name found at `at` follows a folder part (a separator just before it), the place
// where that path begins: after the quote that opens it, else after the blank or '=' before it.
size_t PathStart(const std::string& line, size_t at)
{
    // A name without a separator before it gives `at` back, so callers take a result below `at` as
    // the sign of a folder part. In `  File "maps/dem.tif"` the name is at 13 and the path begins
    // at 8.
    if (at == 0 || (line[at - 1] != '/' && line[at - 1] != '\\'))
        return at;
    // The quote is looked for first because a quoted path may hold blanks, at which the second
    // search would cut it.
    const size_t quote = line.rfind('"', at - 1);
    if (quote != std::string::npos)
        return quote + 1;
    const size_t blank = line.find_last_of(" \t=", at - 1);
    return blank == std::string::npos ? 0 : blank + 1;
}

// True when the path written in a TAB file leads to the raster (a relative one from the table's
// folder); "\\" separators count as '/'.
bool PathLeadsTo(std::string written, const std::string& tabFolder, const struct stat& raster)
{
    // The files are compared by device and inode, not by spelling, so a path through a link or
    // another folder also counts. `tabFolder` ends with its separator, or is empty for the current
    // folder: "maps\dem.tif" in a table of "/data/" is examined as "/data/maps/dem.tif".
    std::replace(written.begin(), written.end(), '\\', '/');
    const std::string path = written.empty() || written[0] == '/' ? written : tabFolder + written;
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && st.st_dev == raster.st_dev &&
           st.st_ino == raster.st_ino;
}

std::string NativeFolderOf(const std::u16string& path)
{
    return ToNativePath(RasterPathParts(path).folder);
}

// A TAB file read as lines, with its character set.
struct TabText
{
    std::vector<std::string> lines;
    TabCharset charset = TabCharset::Other;
    // Kept from the file read, so that a rewritten table gets the same permissions.
    mode_t mode = 0;
    bool Read(const std::u16string& path)
    {
        std::string bytes;
        const std::string native = ToNativePath(path);
        struct stat st;
        if (::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !ReadFileBytes(native, bytes))
            return false;
        mode = st.st_mode;
        lines = SplitLines(bytes);
        charset = CharsetOf(lines);
        return true;
    }
};
} // namespace raster_files

// Several tables can match where the file system tells case apart, such as "dem.tab" and
// "DEM.TAB". A folder that cannot be read gives an empty list, and an error on the way ends the
// listing with what was found so far.
std::vector<std::u16string> TabFilesOfTitle(const std::u16string& rasterPath)
{
    const RasterPathParts parts(rasterPath);
    const std::u16string wanted = parts.title + u".tab";
    std::vector<std::u16string> tabs;
    std::error_code error;
    // "." serves the listing alone; the paths returned keep the empty folder of a bare raster
    // name.
    const std::string folder = parts.folder.empty() ? std::string(".") : ToNativePath(parts.folder);
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        const std::u16string name = FromNativePath(it->path().filename().string());
        struct stat st;
        const std::u16string path = parts.folder + name;
        if (EqualsNoCase(std::u16string_view(name), std::u16string_view(wanted)) &&
            ::stat(ToNativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            tabs.push_back(path);
    }
    // A folder is listed in no fixed order; sorting makes the result the same from call to call.
    std::sort(tabs.begin(), tabs.end());
    return tabs;
}

// The name is searched in the table's own character set, so a name that the set cannot hold is not
// in the table. Without `exactCase` only ASCII letters match in either case: "DEM.TIF" finds
// "dem.tif", but "É" does not find "é".
bool TabFileNamesFile(const std::u16string& tabPath, const std::u16string& fileName, bool exactCase)
{
    TabText tab;
    std::string name;
    if (!tab.Read(tabPath) || !EncodeName(exactCase ? fileName : LowerAsciiCopy(fileName), tab.charset, name))
        return false;
    if (!exactCase)
        name = LowerAsciiCopy(name);
    for (const std::string& line : tab.lines)
        if (FindExactName(exactCase ? line : LowerAsciiCopy(line), name) != std::string::npos)
            return true;
    return false;
}

// The table is the one of the raster's title, in any case of its name; it counts only when a line
// names the raster's file.
bool TabFileReferencesRaster(const std::u16string& rasterPath)
{
    const RasterPathParts parts(rasterPath);
    const std::u16string tab = FindFileIgnoringCase(parts.folder + parts.title + u".tab");
    return !tab.empty() && TabFileNamesFile(tab, parts.FileName());
}

// Stricter than TabFileNamesFile: the name must follow a folder part, and that path must lead to
// the raster's very file, so a bare name does not count. The raster has to exist, as its device
// and inode are what is compared.
bool TabFileNamesRasterByPath(const std::u16string& tabPath, const std::u16string& rasterPath)
{
    TabText tab;
    struct stat raster;
    std::string name;
    if (!tab.Read(tabPath) || ::stat(ToNativePath(rasterPath).c_str(), &raster) != 0 ||
        !EncodeName(LowerAsciiCopy(RasterPathParts(rasterPath).FileName()), tab.charset, name))
        return false;
    name = LowerAsciiCopy(name);
    const std::string folder = NativeFolderOf(tabPath);
    for (const std::string& line : tab.lines)
    {
        const size_t at = FindExactName(LowerAsciiCopy(line), name);
        const size_t start = at == std::string::npos ? at : PathStart(line, at);
        // `at` and the length of `name` come from lowered text but cut the original line, which
        // works because lowering keeps positions.
        if (at != std::string::npos && start < at &&
            PathLeadsTo(line.substr(start, at + name.size() - start), folder, raster))
            return true;
    }
    return false;
}

// Builds the whole new text in memory and writes it only at the end, so a name or line that cannot
// be converted answers false with `outputTab` untouched. Each line takes the first case that fits:
// version, raster name, character set, conversion, or a plain copy.
bool RewriteTabForRaster(const std::u16string& sourceTab, const std::u16string& sourceRaster,
                         const std::u16string& destinationRaster, const std::u16string& outputTab,
                         bool replaceExisting)
{
    const std::u16string oldName = LowerAsciiCopy(RasterPathParts(sourceRaster).FileName());
    const std::u16string newName = RasterPathParts(destinationRaster).FileName();
    // True when the new name holds a character from U+00C0 up: "é" (233) makes it extended, "µ"
    // (181) does not.
    bool extended = false;
    for (char16_t c : newName)
        extended |= c > 191;

    TabText tab;
    if (!tab.Read(sourceTab))
        return false;
    const TabCharset sourceCharset = tab.charset;
    // With a name of the extended set the file becomes UTF-8 throughout; otherwise it keeps its
    // own set and the new name is written in it.
    const bool toUtf8 = extended && sourceCharset != TabCharset::Utf8;
    const TabCharset targetCharset = extended ? TabCharset::Utf8 : sourceCharset;
    std::string oldBytes, newBytes;
    if (!EncodeName(oldName, sourceCharset, oldBytes) || !EncodeName(newName, targetCharset, newBytes))
        return false;
    oldBytes = LowerAsciiCopy(oldBytes);
    // A path that leads to the raster is written for the destination: absolute where it was, else
    // the bare name (the raster lies beside its table).
    struct stat raster;
    // Without the source raster a written path cannot be checked, so only the name in it is
    // replaced and its folder stays.
    const bool rasterStands = ::stat(ToNativePath(sourceRaster).c_str(), &raster) == 0;
    const std::string tabFolder = NativeFolderOf(sourceTab);
    // Worked out when first needed and kept for later lines. Empty means that the path could not
    // be formed or written in the target set, and the rewrite is then given up.
    std::string absoluteBytes;
    const auto absoluteDestination = [&]()
    {
        if (absoluteBytes.empty())
        {
            std::error_code error;
            const std::filesystem::path absolute =
                std::filesystem::absolute(ToNativePath(destinationRaster), error).lexically_normal();
            if (error || !EncodeName(FromNativePath(absolute.string()), targetCharset, absoluteBytes))
                absoluteBytes.clear();
        }
        return absoluteBytes;
    };

    std::string out;
    for (const std::string& line : tab.lines)
    {
        const std::string lowered = LowerAsciiCopy(line);
        const size_t version = lowered.find(kVersionKey);
        const size_t charset = lowered.find(kCharsetKey);
        std::string written;
        // An extended name replaces the rest of the line after the key, so "!version 300" becomes
        // "!version 1520"; with other names the line keeps its version.
        if (version != std::string::npos && extended)
            written = line.substr(0, version + kVersionKey.size()) + "1520";
        else if (charset == std::string::npos && FindExactName(lowered, oldBytes) != std::string::npos)
        {
            // With "out.tif" as the new name, `  File "maps/dem.tif"` becomes `  File "out.tif"`
            // when the path leads to the raster, as the cut starts at 8. When it does not, `start`
            // goes back to 13 and the result is `  File "maps/out.tif"`.
            const size_t at = FindExactName(lowered, oldBytes);
            size_t start = PathStart(line, at);
            std::string name = newBytes;
            if (start < at && rasterStands &&
                PathLeadsTo(line.substr(start, at + oldBytes.size() - start), tabFolder, raster))
            {
                const bool absolute = line[start] == '/';
                name = absolute ? absoluteDestination() : newBytes;
                if (name.empty())
                    return false;
            }
            else
                start = at;
            // `name` is already in the target set, so only the text around it is converted;
            // converting the joined line would encode the name twice.
            std::string head = line.substr(0, start), tail = line.substr(at + oldBytes.size());
            if (toUtf8 && (!SingleByteToUtf8(head, sourceCharset, head) ||
                           !SingleByteToUtf8(tail, sourceCharset, tail)))
                return false;
            written = head + name + tail;
        }
        else if (charset != std::string::npos && extended && lowered.find("utf-8") == std::string::npos)
            written = line.substr(0, charset + kCharsetKey.size()) + "UTF-8";
        else if (toUtf8 && !IsAscii(line))
        {
            // A byte of another set would be misread once the file says UTF-8.
            if (sourceCharset == TabCharset::Other || !SingleByteToUtf8(line, sourceCharset, written))
                return false;
        }
        else
            written = line;
        // Lines were split without their ends, so each gets "\r\n" here, whatever it had before,
        // the last one too.
        out += written;
        out += "\r\n";
    }
    return WriteThroughTemporary(ToNativePath(outputTab), tab.mode, replaceExisting,
                                 [&](int fd) { return WriteAll(fd, out.data(), out.size()); });
}

// For "/data/dem.tif", ReplaceExtension with ".prj" gives "/data/dem.prj", SideCar with "perc"
// gives "/data/dem_tif.perc", and AppendToName with ".ovr" gives "/data/dem.tif.ovr". A null
// extension counts as an empty one.
std::u16string MakeAuxiliaryFilePath(const std::u16string& rasterPath, const char16_t* extension,
                                     AuxiliaryNaming mode)
{
    const RasterPathParts parts(rasterPath);
    const std::u16string ext = extension ? std::u16string(extension) : std::u16string();
    switch (mode)
    {
    case AuxiliaryNaming::ReplaceExtension:
        return parts.folder + parts.title + ext;
    case AuxiliaryNaming::SideCar:
        if (ext.empty())
            return rasterPath;
        // The raster's extension goes in without its dot, and the dot before `ext` is added only
        // where it is missing, so "perc" and ".perc" give the same name. A raster without an
        // extension gives "dem_.perc".
        return parts.folder + parts.title + u"_" +
               (parts.extension.empty() ? u"" : parts.extension.substr(1)) + (ext[0] == u'.' ? u"" : u".") +
               ext;
    case AuxiliaryNaming::AppendToName:
        return rasterPath + ext;
    }
    return rasterPath;
}

const std::vector<const char16_t*>& GetSideCarExtensions()
{
    static const std::vector<const char16_t*> extensions = {u"ghx", u"perc", u"pprc"};
    return extensions;
}

std::vector<AuxiliaryFile> ListAuxiliaryFiles(const std::u16string& rasterPath,
                                              const AuxiliaryFileKinds& kinds)
{
    const RasterPathParts raster(rasterPath);
    std::vector<AuxiliaryFile> files;
    auto add = [&](const std::u16string& rasterOfFile, const std::u16string& ext, AuxiliaryNaming mode)
    {
        // The lookup gives the name as it is spelled on disk, which may differ in case from the
        // one built here.
        const std::u16string found =
            VORT::File::FindFileIgnoringCase(MakeAuxiliaryFilePath(rasterOfFile, ext.c_str(), mode));
        // Symbolic links and folders are left out, and the raster is never listed as a file of its
        // own.
        if (found.empty() || !IsRegularEntry(found) || found == rasterPath)
            return;
        // A file reached in two ways is listed once, with the extension and naming that found it
        // first.
        for (const AuxiliaryFile& f : files)
            if (f.path == found)
                return;
        files.push_back(AuxiliaryFile{found, ext, mode});
    };
    if (kinds.companions)
    {
        std::vector<std::u16string> extensions;
        GetCompanionFileExtensions(raster.extension, extensions);
        // Tables are left out here, although they are companions by extension; TabFilesOfTitle
        // finds those of a title.
        for (const std::u16string& ext : extensions)
            if (!EqualsNoCase(std::u16string_view(ext), std::u16string_view(u".tab")))
                add(rasterPath, ext, AuxiliaryNaming::ReplaceExtension);
    }
    if (kinds.hostSideFiles)
        for (const std::u16string& suffix : GetHostSideFileSuffixes())
            add(rasterPath, suffix, AuxiliaryNaming::AppendToName);
    if (kinds.sideCars)
    {
        for (const char16_t* ext : GetSideCarExtensions())
            add(rasterPath, ext, AuxiliaryNaming::SideCar);
        // The "perc" side car can have a "ghx" side car of its own, named by the same rule applied
        // twice: "dem.tif" gives "dem_tif.perc", and that gives "dem_tif_perc.ghx".
        add(MakeAuxiliaryFilePath(rasterPath, u"perc", AuxiliaryNaming::SideCar), u"ghx",
            AuxiliaryNaming::SideCar);
    }
    return files;
}

// Copies the content and the permission bits. With `replaceExisting` false, a file already at `to`
// stays and the copy fails.
bool CopyFileWhole(const std::u16string& from, const std::u16string& to, bool replaceExisting)
{
    const int in = VORT::File::OpenRegularFileForReading(VORT::File::ToNativePath(from));
    if (in < 0)
        return false;
    struct stat st;
    // Examined through the open descriptor, so the mode is that of the very file being read, even
    // if its name is given to another file meanwhile.
    bool ok = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode);
    if (ok)
        ok = WriteThroughTemporary(VORT::File::ToNativePath(to), st.st_mode, replaceExisting,
                                   [&](int out)
                                   {
                                       // Left unset: every byte used is read first.
                                       constexpr size_t kChunk = 128 * 1024;
                                       const std::unique_ptr<char[]> buffer(new char[kChunk]);
                                       for (;;)
                                       {
                                           const ssize_t n = ::read(in, buffer.get(), kChunk);
                                           if (n < 0 && errno == EINTR)
                                               continue;
                                           // A read error fails the fill, and
                                           // WriteThroughTemporary then removes the partial copy
                                           // instead of moving it.
                                           if (n < 0)
                                               return false;
                                           if (n == 0)
                                               return true;
                                           if (!WriteAll(out, buffer.get(), static_cast<size_t>(n)))
                                               return false;
                                       }
                                   });
    // Closing the source may change errno, which is to tell why the copy failed.
    const int saved = errno;
    ::close(in);
    errno = saved;
    return ok;
}

} // namespace VORT::File
