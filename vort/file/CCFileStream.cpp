/*
 * Do_Open turns the mode bits into open() flags, wraps the descriptor in a C stream and records in
 * ownership whether this stream made the file. That record lets Do_Close remove a created file but
 * refuse to delete one that was there before. Reads and writes first pass through PrepareRead and
 * PrepareWrite, which use lastOp to seek when the direction changes. The text class builds on
 * these calls: it gathers lines from buffer-sized pieces and turns each line feed into CR LF when
 * writing.
 */
#include "vort/file/CCFileStream.h"

#include "vort/file/LegacyText.h"

#include "vort/system/MessageLog.h"
#include "vort/system/StringUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VORT::File
{

using System::StreamMode::CreateAlways;
using System::StreamMode::CreateNew;
using System::StreamMode::Creating;
using System::StreamMode::DeleteOnClose;
using System::StreamMode::OpenAlways;

CCFileStream::~CCFileStream()
{
    // After an earlier Do_Close that already discarded the file, ownership is None and this call
    // does nothing.
    Do_Close((mode & DeleteOnClose) != 0);
}

bool CCFileStream::IsKindOf(const std::string& name, bool includeBases) const
{
    if (name == GetStaticClassName())
        return true;
    // Each class compares its own name and passes the question up to its base; without
    // includeBases only the exact class matches.
    return includeBases && CFileStream::IsKindOf(name, true);
}

std::string CCFileStream::NativePath() const
{
    // The stream works on the file the caller named, also when its name runs through a folder
    // that looks like an archive.
    return ToNativePath(filePath.completePath);
}

bool CCFileStream::Do_Open(const std::u16string& path, uint32_t openMode)
{
    // This must come before mode and filePath are replaced: Do_Close reads both to remove the
    // previous file when that one was opened with delete-on-close.
    Do_Close(false);
    filePath.Clear();
    // If this open fails, the stream owns nothing, so a later Do_Close(true) removes no file.
    ownership = Ownership::None;
    lastOp = LastOp::None;
    mode = System::NormaliseOpenMode(openMode);

    const bool temporaryName = path.empty();
    std::u16string name = temporaryName ? MakeTempFileName() : path;
    if (name.empty())
    {
        LogError(u"CCFileStream::Do_Open : no temporary file name");
        return false;
    }
    CFilePath parsed(name, false);
    std::string native = ToNativePath(parsed.completePath);

    int flags = O_CLOEXEC;
    const char* streamMode;
    bool creates = false;
    bool probeExisting = false;
    if (mode & CreateNew)
    {
        // O_EXCL makes the open fail when the name exists, so success proves that this stream made
        // the file.
        flags |= O_RDWR | O_CREAT | O_EXCL;
        streamMode = "r+b";
        creates = true;
    }
    else if (mode & OpenAlways)
    {
        // Open for update, not for appending: a caller that seeks (a compound file rewriting
        // its root and tables) must write where it positioned the stream.
        flags |= O_RDWR | O_CREAT;
        streamMode = "r+b";
        probeExisting = true;
    }
    else if (mode & CreateAlways)
    {
        // A file that is replaced counts as created too, so a later discard removes it although
        // the name existed before.
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        streamMode = "r+b";
        creates = true;
    }
    else if ((mode & 0x3) == 0x3)
    {
        flags |= O_RDWR;
        streamMode = "r+b";
    }
    else if (mode & System::StreamMode::Write)
    {
        // An existing file opened for writing keeps its content: the descriptor is opened
        // without truncation and the C stream only wraps it.
        flags |= O_WRONLY;
        streamMode = "wb";
    }
    else
    {
        flags |= O_RDONLY;
        streamMode = "rb";
    }
    mode_t permissions = 0666;
    if (temporaryName || (mode & System::StreamMode::Temporary))
        permissions = 0600;
    if (temporaryName)
    {
        // A random name is never followed through a link and never taken over from someone else.
        flags |= O_NOFOLLOW;
        if (flags & O_CREAT)
        {
            // Exclusive creation answers the question of who made the file in a single open, so
            // the probe is switched off, and a file that is certainly new needs no truncation.
            flags |= O_EXCL;
            flags &= ~O_TRUNC;
            creates = true;
            probeExisting = false;
        }
    }

    int fd = -1;
    if (probeExisting)
    {
        // Open-always: learn whether this stream creates the file, so that it never removes a
        // file that was there before.
        fd = ::open(native.c_str(), flags | O_EXCL, permissions);
        // Only EEXIST leads to the second open. It drops O_CREAT so that a file that vanished in
        // between gives an error, not a new file recorded as Existing.
        if (fd >= 0)
            creates = true;
        else if (errno == EEXIST)
            fd = ::open(native.c_str(), flags & ~O_CREAT, permissions);
    }
    else
    {
        fd = ::open(native.c_str(), flags, permissions);
    }
    if (fd < 0)
    {
        LogErrno(u"CCFileStream::Do_Open");
        return false;
    }
    // open() accepts a directory for reading, so the type is checked on the descriptor before a
    // stream is built on it.
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))
    {
        int saved = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        errno = saved;
        LogErrno(u"CCFileStream::Do_Open");
        return false;
    }
    std::FILE* stream = ::fdopen(fd, streamMode);
    if (!stream)
    {
        // close and unlink may overwrite errno, so the reason fdopen failed is kept for the log.
        int saved = errno;
        ::close(fd);
        if (creates)
            ::unlink(native.c_str());
        errno = saved;
        LogErrno(u"CCFileStream::Do_Open");
        return false;
    }
    // The members are set only once every step has succeeded; after a failure file stays null and
    // ownership stays None.
    file = stream;
    filePath = parsed;
    fileName = parsed.completePath;
    ownership = creates ? Ownership::Created : Ownership::Existing;
    return true;
}

