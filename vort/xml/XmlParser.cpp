// The parser and loader: a file (UTF-8, UTF-16 or UTF-32 of either byte order) or a text
// in memory becomes a document tree. The grammar is the one the writer produces, a little wider:
// a declaration, comments and processing instructions, CDATA sections, elements with
// double-quoted attributes, and text between tags.
#include "vort/xml/Xml.h"

#include "vort/file/FilePath.h"

#include <utf8.h>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace VORT::Xml
{

namespace
{

// UTF-16 bytes of the given order (an odd last byte is dropped) to UTF-8; a surrogate without its
// partner becomes U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian)
{
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    {
        const auto first = static_cast<uint8_t>(bytes[i]);
        const auto second = static_cast<uint8_t>(bytes[i + 1]);
        units += static_cast<char16_t>(bigEndian ? (first << 8 | second) : (first | second << 8));
    }
    for (size_t i = 0; i < units.size(); ++i)
    {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF)
            ++i; // a valid pair
        else if (u >= 0xD800 && u <= 0xDFFF)
            units[i] = 0xFFFD;
    }
    std::string out;
    out.reserve(units.size() * 3);
    utf8::utf16to8(units.begin(), units.end(), std::back_inserter(out));
    return out;
}

// UTF-32 bytes of the given order (a partial last unit is dropped) to UTF-8; a number that is no
// code point becomes U+FFFD.
std::string Utf32ToUtf8(std::string_view bytes, bool bigEndian)
{
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i + 3 < bytes.size(); i += 4)
    {
        uint32_t c = 0;
        for (size_t k = 0; k < 4; ++k)
        {
            const uint32_t byte = static_cast<uint8_t>(bytes[i + k]);
            c |= byte << (8 * (bigEndian ? 3 - k : k));
        }
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        utf8::append(static_cast<char32_t>(c), std::back_inserter(out));
    }
    return out;
}

// The encodings a document may come in, told by its byte-order mark or, without one, by the
// bytes of its first '<' (as XML's own detection does). Anything else is read as UTF-8.
enum class SourceEncoding
{
    Utf8,
    Utf16Le,
    Utf16Be,
    Utf32Le,
    Utf32Be,
};

SourceEncoding DetectEncoding(std::string_view bytes)
{
    const auto startsWith = [bytes](std::string_view prefix) { return bytes.starts_with(prefix); };
    using namespace std::string_view_literals;
    if (startsWith("\xFF\xFE\0\0"sv) || startsWith("<\0\0\0"sv))
        return SourceEncoding::Utf32Le;
    if (startsWith("\0\0\xFE\xFF"sv) || startsWith("\0\0\0<"sv))
        return SourceEncoding::Utf32Be;
    if (startsWith("\xFF\xFE"sv) || startsWith("<\0"sv))
        return SourceEncoding::Utf16Le;
    if (startsWith("\xFE\xFF"sv) || startsWith("\0<"sv))
        return SourceEncoding::Utf16Be;
    return SourceEncoding::Utf8;
}

struct ParseState
{
    CXmlHeader* header = nullptr;
    XmlProgressCallback progress = nullptr;
    void* context = nullptr;
    int64_t count = 0;
    int64_t total = 0;
    bool aborted = false;
};

