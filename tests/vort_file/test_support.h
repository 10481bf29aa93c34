#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

#include "vort/file/CFileStream.h"
#include "vort/file/FilePath.h"
#include "vort/system/MessageLog.h"

namespace KxTest
{

// A fresh folder for one test, removed with everything in it afterwards.
struct TempDir
{
    std::string path;
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kxfileXXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        if (made)
            path = made;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// A path of the operating system as the streams take it.
inline std::u16string W(const std::string& path)
{
    return VORT::File::FromNativePath(path);
}

// The text of the last item in the stream's message log; empty when the log is.
inline std::u16string LastLogText(VORT::File::CFileStream& stream)
{
    auto* item = stream.GetMessageLog().GetLast();
    return item ? item->GetText() : std::u16string();
}

inline std::string ReadAll(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary) << bytes;
}

// Runs a shell command; returns its exit status, output in out.
inline int Run(const std::string& command, std::string* out = nullptr)
{
    std::string full = command + " 2>&1";
    FILE* pipe = ::popen(full.c_str(), "r");
    if (!pipe)
        return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    int status = ::pclose(pipe);
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace KxTest
