#include "host/framework/Tables.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "coordsys/CoordSysDef.h"
#include "host/framework/AllType.h"
#include "host/framework/ArchivePaths.h"
#include "host/framework/Cursors.h"
#include "host/framework/GdalErrors.h"
#include "host/framework/SpatialRefBridge.h"
#include "host/framework/Styles.h"
#include "host/framework/TabDriver.h"
#include "vort/file/FilePath.h"
#include "vort/file/OutputFiles.h"
#include "vort/system/Parallel.h"
#include "vort/system/SystemMemory.h"
#include "vort/system/StringUtils.h"

namespace SU = VORT::StringUtils;

namespace Tarno
{
namespace
{

struct CharsetRow
{
    KXCHARSET code;
    const char16_t* name;
    const char* encoding;
};

constexpr CharsetRow kCharsets[] = {
    {0, u"Neutral", ""},
    {10, u"WindowsLatin1", "CP1252"},
    {11, u"WindowsLatin2", "CP1250"},
    {12, u"WindowsCyrillic", "CP1251"},
    {13, u"WindowsGreek", "CP1253"},
    {14, u"WindowsTurkish", "CP1254"},
    {15, u"WindowsHebrew", "CP1255"},
    {16, u"WindowsArabic", "CP1256"},
    {17, u"WindowsBalticRim", "CP1257"},
    {20, u"ISO8859_1", "ISO-8859-1"},
    {57, u"UTF-8", ""},
    {58, u"WindowsJapanese", "CP932"},
};

constexpr KXCHARSET kUtf8Charset = 57;

std::string Narrow(const std::u16string& text)
{
    return SU::WideToUtf8(text);
}

std::u16string Wide(const char* text)
{
    return SU::Utf8ToWideLenient(text);
}

// OGR's TAB writer converts every text it writes from UTF-8 to the table's encoding, opening a
// converter for each value, which costs more than writing the row. For the single-byte Windows
// code pages, in which ASCII stays as it is, a new table's texts are converted here instead, by
// one converter per thread and the same rules (a sequence that does not convert is skipped byte
// by byte, as OGR does), and OGR is given them as they are to be stored.
bool ConvertsTextItself(const std::string& encoding)
{
    return encoding.size() == 6 && encoding.compare(0, 5, "CP125") == 0 && encoding[5] >= '0' &&
           encoding[5] <= '7';
}

std::string ToTableEncoding(const char* utf8, size_t size, const std::string& encoding)
{
    if (std::all_of(utf8, utf8 + size, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(utf8, size);
    struct Converter
    {
        std::string encoding;
        iconv_t handle = reinterpret_cast<iconv_t>(-1);
        ~Converter()
        {
            if (handle != reinterpret_cast<iconv_t>(-1))
                iconv_close(handle);
        }
    };
    thread_local Converter converter;
    if (converter.encoding != encoding || converter.handle == reinterpret_cast<iconv_t>(-1))
    {
        if (converter.handle != reinterpret_cast<iconv_t>(-1))
            iconv_close(converter.handle);
        converter.encoding = encoding;
        converter.handle = iconv_open(encoding.c_str(), "UTF-8");
        if (converter.handle == reinterpret_cast<iconv_t>(-1))
            return std::string(utf8, size); // as OGR keeps a text it cannot convert
    }
    iconv(converter.handle, nullptr, nullptr, nullptr, nullptr);
    std::string out(size + 1, '\0');
    char* from = const_cast<char*>(utf8);
    size_t left = size, room = out.size();
    char* to = out.data();
    while (left > 0)
    {
        if (iconv(converter.handle, &from, &left, &to, &room) != static_cast<size_t>(-1))
            continue;
        if (errno == EILSEQ)
        {
            ++from, --left; // skipped, as OGR does
            continue;
        }
        if (errno != E2BIG)
            break;
        const size_t used = out.size() - room;
        out.resize(out.size() * 2);
        to = out.data() + used;
        room = out.size() - used;
    }
    out.resize(out.size() - room);
    return out;
}

std::u16string Folder(const std::u16string& path)
{
    std::u16string p = SU::ReplaceCharCopy(path, u'\\', u'/');
    size_t cut = p.find_last_of(u'/');
    return cut == std::u16string::npos ? std::u16string() : p.substr(0, cut + 1);
}

std::u16string FileName(const std::u16string& path)
{
    std::u16string p = SU::ReplaceCharCopy(path, u'\\', u'/');
    size_t cut = p.find_last_of(u'/');
    return cut == std::u16string::npos ? p : p.substr(cut + 1);
}

// Title and extension (with its dot) of the file name part only.
void SplitName(const std::u16string& path, std::u16string& title, std::u16string& ext)
{
    std::u16string name = FileName(path);
    size_t dot = name.find_last_of(u'.');
    if (dot == std::u16string::npos || dot == 0)
    {
        title = name;
        ext.clear();
        return;
    }
    title = name.substr(0, dot);
    ext = name.substr(dot);
}

bool IsUpperExtension(const std::u16string& ext)
{
    bool anyUpper = false;
    for (char16_t c : ext)
    {
        if (c >= u'a' && c <= u'z')
            return false;
        if (c >= u'A' && c <= u'Z')
            anyUpper = true;
    }
    return anyUpper;
}

bool SameFile(const std::u16string& a, const std::u16string& b)
{
    std::error_code error;
    return std::filesystem::equivalent(VORT::File::ToNativePath(a), VORT::File::ToNativePath(b), error) &&
           !error;
}

KXColumnInfo ColumnFromField(int index, const OGRFieldDefn& field)
{
    int type = ColumnOther;
    int width = 0;
    switch (field.GetType())
    {
    case OFTString:
        type = ColumnChar;
        width = field.GetWidth() > 0 ? field.GetWidth() : 254;
        break;
    case OFTInteger:
        type = field.GetSubType() == OFSTInt16 ? ColumnSmallInt : ColumnInteger;
        break;
    case OFTReal:
        type = field.GetWidth() > 0 ? ColumnDecimal : ColumnFloat;
        width = field.GetWidth();
        break;
    case OFTDate:
        type = ColumnDate;
        break;
    case OFTTime:
        type = ColumnTime;
        break;
    case OFTDateTime:
        type = ColumnDateTime;
        break;
    default:
        break;
    }
    KXColumnInfo column(index, Wide(field.GetNameRef()), type, width, nullptr, std::u16string(),
                        type == ColumnChar);
    column.precision = field.GetPrecision();
    return column;
}

// What the .tab header says of the character set and version.
struct TabHeader
{
    std::u16string charset;
    int32_t version = 0;
};

TabHeader ReadTabHeader(const std::u16string& path)
{
    TabHeader header;
    // Read through GDAL's file layer, which also reads a table inside an archive; the lines looked
    // at lie well within the first 64 KiB.
    std::string start(64 * 1024, '\0');
    if (VSILFILE* file = VSIFOpenL(VORT::File::ToNativePath(path).c_str(), "rb"))
    {
        start.resize(VSIFReadL(start.data(), 1, start.size(), file));
        VSIFCloseL(file);
    }
    else
        start.clear();
    std::istringstream in(start);
    std::string line;
    int lines = 0;
    while (std::getline(in, line) && lines++ < 16)
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (lower.rfind("!version", 0) == 0)
            header.version = SU::AToI(line.substr(8));
        else if (lower.rfind("!charset", 0) == 0)
        {
            std::string value = line.substr(8);
            SU::Trim(value);
            header.charset = Wide(value.c_str());
        }
        else if (lower.find("definition table") != std::string::npos)
            break;
    }
    return header;
}

// The data file of a written table holds every row: its header counts them and the file is long
// enough for all of them (a file cut short by a full disk is not).
bool DataFileHoldsRows(const std::string& tabNativePath, int64_t rowCount)
{
    const size_t dot = tabNativePath.find_last_of('.');
    const std::u16string found =
        VORT::File::FindFileIgnoringCase(VORT::File::FromNativePath(tabNativePath.substr(0, dot) + ".dat"));
    if (found.empty())
        return false;
    std::ifstream in(VORT::File::ToNativePath(found), std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const std::streamoff size = in.tellg();
    unsigned char header[12] = {};
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(header), sizeof header))
        return false;
    const uint64_t records = uint64_t(header[4]) | uint64_t(header[5]) << 8 | uint64_t(header[6]) << 16 |
                             uint64_t(header[7]) << 24;
    const uint64_t headerLength = uint64_t(header[8]) | uint64_t(header[9]) << 8;
    const uint64_t recordLength = uint64_t(header[10]) | uint64_t(header[11]) << 8;
    return records == uint64_t(rowCount) && size >= 0 &&
           uint64_t(size) >= headerLength + records * recordLength;
}

// The written set through a handle of its own, attributes left undecoded.
GDALDatasetUniquePtr OpenForObjects(const std::string& nativePath, OGRLayer*& layer)
{
    RequireRoomToOpen();
    GDALDatasetUniquePtr dataset(
        GDALDataset::Open(nativePath.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    layer = dataset ? dataset->GetLayer(0) : nullptr;
    if (!layer)
        return nullptr;
    CPLStringList ignored;
    OGRFeatureDefn* definition = layer->GetLayerDefn();
    for (int i = 0; i < definition->GetFieldCount(); ++i)
        ignored.AddString(definition->GetFieldDefn(i)->GetNameRef());
    ignored.AddString("OGR_STYLE");
    layer->SetIgnoredFields(const_cast<const char**>(ignored.List()));
    return dataset;
}

// Rows [first, end) of the written set (row r has the id r + 1): each is there, with an object
// wherever one was written.
bool RowsReadBack(const std::string& nativePath, int64_t first, int64_t end, const ObjectRuns& objects)
{
    GdalErrorCapture capture;
    OGRLayer* layer = nullptr;
    GDALDatasetUniquePtr dataset = OpenForObjects(nativePath, layer);
    if (!dataset)
        return false;
    ObjectRuns::Reader expected(objects);
    for (int64_t row = 0; row < first; ++row)
        expected.Next();
    for (int64_t row = first; row < end; ++row)
    {
        OGRFeatureUniquePtr feature(layer->GetFeature(row + 1));
        if (!feature || (expected.Next() && !feature->GetGeometryRef()))
            return false;
    }
    return !capture.HadFailure();
}

// A second name for a written set, under which OGR reads it without converting its text: a
// header declaring no character set beside hard links to the set's other files. Reading the set
// under its own header makes OGR convert every text value of every row from the table's code page
// (through iconv, which takes a process-wide lock for each value), though the check below leaves
// the attributes undecoded. Where no such name can be made the set's own path serves.
class NeutralReadName
{
public:
    explicit NeutralReadName(const std::string& tabPath) : m_path(tabPath)
    {
        const size_t slash = tabPath.find_last_of('/');
        const size_t dot = tabPath.find_last_of('.');
        if (slash == std::string::npos || dot == std::string::npos || dot < slash)
            return;
        const std::string base = tabPath.substr(0, dot);
        std::string alias = tabPath.substr(0, slash + 1) + "kxreadback";
        if (alias == base)
            alias += "_";
        std::ifstream in(tabPath, std::ios::binary);
        std::stringstream header;
        header << in.rdbuf();
        if (!in)
            return;
        std::string text, line;
        std::istringstream lines(header.str());
        while (std::getline(lines, line))
        {
            std::string trimmed = line;
            SU::Trim(trimmed);
            if (trimmed.rfind("!charset", 0) == 0)
                line = "!charset Neutral";
            else if (trimmed.rfind("Type ", 0) == 0 && line.find("Charset") != std::string::npos)
                line = line.substr(0, line.find("Charset")) + "Charset \"Neutral\"";
            text += line + "\n";
        }
        for (const char* extension : {".dat", ".map", ".id"})
        {
            const std::string from = base + extension, to = alias + extension;
            if (::access(from.c_str(), F_OK) != 0)
                continue;
            m_made.push_back(to);
            if (::link(from.c_str(), to.c_str()) != 0)
                return;
        }
        m_made.push_back(alias + ".tab");
        std::ofstream out(alias + ".tab", std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (out)
            m_path = alias + ".tab";
    }
    ~NeutralReadName()
    {
        for (const std::string& made : m_made)
            ::unlink(made.c_str());
    }
    NeutralReadName(const NeutralReadName&) = delete;
    NeutralReadName& operator=(const NeutralReadName&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::vector<std::string> m_made;
};

// OGR does not report every failed write of a table (a full disk cuts the last buffered bytes of
// a file off silently), so a written set is checked before it may replace anything: OGR opens
// it, every row is there with an object wherever one was written (every object is read back:
// the object file's layout cannot be checked otherwise), and the data file holds every record
// (checked by its size, so that the attributes need not be decoded again).
bool TableReadsBack(const std::string& tabPath, int64_t rowCount, const ObjectRuns& objects)
{
    const NeutralReadName name(tabPath);
    const std::string& nativePath = name.Path();
    {
        GdalErrorCapture capture;
        OGRLayer* layer = nullptr;
        GDALDatasetUniquePtr dataset = OpenForObjects(nativePath, layer);
        if (!dataset || !DataFileHoldsRows(nativePath, rowCount) ||
            layer->GetFeatureCount(FALSE) != rowCount || capture.HadFailure())
            return false;
    }
    // A large table is read back on a few workers, each over a part of the rows.
    constexpr int64_t kRowsPerThread = 125000;
    const uint32_t parts =
        VORT::System::WorkerCount(uint64_t(std::max<int64_t>(rowCount / kRowsPerThread, 1)), 8);
    std::vector<char> partOk(parts, 0);
    VORT::System::RunWorkers(
        parts, [&](uint32_t k)
        { partOk[k] = RowsReadBack(nativePath, rowCount * k / parts, rowCount * (k + 1) / parts, objects); });
    return std::all_of(partOk.begin(), partOk.end(), [](char ok) { return ok != 0; });
}

// Rewrites the header of a written table: its version, and for an extended table the UTF-8
// character set and the real column names in place of the placeholders OGR was given.
bool PatchTabHeader(const std::u16string& path, int32_t version, const std::string& charset,
                    const std::vector<std::pair<std::string, std::string>>& names)
{
    const bool utf8 = charset == "UTF-8";
    std::string native = VORT::File::ToNativePath(path);
    std::ifstream in(native, std::ios::binary);
    if (!in)
        return false;
    std::stringstream buffer;
    buffer << in.rdbuf();
    in.close();
    std::string text = buffer.str();
    std::string out;
    std::istringstream lines(text);
    std::string line;
    bool inFields = false;
    size_t nameIndex = 0;
    while (std::getline(lines, line))
    {
        bool cr = !line.empty() && line.back() == '\r';
        if (cr)
            line.pop_back();
        std::string trimmed = line;
        SU::Trim(trimmed);
        if (version > 0 && trimmed.rfind("!version", 0) == 0)
            line = "!version " + std::to_string(version);
        else if (!charset.empty() && trimmed.rfind("!charset", 0) == 0)
            line = "!charset " + charset;
        else if (!charset.empty() && trimmed.rfind("Type ", 0) == 0 &&
                 trimmed.find("Charset") != std::string::npos)
        {
            size_t at = line.find("Charset");
            line = line.substr(0, at) + "Charset \"" + charset + "\"";
        }
        else if (trimmed.rfind("Fields ", 0) == 0)
            inFields = true;
        else if (inFields && utf8 && nameIndex < names.size())
        {
            size_t start = line.find_first_not_of(" \t");
            const auto& [placeholder, real] = names[nameIndex];
            if (start != std::string::npos && line.compare(start, placeholder.size(), placeholder) == 0 &&
                (line.size() == start + placeholder.size() || line[start + placeholder.size()] == ' '))
            {
                line = line.substr(0, start) + real + line.substr(start + placeholder.size());
                ++nameIndex;
            }
        }
        out += line;
        out += cr ? "\r\n" : "\n";
    }
    std::ofstream file(native, std::ios::binary | std::ios::trunc);
    file << out;
    return static_cast<bool>(file);
}

GDALDataset* OpenTabDataset(const std::u16string& nativePath, bool update)
{
    GDALDriverH driver = GetTabDriver();
    if (!driver)
        return nullptr;
    RequireRoomToOpen();
    const char* drivers[] = {GDALGetDriverShortName(driver), nullptr};
    return GDALDataset::Open(VORT::File::ToNativePath(nativePath).c_str(),
                             GDAL_OF_VECTOR | (update ? GDAL_OF_UPDATE : GDAL_OF_READONLY), drivers, nullptr,
                             nullptr);
}

// The OGR field type, width and precision that stand for a column; false for a column the table
// does not write (objects, other types).
bool OgrFieldOf(const KXColumnInfo& column, OGRFieldType& type, int& width, int& precision)
{
    width = 0;
    precision = 0;
    switch (column.type)
    {
    case ColumnChar:
        type = OFTString;
        width = std::clamp(column.width, 1, 254);
        return true;
    case ColumnInteger:
    case ColumnSmallInt:
        type = OFTInteger;
        return true;
    case ColumnDecimal:
        type = OFTReal;
        width = column.width;
        precision = column.precision;
        return true;
    case ColumnFloat:
        type = OFTReal;
        return true;
    case ColumnDate:
        type = OFTDate;
        return true;
    case ColumnTime:
        type = OFTTime;
        return true;
    case ColumnDateTime:
        type = OFTDateTime;
        return true;
    default:
        return false;
    }
}

} // namespace

bool StoreFieldValue(OGRFeature& feature, int field, const KXColumnInfo& column, const AllType& value)
{
    if (value.GetValueKind() == AllType::Empty)
    {
        feature.SetFieldNull(field);
        return true;
    }
    double number = 0;
    int integer = 0;
    switch (column.type)
    {
    case ColumnChar:
    {
        std::u16string text = value.GetText();
        if (value.GetValueKind() == AllType::Float && value.GetDouble(&number, 0, 0))
            text = FormatNumberForWidth(number, column.width, false);
        feature.SetField(field, Narrow(text).c_str());
        return true;
    }
    case ColumnInteger:
    case ColumnSmallInt:
        if (!value.GetInt(&integer, 0))
            return false;
        feature.SetField(field, integer);
        return true;
    case ColumnDecimal:
    case ColumnFloat:
        if (!value.GetDouble(&number, 0, 0))
            return false;
        feature.SetField(field, number);
        return true;
    default:
        feature.SetField(field, Narrow(value.GetText()).c_str());
        return true;
    }
}

namespace
{

// The style text of a row's object for OGR's TAB writer.
std::string TabStyleString(const cAllStyle* style, const OGRGeometry* geometry)
{
    if (!style)
        return {};
    // OGR's TAB writer gives a point without a style its default symbol (35, black, 12 points),
    // and parsing the text costs it more than writing the row: a point of that symbol goes
    // without its text. Rows reach this only on their way to that writer (a table opens through
    // GetTabDriver() or not at all), so the text would name the writer's own symbol ids.
    const cSymbol* symbol = style->GetKind() == cAllStyle::Symbol ? style->GetSymbol() : nullptr;
    if (symbol && geometry && wkbFlatten(geometry->getGeometryType()) == wkbPoint &&
        symbol->GetShape() == 35 && symbol->GetSize() == 12 && (symbol->GetColor().argb & 0xFFFFFFu) == 0)
        return {};
    return style->ToOgrStyleString();
}

} // namespace

void StoreObjectValue(OGRFeature& feature, const AllType& value)
{
    const GeoObject* object = value.GetGeoObject(0);
    feature.SetGeometryDirectly(object ? object->ToOgr() : nullptr);
    const std::string text = TabStyleString(object ? object->GetStyle() : nullptr, feature.GetGeometryRef());
    feature.SetStyleString(text.empty() ? nullptr : text.c_str());
}

// ---- character sets and names ------------------------------------------------------------------

std::u16string CS2Str(KXCHARSET code)
{
    for (const CharsetRow& row : kCharsets)
        if (row.code == code)
            return row.name;
    return u"Neutral";
}

KXCHARSET Str2CS(const char16_t* text)
{
    if (!text)
        return 0;
    for (const CharsetRow& row : kCharsets)
        if (SU::EqualsNoCase(std::u16string_view(text), std::u16string_view(row.name)))
            return row.code;
    return 0;
}

std::string CharsetEncoding(KXCHARSET code)
{
    for (const CharsetRow& row : kCharsets)
        if (row.code == code)
            return row.encoding;
    return "";
}

bool kxIsAlpha(char16_t c)
{
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    if (c < 0xC0)
        return false;
    if (c == 0xD7 || c == 0xF7)
        return false;
    // Punctuation, symbols and spaces of the general and CJK blocks are not letters.
    if ((c >= 0x2000 && c <= 0x2BFF) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F) ||
        (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFEFF)
        return false;
    return true;
}

bool kxIsAlphaNum(char16_t c)
{
    return (c >= u'0' && c <= u'9') || kxIsAlpha(c);
}

std::u16string FormatNumberForWidth(double value, int width, bool fixedFirst)
{
    char text[400];
    if (fixedFirst)
    {
        auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
        if (r.ec == std::errc() && (width <= 0 || r.ptr - text <= width))
            return Wide(std::string(text, r.ptr).c_str());
    }
    std::string best;
    for (int precision = 15; precision >= 1; --precision)
    {
        auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::general, precision);
        if (r.ec != std::errc())
            continue;
        best.assign(text, r.ptr);
        if (width <= 0 || static_cast<int>(best.size()) <= width)
            break;
    }
    return Wide(best.c_str());
}

// ---- column descriptions, metadata, specification ---------------------------------------------

KXColumnInfo::KXColumnInfo(int index, const std::u16string& name, int type, int width, void*,
                           const std::u16string& coordSysClause, bool charFlag)
    : index(index), type(type), width(width), coordSysClause(coordSysClause), charFlag(charFlag)
{
    size_t length = std::min(name.size(), static_cast<size_t>(kNameLength - 1));
    std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length), this->name);
    this->name[length] = 0;
}

void KXColumnInfo::Reset()
{
    *this = KXColumnInfo();
}

bool KXMetadata::GetTag(const std::u16string& key, std::u16string& value) const
{
    auto it = m_tags.find(key);
    if (it == m_tags.end())
        return false;
    value = it->second;
    return true;
}

bool KXMetadata::SetTagText(const std::u16string& key, const std::u16string& value)
{
    if (key.empty() || SessionStepFails(SessionStep::SetTag))
        return false;
    m_tags[key] = value;
    return true;
}

bool KXMetadata::SetTagInteger(const std::u16string& key, int32_t value)
{
    return SetTagText(key, SU::Utf8ToWide(std::to_string(value)));
}

KXSpecification::KXSpecification(const std::u16string& text) : text(text) {}

void KXSpecification::init(void*)
{
    size_t cut = text.find(u';');
    datasourceType = text.substr(0, cut);
    tablePath = cut == std::u16string::npos ? std::u16string() : text.substr(cut + 1);
}

KXTableMetadata::KXTableMetadata(const std::u16string& datasourceType, const std::u16string& tablePath, void*,
                                 void*)
    : m_datasourceType(datasourceType), m_object(&m_ownObject)
{
    m_ownObject.PutTag(DataAccessMetadataConstants::msk_tagDatasourceType, datasourceType);
    if (!tablePath.empty())
        m_ownObject.PutTag(DataAccessMetadataConstants::msk_tagTablePath, tablePath);
}

KXTableMetadata::KXTableMetadata(const KXSpecification& specification, KXMetadata* metadataObject, void*)
    : m_datasourceType(specification.datasourceType), m_object(metadataObject ? metadataObject : &m_ownObject)
{
}

bool KXTableMetadata::SetCharset(KXCHARSET code)
{
    return m_object->SetTagText(DataAccessMetadataConstants::msk_tagCharset, CS2Str(code));
}

bool KXTableMetadata::SetVersions(int32_t read, int32_t edit, int32_t readAll)
{
    if (read != 0 && !SetVersionRead(read))
        return false;
    if (readAll != 0 && !SetVersionReadAll(readAll))
        return false;
    if (edit != 0 && !SetVersionEdit(edit))
        return false;
    return true;
}

bool KXTableMetadata::SetVersionRead(int32_t version)
{
    return m_object->SetTagInteger(DataAccessMetadataConstants::msk_tagVersionRead, version);
}

bool KXTableMetadata::SetVersionReadAll(int32_t version)
{
    return m_object->SetTagInteger(DataAccessMetadataConstants::msk_tagVersionReadAll, version);
}

bool KXTableMetadata::SetVersionEdit(int32_t version)
{
    return m_object->SetTagInteger(DataAccessMetadataConstants::msk_tagVersionEdit, version);
}

bool KXTableMetadata::SetTablePath(const std::u16string& path)
{
    return !path.empty() && m_object->SetTagText(DataAccessMetadataConstants::msk_tagTablePath, path);
}

bool KXTableMetadata::SetDataPath(const std::u16string& path)
{
    return !path.empty() && m_object->SetTagText(DataAccessMetadataConstants::msk_tagDataPath, path);
}

bool KXTableMetadata::SetCoordSysClause(const std::u16string& clause)
{
    if (SessionStepFails(SessionStep::SetCoordSys))
        return false;
    m_coordSysClause = clause;
    return true;
}

const KXColumnInfo* KXTableMetadata::GetColumn(int index) const
{
    if (index < 0 || index >= GetColumnCount())
        return nullptr;
    return &m_columns[static_cast<size_t>(index)];
}

bool KXTableMetadata::setColumn(const KXColumnInfo& column)
{
    if (column.index < 0 || column.index >= GetColumnCount() || SessionStepFails(SessionStep::AddColumn))
        return false;
    m_columns[static_cast<size_t>(column.index)] = column;
    m_updated = false;
    return true;
}

bool KXTableMetadata::addColumn(const KXColumnInfo& column)
{
    if (column.name[0] == 0 || SessionStepFails(SessionStep::AddColumn))
        return false;
    m_columns.push_back(column);
    m_columns.back().index = GetColumnCount() - 1;
    m_updated = false;
    return true;
}

bool KXTableMetadata::updateMetadata()
{
    if (SessionStepFails(SessionStep::UpdateMetadata))
        return false;
    m_updated = true;
    return true;
}

// ---- tables -------------------------------------------------------------------------------------

std::u16string MakeTableDataPath(const std::u16string& tablePath)
{
    std::u16string title, ext;
    SplitName(tablePath, title, ext);
    std::u16string folder = Folder(tablePath);
    // The folder part keeps the caller's separators.
    size_t cut = tablePath.find_last_of(u"/\\");
    std::u16string prefix = cut == std::u16string::npos ? std::u16string() : tablePath.substr(0, cut + 1);
    (void)folder;
    return prefix + title + u".DAT";
}

std::vector<std::u16string> ExistingTableSetFiles(const std::u16string& tablePath)
{
    std::u16string title, ext;
    SplitName(tablePath, title, ext);
    size_t cut = tablePath.find_last_of(u"/\\");
    std::u16string prefix = cut == std::u16string::npos ? std::u16string() : tablePath.substr(0, cut + 1);
    std::vector<std::u16string> names;
    for (const char16_t* extension : {u".tab", u".dat", u".map", u".id", u".ind"})
        names.push_back(title + extension);
    // The path's own file, when its name is not the .tab of the title (also a name without an
    // extension): a table opens from it.
    if (!SU::EqualsNoCase(ext, std::u16string(u".tab")))
        names.push_back(title + ext);
    std::vector<std::u16string> found;
    const std::string folder = VORT::File::ToNativePath(prefix.empty() ? std::u16string(u".") : prefix);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return found;
    while (const dirent* entry = ::readdir(dir))
    {
        const std::u16string name = VORT::File::FromNativePath(entry->d_name);
        if (std::none_of(names.begin(), names.end(),
                         [&](const std::u16string& n) { return SU::EqualsNoCase(n, name); }))
            continue;
        struct stat st;
        const std::u16string path = prefix + name;
        if (::lstat(VORT::File::ToNativePath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            found.push_back(path);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    return found;
}

bool DeleteTableFiles(const std::u16string& tablePath)
{
    std::u16string title, ext;
    SplitName(tablePath, title, ext);
    size_t cut = tablePath.find_last_of(u"/\\");
    std::u16string prefix = cut == std::u16string::npos ? std::u16string() : tablePath.substr(0, cut + 1);
    bool allGone = true;
    std::vector<std::u16string> names = {prefix + title + u".tab", prefix + title + u".dat",
                                         prefix + title + u".map", prefix + title + u".id",
                                         prefix + title + u".ind"};
    if (!ext.empty() && !SU::EqualsNoCase(ext, std::u16string(u".tab")))
        names.push_back(tablePath);
    for (const std::u16string& name : names)
    {
        // Several spellings of one name may sit side by side on a case-sensitive file system.
        for (int guard = 0; guard < 16; ++guard)
        {
            std::u16string found = VORT::File::FindFileIgnoringCase(name);
            if (found.empty())
                break;
            if (!VORT::File::UnlinkFile(found))
            {
                allGone = false;
                break;
            }
        }
    }
    return allGone;
}

// ---- rows of a new table: records, held on disk or handed to a writer thread -----------------

// A row of a new table as a record: when the table has an object column, the object as WKB
// (uint32 size, 0 for none) and its style text (uint32 size); then per written column a flag byte
// and, when set, the value as the table's OGR field holds it (int32, double, the date fields, or
// the text with its uint32 size). Values are converted as the table's own fields convert them,
// so what is written from a record is what the row would have given.
class TableRowCodec
{
public:
    ~TableRowCodec()
    {
        if (m_defn)
            m_defn->Release();
    }

    // The fields the rows' values are converted by; texts are kept in `encoding` when given
    // (see ConvertsTextItself), else in UTF-8.
    void Init(const std::vector<KXColumnInfo>& columns, const std::string& encoding)
    {
        m_encoding = encoding;
        m_defn = new OGRFeatureDefn();
        m_defn->Reference();
        m_defn->SetGeomType(wkbUnknown);
        m_fieldOf.assign(columns.size(), -1);
        m_types.assign(columns.size(), OFTString);
        for (size_t i = 0; i < columns.size(); ++i)
        {
            OGRFieldType type;
            int width = 0, precision = 0;
            if (columns[i].type == ColumnObject)
            {
                if (m_geometryColumn < 0)
                    m_geometryColumn = static_cast<int>(i);
                continue;
            }
            if (!OgrFieldOf(columns[i], type, width, precision))
                continue;
            OGRFieldDefn field(("F" + std::to_string(i)).c_str(), type);
            field.SetWidth(width);
            field.SetPrecision(precision);
            m_defn->AddFieldDefn(&field);
            m_fieldOf[i] = m_defn->GetFieldCount() - 1;
            m_types[i] = type;
        }
    }

    // The row's record appended to `out`; false when a value does not fit its column (the record
    // is whole all the same).
    bool Encode(const std::vector<AllType*>& holders, const std::vector<KXColumnInfo>& columns,
                std::string& out) const
    {
        bool valueFits = true;
        GdalErrorCapture capture;
        OGRFeature feature(m_defn);
        if (m_geometryColumn >= 0)
        {
            const GeoObject* object = holders[size_t(m_geometryColumn)]->GetGeoObject(0);
            std::unique_ptr<OGRGeometry> geometry(object ? object->ToOgr() : nullptr);
            const size_t size = geometry ? geometry->WkbSize() : 0;
            PutSize(out, size);
            if (size)
            {
                const size_t at = out.size();
                out.resize(at + size);
                geometry->exportToWkb(wkbNDR, reinterpret_cast<unsigned char*>(&out[at]));
            }
            const std::string text = TabStyleString(object ? object->GetStyle() : nullptr, geometry.get());
            PutSize(out, text.size());
            out.append(text);
        }
        for (size_t i = 0; i < columns.size(); ++i)
        {
            const int field = m_fieldOf[i];
            if (field < 0)
                continue;
            if (!StoreFieldValue(feature, field, columns[i], *holders[i]))
                valueFits = false;
            const uint8_t set = feature.IsFieldSetAndNotNull(field) ? 1 : 0;
            Put(out, &set, 1);
            if (!set)
                continue;
            const OGRField* raw = feature.GetRawFieldRef(field);
            switch (m_types[i])
            {
            case OFTInteger:
                Put(out, &raw->Integer, sizeof raw->Integer);
                break;
            case OFTReal:
                Put(out, &raw->Real, sizeof raw->Real);
                break;
            case OFTDate:
            case OFTTime:
            case OFTDateTime:
                Put(out, &raw->Date, sizeof raw->Date);
                break;
            default:
            {
                const size_t size = std::strlen(raw->String);
                if (!m_encoding.empty())
                {
                    const std::string text = ToTableEncoding(raw->String, size, m_encoding);
                    PutSize(out, text.size());
                    out.append(text);
                    break;
                }
                PutSize(out, size);
                Put(out, raw->String, size);
                break;
            }
            }
        }
        return valueFits;
    }

    // The record into the feature; fieldOf gives the feature's field of each column. False when
    // the record is not whole.
    bool Decode(const char* data, size_t size, OGRFeature& feature, const std::vector<int>& fieldOf) const
    {
        size_t at = 0;
        auto take = [&](void* to, size_t n)
        {
            if (n > size - at)
                return false;
            std::memcpy(to, data + at, n);
            at += n;
            return true;
        };
        // A block of the given size at the current place, skipped over.
        auto span = [&](const char*& from, uint32_t& n)
        {
            if (!take(&n, sizeof n) || n > size - at)
                return false;
            from = data + at;
            at += n;
            return true;
        };
        const char* from = nullptr;
        uint32_t n = 0;
        if (m_geometryColumn >= 0)
        {
            if (!span(from, n))
                return false;
            if (n)
            {
                OGRGeometry* geometry = nullptr;
                if (OGRGeometryFactory::createFromWkb(from, nullptr, &geometry, n) != OGRERR_NONE)
                    return false;
                feature.SetGeometryDirectly(geometry);
            }
            if (!span(from, n))
                return false;
            if (n)
                feature.SetStyleString(std::string(from, n).c_str());
        }
        for (size_t i = 0; i < m_fieldOf.size(); ++i)
        {
            if (m_fieldOf[i] < 0)
                continue;
            uint8_t set = 0;
            if (!take(&set, 1))
                return false;
            if (!set)
                continue;
            const int to = fieldOf[i];
            OGRField value;
            switch (m_types[i])
            {
            case OFTInteger:
                if (!take(&value.Integer, sizeof value.Integer))
                    return false;
                if (to >= 0)
                    feature.SetField(to, value.Integer);
                break;
            case OFTReal:
                if (!take(&value.Real, sizeof value.Real))
                    return false;
                if (to >= 0)
                    feature.SetField(to, value.Real);
                break;
            case OFTDate:
            case OFTTime:
            case OFTDateTime:
                if (!take(&value.Date, sizeof value.Date))
                    return false;
                if (to >= 0)
                    feature.SetField(to, &value);
                break;
            default:
                if (!span(from, n))
                    return false;
                if (to >= 0)
                    feature.SetField(to, std::string(from, n).c_str());
                break;
            }
        }
        return at == size;
    }

private:
    static void Put(std::string& out, const void* bytes, size_t size)
    {
        out.append(static_cast<const char*>(bytes), size);
    }
    static void PutSize(std::string& out, size_t size)
    {
        const uint32_t n = static_cast<uint32_t>(size);
        Put(out, &n, sizeof n);
    }

    OGRFeatureDefn* m_defn = nullptr;
    std::string m_encoding;            // of the texts of the records, empty for UTF-8
    std::vector<int> m_fieldOf;        // per column: its field of m_defn, -1 for none
    std::vector<OGRFieldType> m_types; // per column: the type of that field
    int m_geometryColumn = -1;
};

// The format takes a table's bounds before its first row, and without bounds given up front they
// come from the rows' objects, so the rows of such a table wait in a file until it is closed, not
// in memory. The file is made in the table's own folder (the table has to fit there anyway) and
// unlinked at once: a kill leaves nothing behind, and the space comes back when the table is
// closed. Each record is preceded by its size (uint32).
class TableRowSpill
{
public:
    ~TableRowSpill()
    {
        if (m_file)
            std::fclose(m_file);
    }

    bool Open(const std::string& folder)
    {
        m_failed = true;
        std::string name = folder + ".kxrows_XXXXXX";
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return false;
        ::unlink(name.c_str());
        m_file = ::fdopen(fd, "w+b");
        if (!m_file)
        {
            ::close(fd);
            return false;
        }
        m_failed = false;
        return true;
    }

    // The file could not be made or could not take a row.
    bool Failed() const { return m_failed; }

    // Appends a record; false when the file cannot take it.
    bool Write(const std::string& record)
    {
        const uint32_t size = static_cast<uint32_t>(record.size());
        if (std::fwrite(&size, sizeof size, 1, m_file) != 1 ||
            std::fwrite(record.data(), 1, record.size(), m_file) != record.size())
            m_failed = true;
        return !m_failed;
    }

    // The rows into the layer, in the order they were written. False when the file cannot give
    // them all back or the layer refuses one.
    // False when a row cannot be written, or when `stopped` answers true (asked every few
    // thousand rows).
    bool Replay(const TableRowCodec& codec, OGRLayer& layer, const std::vector<int>& fieldOf, int64_t rows,
                const std::function<bool()>& stopped)
    {
        if (m_failed || std::fflush(m_file) != 0 || std::ferror(m_file))
            return false;
        std::rewind(m_file);
        std::string record;
        bool ok = true;
        for (int64_t r = 0; r < rows; ++r)
        {
            if (r % 4096 == 0 && stopped && stopped())
                return false;
            uint32_t size = 0;
            if (std::fread(&size, sizeof size, 1, m_file) != 1)
                return false;
            record.resize(size);
            if (size && std::fread(record.data(), 1, size, m_file) != size)
                return false;
            OGRFeature feature(layer.GetLayerDefn());
            if (!codec.Decode(record.data(), record.size(), feature, fieldOf))
                return false;
            if (layer.CreateFeature(&feature) != OGRERR_NONE)
                ok = false;
        }
        return ok;
    }

private:
    std::FILE* m_file = nullptr;
    bool m_failed = false;
};

// A table whose bounds were given up front takes its rows as they come: a thread of its own
// writes them into OGR while the caller makes the next ones. The records travel in batches, and
// at most a few batches wait, so memory stays flat however many rows the table gets. A run held
// to one thread (KX_THREADS=1, or an address-space limit without room for another), or one whose
// thread cannot be started, writes each batch on the caller's thread instead.
class TableRowPipe
{
public:
    TableRowPipe(const TableRowCodec& codec, OGRLayer& layer, std::vector<int> fieldOf)
        : m_codec(codec), m_layer(layer), m_fieldOf(std::move(fieldOf))
    {
        if (VORT::System::WorkerCount(2) > 1)
        {
            try
            {
                m_thread = std::thread([this] { WriteBatches(); });
            }
            catch (const std::system_error&)
            {
                // No thread to be had: the caller writes.
            }
        }
    }
    // A pipe that was neither finished nor abandoned (its table failed on the way) drops what
    // still waits; it never throws.
    ~TableRowPipe() { Abandon(); }

    // Hands the record on; false once the writer has failed.
    bool Push(const std::string& record)
    {
        const uint32_t size = static_cast<uint32_t>(record.size());
        m_batch.append(reinterpret_cast<const char*>(&size), sizeof size);
        m_batch.append(record);
        if (m_batch.size() >= kBatchBytes)
            Send();
        return !m_failed.load(std::memory_order_relaxed);
    }

    // Ends the writer without writing the rows still waiting.
    void Abandon() noexcept
    {
        m_failed = true;
        m_batch.clear();
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    // Waits until every row was written; true when OGR took every one (false also when a batch
    // could not be handed on for want of memory).
    bool Finish()
    {
        try
        {
            return FinishWriting();
        }
        catch (const std::bad_alloc&)
        {
            m_outOfMemory = true; // the batch could not be kept
            Abandon();
            return false;
        }
        catch (...)
        {
            Abandon();
            return false;
        }
    }

    // The writer failed for want of memory (OGR reported it, or a batch could not be had).
    bool RanOutOfMemory() const { return m_outOfMemory.load(); }

private:
    bool FinishWriting()
    {
        if (!m_thread.joinable())
        {
            if (!m_batch.empty())
                Send();
        }
        else
        {
            if (!m_batch.empty())
                Send();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_done = true;
            }
            m_wake.notify_all();
            m_thread.join();
        }
        return !m_failed.load();
    }

    static constexpr size_t kBatchBytes = size_t(1) << 20;
    static constexpr size_t kMaxWaiting = 4;

    void Send()
    {
        if (!m_thread.joinable())
        {
            std::string batch = std::move(m_batch);
            m_batch.clear();
            if (!m_failed.load(std::memory_order_relaxed))
            {
                GdalErrorCapture capture;
                try
                {
                    WriteBatch(batch, capture);
                }
                catch (...)
                {
                    m_failed = true;
                    throw;
                }
                if (capture.RanOutOfMemory())
                    m_outOfMemory = true;
            }
            return;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_room.wait(lock, [this] { return m_waiting.size() < kMaxWaiting; });
        m_waiting.push_back(std::move(m_batch));
        m_batch.clear();
        lock.unlock();
        m_wake.notify_one();
    }

    // The writer thread. It takes every batch off the queue whatever happens to them, so that the
    // caller never waits for room that does not come: a batch it cannot write (OGR refuses a row,
    // memory runs out) fails the table, and the batches after it are dropped.
    void WriteBatches() noexcept
    {
        GdalErrorCapture capture;
        for (;;)
        {
            std::string batch;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_done || !m_waiting.empty(); });
                if (m_waiting.empty())
                    break;
                batch = std::move(m_waiting.front());
                m_waiting.pop_front();
            }
            m_room.notify_one();
            if (m_failed.load(std::memory_order_relaxed))
                continue; // the rows are dropped; the table is failed
            try
            {
                WriteBatch(batch, capture);
            }
            catch (const std::bad_alloc&)
            {
                m_failed = true;
                m_outOfMemory = true;
            }
            catch (...)
            {
                m_failed = true;
            }
            if (capture.RanOutOfMemory())
                m_outOfMemory = true;
        }
    }

    // Writes the records of one batch into OGR; a failure fails the table.
    void WriteBatch(const std::string& batch, const GdalErrorCapture& capture)
    {
        size_t at = 0;
        while (at < batch.size())
        {
            uint32_t size = 0;
            std::memcpy(&size, batch.data() + at, sizeof size);
            at += sizeof size;
            OGRFeature feature(m_layer.GetLayerDefn());
            if (size > batch.size() - at || !m_codec.Decode(batch.data() + at, size, feature, m_fieldOf) ||
                m_layer.CreateFeature(&feature) != OGRERR_NONE || capture.HadFailure())
            {
                m_failed = true;
                break;
            }
            at += size;
        }
    }

    const TableRowCodec& m_codec;
    OGRLayer& m_layer;
    const std::vector<int> m_fieldOf;
    std::string m_batch;
    std::deque<std::string> m_waiting;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_room;
    bool m_done = false;
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_outOfMemory{false};
    std::thread m_thread;
};

// The new table's files as they are being written: a hidden folder of their own beside the final
// files, and OGR's dataset in it. Whatever is left of them goes with the object.
struct TableOutput
{
    ~TableOutput()
    {
        if (dataset)
        {
            GdalErrorCapture capture;
            GDALClose(dataset);
        }
        Drop();
    }
    void Drop()
    {
        DropMemory();
        if (stagingFolder.empty())
            return;
        std::error_code error;
        std::filesystem::remove_all(stagingFolder, error);
        stagingFolder.clear();
    }
    void DropMemory()
    {
        if (memoryFolder.empty())
            return;
        VSIRmdirRecursive(memoryFolder.c_str());
        memoryFolder.clear();
    }

    std::string stagingFolder;
    // Where OGR writes the files when they are made in memory (see KXTable::ExpectRows), empty
    // when it writes them into the staging folder itself.
    std::string memoryFolder;
    std::u16string staged;  // the folder with its separator
    std::u16string created; // the .tab file in it
    GDALDataset* dataset = nullptr;
    OGRLayer* layer = nullptr;
    std::vector<int> fieldOf;                               // per column: the layer's field, -1 for none
    std::vector<std::pair<std::string, std::string>> names; // placeholder and real column names
};

KXTable::KXTable()
{
    NoteFrameworkObjectCreated();
}

KXTable::~KXTable()
{
    if (m_open)
        Close();
    NoteFrameworkObjectDestroyed();
}

KXTable* KXTable::Open(const std::u16string& path, ProjectionAliasConverterCallback* converter)
{
    // A table that a killed writer was moving into place is made whole first.
    VORT::File::SettleInterruptedCommit(VORT::File::ToNativePath(path));
    std::u16string found = VORT::File::FindFileIgnoringCase(path);
    if (found.empty())
    {
        // A table inside a ZIP archive is read through GDAL's archive reader (never written: an
        // update of it does not open).
        const std::string member = path.rfind(u"/vsizip/", 0) == 0 ? VORT::File::ToNativePath(path)
                                                                   : KXHost::GdalZipMemberPath(path.c_str());
        VSIStatBufL st;
        if (member.empty() || VSIStatL(member.c_str(), &st) != 0)
            return nullptr;
        found = VORT::File::FromNativePath(member);
    }
    // OGR would wait for ever on a FIFO of the set that has no writer: only files are tables.
    for (const std::u16string& file : ExistingTableSetFiles(found))
        if (VORT::File::IsSpecialFile(VORT::File::ToNativePath(file)))
            return nullptr;
    GdalErrorCapture capture;
    GDALDataset* dataset = OpenTabDataset(found, false);
    if (!dataset)
        return nullptr;
    OGRLayer* layer = dataset->GetLayerCount() > 0 ? dataset->GetLayer(0) : nullptr;
    if (!layer)
    {
        GDALClose(dataset);
        return nullptr;
    }
    auto* table = new KXTable();
    table->m_path = found;
    table->m_nativePath = found;
    table->m_converter = converter;
    table->m_dataset = dataset;
    table->m_open = true;
    table->m_coordSysClause = ClauseFromSpatialRef(layer->GetSpatialRef(), converter);
    table->m_columns.emplace_back(0, u"Obj", ColumnObject, 0, nullptr, table->m_coordSysClause, false);
    OGRFeatureDefn* definition = layer->GetLayerDefn();
    for (int i = 0; i < definition->GetFieldCount(); ++i)
        table->m_columns.push_back(ColumnFromField(i + 1, *definition->GetFieldDefn(i)));

    TabHeader header = ReadTabHeader(found);
    table->m_charset = Str2CS(header.charset.c_str());
    if (table->m_charset == 0 && !SU::EqualsNoCase(header.charset, std::u16string(u"Neutral")))
        table->m_charset = 0;
    table->m_datasourceType = table->m_charset == kUtf8Charset
                                  ? DataAccessMetadataConstants::msk_tagDatasourceTypeNativeX
                                  : DataAccessMetadataConstants::msk_tagDatasourceTypeNative;
    KXMetadata& tags = table->m_metadata;
    tags.PutTag(DataAccessMetadataConstants::msk_tagDatasourceType, table->m_datasourceType);
    if (!header.charset.empty())
        tags.PutTag(DataAccessMetadataConstants::msk_tagCharset, CS2Str(table->m_charset));
    if (header.version > 0)
        tags.PutTag(DataAccessMetadataConstants::msk_tagVersionRead,
                    SU::Utf8ToWide(std::to_string(header.version)));
    tags.PutTag(DataAccessMetadataConstants::msk_tagTablePath, found);
    std::u16string data = VORT::File::FindFileIgnoringCase(MakeTableDataPath(found));
    if (!data.empty())
        tags.PutTag(DataAccessMetadataConstants::msk_tagDataPath, data);
    return table;
}

KXTable* KXTable::CreateNew(const std::u16string& path, const KXTableMetadata& metadata,
                            ProjectionAliasConverterCallback* converter)
{
    if (path.empty() || !metadata.IsUpdated() || metadata.GetColumnCount() == 0)
        return nullptr;
    auto* table = new KXTable();
    table->m_path = path;
    table->m_new = true;
    table->m_open = true;
    table->m_converter = converter;
    table->m_datasourceType = metadata.GetDatasourceType();
    for (int i = 0; i < metadata.GetColumnCount(); ++i)
    {
        table->m_columns.push_back(*metadata.GetColumn(i));
        table->m_columns.back().index = i;
    }
    table->m_coordSysClause = metadata.GetCoordSysClause();
    if (table->m_coordSysClause.empty())
        for (const KXColumnInfo& column : table->m_columns)
            if (column.type == ColumnObject && !column.coordSysClause.empty())
            {
                table->m_coordSysClause = column.coordSysClause;
                break;
            }
    if (const KXMetadata* tags = metadata.GetMetadataObject())
        table->m_metadata = *tags;
    table->m_haveDeclaredBounds = metadata.GetObjectBounds(table->m_declaredBounds);
    std::u16string charset;
    table->m_charset = table->m_metadata.GetTag(DataAccessMetadataConstants::msk_tagCharset, charset)
                           ? Str2CS(charset.c_str())
                           : 0;
    if (SU::EqualsNoCase(table->m_datasourceType,
                         std::u16string(DataAccessMetadataConstants::msk_tagDatasourceTypeNativeX)))
        table->m_charset = kUtf8Charset;
    return table;
}

const KXColumnInfo* KXTable::GetColumnInfo(int column) const
{
    if (column < 0 || column >= GetColumnCount())
        return nullptr;
    return &m_columns[static_cast<size_t>(column)];
}

int KXTable::FindColumn(const std::u16string& name) const
{
    for (const KXColumnInfo& column : m_columns)
        if (SU::EqualsNoCase(column.GetName(), name))
            return column.index;
    return -1;
}

ColumnExprPacket* KXTable::CreateColumnExprPacket(int column)
{
    if (column < 0 || column >= GetColumnCount())
        return nullptr;
    return new ColumnExprPacket(column);
}

std::u16string KXTable::GetSpecification() const
{
    return m_datasourceType + u";" + m_path;
}

bool KXTable::CreateCursor(KXTableCursor** cursor, int, int, ExprPacket* filter, int, int)
{
    if (!cursor)
        return false;
    *cursor = nullptr;
    if (!m_open || m_new || SessionStepFails(SessionStep::CreateCursor))
        return false;
    *cursor = KXTableCursor::Open(*this, filter);
    return *cursor != nullptr;
}

bool KXTable::CreateWriteCursor(KXWriteCursor** cursor, int mode, std::vector<AllType*>* holders, void*)
{
    if (!cursor)
        return false;
    *cursor = nullptr;
    if (!m_open || !holders || holders->size() != m_columns.size())
        return false;
    if (mode == KXWriteCursor::kUpdate)
    {
        std::vector<int> columns(m_columns.size());
        for (size_t i = 0; i < columns.size(); ++i)
            columns[i] = static_cast<int>(i);
        return CreateUpdateCursor(cursor, holders, columns);
    }
    if (!m_new || mode != KXWriteCursor::kInsert || SessionStepFails(SessionStep::CreateWriteCursor))
        return false;
    for (AllType* holder : *holders)
        if (!holder)
            return false;
    *cursor = new KXWriteCursor(this, holders, mode);
    return true;
}

bool KXTable::CreateUpdateCursor(KXWriteCursor** cursor, std::vector<AllType*>* holders,
                                 const std::vector<int>& columns)
{
    if (!cursor)
        return false;
    *cursor = nullptr;
    if (!m_open || m_new || !holders || holders->size() != columns.size() ||
        SessionStepFails(SessionStep::CreateWriteCursor))
        return false;
    for (int column : columns)
        if (column < 0 || column >= GetColumnCount())
            return false;
    GdalErrorCapture capture;
    GDALDataset* dataset = OpenTabDataset(m_nativePath, true);
    if (!dataset)
        return false;
    if (dataset->GetLayerCount() < 1)
    {
        GDALClose(dataset);
        return false;
    }
    *cursor = new KXWriteCursor(this, holders, KXWriteCursor::kUpdate);
    (*cursor)->AttachUpdate(dataset, columns);
    return true;
}

bool KXTable::CreateRowCursor(KXTableCursor** cursor)
{
    return CreateCursor(cursor, 0, 0, nullptr, 0, 0);
}

bool KXTable::CreateRowId(KXRowId** rowId)
{
    if (!rowId)
        return false;
    *rowId = new KXRowId();
    return true;
}

bool KXTable::AppendRow(const std::vector<AllType*>& holders)
{
    if (!m_open || !m_new || holders.size() != m_columns.size())
        return false;
    // A stop asked for while the rows come in refuses the next row, and so the table.
    if ((m_rowCount & 4095) == 0 && StopRequested())
        return false;
    for (size_t i = 0; i < holders.size(); ++i)
    {
        const AllType& value = *holders[i];
        int type = m_columns[i].type;
        AllType::ValueKind kind = value.GetValueKind();
        bool fits = kind == AllType::Empty;
        switch (type)
        {
        case ColumnObject:
            fits = fits || kind == AllType::Object;
            break;
        case ColumnChar:
        case ColumnDate:
        case ColumnTime:
        case ColumnDateTime:
            fits = fits || kind == AllType::Text || kind == AllType::Integer || kind == AllType::Float;
            break;
        case ColumnInteger:
        case ColumnSmallInt:
        case ColumnDecimal:
        case ColumnFloat:
            fits = fits || kind == AllType::Integer || kind == AllType::Float;
            break;
        default:
            fits = true; // a column the table does not write
            break;
        }
        if (!fits)
            return false;
    }
    if (!m_codec)
    {
        m_codec = std::make_unique<TableRowCodec>();
        m_codec->Init(m_columns, TextEncoding());
    }
    bool hasObject = false;
    for (size_t i = 0; i < holders.size(); ++i)
        if (const GeoObject* object = holders[i]->GetGeoObject(0))
        {
            const LongRect b = object->GetBounds();
            // Rows written at once lie within the bounds the table was made with.
            if (m_haveDeclaredBounds && (b.x1 < m_declaredBounds.x1 || b.y1 < m_declaredBounds.y1 ||
                                         b.x2 > m_declaredBounds.x2 || b.y2 > m_declaredBounds.y2))
            {
                SetLastFrameworkError("an object lies outside the bounds the table was made with");
                m_rowsFailed = true;
                return false;
            }
            if (!m_haveBounds)
                m_bounds = b;
            else
                SetRect(m_bounds, std::min(m_bounds.x1, b.x1), std::min(m_bounds.y1, b.y1),
                        std::max(m_bounds.x2, b.x2), std::max(m_bounds.y2, b.y2));
            m_haveBounds = true;
        }
    // The read-back looks for the objects of the column the table stores: the first object column.
    for (size_t i = 0; i < holders.size(); ++i)
        if (m_columns[i].type == ColumnObject)
        {
            hasObject = holders[i]->GetGeoObject(0) != nullptr;
            break;
        }
    m_record.clear();
    // A value its column cannot hold fails the table at close.
    if (!m_codec->Encode(holders, m_columns, m_record))
        m_rowsFailed = true;

    if (m_haveDeclaredBounds)
    {
        // A table that will not be written (a value did not fit) begins nothing.
        if (!m_pipe && !m_rowsFailed)
        {
            m_output = BeginOutput(true, m_declaredBounds);
            if (!m_output)
            {
                m_rowsFailed = true;
                return false;
            }
            m_pipe = std::make_unique<TableRowPipe>(*m_codec, *m_output->layer, m_output->fieldOf);
        }
        // A row OGR could not take fails the table now.
        if (m_pipe && !m_pipe->Push(m_record))
        {
            m_outOfMemory = m_outOfMemory || m_pipe->RanOutOfMemory();
            m_rowsFailed = true;
            return false;
        }
    }
    else
    {
        if (!m_spill)
        {
            const size_t cut = m_path.find_last_of(u"/\\");
            const std::u16string prefix =
                cut == std::u16string::npos ? std::u16string(u"./") : m_path.substr(0, cut + 1);
            m_spill = std::make_unique<TableRowSpill>();
            if (!m_spill->Open(VORT::File::ToNativePath(prefix)))
                SetLastFrameworkError("the table cannot be written in its folder");
        }
        // A row the disk cannot take fails the table now.
        if (m_spill->Failed() || !m_spill->Write(m_record))
        {
            m_rowsFailed = true;
            return false;
        }
    }
    m_rowHasObject.Add(hasObject);
    ++m_rowCount;
    return true;
}

bool KXTable::GetBounds(int, LongRect* rect)
{
    if (!rect || !m_open)
        return false;
    if (m_new)
    {
        if (m_haveBounds)
            *rect = m_bounds;
        return m_haveBounds;
    }
    GdalErrorCapture capture;
    OGRLayer* layer = static_cast<GDALDataset*>(m_dataset)->GetLayer(0);
    OGREnvelope envelope;
    // Whether the table has rows: the count the format keeps when it keeps one (a forced count
    // reads every row of a TAB table, as long as reading the table itself).
    GIntBig rows = layer->GetFeatureCount(FALSE);
    if (rows < 0)
        rows = layer->GetFeatureCount(TRUE);
    if (rows <= 0 || layer->GetExtent(&envelope, TRUE) != OGRERR_NONE)
        return false;
    SetRect(*rect, envelope.MinX, envelope.MinY, envelope.MaxX, envelope.MaxY);
    return true;
}

int64_t KXTable::GetRowCount(bool exact)
{
    if (!m_open)
        return 0;
    if (m_new)
        return m_rowCount;
    GdalErrorCapture capture;
    OGRLayer* layer = static_cast<GDALDataset*>(m_dataset)->GetLayer(0);
    const GIntBig kept = exact ? -1 : layer->GetFeatureCount(FALSE);
    return kept >= 0 ? kept : layer->GetFeatureCount(TRUE);
}

bool KXTable::Close()
{
    if (!m_open)
        return true;
    bool ok = !SessionStepFails(SessionStep::CloseTable);
    if (m_new)
        ok = Flush() && ok;
    else if (m_dataset)
    {
        GdalErrorCapture capture;
        GDALClose(static_cast<GDALDataset*>(m_dataset));
    }
    m_dataset = nullptr;
    m_pipe.reset();
    m_output.reset();
    m_spill.reset();
    m_open = false;
    return ok;
}

void KXTable::Discard()
{
    if (m_open && !m_new)
    {
        Close();
        return;
    }
    // The writer thread ends, and the staged files go with their dataset.
    if (m_pipe)
        m_pipe->Abandon();
    m_pipe.reset();
    m_output.reset();
    m_spill.reset();
    m_open = false;
}

namespace
{

// The most a table's files may take in memory while OGR writes them: an eighth of the machine's
// memory, never more than 512 MiB, and under an address-space limit an eighth of what the limit
// leaves (else the in-memory files would take the room the run needs and fail it).
uint64_t MemoryStagingBudget()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    const uint64_t physical = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
    const uint64_t left = VORT::System::AddressSpaceLeft();
    return std::min({physical / 8, uint64_t(512) << 20, left / 8});
}

// Copies every file OGR wrote in the memory folder into the staging folder under the same name;
// false when one cannot be written whole (a full disk).
bool CopyMemoryFiles(const std::string& memoryFolder, const std::string& stagingFolder)
{
    char** names = VSIReadDir(memoryFolder.c_str());
    bool ok = true;
    for (char** name = names; ok && name && *name; ++name)
        if (std::strcmp(*name, ".") != 0 && std::strcmp(*name, "..") != 0)
            ok = CPLCopyFile((stagingFolder + "/" + *name).c_str(), (memoryFolder + *name).c_str()) == 0;
    CSLDestroy(names);
    return ok;
}

} // namespace

std::string KXTable::TextEncoding() const
{
    // Texts are converted here when OGR would convert them to a code page that keeps ASCII, and
    // every column name is ASCII (the names are OGR's to convert).
    std::string encoding = CharsetEncoding(m_charset);
    const auto asciiName = [](const KXColumnInfo& c)
    {
        const std::u16string name = c.GetName();
        return std::all_of(name.begin(), name.end(), [](char16_t ch) { return ch < 0x80; });
    };
    if (!ConvertsTextItself(encoding) || !std::all_of(m_columns.begin(), m_columns.end(), asciiName))
        encoding.clear();
    return encoding;
}

void KXTable::ExpectRows(int64_t rows)
{
    m_expectedRows = std::max<int64_t>(rows, 0);
}

std::unique_ptr<TableOutput> KXTable::BeginOutput(bool haveBounds, const LongRect& bounds)
{
    GDALDriverH driverHandle = GetTabDriver();
    if (!driverHandle)
    {
        SetLastFrameworkError("GDAL has no driver for TAB tables");
        return nullptr;
    }
    auto* driver = GDALDriver::FromHandle(driverHandle);
    std::u16string title, ext;
    SplitName(m_path, title, ext);
    size_t cut = m_path.find_last_of(u"/\\");
    std::u16string prefix = cut == std::u16string::npos ? std::u16string() : m_path.substr(0, cut + 1);

    // The table set is written whole in a hidden folder of its own beside the final files and
    // moved into place only when everything was written: a failure, a full disk or a kill leaves
    // the table that was at the path.
    auto output = std::make_unique<TableOutput>();
    std::string folder;
    if (!VORT::File::CreateTemporaryFolderBeside(VORT::File::ToNativePath(m_path), folder))
    {
        SetLastFrameworkError("the table cannot be written in its folder");
        return nullptr;
    }
    output->stagingFolder = folder;
    output->staged = VORT::File::FromNativePath(folder) + u"/";
    output->created = output->staged + title + u".tab";

    GdalErrorCapture capture;
    OGRSpatialReference srs;
    bool haveSrs = SpatialRefFromClause(m_coordSysClause, m_converter, srs);

    // Bounds from the data, so that coordinates keep their precision in the stored integers.
    std::string boundsOption;
    if (haveBounds)
    {
        double margin = std::max({(bounds.x2 - bounds.x1) * 0.1, (bounds.y2 - bounds.y1) * 0.1, 1.0});
        char text[256];
        std::snprintf(text, sizeof text, "BOUNDS=%.17g,%.17g,%.17g,%.17g", bounds.x1 - margin,
                      bounds.y1 - margin, bounds.x2 + margin, bounds.y2 + margin);
        boundsOption = text;
    }
    // Texts the rows' records already hold in the table's encoding are written as they are; the
    // header is given its character set at close.
    std::string encodingOption = TextEncoding().empty() ? "ENCODING=" + CharsetEncoding(m_charset) : "";
    const char* layerOptions[3] = {nullptr, nullptr, nullptr};
    int option = 0;
    if (!encodingOption.empty())
        layerOptions[option++] = encodingOption.c_str();
    if (!boundsOption.empty())
        layerOptions[option++] = boundsOption.c_str();

    // OGR's TAB writer seeks, flushes and reads back its files for every row, a system call
    // each: a table expected to fit the budget is written in memory and copied into the staging
    // folder whole when it is closed, which takes a fifth of the time.
    std::string openPath = VORT::File::ToNativePath(output->created);
    if (m_expectedRows > 0)
    {
        uint64_t rowBytes = 64; // the object and its share of the index and the map's blocks
        for (const KXColumnInfo& column : m_columns)
            rowBytes += uint64_t(std::max(column.width, 8));
        if (uint64_t(m_expectedRows) <= MemoryStagingBudget() / rowBytes)
        {
            static std::atomic<uint64_t> serial{0};
            output->memoryFolder = "/vsimem/kxtable_" + std::to_string(::getpid()) + "_" +
                                   std::to_string(serial.fetch_add(1)) + "/";
            VSIMkdir(output->memoryFolder.c_str(), 0755);
            openPath = output->memoryFolder + VORT::File::ToNativePath(title + u".tab");
        }
    }
    output->dataset = driver->Create(openPath.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    if (!output->dataset)
        return nullptr;
    output->layer = output->dataset->CreateLayer(Narrow(title).c_str(), haveSrs ? &srs : nullptr, wkbUnknown,
                                                 const_cast<char**>(layerOptions));
    if (!output->layer)
        return nullptr;

    const bool utf8 = m_charset == kUtf8Charset;
    output->fieldOf.assign(m_columns.size(), -1);
    for (size_t i = 0; i < m_columns.size(); ++i)
    {
        const KXColumnInfo& column = m_columns[i];
        OGRFieldType type;
        int width = 0, precision = 0;
        if (!OgrFieldOf(column, type, width, precision))
            continue;
        std::string real = Narrow(column.GetName());
        std::string name = real;
        if (utf8)
        {
            // OGR cannot declare UTF-8 names; placeholders are replaced in the header afterwards.
            name = "KXF" + std::to_string(i);
            output->names.emplace_back(name, real);
        }
        OGRFieldDefn field(name.c_str(), type);
        field.SetWidth(width);
        field.SetPrecision(precision);
        if (output->layer->CreateField(&field, TRUE) != OGRERR_NONE)
            return nullptr;
        output->fieldOf[i] = output->layer->GetLayerDefn()->GetFieldCount() - 1;
    }
    if (capture.HadFailure())
    {
        m_outOfMemory = m_outOfMemory || capture.RanOutOfMemory();
        return nullptr;
    }
    return output;
}

bool KXTable::Flush()
{
    std::u16string title, ext;
    SplitName(m_path, title, ext);
    size_t cut = m_path.find_last_of(u"/\\");
    std::u16string prefix = cut == std::u16string::npos ? std::u16string() : m_path.substr(0, cut + 1);
    bool tabExtension = SU::EqualsNoCase(ext, std::u16string(u".tab"));
    if (!tabExtension && !VORT::File::FindFileIgnoringCase(prefix + title + u".tab").empty())
    {
        SetLastFrameworkError("a table of the same name is in the way");
        return false;
    }
    bool ok = true;
    if (m_pipe)
    {
        ok = m_pipe->Finish();
        m_outOfMemory = m_outOfMemory || m_pipe->RanOutOfMemory();
    }
    m_pipe.reset();
    if (m_rowsFailed || !ok)
        return false;
    if (!m_output)
    {
        // Bounds from the rows' objects (or those given), else from the clause.
        bool haveBounds = m_haveDeclaredBounds || m_haveBounds;
        LongRect bounds = m_haveDeclaredBounds ? m_declaredBounds : m_bounds;
        if (!haveBounds && !m_coordSysClause.empty())
        {
            CoordSysDef def;
            if (def.Parse(Narrow(m_coordSysClause), std::string()) && def.projection.hasBounds)
            {
                SetRect(bounds, def.projection.boundsMinX, def.projection.boundsMinY,
                        def.projection.boundsMaxX, def.projection.boundsMaxY);
                haveBounds = true;
            }
        }
        if (StopRequested())
            return false;
        m_output = BeginOutput(haveBounds, bounds);
        if (!m_output)
            return false;
        if (m_rowCount > 0)
        {
            GdalErrorCapture capture;
            if (!m_spill->Replay(*m_codec, *m_output->layer, m_output->fieldOf, m_rowCount,
                                 [this] { return StopRequested(); }) ||
                capture.HadFailure())
                ok = false;
            m_outOfMemory = m_outOfMemory || capture.RanOutOfMemory();
        }
    }
    std::unique_ptr<TableOutput> output = std::move(m_output);
    return FinishOutput(*output, ok);
}

bool KXTable::FinishOutput(TableOutput& output, bool ok)
{
    {
        GdalErrorCapture capture;
        GDALClose(output.dataset);
        output.dataset = nullptr;
        output.layer = nullptr;
        if (capture.HadFailure())
            ok = false;
        m_outOfMemory = m_outOfMemory || capture.RanOutOfMemory();
    }
    if (!output.memoryFolder.empty())
    {
        if (ok && !CopyMemoryFiles(output.memoryFolder, output.stagingFolder))
        {
            SetLastFrameworkError("the table cannot be written in its folder");
            ok = false;
        }
        output.DropMemory();
    }
    std::u16string title, ext;
    SplitName(m_path, title, ext);
    size_t cut = m_path.find_last_of(u"/\\");
    std::u16string prefix = cut == std::u16string::npos ? std::u16string() : m_path.substr(0, cut + 1);
    const bool utf8 = m_charset == kUtf8Charset;
    const std::u16string& staged = output.staged;
    const std::u16string& created = output.created;

    std::u16string version;
    int32_t versionNumber = 0;
    if (m_metadata.GetTag(DataAccessMetadataConstants::msk_tagVersionRead, version))
        versionNumber = SU::AToI(version);
    // OGR declares the character set by the names the table's readers know it by.
    const std::string charset = utf8 ? "UTF-8" : TextEncoding().empty() ? "" : Narrow(CS2Str(m_charset));
    if (ok && (versionNumber > 0 || !charset.empty()) &&
        !PatchTabHeader(created, versionNumber, charset, output.names))
        ok = false;
    if (ok && StopRequested())
        ok = false;
    if (ok)
        ok = TableReadsBack(VORT::File::ToNativePath(created), m_rowCount, m_rowHasObject);
    if (!ok)
        return false;

    // Give the files the names asked for: the table path, the data path and companions in the
    // case of the table's extension.
    std::u16string dataPath;
    if (!m_metadata.GetTag(DataAccessMetadataConstants::msk_tagDataPath, dataPath) ||
        !SU::EqualsNoCase(Folder(dataPath) + FileName(dataPath),
                          Folder(MakeTableDataPath(m_path)) + FileName(MakeTableDataPath(m_path))))
        dataPath = MakeTableDataPath(m_path);
    bool upper = IsUpperExtension(ext);
    struct Rename
    {
        std::u16string from, to;
    };
    std::vector<Rename> renames = {{staged + title + u".dat", dataPath},
                                   {staged + title + u".map", prefix + title + (upper ? u".MAP" : u".map")},
                                   {staged + title + u".id", prefix + title + (upper ? u".ID" : u".id")},
                                   {created, m_path}};
    // The last moment a stop is taken: from here on the table is committed, and the run that
    // wrote it reports what it wrote.
    if (StopRequested())
        return false;
    // The staged files move beside their final names under working names of their own, and the
    // set then replaces the table at the path as one output (VORT::File::CommitOutputSet): the
    // .tab file last, with the files of the old set that the new one does not write (found in any
    // letter case: "out.dat" when the new set writes "out.DAT") removed before it. A kill at any
    // point leaves the old table or the new one whole once the folder is settled.
    std::vector<VORT::File::OutputMove> moves;
    std::vector<std::string> temporaries;
    const auto fail = [&]()
    {
        VORT::File::RemoveFilesQuietly(temporaries);
        SetLastFrameworkError("the table cannot be moved into place");
        return false;
    };
    for (const Rename& r : renames)
    {
        if (!VORT::File::FileExists(r.from))
            continue;
        VORT::File::OutputMove move;
        move.final = VORT::File::ToNativePath(r.to);
        if (!VORT::File::CreateTemporaryBeside(move.final, move.temporary))
            return fail();
        temporaries.push_back(move.temporary);
        if (::rename(VORT::File::ToNativePath(r.from).c_str(), move.temporary.c_str()) != 0)
            return fail();
        moves.push_back(std::move(move));
    }
    const std::u16string tablePath = m_path;
    const auto stale = [&tablePath](const std::vector<std::string>& finals)
    {
        std::vector<std::string> old;
        for (const std::u16string& file : ExistingTableSetFiles(tablePath))
        {
            const std::string native = VORT::File::ToNativePath(file);
            if (std::find(finals.begin(), finals.end(), native) == finals.end())
                old.push_back(native);
        }
        return old;
    };
    if (moves.empty() || moves.back().final != VORT::File::ToNativePath(m_path))
        return fail();
    // Asked as every output is before it lands: no file of another dataset is replaced.
    std::string why;
    if (const int refused = VORT::File::CommitAdmittedOutputSet(moves, stale, why))
    {
        if (refused > 0)
            m_refusedLanding = refused;
        return fail();
    }
    output.Drop();
    return true;
}

void KXTable::SetStopCheck(std::function<bool()> stopped)
{
    m_stopCheck = std::move(stopped);
}

bool KXTable::StopRequested()
{
    if (!m_stopped && m_stopCheck && m_stopCheck())
        m_stopped = true;
    return m_stopped;
}

} // namespace Tarno

// ---- engine and command-processor entry points ------------------------------------------------

namespace Tarno
{

KXDataAccessEngine::~KXDataAccessEngine()
{
    for (KXTable* table : m_tables)
        delete table;
    NoteFrameworkObjectDestroyed();
}

KXTable* KXDataAccessEngine::AdoptTable(KXTable* table)
{
    if (table)
        m_tables.push_back(table);
    return table;
}

bool KXDataAccessEngine::CreateTable(const std::u16string& tablePath, KXTableMetadata& metadata,
                                     KXTable** table)
{
    if (!table)
        return false;
    *table = nullptr;
    if (SessionStepFails(SessionStep::CreateTable))
        return false;
    // Never write over a table that this engine is reading.
    std::u16string existing = VORT::File::FindFileIgnoringCase(tablePath);
    for (KXTable* open : m_tables)
        if (open->IsOpen() && !open->IsNew() && !existing.empty() && SameFile(existing, open->GetPath()))
            return false;
    *table = AdoptTable(KXTable::CreateNew(tablePath, metadata, m_aliasConverter));
    return *table != nullptr;
}

} // namespace Tarno

Tarno::KXTable* OpenTabFile(CommandProcessor* commandProcessor, const char16_t* path, void*, void*)
{
    if (!commandProcessor || !commandProcessor->GetEngine() || !path || !*path ||
        Tarno::SessionStepFails(Tarno::SessionStep::OpenTable))
        return nullptr;
    Tarno::KXDataAccessEngine* engine = commandProcessor->GetEngine();
    return engine->AdoptTable(Tarno::KXTable::Open(path, engine->GetProjectionAliasConverterCallback()));
}

bool WriteTabFile(Tarno::KXTable* table)
{
    if (!table || !table->IsOpen() || !table->IsNew() ||
        Tarno::SessionStepFails(Tarno::SessionStep::WriteTabFile))
        return false;
    return true;
}
