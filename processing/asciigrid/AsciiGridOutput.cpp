/*
 * Collects text in memory, writes it through a descriptor to a temporary file and hands the
 * finished file over to be moved onto its target. The calls go Create, Write, Finish, then
 * CommitSet; Commit joins the last two. An open descriptor marks a file still being written, a
 * closed one with a temporary name a finished file, and CommitSet tells them apart by this. Failed
 * system calls end in Fail, which discards before it throws.
 */
#include "processing/asciigrid/AsciiGridOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "vort/file/FilePath.h"
#include "vort/file/OutputFiles.h"
#include "vort/system/ResultCodes.h"
#include "vort/system/VORTException.h"

namespace AsciiGrid
{

namespace
{
constexpr size_t kBufferBytes = 1u << 20;
}

CTextOutputFile::~CTextOutputFile()
{
    Discard();
}

void CTextOutputFile::Create(const std::u16string& finalPath)
{
    Discard();
    final_ = VORT::File::ToNativePath(finalPath);
    if (final_.empty() || VORT::File::ExamineOutputTarget(final_) == VORT::File::OutputTarget::Refused ||
        !VORT::File::CreateTemporaryBeside(final_, temporary_))
    {
        temporary_.clear();
        VORT_THROW(RESULT_CANNOT_CREATE_FILE);
    }
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0)
        Fail();
    // Write flushes only after appending, so the buffer can pass its limit by one text; the spare
    // 4096 bytes take a short one without reallocating.
    buffer_.reserve(kBufferBytes + 4096);
}

void CTextOutputFile::Write(std::string_view text)
{
    if (fd_ < 0)
        VORT_THROW(RESULT_CANNOT_CREATE_FILE);
    if (text.size() >= kBufferBytes)
    {
        // A large text goes out as it stands, without a copy into the buffer.
        Flush();
        // The flush before this keeps the file in call order.
        WriteAll(text);
        return;
    }
    buffer_.append(text);
    if (buffer_.size() >= kBufferBytes)
        Flush();
}

void CTextOutputFile::WriteAll(std::string_view text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, or the loop could spin without progress.
        if (n <= 0)
            Fail();
        done += static_cast<size_t>(n);
    }
}

void CTextOutputFile::Flush()
{
    WriteAll(buffer_);
    buffer_.clear();
}

void CTextOutputFile::Fail()
{
    Discard();
    VORT_THROW(RESULT_CANNOT_CREATE_FILE);
}

void CTextOutputFile::Finish()
{
    if (fd_ < 0)
        VORT_THROW(RESULT_CANNOT_CREATE_FILE);
    Flush();
    // EINVAL is what fsync gives for a target that cannot be synced, so it is let through.
    if (::fsync(fd_) != 0 && errno != EINVAL)
        Fail();
    const int fd = fd_;
    // Cleared before the close so that Discard, reached through Fail, does not close the same
    // number twice.
    fd_ = -1;
    if (::close(fd) != 0)
        Fail();
}

void CTextOutputFile::CommitSet(const std::vector<CTextOutputFile*>& files)
{
    std::vector<VORT::File::OutputMove> moves;
    for (CTextOutputFile* f : files)
    {
        if (f->fd_ >= 0 || f->temporary_.empty())
            VORT_THROW(RESULT_CANNOT_CREATE_FILE); // not finished
        moves.push_back(VORT::File::OutputMove{f->temporary_, f->final_});
    }
    // A file of another dataset (a shapefile's ".prj", the table that registers a raster) is
    // refused as a raster output onto it is.
    std::string why;
    if (const int refused = moves.empty() ? 0 : VORT::File::CommitAdmittedOutputSet(moves, {}, why))
    {
        for (CTextOutputFile* f : files)
            f->Discard();
        VORT_THROW(refused > 0 ? VORT::ResultCode(refused) : RESULT_CANNOT_CREATE_FILE);
    }
    // With the name forgotten, the destructor's Discard has nothing to remove.
    for (CTextOutputFile* f : files)
        f->temporary_.clear();
}

void CTextOutputFile::Commit()
{
    Finish();
    CommitSet({this});
}

void CTextOutputFile::Discard()
{
    if (fd_ >= 0)
    {
        ::close(fd_); // the file is removed below; its close result does not matter
        fd_ = -1;
    }
    if (!temporary_.empty())
        VORT::File::RemoveFilesQuietly({temporary_});
    temporary_.clear();
    buffer_.clear();
}

} // namespace AsciiGrid