void CCFileStream::Flush()
{
    if (file)
        std::fflush(file);
}

// A plain close keeps ownership, so a later Do_Close(true) can still remove a file this stream
// created. Once a discard has been tried, ownership is None and it is not tried again.
bool CCFileStream::Do_Close(bool discard)
{
    bool ok = true;
    if (file)
    {
        // fclose writes out what is still buffered, so an error such as a full disk may first show
        // here. The handle is gone even when it fails, hence file is cleared either way.
        if (std::fclose(file) != 0)
        {
            LogErrno(u"CCFileStream::Do_Close");
            ok = false;
        }
        file = nullptr;
        lastOp = LastOp::None;
        // Delete-on-close removes the file once its handle is closed, as the platform's flag does.
        if (mode & DeleteOnClose)
            discard = true;
    }
    if (discard && ownership == Ownership::Existing)
    {
        LogError(u"CCFileStream remove file : the file was not created by this stream");
        ok = false;
    }
    else if (discard && ownership == Ownership::Created)
    {
        if (::unlink(NativePath().c_str()) != 0)
        {
            LogErrno(u"CCFileStream remove file");
            ok = false;
        }
    }
    if (discard)
        ownership = Ownership::None;
    return ok;
}

bool CCFileStream::PrepareRead()
{
    if (!file)
        return false;
    // The seek by zero bytes keeps the position but writes out pending data, which stdio requires
    // before input may follow output.
    if (lastOp == LastOp::Write && ::fseeko(file, 0, SEEK_CUR) != 0)
    {
        LogErrno(u"CCFileStream::Do_Seek:");
        return false;
    }
    lastOp = LastOp::Read;
    return true;
}

bool CCFileStream::PrepareWrite()
{
    if (!file)
        return false;
    // Also clears the end-of-file state left by a read, so that the write takes place.
    if (lastOp == LastOp::Read && ::fseeko(file, 0, SEEK_CUR) != 0)
    {
        LogErrno(u"CCFileStream::Do_Seek:");
        return false;
    }
    lastOp = LastOp::Write;
    return true;
}

uint64_t CCFileStream::Read(void* buffer, uint64_t count)
{
    if (count == 0 || !PrepareRead())
        return 0;
    size_t got = std::fread(buffer, 1, static_cast<size_t>(count), file);
    // A short count without ferror is simply the end of the file and is not logged.
    if (got < count && std::ferror(file))
    {
        LogError(u"Error: CCPFstream read");
        std::clearerr(file);
    }
    return got;
}

uint64_t CCFileStream::Write(const void* buffer, uint64_t count)
{
    if (count == 0 || !PrepareWrite())
        return 0;
    // The count covers bytes taken by the stdio buffer; a disk error may surface only at a later
    // flush, seek or close.
    size_t written = std::fwrite(buffer, 1, static_cast<size_t>(count), file);
    if (written < count)
    {
        LogErrno(u"Error: CCPFstream write");
        std::clearerr(file);
    }
    return written;
}

int64_t CCFileStream::Do_Seek(int64_t offset, int origin)
{
    if (!file)
        return -1;
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // The origin indexes the table above, so it must be checked before the lookup.
    if (origin < 0 || origin > 2)
    {
        LogError(u"CCFileStream::Do_Seek: Invalid seek method");
        return -1;
    }
    lastOp = LastOp::None;
    if (::fseeko(file, offset, whence[origin]) != 0)
    {
        LogErrno(u"CCFileStream::Do_Seek:");
        return -1;
    }
    return ::ftello(file);
}

