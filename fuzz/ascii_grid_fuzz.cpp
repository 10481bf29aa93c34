// libFuzzer target for the ASCII grid reader: the input is a whole grid file. Its header is read
// and checked as the import does, then its cell lines are placed with the import's rules into
// buffers sized from the header (which the check bounds by the input's size), so any read or
// write outside them, or an allocation the input does not pay for, is found. The same bytes are
// also read through a file descriptor, whose lines must be the same as those read from memory.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "processing/asciigrid/AsciiGridFormat.h"

using namespace AsciiGrid;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr size_t kMaxLine = 2048;

    // The two line readers agree.
    const int fd = memfd_create("ascii_grid_fuzz", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size) || ::lseek(fd, 0, SEEK_SET) != 0)
        std::abort();
    {
        CLineReader fromMemory(text, kMaxLine), fromFile(fd, kMaxLine);
        std::string_view a, b;
        for (;;)
        {
            const bool ma = fromMemory.Next(a), mb = fromFile.Next(b);
            if (ma != mb || (ma && a != b) || fromMemory.Failed() != fromFile.Failed())
                std::abort();
            if (!ma)
                break;
        }
    }
    ::close(fd);

    CLineReader reader(text, kMaxLine);
    AsciiGridHeader header;
    if (ReadHeader(reader, header) != 0 || ValidateHeader(header, size) != 0)
        return 0;
    const uint64_t cells = header.columns * header.rows;
    size_t k = 0;
    std::vector<uint8_t> written(static_cast<size_t>(cells), 0);
    std::vector<double> values(header.fields[0].bandCount);
    std::vector<uint8_t> valid(header.fields[0].bandCount);
    std::vector<std::string_view> scratch;
    uint64_t n = 0;
    std::string_view line;
    while (reader.Next(line))
    {
        if (line.substr(0, 11) == "<fielddata>")
        {
            if (k + 1 >= header.fields.size())
                return 0; // refused: more sections than field lines
            ++k;
            values.assign(header.fields[k].bandCount, 0);
            valid.assign(header.fields[k].bandCount, 0);
            written.assign(static_cast<size_t>(cells), 0);
            n = 0;
            continue;
        }
        if (n >= cells)
            return 0; // refused: more cell lines than cells
        if (!ParseCellLine(line, header.delimiter, header.xyCoordinates, header.fields[k].bandCount,
                           header.nullValue, values.data(), valid.data(), scratch))
            return 0; // refused: a short line
        const uint64_t fileRow = n / header.columns;
        const uint64_t row = header.gridOriginTopLeft ? header.rows - 1 - fileRow : fileRow;
        written.at(static_cast<size_t>(row * header.columns + n % header.columns)) = 1;
        ++n;
    }
    return 0;
}
