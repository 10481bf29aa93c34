/*
 * Wraps GDAL's handler of local files so that a file opened for writing remembers its first
 * failure and refuses further work. The wrapping handler forwards to the one it holds and differs
 * only in opening, where a handle that can write is put inside a second handle. That handle passes
 * calls on until a seek, write, flush or truncation fails, then refuses them from its flag.
 * Installation must come before an open, since handles already open are not replaced.
 */
#include "host/framework/FailFastFiles.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <cpl_vsi_virtual.h>

namespace Tarno
{
namespace
{

// A file opened for writing: its first failed seek, write, flush or truncation fails every
// later operation but the close (a short read is the end of the file, not a failure).
class FailFastHandle final : public VSIVirtualHandle
{
public:
    // Takes ownership of the inner handle, which the destructor deletes; copies are forbidden
    // because two would delete the same handle.
    explicit FailFastHandle(VSIVirtualHandle* inner) : inner_(inner) {}
    ~FailFastHandle() override { delete inner_; }
    FailFastHandle(const FailFastHandle&) = delete;
    FailFastHandle& operator=(const FailFastHandle&) = delete;

    int Seek(vsi_l_offset offset, int whence) override
    {
        if (Failed())
            return -1;
        const int rc = inner_->Seek(offset, whence);
        if (rc != 0)
            Fail();
        return rc;
    }
    vsi_l_offset Tell() override { return inner_->Tell(); }
    size_t Read(void* buffer, size_t size, size_t count) override
    {
        return Failed() ? 0 : inner_->Read(buffer, size, count);
    }
    int ReadMultiRange(int ranges, void** data, const vsi_l_offset* offsets, const size_t* sizes) override
    {
        // The failure value is -1 here, not 0, because 0 means success for this call.
        return Failed() ? -1 : inner_->ReadMultiRange(ranges, data, offsets, sizes);
    }
    size_t Write(const void* buffer, size_t size, size_t count) override
    {
        if (Failed())
            return 0;
        const size_t written = inner_->Write(buffer, size, count);
        // A partial write is a failure. With count 10 and 4 items written, the caller gets 4 and
        // the flag is set; the next write then returns 0 and the next seek -1.
        if (written != count)
            Fail();
        return written;
    }
    int Eof() override { return inner_->Eof(); }
    int Flush() override
    {
        if (Failed())
            return -1;
        const int rc = inner_->Flush();
        if (rc != 0)
            Fail();
        return rc;
    }
    int Close() override
    {
        // The inner close runs even after a failure, because the file must still be released. An
        // earlier failure then overrides its result, so a close that succeeds cannot hide a lost
        // write.
        const int rc = inner_->Close();
        return Failed() ? -1 : rc;
    }
    int Truncate(vsi_l_offset size) override
    {
        if (Failed())
            return -1;
        const int rc = inner_->Truncate(size);
        if (rc != 0)
            Fail();
        return rc;
    }
    void* GetNativeFileDescriptor() override { return inner_->GetNativeFileDescriptor(); }
    VSIRangeStatus GetRangeStatus(vsi_l_offset offset, vsi_l_offset length) override
    {
        return inner_->GetRangeStatus(offset, length);
    }
    bool HasPRead() const override { return inner_->HasPRead(); }
    size_t PRead(void* buffer, size_t size, vsi_l_offset offset) const override
    {
        // GDAL lets several threads read this way at once, so the flag tested here is atomic. A
        // failed positional read does not set it.
        return Failed() ? 0 : inner_->PRead(buffer, size, offset);
    }

private:
    // Also sets errno when the flag is set, so a caller that looks there finds an I/O error and
    // not a stale value. Each refusing method asks here before it touches the inner handle.
    bool Failed() const
    {
        if (!failed_.load(std::memory_order_relaxed))
            return false;
        errno = EIO;
        return true;
    }
    // The flag is not cleared again, so a failure lasts as long as the handle. Relaxed order is
    // enough because the flag publishes no other data.
    void Fail() { failed_.store(true, std::memory_order_relaxed); }

    VSIVirtualHandle* inner_;
    std::atomic<bool> failed_{false};
};

// GDAL's handler of local files, with the files it opens for writing made fail-fast; everything
// else is the handler's own.
class FailFastLocalFiles final : public VSIFilesystemHandler
{
public:
    explicit FailFastLocalFiles(VSIFilesystemHandler* inner) : inner_(inner) {}
    ~FailFastLocalFiles() override { delete inner_; }
    FailFastLocalFiles(const FailFastLocalFiles&) = delete;
    FailFastLocalFiles& operator=(const FailFastLocalFiles&) = delete;

