// Writes and reads back sub-files of 64 KiB through the compound file, beside a plain file
// write and read of the same bytes. Usage: bench_xcfs_container [count] [folder]
#include "vort/algorithm/xcfs/XCFS.h"
#include "vort/system/StringUtils.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include <unistd.h>

using namespace VORT::Algorithm;

namespace
{
// Times a single run without repeats, since the work creates or reads whole files.
double Seconds(const std::function<void()>& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

int main(int argc, char** argv)
{
    const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const std::filesystem::path folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path();
    const size_t size = 64 * 1024;
    std::vector<uint8_t> block(size);
    // Fills the block with 16384 floats of a smooth wave. Its first byte is replaced for each
    // sub-file later.
    for (size_t i = 0; i < size / 4; ++i)
    {
        const float v = static_cast<float>(300 + 40 * std::sin(i / 113.0));
        std::memcpy(&block[4 * i], &v, 4);
    }
    // The process id in the names keeps simultaneous runs in the same folder from overwriting each
    // other's files.
    const auto xcfsPath = folder / ("bench_" + std::to_string(::getpid()) + ".xcfs");
    const auto plainPath = folder / ("bench_" + std::to_string(::getpid()) + ".bin");
    const std::u16string path = VORT::StringUtils::Utf8ToWide(xcfsPath.string());
    bool ok = true;
    const double xcfsWrite = Seconds(
        [&]
        {
            CXCFS x;
            // The inner stream class is chosen before Do_Open here and again in the read pass;
            // keep that order.
            x.SetInnerStreamClass("CCFileStream");
            ok &= x.Do_Open(path, 0x43);
            for (size_t i = 0; i < count; ++i)
            {
                // The sub-stream refers to x, so it lives inside the loop and is gone before x is
                // closed.
                CStream_XCFS s(&x);
                // Marks the sub-file with the low byte of its index, for example 44 for index 300.
                // The read pass compares this byte to notice a sub-file returned in the wrong
                // place.
                block[0] = static_cast<uint8_t>(i);
                ok &= s.Open(XCFS_NONE, 0x2F) && s.Write(block.data(), size) == size;
                s.Do_Close(false);
            }
            // Closing belongs to the timed work, as fclose does in the plain write, so whatever is
            // written at that point counts on both sides.
            ok &= x.Do_Close(false);
        });
    std::vector<uint8_t> back(size);
    const double xcfsRead = Seconds(
        [&]
        {
            // A new object opens the container again from its path, so nothing held by the writing
            // object is reused.
            CXCFS x;
            x.SetInnerStreamClass("CCFileStream");
            ok &= x.Do_Open(path, 0x01);
            for (size_t i = 0; i < count; ++i)
            {
                CStream_XCFS s(&x);
                // Assumes that the sub-files created above were numbered consecutively from 3, so
                // index 0 is opened as 3 and index 10 as 13. The marker byte is compared only
                // after a full read, otherwise it could come from the previous sub-file.
                ok &= s.Open(3 + i, 0x01) && s.Read(back.data(), size) == size &&
                      back[0] == static_cast<uint8_t>(i);
                s.Do_Close(false);
            }
            x.Do_Close(false);
        });
    const double plainWrite = Seconds(
        [&]
        {
            std::FILE* f = std::fopen(plainPath.c_str(), "wb");
            for (size_t i = 0; i < count && f; ++i)
                ok &= std::fwrite(block.data(), 1, size, f) == size;
            // A failed open leaves f null: the loop does not run, fclose is not called and ok
            // becomes false.
            ok &= f && std::fclose(f) == 0;
        });
    const double plainRead = Seconds(
        [&]
        {
            std::FILE* f = std::fopen(plainPath.c_str(), "rb");
            for (size_t i = 0; i < count && f; ++i)
                ok &= std::fread(back.data(), 1, size, f) == size;
            if (f)
                std::fclose(f);
        });
    const double mb = static_cast<double>(count) * size / 1e6;
    std::printf("%zu sub-files of 64 KiB (%.0f MB)%s\n", count, mb, ok ? "" : "  FAILED");
    // The ratio divides the times the other way round, so it equals container speed over plain
    // speed: 0.5 s for the plain file and 1.0 s for the container print 0.50.
    std::printf("write: container %.1f MB/s, plain file %.1f MB/s, ratio %.2f\n", mb / xcfsWrite,
                mb / plainWrite, plainWrite / xcfsWrite);
    std::printf("read:  container %.1f MB/s, plain file %.1f MB/s, ratio %.2f\n", mb / xcfsRead,
                mb / plainRead, plainRead / xcfsRead);
    std::filesystem::remove(xcfsPath);
    std::filesystem::remove(plainPath);
    // Any failure recorded in ok reaches the caller as exit status 1, after both files have been
    // removed.
    return ok ? 0 : 1;
}
