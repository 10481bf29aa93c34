#include "processing/filters/KernelFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <stdlib.h>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>

#include "vort/file/FilePath.h"

namespace
{
// Lines are read through a buffer of this size, so a longer line arrives as several.
constexpr size_t kLineBuffer = 10000;

// The text between the first and the second double quote, cut to `room` - 1 characters; false
// without two quotes.
bool QuotedText(const std::string& line, char* out, size_t room)
{
    const size_t a = line.find('"');
    if (a == std::string::npos)
        return false;
    const size_t b = line.find('"', a + 1);
    if (b == std::string::npos)
        return false;
    const std::string text = line.substr(a + 1, std::min(b - a - 1, room - 1));
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// The text after the first '=', leading blanks skipped; false without '='.
bool AfterEquals(const std::string& line, const char*& first, const char*& last)
{
    const size_t e = line.find('=');
    if (e == std::string::npos)
        return false;
    first = line.c_str() + e + 1;
    last = line.c_str() + line.size();
    while (first < last && *first == ' ')
        ++first;
    return true;
}

// The decimal number at the start of [first, last): its leading part, 0 when there is none. The
// file's decimal point is '.', whatever the locale.
double LeadingNumber(const char* first, const char* last)
{
    if (first < last && *first == '+')
        ++first;
    double v = 0;
    const auto r = std::from_chars(first, last, v);
    if (r.ec == std::errc::result_out_of_range)
    {
        // Beyond double's range: infinity or zero with the sign, as the C library reads it.
        static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
        const std::string text(first, r.ptr);
        return c ? strtod_l(text.c_str(), nullptr, c) : 0;
    }
    return r.ec == std::errc() ? v : 0;
}

// A size after '=': digits only after an optional sign; false when there is none or it lies
// outside 1 .. kMaxKernelFileSide.
bool SizeValue(const std::string& line, int32_t& out)
{
    const char *first = nullptr, *last = nullptr;
    if (!AfterEquals(line, first, last))
        return false;
    if (first < last && *first == '+')
        ++first;
    long long v = 0;
    const auto r = std::from_chars(first, last, v);
    if (r.ec != std::errc() || v < 1 || v > kMaxKernelFileSide)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

// What stops the reading of a line: its number and the words.
bool KernelLineFault(std::string& why, size_t line, const std::string& what)
{
    why = "line " + std::to_string(line) + ": " + what;
    return false;
}

const std::string kKernelSizeForm = " = N, a whole number from 1 to " + std::to_string(kMaxKernelFileSide);

bool ReadLines(std::FILE* file, FilterKernel& k, std::string& why)
{
    char buffer[kLineBuffer];
    bool inArray = false, rowsSeen = false;
    size_t current = 0;    // the row being filled
    size_t lineNumber = 1; // of the text in the buffer, counted from 1
    size_t nextLine = 1;
    while (std::fgets(buffer, sizeof buffer, file))
    {
        std::string line(buffer);
        lineNumber = nextLine;
        if (!line.empty() && line.back() == '\n')
            ++nextLine; // a longer line arrives in pieces that keep its number
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        for (char& c : line)
            if (c == '\t')
                c = ' ';
        // Keys are looked for outside the quoted text: a name or description is text, and a
        // word such as "Rows" in it is no key.
        std::string keys = line;
        if (const size_t a = line.find('"'); a != std::string::npos)
            if (const size_t b = line.find('"', a + 1); b != std::string::npos)
                keys.erase(a, b - a + 1);
        const auto has = [&](const char* key) { return keys.find(key) != std::string::npos; };

        if (has("Name") && !QuotedText(line, k.name, sizeof k.name))
            return KernelLineFault(why, lineNumber,
                                   "Name needs its text between two double quotes (Name = \"...\")");
        if (has("Description") && !QuotedText(line, k.description, sizeof k.description))
            return KernelLineFault(
                why, lineNumber,
                "Description needs its text between two double quotes (Description = \"...\")");
        if (has("Rows"))
        {
            // A second Rows line would leave rows read under the old size.
            if (rowsSeen)
                return KernelLineFault(why, lineNumber, "a second Rows line");
            if (!SizeValue(keys, k.rows))
                return KernelLineFault(why, lineNumber, "Rows needs the form Rows" + kKernelSizeForm);
            rowsSeen = true;
            k.rowValues.assign(size_t(k.rows), FilterKernelRow());
        }
        else if (has("Columns"))
        {
            int32_t columns = 0;
            if (!SizeValue(keys, columns))
                return KernelLineFault(why, lineNumber, "Columns needs the form Columns" + kKernelSizeForm);
            // A row already begun was sized by the old value.
            if (columns != k.columns &&
                (current > 0 || (current < k.rowValues.size() && k.rowValues[current].count != 0)))
                return KernelLineFault(why, lineNumber,
                                       "Columns changes after the first row of the Array began");
            k.columns = columns;
        }
        if (has("}"))
            inArray = false;
        else if (inArray)
        {
            size_t p = line.find_first_not_of(' ');
            const bool blank = p == std::string::npos || line[p] == '#';
            if (!blank)
            {
                if (!rowsSeen || k.columns < 1)
                    return KernelLineFault(why, lineNumber,
                                           "a row of the Array before the Rows and Columns lines");
                if (current >= k.rowValues.size())
                    return KernelLineFault(why, lineNumber,
                                           "more rows in the Array than Rows = " + std::to_string(k.rows));
                FilterKernelRow& row = k.rowValues[current];
                if (row.count == 0)
                {
                    row.count = uint32_t(k.columns);
                    row.values.reserve(row.count);
                }
                // A line may hold part of a row or several whole rows: values past a full row go
                // on in the next one, but a line that runs into a next row must end with it.
                bool crossed = false;
                while (p != std::string::npos && p < line.size())
                {
                    const size_t end = std::min(line.find(' ', p), line.size());
                    if (k.rowValues[current].values.size() == k.rowValues[current].count)
                    {
                        if (++current >= k.rowValues.size())
                            return KernelLineFault(
                                why, lineNumber,
                                "more values in the Array than Rows x Columns = " + std::to_string(k.rows) +
                                    " x " + std::to_string(k.columns));
                        crossed = true;
                        FilterKernelRow& next = k.rowValues[current];
                        next.count = uint32_t(k.columns);
                        next.values.reserve(next.count);
                    }
                    k.rowValues[current].values.push_back(
                        static_cast<float>(LeadingNumber(line.c_str() + p, line.c_str() + end)));
                    p = line.find_first_not_of(' ', end);
                }
                const FilterKernelRow& last = k.rowValues[current];
                if (last.values.size() == last.count)
                    ++current;
                else if (crossed)
                    return KernelLineFault(why, lineNumber,
                                           "a row runs past Columns = " + std::to_string(k.columns) +
                                               " values and ends part way through the next");
            }
        }
        if (has("Array"))
            inArray = true;
        if (has("Scalefactor"))
        {
            const char *first = nullptr, *last = nullptr;
            if (AfterEquals(keys, first, last))
                k.scaleFactor = static_cast<float>(LeadingNumber(first, last));
        }
    }
    if (std::ferror(file))
    {
        why = "the file cannot be read";
        return false;
    }
    if (!rowsSeen)
    {
        why = "no Rows line (Rows" + kKernelSizeForm + ")";
        return false;
    }
    if (k.columns < 1)
    {
        why = "no Columns line (Columns" + kKernelSizeForm + ")";
        return false;
    }
    // Every row complete, each of Columns values.
    for (size_t r = 0; r < k.rowValues.size(); ++r)
    {
        const FilterKernelRow& row = k.rowValues[r];
        if (row.count != uint32_t(k.columns) || row.values.size() != row.count)
        {
            why = "the Array holds " + std::to_string(r) + (r == 1 ? " complete row" : " complete rows") +
                  " of Rows = " + std::to_string(k.rows) + " (Columns = " + std::to_string(k.columns) +
                  " values each)";
            return false;
        }
    }
    return true;
}
} // namespace

bool ReadFilterKernelFile(const char* path, FilterKernel** kernel, std::string* why)
{
    std::string reason;
    const auto unread = [&](std::string text)
    {
        if (why)
            *why = std::move(text);
        return false;
    };
    if (!kernel)
        return false;
    *kernel = nullptr;
    if (!path)
        return false;
    try
    {
        *kernel = new FilterKernel();
        // Only a regular file, opened without waiting on a FIFO.
        const int fd = VORT::File::OpenRegularFileForReading(path);
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fd >= 0 ? ::fdopen(fd, "r") : nullptr,
                                                             std::fclose);
        if (!file)
        {
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            if (error == ENOENT)
                return unread("the file does not exist");
            if (error == EISDIR)
                return unread("it is a folder, not a file");
            if (error == EINVAL)
                return unread("it is not a regular file");
            return unread(std::string("the file cannot be opened: ") + std::strerror(error));
        }
        if (!ReadLines(file.get(), **kernel, reason))
            return unread(std::move(reason));
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return unread("there is not enough memory to read it");
    }
}

void FreeFilterKernel(FilterKernel* kernel)
{
    delete kernel;
}

std::vector<double> KernelWeights(const FilterKernel& kernel)
{
    std::vector<double> weights;
    weights.reserve(size_t(kernel.rows) * size_t(kernel.columns));
    for (const FilterKernelRow& row : kernel.rowValues)
        for (float v : row.values)
            weights.push_back(v);
    return weights;
}
