// The text file an export writes: made under a temporary name beside the final one, every write
// checked, and moved onto the final name only when the whole file (the whole set of files of one
// export) was written and closed. A full disk, a failed close or any failure of the run removes
// the temporary files and leaves what stood at the final names before.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace AsciiGrid
{

class CTextOutputFile
{
public:
    CTextOutputFile() = default;
    ~CTextOutputFile(); // discards a file that was not committed
    CTextOutputFile(const CTextOutputFile&) = delete;
    CTextOutputFile& operator=(const CTextOutputFile&) = delete;

    // Creates the temporary file for `finalPath`; a failure is thrown (20107).
    void Create(const std::u16string& finalPath);
    // Buffered; a failed write is thrown (20107) and the file is discarded.
    void Write(std::string_view text);
    // Writes what is buffered, syncs and closes the file, which keeps its temporary name until
    // it is committed; thrown on failure.
    void Finish();
    // Moves finished files onto their final names as one set (the last is the main file): all of
    // them replace what stood there, or none does; thrown (20107) on failure, the files discarded.
    static void CommitSet(const std::vector<CTextOutputFile*>& files);
    // Finish and CommitSet of this file alone.
    void Commit();
    void Discard();
    bool IsOpen() const { return fd_ >= 0; }

private:
    void Flush();
    void WriteAll(std::string_view text);
    [[noreturn]] void Fail();
    int fd_ = -1;
    std::string temporary_, final_;
    std::string buffer_;
};

} // namespace AsciiGrid