// One nesting level: the text between a parent's start and end tags (or the whole document
// after its declaration at the top level, where parent is null). Returns the level's result
// element when it is not yet owned by the parent (at the top level: the root).
std::unique_ptr<CXmlElement> ParseLevel(ParseState& state, CXmlElement* parent, std::string_view text,
                                        int depth)
{
    std::unique_ptr<CXmlElement> pending; // the result while no parent owns it
    CXmlElement* result = nullptr;
    bool startTagMet = false;
    size_t pos = 0;
    const auto childCount = [&]() { return static_cast<int32_t>(parent->Children().size()); };
    while (true)
    {
        if (state.progress && state.total > 0)
        {
            ++state.count;
            if (state.count % 10 == 0)
            {
                const float fraction = std::min(1.0f, static_cast<float>(static_cast<double>(state.count) /
                                                                         static_cast<double>(state.total)));
                if (state.progress(state.context, fraction, state.count, state.total) == 0)
                    state.aborted = true;
            }
        }
        if (state.aborted)
            return nullptr;

        const size_t lt = text.find('<', pos);
        if (lt == std::string_view::npos)
        {
            if (parent)
                parent->AddTrimmedContent(text.substr(pos), childCount());
            return pending;
        }
        if (parent)
            parent->AddTrimmedContent(text.substr(pos, lt - pos), childCount());

        const std::string_view rest = text.substr(lt);
        size_t gt;
        if (rest.starts_with("<![CDATA"))
        {
            const size_t close = text.find("]]>", lt);
            gt = close == std::string_view::npos ? close : close + 2;
        }
        else
            gt = text.find('>', lt);
        if (gt == std::string_view::npos)
            return pending;
        const std::string_view tag = text.substr(lt, gt - lt + 1);

        if (tag.starts_with("<!--") || tag.starts_with("<?"))
        {
            // The text from the tag's fifth character up to the '>', less the last two.
            std::string body;
            if (tag.size() > 5)
            {
                const std::string_view inner = tag.substr(4, tag.size() - 5);
                if (inner.size() > 2)
                    body = inner.substr(0, inner.size() - 2);
            }
            auto comment = std::make_unique<CXmlText>(std::move(body), 0);
            if (parent)
                parent->AddComment(std::move(comment), childCount());
            else if (state.header)
            {
                comment->position = startTagMet ? 1 : 0;
                state.header->AddComment(std::move(comment));
            }
            pos = gt + 1;
            continue;
        }
        if (tag.starts_with("<![CDATA["))
        {
            if (parent)
                parent->AddCData(std::make_unique<CXmlText>(std::string(tag.substr(9, tag.size() - 12)), 0),
                                 childCount());
            pos = gt + 1;
            continue;
        }
        if (tag.starts_with("</"))
        {
            if (parent && pending)
                parent->AddChild(std::move(pending));
            pos = gt + 1;
            continue;
        }

        startTagMet = true;
        if (tag.size() >= 2 && tag[tag.size() - 2] == '/')
        {
            auto element = std::make_unique<CXmlElement>(parent, tag.substr(0, tag.size() - 1));
            if (parent)
            {
                CXmlElement* added = element.get();
                parent->AddChild(std::move(element));
                if (!result)
                    result = added;
            }
            else if (!result)
            {
                result = element.get();
                pending = std::move(element);
            }
            pos = gt + 1;
            continue;
        }

        if (depth >= kMaxNestingDepth)
        {
            state.aborted = true;
            return nullptr;
        }
        const size_t endRelative = XmlFindElementEnd(rest);
        if (endRelative == std::string_view::npos || state.aborted)
            return nullptr;
        const size_t end = lt + endRelative;
        const size_t endTag = text.rfind('<', end - 1);
        if (endTag == std::string_view::npos || endTag <= gt)
            return nullptr;
        pending = std::make_unique<CXmlElement>(parent, tag);
        result = pending.get();
        ParseLevel(state, result, text.substr(gt + 1, endTag - gt - 1), depth + 1);
        if (state.aborted)
            return nullptr;
        pos = endTag;
    }
}

} // namespace

size_t XmlFindElementEnd(std::string_view text)
{
    int64_t depth = 0;
    size_t i = 0;
    while (true)
    {
        const size_t lt = text.find('<', i);
        if (lt == std::string_view::npos)
            return std::string_view::npos;
        const std::string_view rest = text.substr(lt);
        if (rest.starts_with("</"))
        {
            const size_t gt = text.find('>', lt);
            if (gt == std::string_view::npos)
                return std::string_view::npos;
            if (--depth == 0)
                return gt + 1;
            i = gt + 1;
            continue;
        }
        if (rest.starts_with("<![CDATA["))
        {
            const size_t close = text.find("]]>", lt);
            if (close == std::string_view::npos)
                return std::string_view::npos;
            i = close + 3;
            continue;
        }
        const bool comment = rest.starts_with("<!--") || rest.starts_with("<?");
        bool inQuotes = false;
        bool atSlash = false;
        size_t j = lt + 1;
        for (; j < text.size(); ++j)
        {
            const char c = text[j];
            if (c == '"')
                inQuotes = !inQuotes;
            else if (c == '/' && !inQuotes && !comment)
            {
                atSlash = true;
                break;
            }
            else if (c == '>')
                break;
        }
        if (j >= text.size())
            return std::string_view::npos;
        if (!atSlash && !comment)
            ++depth;
        i = j + 1;
    }
}

