// The writer: elements, the header and whole documents to a file, a UTF-16 file or memory.
#include "vort/xml/Xml.h"

#include "vort/file/FilePath.h"
#include "vort/system/StringUtils.h"

#include <utf8.h>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace VORT::Xml
{

// Converts one piece of UTF-8 to UTF-16 and appends it to the file, with no byte order mark. Each
// call converts by itself, so a piece must end on a character boundary: a character split over two
// calls would come out as replacement characters.
void XmlWriteUtf16(std::FILE* file, std::string_view text)
{
    if (!file || text.empty())
        return;
    std::string valid;
    // utf8to16 throws on malformed input, so bad sequences become U+FFFD first.
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid), 0xFFFD);
    std::u16string wide;
    utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(wide));
    std::string bytes;
    bytes.reserve(wide.size() * 2);
    for (const char16_t unit : wide)
    {
        // Low byte first whatever the host's byte order: U+0041 is written as 41 00, and U+1F600,
        // a surrogate pair, as 3D D8 00 DE.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    std::fwrite(bytes.data(), 1, bytes.size(), file);
}

// Write results are not returned from here. A caller that needs to know about a failure must check
// the stream's error flag afterwards, as Save does.
void XmlTarget::Put(std::string_view piece) const
{
    switch (kind)
    {
    case XmlTargetKind::NarrowFile:
        if (file)
            std::fwrite(piece.data(), 1, piece.size(), file);
        break;
    case XmlTargetKind::Utf16File:
        XmlWriteUtf16(file, piece);
        break;
    case XmlTargetKind::Memory:
        if (memory)
            memory->append(piece);
        break;
    }
}

// Replaces the whole declaration, so anything else the old one held is lost. The encoding is
// inserted as given, without escaping.
void CXmlHeader::SetEncoding(std::string_view encoding)
{
    declaration = "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) + "\" standalone=\"yes\" ?>";
}

// The key selects a place in the document: WriteDocument passes 0 before the root and 1 after it.
// Only key 0 emits the declaration, and a comment whose position is neither 0 nor 1 is not reached
// by those two calls.
void CXmlHeader::Write(const XmlTarget& target, int32_t key) const
{
    if (key == 0)
    {
        target.Put(declaration);
        target.Put("\r\n");
    }
    for (const auto& comment : comments)
    {
        if (comment && comment->position == key)
        {
            target.Put("<!--");
            target.Put(comment->text);
            target.Put("-->\r\n");
        }
    }
}

// One level of indentation, empty for a zero or negative count and capped at 50 characters.
// EstimateSize applies the same cap, so change both together.
std::string CXmlElement::IndentUnit() const
{
    if (options.indentCount <= 0)
        return {};
    return std::string(static_cast<size_t>(std::min(options.indentCount, 50)),
                       options.indentWithBlanks ? ' ' : '\t');
}

std::string CXmlElement::NameForWriting(bool asStored) const
{
    return asStored ? name : XmlDecodeEntities(name);
}

// A guess used to reserve memory, so an error costs a reallocation or some spare space, not
// correctness. An element named "ab" at level 1 with a unit of 2 starts at 152 + 2, then adds 2 +
// 2 * 1 * 2, giving 160 before attributes, items, children and capacities.
int64_t CXmlElement::EstimateSize(int32_t level) const
{
    const int64_t unit = options.indentCount <= 0 ? 0 : std::min(options.indentCount, 50);
    const int64_t depth = std::max(level, 0);
    // The fixed part and the start tag's name, then the end tag's name and both tags' indentation.
    int64_t size = 152 + static_cast<int64_t>(name.size());
    size += static_cast<int64_t>(name.size()) + 2 * depth * unit;
    for (const auto& attribute : attributes)
        if (attribute)
            size +=
                static_cast<int64_t>(attribute->StoredName().size() + attribute->StoredValue().size()) + 24;
    for (const auto* items : {&comments, &contents, &cdata})
        for (const auto& item : *items)
            size += (item ? static_cast<int64_t>(item->text.size()) : 0) + 24 + (depth + 1) * unit;
    for (const auto& child : children)
        if (child)
            size += child->EstimateSize(level + 1);
    size += 4 * (static_cast<int64_t>(childCapacity) + attributeCapacity + commentCapacity + contentCapacity +
                 cdataCapacity);
    return size;
}