int64_t CCFileStream::GetPosition()
{
    return file ? ::ftello(file) : -1;
}

int64_t CCFileStream::GetLength()
{
    if (!file)
        return -1;
    // The length is found by seeking to the end and back, which also writes out buffered data, so
    // unflushed writes are counted.
    off_t position = ::ftello(file);
    if (::fseeko(file, 0, SEEK_END) != 0)
    {
        LogErrno(u"CCFileStream::Do_Seek:");
        return -1;
    }
    off_t length = ::ftello(file);
    if (::fseeko(file, position, SEEK_SET) != 0)
        LogErrno(u"CCFileStream::Do_Seek:");
    // These seeks already allow either direction next, so PrepareRead and PrepareWrite need not
    // add one.
    lastOp = LastOp::None;
    return length;
}

bool CCFileStream::Do_SetLength(int64_t length)
{
    if (!file || length < 0)
        return false;
    int64_t position = GetPosition();
    // ftruncate works on the descriptor, beneath the stdio buffer. Bytes still buffered would
    // otherwise land after the cut and could lengthen the file again.
    std::fflush(file);
    if (::ftruncate(::fileno(file), length) != 0)
        LogErrno(u"CCFileStream::Do_SetLength:");
    int64_t now = GetLength();
    // A position beyond the new end moves back to it: at position 100, cutting to 40 leaves the
    // stream at 40, while growing the file leaves it at 100.
    if (now < position)
        ::fseeko(file, 0, SEEK_END);
    else
        ::fseeko(file, position, SEEK_SET);
    lastOp = LastOp::None;
    // The measured length decides the result, so a refused ftruncate gives false unless the file
    // already had that length.
    return now == length;
}

bool CCFileStream::GetStatus(System::StreamStatus& status)
{
    status = System::StreamStatus();
    if (!file)
        return false;
    // Without the flush st_size would miss bytes still in the stdio buffer.
    std::fflush(file);
    struct stat st;
    if (::fstat(::fileno(file), &st) != 0)
        return false;
    status.accessTime = st.st_atime;
    status.modificationTime = st.st_mtime;
    status.size = st.st_size;
    // Names that start with a dot are the hidden files of this platform.
    if (!filePath.fileName.empty() && filePath.fileName[0] == u'.')
        status.flags |= 0x2;
    if (S_ISDIR(st.st_mode))
        status.flags |= 0x10;
    bool readOnly = ::access(NativePath().c_str(), W_OK) != 0;
    status.flags |= readOnly ? 0x40000 : 0xC0000;
    return true;
}

void CCFileStream::CheckHandle()
{
    if (file)
        ::fcntl(::fileno(file), F_GETFD);
}

bool CCFileStream::Do_Rename(const CFilePath& from, const CFilePath& to)
{
    // The platform refuses to rename onto an existing file; so does this rename.
    if (RenameNoReplace(from.fullPath, to.fullPath))
        return true;
    // The text is built straight after the failed rename, before another call can change errno.
    std::u16string cause = System::AppendErrnoText(u"CCFileStream::Do_Rename");
    LogError(u"Could not rename " + from.fullPath + u", cause " + cause, 132104);
    return false;
}

CASCIICFileStream::CASCIICFileStream() : lineBuffer(LineBufferSize, 0) {}

// The base destructor calls Do_Close again, but by then file is null and any discard is done, so
// that second call has no effect.
CASCIICFileStream::~CASCIICFileStream()
{
    Do_Close((mode & DeleteOnClose) != 0);
}

bool CASCIICFileStream::IsKindOf(const std::string& name, bool includeBases) const
{
    if (name == GetStaticClassName())
        return true;
    return includeBases && CCFileStream::IsKindOf(name, true);
}

bool CASCIICFileStream::Do_Open(const std::u16string& path, uint32_t openMode)
{
    if (!CCFileStream::Do_Open(path, openMode))
        return false;
    // The flag is added after the base call because that call overwrites mode.
    mode |= System::StreamMode::Text8;
    return true;
}

namespace
{

// Removes the whole run of trailing CR and LF characters, so "a\r\r\n" becomes "a".
template <typename Char> void TrimLineEnds(std::basic_string<Char>& s)
{
    while (!s.empty() && (s.back() == Char('\n') || s.back() == Char('\r')))
        s.pop_back();
}

} // namespace

