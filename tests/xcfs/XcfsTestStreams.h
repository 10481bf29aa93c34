/*
 * Backs the stream interface with byte vectors in a static map keyed by path, so a test can read
 * or damage the bytes directly through Store(). Register() makes the class creatable by name;
 * Do_Open then binds a stream to one map entry, and reading, writing, seeking and resizing act on
 * that vector. Streams open on the same path share the bytes, but each has its own position. The
 * two failure switches are static, so they act on every instance and stay set until a test clears
 * them.
 */
#pragma once
// An in-memory file for the container's tests: named files live in a process-wide store (so a
// file survives closing and can be reopened, copied while open, or damaged), and failures of
// the real file can be injected.

#include "vort/file/StreamClassRegistry.h"
#include "vort/system/FileStream.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace XcfsTest
{

class CTestMemFile : public VORT::System::IFileStream
{
public:
    // Streams keep a pointer to their entry's vector. Adding other entries to a std::map leaves
    // that pointer valid, but erasing an entry while a stream is open on it would not.
    static std::map<std::u16string, std::vector<uint8_t>>& Store()
    {
        static std::map<std::u16string, std::vector<uint8_t>> store;
        return store;
    }
    static inline bool failSetLength = false;
    static inline bool failWrites = false;

    static void Register()
    {
        VORT::File::GetStreamClassRegistry().Register("CTestMemFile",
                                                      []() -> std::unique_ptr<IFileStream>
                                                      { return std::make_unique<CTestMemFile>(); });
    }

    bool Initialise() override { return true; }
    bool IsClosed() override { return m_file == nullptr; }
    bool IsOpen() override { return m_file != nullptr; }
    bool IsReadOnly() override { return IsOpen() && !(mode & 0x02); }
    bool IsCreating() override { return false; }
    bool IsModeFlag26() override { return false; }
    bool Do_Open(const std::u16string& path, uint32_t openMode) override
    {
        mode = VORT::System::NormaliseOpenMode(openMode);
        auto& store = Store();
        auto it = store.find(path);
        // A missing path opens only when one of the bits 0x70 is set; operator[] below then
        // creates it as an empty vector.
        if (it == store.end() && !(mode & 0x70))
        {
            mode = 0;
            return false;
        }
        m_file = &store[path];
        if (mode & 0x40)
            m_file->clear();
        m_position = 0;
        return true;
    }
    void Flush() override {}
    bool Do_Close(bool) override
    {
        m_file = nullptr;
        mode = 0;
        return true;
    }
    uint64_t Read(void* out, uint64_t count) override
    {
        // The position may lie past the end after a seek; testing it first keeps the unsigned
        // subtraction below from wrapping.
        if (!m_file || m_position >= m_file->size())
            return 0;
        const uint64_t n = std::min<uint64_t>(count, m_file->size() - m_position);
        std::memcpy(out, m_file->data() + m_position, n);
        m_position += n;
        return n;
    }
    uint64_t Write(const void* in, uint64_t count) override
    {
        if (!m_file || !(mode & 0x02) || failWrites)
            return 0;
        // Growing fills any gap with zeros: with 4 bytes, position 10 and count 2, the size
        // becomes 12 and bytes 4 to 9 are zero.
        if (m_position + count > m_file->size())
            m_file->resize(m_position + count);
        std::memcpy(m_file->data() + m_position, in, count);
        m_position += count;
        return count;
    }
    bool ReadLineW(std::u16string&) override { return false; }
    bool ReadLineA(std::string&) override { return false; }
    bool WriteLineW(const std::u16string&) override { return false; }
    bool WriteLineA(const std::string&) override { return false; }
    int64_t Do_Seek(int64_t offset, int origin) override
    {
        if (!m_file)
            return -1;
        int64_t base = origin == 1   ? static_cast<int64_t>(m_position)
                       : origin == 2 ? static_cast<int64_t>(m_file->size())
                                     : 0;
        // Only a target before the start fails, and it leaves the position unchanged.
        if (base + offset < 0)
            return -1;
        m_position = static_cast<uint64_t>(base + offset);
        return base + offset;
    }
    int64_t GetPosition() override { return static_cast<int64_t>(m_position); }
    int64_t GetLength() override { return m_file ? static_cast<int64_t>(m_file->size()) : 0; }
    bool Do_SetLength(int64_t length) override
    {
        if (!m_file || !(mode & 0x02) || failSetLength || length < 0)
            return false;
        m_file->resize(static_cast<size_t>(length));
        return true;
    }
    bool GetStatus(VORT::System::StreamStatus&) override { return false; }
    void CheckHandle() override {}
    std::u16string GetTempFolder() override { return std::u16string(); }
    void SetTempFolder(const std::u16string&) override {}

private:
    std::vector<uint8_t>* m_file = nullptr;
    uint64_t m_position = 0;
};

} // namespace XcfsTest