// Without recurse the children are left out, but the element's own comments, text and CDATA are
// still written.
void CXmlElement::Write(const XmlTarget& target, int32_t level, bool recurse, bool asStored) const
{
    const std::string unit = IndentUnit();
    std::string indent;
    for (int32_t i = 0; i < level; ++i)
        indent += unit;
    const std::string itemIndent = indent + unit;
    const std::string elementName = NameForWriting(asStored);

    // Start tag with the attributes in order.
    std::string piece = indent + "<" + elementName;
    for (const auto& attribute : attributes)
    {
        if (!attribute)
            continue;
        piece += " " + attribute->GetName(asStored) + "=";
        piece += "\"" + attribute->GetText(asStored) + "\"";
    }
    target.Put(piece);

    // Children that will not be written do not count as content here, so such an element closes
    // itself.
    if (contents.empty() && comments.empty() && cdata.empty() && (children.empty() || !recurse))
    {
        target.Put("/>\r\n");
        return;
    }
    const bool inlineText = options.compactText && children.empty() && comments.empty() && cdata.empty();
    // A memory target gets the line break even for inline text: a compact element "a" holding "x"
    // becomes <a>x</a> in a file, but has a break after <a> in memory. Filtered output is built in
    // memory and so follows the second form.
    target.Put(inlineText && target.kind != XmlTargetKind::Memory ? ">" : ">\r\n");

    const auto putComment = [&](const CXmlText& c) { target.Put(itemIndent + "<!--" + c.text + "-->\r\n"); };
    const auto putCData = [&](const CXmlText& c)
    { target.Put(itemIndent + "<![CDATA[" + c.text + "]]>\r\n"); };
    const auto putText = [&](const CXmlText& c)
    {
        if (options.compactText)
            target.Put(c.GetText(asStored));
        else
            target.Put(itemIndent + c.GetText(asStored) + "\r\n");
    };

    // These cursors only move forward and stop at the first item positioned beyond the current
    // child, so each list must be in ascending position order to interleave properly.
    size_t nextComment = 0, nextContent = 0, nextCData = 0;
    if (recurse)
    {
        for (size_t i = 0; i < children.size(); ++i)
        {
            const int64_t index = static_cast<int64_t>(i);
            // A position is the index of the child the item precedes. With three children,
            // comments at 0 and 2 go before the first and third child, and one at 3 is left for
            // the loops after the children.
            while (nextComment < comments.size() && comments[nextComment]->position <= index)
                putComment(*comments[nextComment++]);
            if (nextContent < contents.size())
            {
                while (nextContent < contents.size() && contents[nextContent]->position <= index)
                    putText(*contents[nextContent++]);
                while (nextCData < cdata.size() && cdata[nextCData]->position <= index)
                    putCData(*cdata[nextCData++]);
            }
            if (children[i])
                children[i]->Write(target, level + 1, recurse, asStored);
        }
    }
    // Whatever is left follows the last child, by kind: comments, CDATA, then text. With no
    // children, or without recurse, this writes all the items.
    while (nextComment < comments.size())
        putComment(*comments[nextComment++]);
    while (nextCData < cdata.size())
        putCData(*cdata[nextCData++]);
    while (nextContent < contents.size())
        putText(*contents[nextContent++]);

    // Inline text must be followed directly by the end tag, since indentation there would become
    // part of the text.
    const bool endIndented = !(options.compactText && children.empty() && comments.empty() && cdata.empty());
    target.Put((endIndented ? indent : std::string()) + "</" + elementName + ">\r\n");
}