bool CASCIICFileStream::ReadLineA(std::string& line)
{
    line.clear();
    if (!PrepareRead())
        return false;
    const size_t pieceMax = LineBufferSize - 1;
    for (;;)
    {
        // A line that fills whole pieces up to the end of the file is still a line.
        if (!std::fgets(lineBuffer.data(), static_cast<int>(LineBufferSize), file))
        {
            if (line.empty())
                return false;
            break;
        }
        size_t piece = std::strlen(lineBuffer.data());
        line.append(lineBuffer.data(), piece);
        // The order of the tests matters: a piece that starts with a NUL byte has length 0 and
        // must end the loop before piece - 1 is used as an index. LongestLine is checked only
        // between pieces of 2047 characters, so an endless line is cut at 33 pieces, 67551
        // characters, and the rest is returned as the next line.
        if (piece < pieceMax || lineBuffer[piece - 1] == '\n' || line.size() >= LongestLine)
            break;
    }
    TrimLineEnds(line);
    return true;
}

bool CASCIICFileStream::ReadWideLine(std::u16string& line)
{
    line.clear();
    if (!PrepareRead())
        return false;
    const size_t pieceMax = LineBufferSize / 2 - 1;
    for (;;)
    {
        // One piece: units up to the buffer's size, ending after a line feed.
        std::u16string piece;
        bool gotAny = false;
        while (piece.size() < pieceMax)
        {
            unsigned char bytes[2];
            // A single byte left over at the end of the file is no full unit and is dropped.
            if (std::fread(bytes, 1, 2, file) != 2)
                break;
            gotAny = true;
            // The low byte comes first whatever the host's byte order: 0x41 0x00 gives u'A'.
            char16_t unit = static_cast<char16_t>(bytes[0] | (bytes[1] << 8));
            piece.push_back(unit);
            if (unit == u'\n')
                break;
        }
        if (!gotAny)
        {
            if (line.empty())
                return false;
            break;
        }
        size_t zero = piece.find(u'\0');
        size_t used = zero == std::u16string::npos ? piece.size() : zero;
        line.append(piece, 0, used);
        // The loop test uses the full piece, not the part before a NUL, so a NUL does not end the
        // line early. The piece has at least one unit here because gotAny was checked.
        if (piece.size() < pieceMax || piece.back() == u'\n' || line.size() >= LongestLine)
            break;
    }
    TrimLineEnds(line);
    return true;
}

bool CASCIICFileStream::ReadLineW(std::u16string& line)
{
    if (IsWideText())
        return ReadWideLine(line);
    // An 8-bit line is UTF-8 when it is valid UTF-8, else legacy text in the stream's code page:
    // never cut at the first byte that is not UTF-8.
    std::string narrow;
    // A blank line and the end of the file both leave narrow empty; only the returned flag tells
    // them apart.
    bool ok = ReadLineA(narrow);
    line = DecodeTextLine(narrow, legacyCodePage);
    return ok;
}

// With finalLineEnd, "a\nb" is written as a, CR LF, b, CR LF. "a\n" gets just one line end, since
// nothing remains after the last line feed. A failed write makes the result false but does not
// stop the later pieces.
template <typename Char>
bool CASCIICFileStream::WritePieces(const std::basic_string<Char>& text, bool finalLineEnd)
{
    static const Char lineEnd[2] = {Char('\r'), Char('\n')};
    bool ok = true;
    auto put = [&](const Char* data, size_t count)
    {
        if (count > 0 && Write(data, count * sizeof(Char)) != count * sizeof(Char))
            ok = false;
    };
    // The loop and the tail below write nothing for empty text, so the blank line is produced
    // here.
    if (text.empty())
    {
        if (finalLineEnd)
            put(lineEnd, 2);
        return ok;
    }
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == Char('\n'))
        {
            put(text.data() + start, i - start);
            put(lineEnd, 2);
            start = i + 1;
        }
    }
    if (start < text.size())
    {
        put(text.data() + start, text.size() - start);
        if (finalLineEnd)
            put(lineEnd, 2);
    }
    return ok;
}

bool CASCIICFileStream::WriteLineA(const std::string& text)
{
    return WritePieces(text, true);
}

// No line end is added, so several calls can build up one line.
bool CASCIICFileStream::WriteStringA(const std::string& text)
{
    return WritePieces(text, false);
}

bool CASCIICFileStream::WriteLineW(const std::u16string& text)
{
    if (IsWideText())
        return WritePieces(text, true);
    // UTF-8 matches ReadLineW, which tries that encoding before the legacy code page.
    return WriteLineA(StringUtils::WideToUtf8(text));
}

bool CASCIICFileStream::WriteStringW(const std::u16string& text)
{
    if (IsWideText())
        return WritePieces(text, false);
    return WriteStringA(StringUtils::WideToUtf8(text));
}

} // namespace VORT::File