    VSIVirtualHandle* Open(const char* name, const char* access, bool setError, CSLConstList options) override
    {
        VSIVirtualHandle* handle = inner_->Open(name, access, setError, options);
        // The access "rb" has none of the three characters and gets GDAL's handle back; "wb", "ab"
        // and "r+b" get the wrapper. A failed open stays null so that callers can test for it, and
        // a null access must be caught before strpbrk, which needs a string.
        if (!handle || !access || !std::strpbrk(access, "wa+"))
            return handle;
        return new FailFastHandle(handle);
    }
    // The methods from here on forward unchanged. Without its override, a call such as Rename
    // would run the base class's default and not the wrapped handler's version.
    int Stat(const char* name, VSIStatBufL* buffer, int flags) override
    {
        return inner_->Stat(name, buffer, flags);
    }
    int Unlink(const char* name) override { return inner_->Unlink(name); }
    int* UnlinkBatch(CSLConstList names) override { return inner_->UnlinkBatch(names); }
    int Mkdir(const char* name, long mode) override { return inner_->Mkdir(name, mode); }
    int Rmdir(const char* name) override { return inner_->Rmdir(name); }
    int RmdirRecursive(const char* name) override { return inner_->RmdirRecursive(name); }
    char** ReadDir(const char* name) override { return inner_->ReadDir(name); }
    char** ReadDirEx(const char* name, int most) override { return inner_->ReadDirEx(name, most); }
    char** SiblingFiles(const char* name) override { return inner_->SiblingFiles(name); }
    int Rename(const char* from, const char* to) override { return inner_->Rename(from, to); }
    int IsCaseSensitive(const char* name) override { return inner_->IsCaseSensitive(name); }
    GIntBig GetDiskFreeSpace(const char* name) override { return inner_->GetDiskFreeSpace(name); }
    int SupportsSparseFiles(const char* name) override { return inner_->SupportsSparseFiles(name); }
    int HasOptimizedReadMultiRange(const char* name) override
    {
        return inner_->HasOptimizedReadMultiRange(name);
    }
    const char* GetActualURL(const char* name) override { return inner_->GetActualURL(name); }
    const char* GetOptions() override { return inner_->GetOptions(); }
    char* GetSignedURL(const char* name, CSLConstList options) override
    {
        return inner_->GetSignedURL(name, options);
    }
    bool Sync(const char* source, const char* target, const char* const* options, GDALProgressFunc progress,
              void* progressData, char*** outputs) override
    {
        return inner_->Sync(source, target, options, progress, progressData, outputs);
    }
    VSIDIR* OpenDir(const char* name, int depth, const char* const* options) override
    {
        return inner_->OpenDir(name, depth, options);
    }
    char** GetFileMetadata(const char* name, const char* domain, CSLConstList options) override
    {
        return inner_->GetFileMetadata(name, domain, options);
    }
    bool SetFileMetadata(const char* name, CSLConstList metadata, const char* domain,
                         CSLConstList options) override
    {
        return inner_->SetFileMetadata(name, metadata, domain, options);
    }
    bool AbortPendingUploads(const char* name) override { return inner_->AbortPendingUploads(name); }
    std::string GetStreamingFilename(const std::string& name) const override
    {
        return inner_->GetStreamingFilename(name);
    }
    bool IsLocal(const char* name) override { return inner_->IsLocal(name); }
    bool SupportsSequentialWrite(const char* name, bool allowLocalTemporary) override
    {
        return inner_->SupportsSequentialWrite(name, allowLocalTemporary);
    }
    bool SupportsRandomWrite(const char* name, bool allowLocalTemporary) override
    {
        return inner_->SupportsRandomWrite(name, allowLocalTemporary);
    }
    bool SupportsRead(const char* name) override { return inner_->SupportsRead(name); }

private:
    VSIFilesystemHandler* inner_;
};

} // namespace

void InstallFailFastLocalFiles()
{
    // A function's static (see GetTabDriver). GDAL owns the handler from here on and deletes it,
    // and with it the handler it wraps, when it is cleaned up.
    static const bool installed = []
    {
        // Any path outside GDAL's virtual prefixes reaches the handler of local files.
        VSIFilesystemHandler* local = VSIFileManager::GetHandler("/");
        // The cast keeps the layer from being wrapped around itself. Returning false still
        // completes the static, so later calls do not try again.
        if (!local || dynamic_cast<FailFastLocalFiles*>(local))
            return false;
        // The empty prefix replaces the default handler. The old one has to be fetched first,
        // because from here on the lookup above would give the wrapper.
        VSIFileManager::InstallHandler("", new FailFastLocalFiles(local));
        return true;
    }();
    (void)installed;
}

} // namespace Tarno
