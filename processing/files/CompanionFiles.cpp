#include "processing/files/CompanionFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "coordsys/CoordSysDef.h"
#include "coordsys/ProjectionAliasConverter.h"
#include "host/framework/FrameworkSession.h"
#include "host/framework/Geometry.h"
#include "host/framework/Tables.h"
#include "host/rasterops/IRasterOps.h"
#include "processing/run/ProcessingTypes.h"
#include "processing/run/RasterTasks.h"
#include "vort/file/FilePath.h"
#include "vort/file/OutputFiles.h"
#include "vort/system/StringUtils.h"

using VORT::StringUtils::EqualsNoCase;

namespace ProcessingUtils
{

namespace
{
char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char16_t LowerAscii(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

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

bool ReadWholeFile(const std::string& path, std::string& out)
{
    // Only a regular file, opened without waiting on a FIFO.
    const int fd = VORT::File::OpenRegularFileForReading(path);
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!f)
    {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    out.clear();
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out.append(buffer, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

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
    const int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
    {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return false;
    }
    bool ok = fill(fd) && ::fchmod(fd, mode & 07777) == 0;
    if (::close(fd) != 0)
        ok = false;
    if (ok)
    {
        if (replaceExisting)
            ok = ::rename(temp.c_str(), destination.c_str()) == 0;
        else
            ok = VORT::File::RenameNoReplace(VORT::File::FromNativePath(temp),
                                             VORT::File::FromNativePath(destination));
    }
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
    Other,         // any other, or none named
};

// Code page 1252 in 0x80-0x9F (0 where the code page leaves the byte undefined).
constexpr char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0};

const std::string kCharsetKey = "!charset ";
const std::string kVersionKey = "!version ";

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
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        {
            out += static_cast<char>(c);
            continue;
        }
        if (c >= 0xDC80 && c <= 0xDCFF)
        {
            out += static_cast<char>(c - 0xDC00);
            continue;
        }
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
    if (loweredName.empty())
        return std::string::npos;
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

bool IsSeparator(char16_t c)
{
    return c == u'/' || c == u'\\';
}
} // namespace

PathParts::PathParts(const std::u16string& path)
{
    size_t slash = std::u16string::npos;
    for (size_t i = path.size(); i-- > 0;)
        if (IsSeparator(path[i]))
        {
            slash = i;
            break;
        }
    folder = slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
    const std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of(u'.');
    if (dot == std::u16string::npos || dot == 0)
        title = name;
    else
    {
        title = name.substr(0, dot);
        extension = name.substr(dot);
    }
}

void GetCompanionFileExtensions(const std::u16string& ext, std::vector<std::u16string>& list)
{
    list.push_back(u".tab");
    auto is = [&](const char16_t* e)
    { return EqualsNoCase(std::u16string_view(ext), std::u16string_view(e)); };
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
    else if (is(u".tif"))
        list.insert(list.end(), {u".tfw", u".prj"});
    else if (is(u".tiff"))
        list.insert(list.end(), {u".tifw", u".prj"});
}

const std::vector<std::u16string>& GetHostSideFileSuffixes()
{
    // Statistics and metadata, overviews, and the validity mask GDAL reads beside a raster.
    static const std::vector<std::u16string> suffixes = {u".aux.xml", u".ovr", u".msk"};
    return suffixes;
}

bool DeleteTabFileSet(const char16_t* path)
{
    if (!path)
        return true;
    const PathParts parts{std::u16string(path)};
    return Tarno::DeleteTableFiles(parts.folder + parts.title + u".tab");
}

bool TabFileReferencesRaster(const std::u16string& rasterPath)
{
    const PathParts parts(rasterPath);
    const std::u16string tab = VORT::File::FindFileIgnoringCase(parts.folder + parts.title + u".tab");
    std::string bytes;
    if (tab.empty() || !ReadWholeFile(VORT::File::ToNativePath(tab), bytes))
        return false;
    const std::vector<std::string> lines = SplitLines(bytes);
    std::string name;
    if (!EncodeName(LowerAsciiCopy(parts.FileName()), CharsetOf(lines), name))
        return false;
    name = LowerAsciiCopy(name);
    for (const std::string& line : lines)
        if (FindExactName(LowerAsciiCopy(line), name) != std::string::npos)
            return true;
    return false;
}

bool UpgradeTabHeader(std::u16string sourceTab, std::u16string destinationTab, std::u16string rasterExtension,
                      bool replaceExisting)
{
    const PathParts source(sourceTab), destination(destinationTab);
    const std::u16string oldName = LowerAsciiCopy(source.title + rasterExtension);
    const std::u16string newName = destination.title + rasterExtension;
    bool extended = false;
    for (char16_t c : newName)
        extended |= c > 191;

    std::string bytes;
    const std::string sourceNative = VORT::File::ToNativePath(sourceTab);
    struct stat st;
    if (::stat(sourceNative.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !ReadWholeFile(sourceNative, bytes))
        return false;
    const std::vector<std::string> lines = SplitLines(bytes);
    const TabCharset sourceCharset = CharsetOf(lines);
    // With a name of the extended set the file becomes UTF-8 throughout; otherwise it keeps its
    // own set and the new name is written in it.
    const bool toUtf8 = extended && sourceCharset != TabCharset::Utf8;
    const TabCharset targetCharset = extended ? TabCharset::Utf8 : sourceCharset;
    std::string oldBytes, newBytes;
    if (!EncodeName(oldName, sourceCharset, oldBytes) || !EncodeName(newName, targetCharset, newBytes))
        return false;
    oldBytes = LowerAsciiCopy(oldBytes);

    std::string out;
    for (const std::string& line : lines)
    {
        const std::string lowered = LowerAsciiCopy(line);
        const size_t version = lowered.find(kVersionKey);
        const size_t charset = lowered.find(kCharsetKey);
        std::string written;
        if (version != std::string::npos && extended)
            written = line.substr(0, version + kVersionKey.size()) + "1520";
        else if (charset == std::string::npos && FindExactName(lowered, oldBytes) != std::string::npos)
        {
            const size_t at = FindExactName(lowered, oldBytes);
            std::string head = line.substr(0, at), tail = line.substr(at + oldBytes.size());
            if (toUtf8 && (!SingleByteToUtf8(head, sourceCharset, head) ||
                           !SingleByteToUtf8(tail, sourceCharset, tail)))
                return false;
            written = head + newBytes + tail;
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
        out += written;
        out += "\r\n";
    }
    return WriteThroughTemporary(VORT::File::ToNativePath(destinationTab), st.st_mode, replaceExisting,
                                 [&](int fd) { return WriteAll(fd, out.data(), out.size()); });
}

bool EntryExists(const std::u16string& path)
{
    struct stat st;
    return !path.empty() && ::lstat(VORT::File::ToNativePath(path).c_str(), &st) == 0;
}

bool IsRegularFile(const std::u16string& path)
{
    struct stat st;
    return !path.empty() && ::lstat(VORT::File::ToNativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsExistingFolder(const std::u16string& path)
{
    struct stat st;
    const std::string native = path.empty() ? std::string(".") : VORT::File::ToNativePath(path);
    return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool GetFolderDevice(const std::u16string& folder, unsigned long long& device)
{
    struct stat st;
    const std::string native = folder.empty() ? std::string(".") : VORT::File::ToNativePath(folder);
    if (::stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    device = static_cast<unsigned long long>(st.st_dev);
    return true;
}

std::u16string MakeAuxiliaryFilePath(const std::u16string& rasterPath, const char16_t* extension,
                                     AuxiliaryNaming mode)
{
    const PathParts parts(rasterPath);
    const std::u16string ext = extension ? std::u16string(extension) : std::u16string();
    switch (mode)
    {
    case AuxiliaryNaming::ReplaceExtension:
        return parts.folder + parts.title + ext;
    case AuxiliaryNaming::SideCar:
        if (ext.empty())
            return rasterPath;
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

namespace
{
// The length of the part of an auxiliary file's name that its raster's name gives.
size_t RasterPrefixLength(const PathParts& raster, AuxiliaryNaming mode)
{
    switch (mode)
    {
    case AuxiliaryNaming::ReplaceExtension:
        return raster.title.size();
    case AuxiliaryNaming::SideCar:
        return raster.title.size() + 1 + (raster.extension.empty() ? 0 : raster.extension.size() - 1);
    case AuxiliaryNaming::AppendToName:
        return raster.title.size() + raster.extension.size();
    }
    return 0;
}
} // namespace

std::vector<AuxiliaryFile> ListAuxiliaryFiles(const std::u16string& rasterPath,
                                              const AuxiliaryFileKinds& kinds)
{
    const PathParts raster(rasterPath);
    std::vector<AuxiliaryFile> files;
    auto add = [&](const std::u16string& rasterOfFile, const std::u16string& ext, AuxiliaryNaming mode)
    {
        const std::u16string found =
            VORT::File::FindFileIgnoringCase(MakeAuxiliaryFilePath(rasterOfFile, ext.c_str(), mode));
        if (found.empty() || !IsRegularFile(found) || found == rasterPath)
            return;
        for (const AuxiliaryFile& f : files)
            if (f.path == found)
                return;
        // A side-car of a side-car keeps the first side-car's name as its prefix.
        const size_t prefix = rasterOfFile == rasterPath
                                  ? RasterPrefixLength(raster, mode)
                                  : RasterPrefixLength(raster, AuxiliaryNaming::SideCar);
        files.push_back(AuxiliaryFile{found, ext, mode, prefix});
    };
    if (kinds.companions)
    {
        std::vector<std::u16string> extensions;
        GetCompanionFileExtensions(raster.extension, extensions);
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
        add(MakeAuxiliaryFilePath(rasterPath, u"perc", AuxiliaryNaming::SideCar), u"ghx",
            AuxiliaryNaming::SideCar);
    }
    return files;
}

std::u16string RenamedAuxiliaryPath(const AuxiliaryFile& file, const std::u16string& folder,
                                    const std::u16string& title, const std::u16string& extension)
{
    const PathParts found(file.path);
    const std::u16string name = found.FileName();
    const std::u16string rest = name.substr(std::min(file.prefixLength, name.size()));
    std::u16string prefix = title;
    if (file.mode == AuxiliaryNaming::SideCar)
        prefix += u"_" + (extension.empty() ? std::u16string() : extension.substr(1));
    else if (file.mode == AuxiliaryNaming::AppendToName)
        prefix += extension;
    return folder + prefix + rest;
}

bool CopyFileWhole(const std::u16string& from, const std::u16string& to, bool replaceExisting)
{
    const int in = VORT::File::OpenRegularFileForReading(VORT::File::ToNativePath(from));
    if (in < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode);
    if (ok)
        ok = WriteThroughTemporary(VORT::File::ToNativePath(to), st.st_mode, replaceExisting,
                                   [&](int out)
                                   {
                                       std::vector<char> buffer(1 << 20);
                                       for (;;)
                                       {
                                           const ssize_t n = ::read(in, buffer.data(), buffer.size());
                                           if (n < 0 && errno == EINTR)
                                               continue;
                                           if (n < 0)
                                               return false;
                                           if (n == 0)
                                               return true;
                                           if (!WriteAll(out, buffer.data(), static_cast<size_t>(n)))
                                               return false;
                                       }
                                   });
    const int saved = errno;
    ::close(in);
    errno = saved;
    return ok;
}

namespace
{
// The engine's converter between clauses and the WKT that OGR is given: the system's own
// conversions.
class TableAliasConverter : public Tarno::ProjectionAliasConverterCallback
{
public:
    bool ClauseToAlias(const std::u16string& clause, std::u16string& alias) override
    {
        return ConvertClauseToAlias(clause, alias);
    }
    bool AliasToClause(const std::u16string& alias, std::u16string& clause) override
    {
        return ConvertAliasToClause(alias, clause);
    }
};
} // namespace

uint32_t GetTabBoundsAndCoordSys(const char16_t* tabPath, std::u16string& coordSysClause, double& x1,
                                 double& y1, double& x2, double& y2, int64_t* rowCount,
                                 Tarno::KXChangeManager* changeManager)
{
    Tarno::KXDataAccessEngine* engine = nullptr;
    CommandProcessor* processor = nullptr;
    TableAliasConverter* converter = nullptr;
    Tarno::KXTable* table = nullptr;
    uint32_t result = 0;
    try
    {
        if (!Tarno::KXDataAccessEngine::MDAInitializeEngine(&engine, changeManager) || !engine)
            result = RESULT_TABLE_ENGINE_FAILED;
        else if (!(processor = CommandProcessor::CreateCommandProcessor(engine, nullptr, false)))
            result = RESULT_TABLE_ENGINE_FAILED;
        else
        {
            engine->SetMetadataProcessor(CreateAppMetadataProcessor(processor));
            engine->SetExpressionProcessor(CreateAppExpressionProcessor(processor));
            converter = new TableAliasConverter();
            engine->SetProjectionAliasConverterCallback(converter);
            table = tabPath ? OpenTabFile(processor, tabPath, nullptr, nullptr) : nullptr;
            Tarno::LongRect bounds;
            if (!table)
                result = RESULT_TABLE_OPEN_FAILED;
            else if (!table->GetBounds(3, &bounds))
                result = ProcessingResult::BoundsFailed;
            else
            {
                x1 = bounds.x1;
                y1 = bounds.y1;
                x2 = bounds.x2;
                y2 = bounds.y2;
                // The clause goes into a raster's record: one too long for it is refused, never
                // cut (a cut can fall inside a number and name another system).
                char16_t record[kRasterTextLength];
                if (!CopyCoordSysClause(VORT::StringUtils::WideToUtf8(table->GetCoordSysClause()), record,
                                        kRasterTextLength))
                    result = RESULT_INVALID_ARGUMENT;
                coordSysClause = record;
                // The count decides how the rows are read, not what is read: the kept count
                // (deleted rows included) spares a pass over every row.
                if (rowCount)
                    *rowCount = table->GetRowCount(false);
            }
        }
    }
    catch (...)
    {
        result = RunFrame::CodeOfCurrentException();
    }
    if (table)
        table->Close();
    if (engine)
        engine->SetProjectionAliasConverterCallback(nullptr);
    delete converter;
    Tarno::KXDataAccessEngine::MDADeInitializeEngine(&engine);
    delete changeManager;
    delete processor;
    return result;
}

} // namespace ProcessingUtils