std::unique_ptr<XmlBuffer> XmlReadFile(const std::string& nativePath, IXmlByteFilter* filter)
{
    // Opened without waiting: a FIFO without a writer would block the open for ever.
    const int fd = VORT::File::OpenRegularFileForReading(nativePath);
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!file)
    {
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    struct stat info
    {
    };
    // Only regular files: a device or a FIFO named as a document would be read without end.
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
    {
        std::fclose(file);
        return nullptr;
    }
    std::string bytes(static_cast<size_t>(info.st_size), '\0');
    const size_t read = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    bytes.resize(read);
    auto buffer = std::make_unique<XmlBuffer>();
    if (filter)
    {
        buffer->data.assign(bytes.size(), '\0');
        const size_t n =
            filter->Decode(bytes.data(), bytes.size(), 0, buffer->data.data(), buffer->data.size(), 0);
        buffer->data.resize(std::min(n, bytes.size()));
    }
    else
        buffer->data = std::move(bytes);
    // A UTF-16 or UTF-32 document becomes UTF-8 (its byte-order mark becomes EF BB BF).
    switch (DetectEncoding(buffer->data))
    {
    case SourceEncoding::Utf16Le:
        buffer->data = Utf16ToUtf8(buffer->data, false);
        break;
    case SourceEncoding::Utf16Be:
        buffer->data = Utf16ToUtf8(buffer->data, true);
        break;
    case SourceEncoding::Utf32Le:
        buffer->data = Utf32ToUtf8(buffer->data, false);
        break;
    case SourceEncoding::Utf32Be:
        buffer->data = Utf32ToUtf8(buffer->data, true);
        break;
    case SourceEncoding::Utf8:
        break;
    }
    return buffer;
}

CXmlDocument::~CXmlDocument()
{
    Clear();
}

void CXmlDocument::Clear()
{
    if (saveOnClear && root)
        Save();
    root.reset();
    header.reset();
    path.clear();
    pathWide.clear();
    widePath = false;
}

void CXmlDocument::SetDefaults()
{
    header = std::make_unique<CXmlHeader>(kStandardDeclaration);
    root = std::make_unique<CXmlElement>(nullptr, "root");
    status = 1;
}

void CXmlDocument::Load(const void* source, XmlSourceKind kind, IXmlByteFilter* filter,
                        XmlProgressCallback progress, void* context)
{
    int64_t total = 0;
    if (progress && source && (kind == XmlSourceKind::NarrowPath || kind == XmlSourceKind::WidePath))
    {
        const std::string native = kind == XmlSourceKind::WidePath
                                       ? File::ToNativePath(static_cast<const char16_t*>(source))
                                       : std::string(static_cast<const char*>(source));
        struct stat info
        {
        };
        if (stat(native.c_str(), &info) == 0)
            total = static_cast<int64_t>(info.st_size) / 110;
    }

    Clear();
    status = 0;
    widePath = false;
    std::string text;
    switch (kind)
    {
    case XmlSourceKind::NarrowPath:
    case XmlSourceKind::WidePath:
    {
        if (!source)
        {
            SetDefaults();
            return;
        }
        if (kind == XmlSourceKind::WidePath)
        {
            pathWide = static_cast<const char16_t*>(source);
            widePath = true;
        }
        else
            path = static_cast<const char*>(source);
        auto buffer = XmlReadFile(NativePath(), filter);
        if (!buffer)
        {
            SetDefaults();
            return;
        }
        text = std::move(buffer->data);
        break;
    }
    case XmlSourceKind::Text:
        if (!source || *static_cast<const char*>(source) == '\0')
        {
            SetDefaults();
            return;
        }
        text = static_cast<const char*>(source);
        break;
    default:
        // URLs are not fetched: the default document, without a path.
        SetDefaults();
        return;
    }

    const auto dropPath = [this]()
    {
        path.clear();
        pathWide.clear();
        widePath = false;
    };
    if (filter)
        dropPath();
    // The text ends at its first zero byte.
    text.resize(std::strlen(text.c_str()));

    size_t start = 0;
    const size_t declarationEnd = text.find("?>");
    if (declarationEnd == std::string::npos)
    {
        dropPath();
        status = 1;
        header = std::make_unique<CXmlHeader>(std::string("\xEF\xBB\xBF") + kStandardDeclaration);
    }
    else
    {
        header = std::make_unique<CXmlHeader>(text.substr(0, declarationEnd + 2));
        start = declarationEnd + 2;
    }
    const size_t lt = text.find('<', start);
    if (lt == std::string::npos)
    {
        dropPath();
        status = 1;
        root = std::make_unique<CXmlElement>(nullptr, "root");
        return;
    }
    ParseState state;
    state.header = header.get();
    state.progress = progress;
    state.context = context;
    state.total = total;
    root = ParseLevel(state, nullptr, std::string_view(text).substr(lt), 0);
    if (state.aborted)
        root.reset();
}

} // namespace VORT::Xml
