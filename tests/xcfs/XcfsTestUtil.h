#pragma once
// Helpers shared by the compound-file and codec tests: scratch folders, whole-file I/O, running
// the independent tools, and raster-like sample data.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace XcfsTest
{

inline std::filesystem::path ScratchDir(const std::string& name)
{
    auto dir =
        std::filesystem::temp_directory_path() / ("kx_xcfs_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a shell command; returns its exit status (-1 when it could not run).
inline int Run(const std::string& command)
{
    int status = std::system(command.c_str());
    if (status == -1)
        return -1;
    return WEXITSTATUS(status);
}

// A smooth Float32 surface, as a raster band of a terrain model would hold.
inline std::vector<uint8_t> SmoothFloatSurface(size_t bytes)
{
    std::vector<uint8_t> out(bytes);
    const size_t count = bytes / 4;
    const size_t width = 512;
    for (size_t i = 0; i < count; ++i)
    {
        double x = static_cast<double>(i % width), y = static_cast<double>(i / width);
        float v = static_cast<float>(100.0 + 20.0 * std::sin(x / 37.0) * std::cos(y / 53.0) + 0.01 * x);
        std::memcpy(&out[i * 4], &v, 4);
    }
    return out;
}

inline std::vector<uint8_t> RandomBytes(size_t bytes, uint32_t seed = 7)
{
    std::vector<uint8_t> out(bytes);
    std::mt19937 engine(seed);
    for (auto& b : out)
        b = static_cast<uint8_t>(engine());
    return out;
}

} // namespace XcfsTest