// A filter needs the document as one block, so that case first calls this method again with a
// memory target and no filter, then encodes the result.
void CXmlElement::WriteDocument(const XmlTarget& target, bool asStored, const CXmlHeader* header,
                                IXmlByteFilter* filter) const
{
    if (!filter)
    {
        if (header)
            header->Write(target, 0);
        Write(target, 0, true, asStored);
        if (header)
            header->Write(target, 1);
        return;
    }
    std::string text;
    int64_t estimate = EstimateSize();
    if (header)
    {
        estimate += static_cast<int64_t>(header->declaration.size()) + 2;
        for (const auto& comment : header->comments)
            estimate += static_cast<int64_t>(comment->text.size()) + 9;
    }
    text.reserve(static_cast<size_t>(std::max<int64_t>(estimate, 1)));
    WriteDocument(XmlTarget{XmlTargetKind::Memory, nullptr, &text}, asStored, header, nullptr);
    // The filter gets 100 bytes of room beyond the text's size. Its returned count is clamped to
    // the buffer, so the writes below cannot read past the end.
    std::string encoded(text.size() + 100, '\0');
    const size_t n = std::min(filter->Encode(text.data(), text.size(), 0, encoded.data(), encoded.size(), 0),
                              encoded.size());
    switch (target.kind)
    {
    case XmlTargetKind::NarrowFile:
        if (target.file)
            std::fwrite(encoded.data(), 1, n, target.file);
        break;
    case XmlTargetKind::Memory:
        if (target.memory)
            target.memory->append(encoded.data(), n);
        break;
    case XmlTargetKind::Utf16File:
        break;
    }
}

std::string CXmlDocument::NativePath() const
{
    return widePath ? File::ToNativePath(pathWide) : path;
}

// Keeps the header's declaration as it stands, unlike Save. Without a root the result is empty,
// even if there is a header.
std::string CXmlDocument::WriteToText() const
{
    std::string text;
    if (root)
        root->WriteDocument(XmlTarget{XmlTargetKind::Memory, nullptr, &text}, true, header.get(), nullptr);
    return text;
}

bool CXmlDocument::Save()
{
    if (!HasPath() || !root)
        return false;
    // This changes the header in memory, and the change remains even if the save fails later.
    if (header)
        header->SetEncoding("UTF-8");
    const std::string target = NativePath();
    // Written beside the target under a name of its own, then renamed over it: a failure leaves
    // the old document as it was.
    std::string temporary = target + ".XXXXXX";
    // mkstemp fills in the X characters in place and creates the file. Being in the target's
    // directory keeps it on the same file system, which rename needs.
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return false;
    std::FILE* file = fdopen(fd, "wb");
    if (!file)
    {
        // A failed fdopen leaves the descriptor with us. Once it succeeds, the stream owns it and
        // fclose closes both.
        close(fd);
        unlink(temporary.c_str());
        return false;
    }
    root->WriteDocument(XmlTarget{XmlTargetKind::NarrowFile, file, nullptr}, true, header.get(), nullptr);
    // The flush hands buffered data to the system before fsync, which cannot see the stream's
    // buffer. ferror catches earlier failed writes that Put did not report.
    bool written = std::fflush(file) == 0 && !std::ferror(file);
    // A replaced document keeps its mode; a new one gets the mode a plain fopen would give it.
    struct stat old
    {
    };
    mode_t mode = 0;
    if (stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        mode = old.st_mode & 07777;
    else
    {
        // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives
        // 0666 & ~022 = 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // mkstemp creates the file for its owner only, so the mode has to be set. This and fsync use
    // the descriptor and must come before fclose.
    written = written && fchmod(fd, mode) == 0;
    written = written && fsync(fd) == 0;
    // fclose stands first so that the stream is closed even when an earlier step has failed.
    written = (std::fclose(file) == 0) && written;
    if (!written || std::rename(temporary.c_str(), target.c_str()) != 0)
    {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace VORT::Xml
