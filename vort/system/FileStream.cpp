/*
 * Moves length-prefixed strings and 32-bit integers through a byte stream, and keeps one such
 * stream in a growable memory buffer. The string methods of the base go through ReadUInt32 or
 * WriteUInt32 for the count and then through the virtual Read or Write for the characters, so a
 * derived stream supplies just the raw transfer, position and length. The byte order of the
 * integers comes from the shared mode word, which opening sets. In the memory stream, Read, Write,
 * Do_Seek and Do_SetLength share one position, which stays between 0 and the buffer length.
 */
#include "vort/system/FileStream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace VORT::System
{

uint32_t NormaliseOpenMode(uint32_t openMode)
{
    // Tested first because Default has every bit set: the creating test below would match it too
    // and return it unchanged.
    if (openMode == StreamMode::Default)
        return 0x2F;
    if (openMode & StreamMode::Creating)
        openMode |= StreamMode::Read | StreamMode::Write;
    return openMode;
}

bool IFileStream::IsKindOf(const std::string& name, bool) const
{
    return name == GetStaticClassName();
}

bool IFileStream::IsLittleEndian()
{
    return !IsBigEndian();
}

bool IFileStream::IsBigEndian()
{
    // Big-endian needs its bit alone; with both bits or neither, the stream counts as
    // little-endian.
    return (mode & (StreamMode::LittleEndian | StreamMode::BigEndian)) == StreamMode::BigEndian;
}

uint64_t IFileStream::Remaining()
{
    int64_t length = GetLength();
    int64_t position = GetPosition();
    // Also keeps the unsigned result from wrapping when the position lies past the end.
    if (length < 0 || position < 0 || position >= length)
        return 0;
    return static_cast<uint64_t>(length - position);
}

bool IFileStream::ReadUInt32(uint32_t& value)
{
    unsigned char bytes[4] = {0, 0, 0, 0};
    uint64_t got = Read(bytes, 4);
    if (!IsLittleEndian())
        std::reverse(bytes, bytes + 4);
    // A short read still overwrites value, with zeros in place of the missing bytes, so callers
    // must test the result.
    std::memcpy(&value, bytes, 4);
    return got == 4;
}

bool IFileStream::WriteUInt32(uint32_t value)
{
    unsigned char bytes[4];
    std::memcpy(bytes, &value, 4);
    if (!IsLittleEndian())
        std::reverse(bytes, bytes + 4);
    return Write(bytes, 4) == 4;
}

// The count comes from the file: it is checked against what the stream still holds before any
// storage is taken for it, and a string is only filled when every byte arrived.
bool IFileStream::ReadStringA(std::string& text)
{
    text.clear();
    uint32_t count = 0;
    if (!ReadUInt32(count) || count == 0)
        return false;
    if (count > Remaining())
        return false;
    std::string bytes(count, '\0');
    if (Read(bytes.data(), count) != count)
        return false;
    text = std::move(bytes);
    return true;
}

bool IFileStream::ReadStringW(std::u16string& text)
{
    text.clear();
    uint32_t count = 0;
    if (!ReadUInt32(count) || count == 0)
        return false;
    // Widened before doubling: a count of 0x80000000 would wrap to 0 in 32 bits and pass the check
    // below.
    uint64_t byteCount = uint64_t(count) * 2;
    if (byteCount > Remaining())
        return false;
    std::u16string units(count, u'\0');
    if (Read(units.data(), byteCount) != byteCount)
        return false;
    text = std::move(units);
    return true;
}

bool IFileStream::WriteStringA(const std::string& text)
{
    if (text.size() > UINT32_MAX)
        return false;
    if (!WriteUInt32(static_cast<uint32_t>(text.size())))
        return false;
    return Write(text.data(), text.size()) == text.size();
}

bool IFileStream::WriteStringW(const std::u16string& text)
{
    if (text.size() > UINT32_MAX)
        return false;
    if (!WriteUInt32(static_cast<uint32_t>(text.size())))
        return false;
    uint64_t bytes = uint64_t(text.size()) * 2;
    return Write(text.data(), bytes) == bytes;
}

bool CMemFileStream::IsKindOf(const std::string& name, bool includeBases) const
{
    if (name == GetStaticClassName())
        return true;
    return includeBases && IFileStream::IsKindOf(name, true);
}

bool CMemFileStream::Initialise()
{
    // Swapping with an empty vector releases the storage, which clear() would keep.
    std::vector<uint8_t>().swap(buffer);
    position = 0;
    return true;
}

bool CMemFileStream::Do_Open(const std::u16string&, uint32_t)
{
    Initialise();
    mode = StreamMode::Read | StreamMode::Write;
    return true;
}

bool CMemFileStream::Do_Close(bool discard)
{
    // Without discard the bytes and the position outlive the close, so GetBuffer still returns
    // what was written.
    if (discard)
        Initialise();
    mode = 0;
    return true;
}

uint64_t CMemFileStream::Read(void* out, uint64_t count)
{
    uint64_t length = buffer.size();
    uint64_t pos = static_cast<uint64_t>(position);
    if (pos >= length || count == 0)
        return 0;
    uint64_t n = std::min(count, length - pos);
    std::memcpy(out, buffer.data() + pos, n);
    position += static_cast<int64_t>(n);
    return n;
}

uint64_t CMemFileStream::Write(const void* in, uint64_t count)
{
    if (count == 0)
        return 0;
    uint64_t end = static_cast<uint64_t>(position) + count;
    if (end > static_cast<uint64_t>(INT64_MAX))
        return 0;
    // Growing comes before the copy because resizing may move the storage. As end lies beyond
    // position, Do_SetLength leaves the position alone here.
    if (end >= buffer.size() && !Do_SetLength(static_cast<int64_t>(end)))
        return 0;
    std::memcpy(buffer.data() + position, in, count);
    position += static_cast<int64_t>(count);
    return count;
}

// Offset 0 from the end names the last byte; targets outside the buffer are pulled back into it.
int64_t CMemFileStream::Do_Seek(int64_t offset, int origin)
{
    if (buffer.empty())
        return position;
    int64_t length = static_cast<int64_t>(buffer.size());
    int64_t target;
    switch (origin)
    {
    case 0:
        target = offset;
        break;
    case 1:
        target = position + offset;
        break;
    case 2:
        target = length - 1 + offset;
        break;
    default:
        return position;
    }
    if (target < 0)
        target = 0;
    // With 10 bytes the highest target is 9, even if reading had left the position at 10. Only
    // Read and Write bring it to the length, where the next write appends.
    if (target >= length)
        target = length - 1;
    position = target;
    return position;
}

bool CMemFileStream::Do_SetLength(int64_t length)
{
    if (length < 0)
        return false;
    try
    {
        buffer.resize(static_cast<size_t>(length), 0);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    catch (const std::length_error&)
    {
        return false;
    }
    if (buffer.empty())
        position = 0;
    else if (position >= length)
        position = length - 1;
    return true;
}

bool CMemFileStream::GetStatus(StreamStatus& status)
{
    status = StreamStatus();
    status.size = static_cast<int64_t>(buffer.size());
    status.flags = 0xC0000;
    return true;
}

} // namespace VORT::System
