#pragma once

// A small XML document library: a document (declaration, header comments, one root element),
// elements with attributes, text items, comments and CDATA sections, a parser narrower than
// XML 1.0 that reads what the writer writes, and the writer. All texts are UTF-8.
//
// Stored forms: element names are stored entity-encoded (a parsed name is encoded once more);
// attribute names and values and text items are stored as they stand in the source when parsed
// and entity-encoded when set through the setters; comment and CDATA texts are stored as read
// and never encoded or decoded. Writing with asStored writes the stored forms, so a parsed
// document is written back as it was read.
//
// Nothing here reports a result code: loading sets the document's status and root, saving
// returns a bool, and look-ups return null when nothing matches.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace VORT::Xml
{

class CXmlElement;

// The declaration every document gets when it is created or saved.
inline constexpr const char* kStandardDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";

// Elements nested deeper than this make the parse fail (the document's root stays null) instead
// of exhausting the stack.
inline constexpr int kMaxNestingDepth = 256;

// ---- entities ---------------------------------------------------------------------------

// Every '&' becomes "&amp;" (a text holding "&#" is text, not a reference), '<' "&lt;", '>'
// "&gt;", '"' "&quot;", '\'' "&apos;"; tab, line feed and carriage return become the references
// "&#9;", "&#10;" and "&#13;" (so that an attribute value keeps them); the other control
// characters, which XML 1.0 cannot hold even as references, and bytes that are not UTF-8 become
// U+FFFD. Whatever the text, the result is well-formed character data.
std::string XmlEncodeEntities(std::string_view text);
// Decodes the five named entities and numeric references ("&#65;", "&#x41;", "&#x1F600;"): the
// number is one code point (a surrogate or a number beyond U+10FFFF gives U+FFFD, 0 gives
// nothing) and the one character after the digits is skipped whatever it is. Any other '&' stays
// as it is.
std::string XmlDecodeEntities(std::string_view text);

// ---- items ------------------------------------------------------------------------------

// An attribute.
class CXmlValue
{
public:
    CXmlValue() = default;
    CXmlValue(std::string storedName, std::string storedValue, CXmlElement* owner)
        : name(std::move(storedName)), value(std::move(storedValue)), owner(owner)
    {
    }

    // The value (GetText) or the name, as stored or entity-decoded.
    std::string GetText(bool asStored) const;
    std::string GetName(bool asStored) const;
    // Stores the text entity-encoded, or unchanged when asGiven is set.
    void SetText(std::string_view text, bool asGiven);
    // As SetText, then trailing blanks are removed.
    void SetName(std::string_view text, bool asGiven);
    // The decoded value read as a decimal integer (atoi rules).
    int32_t GetInt() const;

    const std::string& StoredName() const { return name; }
    const std::string& StoredValue() const { return value; }
    CXmlElement* Owner() const { return owner; }
    void SetOwner(CXmlElement* element) { owner = element; }

private:
    std::string name;
    std::string value;
    CXmlElement* owner = nullptr;
};

// A comment, a text item or a CDATA section. position is the number of child elements the owner
// had when the item was added: the item is written before the child with that index.
class CXmlText
{
public:
    CXmlText() = default;
    CXmlText(std::string storedText, int32_t position) : text(std::move(storedText)), position(position) {}

    CXmlElement* owner = nullptr;
    std::string text;
    int32_t position = 0;

    // The text as stored or entity-decoded.
    std::string GetText(bool asStored) const;
    // Stores the text entity-encoded, or unchanged when asGiven is set.
    void SetText(std::string_view value, bool asGiven);
};

// How an element and its descendants are written.
struct XmlSaveOptions
{
    bool indentWithBlanks = false; // the indent unit is made of blanks instead of tabs
    int32_t indentCount = 1;       // characters per level, at most 50; 0 or less: no indentation
    bool compactText = false;      // text items inline, an element holding only text on one line
};

// ---- output -----------------------------------------------------------------------------

enum class XmlTargetKind : int32_t
{
    NarrowFile = 0, // bytes to a stdio file
    Memory = 1,     // appended to a text in memory
    Utf16File = 3,  // UTF-16 little-endian, no byte-order mark, to a stdio file
};

// Where the writer sends its pieces. The memory target grows as it is written.
struct XmlTarget
{
    XmlTargetKind kind = XmlTargetKind::Memory;
    std::FILE* file = nullptr;
    std::string* memory = nullptr;

    void Put(std::string_view piece) const;
};

// Converts UTF-8 text to UTF-16 little-endian and writes it without a byte-order mark (invalid
// UTF-8 sequences are written as U+FFFD).
void XmlWriteUtf16(std::FILE* file, std::string_view text);

// Optional byte filter between the text and the file (for instance an encryption). Encode and
// Decode write at most targetCapacity bytes and return the number written.
class IXmlByteFilter
{
public:
    virtual ~IXmlByteFilter() = default;
    virtual size_t Encode(const char* source, size_t sourceLength, int32_t reserved1, char* target,
                          size_t targetCapacity, int32_t reserved2) = 0;
    virtual size_t Decode(const char* source, size_t sourceLength, int32_t reserved1, char* target,
                          size_t targetCapacity, int32_t reserved2) = 0;
};

// Called while parsing: fraction = count / total (at most 1). Returning 0 aborts the parse.
using XmlProgressCallback = int (*)(void* context, float fraction, int64_t count, int64_t total);

// ---- header -----------------------------------------------------------------------------

class CXmlHeader
{
public:
    explicit CXmlHeader(std::string declarationText);

    // The whole declaration text ("<?xml" ... "?>").
    std::string declaration;
    // Header comments: position 0 stands before the root element, 1 after it.
    std::vector<std::unique_ptr<CXmlText>> comments;
    int32_t commentCapacity = 5;

    void AddComment(std::unique_ptr<CXmlText> comment);
    void GrowComments();
    // declaration := the standard form with the given encoding.
    void SetEncoding(std::string_view encoding);
    // key 0: the declaration and CR LF; then every comment whose position equals key as
    // "<!--text-->" and CR LF.
    void Write(const XmlTarget& target, int32_t key) const;
    void CompactComments();
    bool IsValid() const;
};

// ---- elements ---------------------------------------------------------------------------

class CXmlElement
{
public:
    // Reads the name and attributes from a start-tag text (the characters from '<' to '>'); the
    // parent link is set but the element is not added to the parent's children.
    CXmlElement(CXmlElement* parent, std::string_view tagText);
    ~CXmlElement();
    CXmlElement(const CXmlElement&) = delete;
    CXmlElement& operator=(const CXmlElement&) = delete;

    // Replaces the attributes, children and comments by the name and attributes of a tag text.
    void Parse(std::string_view tagText);

    // The first child whose decoded name equals name; with create, a new child made from name
    // when there is none.
    CXmlElement* FindChild(std::string_view name, bool create);
    // The first attribute whose decoded name equals name; with create, a new attribute with an
    // empty value when there is none.
    CXmlValue* FindAttribute(std::string_view name, bool create);

    // Appends a text item (position 0) holding the text entity-encoded; returns the item count.
    size_t AddContent(std::string_view text);
    // Sets an attribute (found or created) to "%d", "%u", or the text, entity-encoded; nothing
    // happens for an empty name.
    void SetAttributeInt(std::string_view name, int32_t value);
    void SetAttributeUInt(std::string_view name, uint32_t value);
    void SetAttributeText(std::string_view name, std::string_view text);
    // The attribute "value" := "%.15g".
    void SetValueDouble(double value);

    std::string GetName(bool asStored) const;
    const std::string& StoredName() const { return name; }
    // The name becomes "ghx".
    void SetDefaultName();

    CXmlElement* Parent() const { return parent; }
    const std::vector<std::unique_ptr<CXmlElement>>& Children() const { return children; }
    const std::vector<std::unique_ptr<CXmlValue>>& Attributes() const { return attributes; }
    const std::vector<std::unique_ptr<CXmlText>>& Comments() const { return comments; }
    const std::vector<std::unique_ptr<CXmlText>>& Contents() const { return contents; }
    const std::vector<std::unique_ptr<CXmlText>>& CData() const { return cdata; }
    const XmlSaveOptions& SaveOptions() const { return options; }

    // Append and take ownership; the owner or parent link is set.
    void AddChild(std::unique_ptr<CXmlElement> child);
    void AddAttribute(std::unique_ptr<CXmlValue> attribute);
    void AddComment(std::unique_ptr<CXmlText> comment, int32_t position);
    void AddContentItem(std::unique_ptr<CXmlText> item, int32_t position);
    void AddCData(std::unique_ptr<CXmlText> item, int32_t position);
    // A text item, trimmed of blanks, tabs, CR and LF at both ends and stored as written, when
    // something is left.
    void AddTrimmedContent(std::string_view text, int32_t position);
    // Detaches a child (null when it is not one).
    std::unique_ptr<CXmlElement> ReleaseChild(CXmlElement* child);

    void RemoveAllChildren();
    void RemoveAllAttributes();
    void RemoveAllComments();
    void RemoveAllContents();
    void RemoveAllCData();

    // Every record and text is present and every child is valid.
    bool IsValid() const;

    // The index of this element among its parent's children (-1 when it is not among them).
    int64_t IndexInParent() const;
    // Indexes from the root down, each followed by '-' ("2-0-"); empty for the root.
    std::string GetIndexPath() const;

    // Copies the options into this element and all its descendants (indentCount at most 50).
    void SetSaveOptions(const XmlSaveOptions& saveOptions);
    // Shrinks the comment, attribute and child arrays of this element and its descendants.
    void Compact();
    // Bytes the memory target needs for this element written at `level`, indentation included.
    int64_t EstimateSize(int32_t level = 0) const;

    // Writes the element (and its descendants when recurse is set) at `level`.
    void Write(const XmlTarget& target, int32_t level, bool recurse, bool asStored) const;
    // Header (position-0 comments), this element as root, then the position-1 header comments.
    // With a filter, the text is built in memory and passed through the filter's Encode first.
    void WriteDocument(const XmlTarget& target, bool asStored, const CXmlHeader* header,
                       IXmlByteFilter* filter) const;

private:
    template <class T> static void Grow(std::vector<T>& items, int32_t& capacity, int32_t step);
    std::string IndentUnit() const;
    std::string NameForWriting(bool asStored) const;

    std::string name;
    CXmlElement* parent = nullptr;
    std::vector<std::unique_ptr<CXmlElement>> children;
    std::vector<std::unique_ptr<CXmlValue>> attributes;
    std::vector<std::unique_ptr<CXmlText>> comments;
    std::vector<std::unique_ptr<CXmlText>> contents;
    std::vector<std::unique_ptr<CXmlText>> cdata;
    // Capacities of the five arrays as the growth rule gives them (they enter the size estimate).
    int32_t childCapacity = 20;
    int32_t attributeCapacity = 20;
    int32_t commentCapacity = 10;
    int32_t contentCapacity = 4;
    int32_t cdataCapacity = 10;
    XmlSaveOptions options;
};

// ---- documents --------------------------------------------------------------------------

// Source kinds of CXmlDocument::Load.
enum class XmlSourceKind : int32_t
{
    NarrowPath = 0, // source: a zero-terminated UTF-8 path
    Text = 1,       // source: the zero-terminated XML text itself
    Url = 2,        // not built: gives the default document
    WidePath = 7,   // source: a zero-terminated UTF-16 path
};

// A whole file's bytes (UTF-16 files with a byte-order mark already turned into UTF-8).
struct XmlBuffer
{
    std::string data;
};

// Reads a file whole; null when it cannot be opened or read. A UTF-16 or UTF-32 file of either
// byte order (told by its byte-order mark, or without one by the bytes of its first '<') is
// converted to UTF-8 (a byte-order mark becomes EF BB BF; lone surrogates and numbers that are no
// code point become U+FFFD). With a filter the bytes pass through its Decode first.
std::unique_ptr<XmlBuffer> XmlReadFile(const std::string& nativePath, IXmlByteFilter* filter);

// The position just after the end tag of the element whose start tag begins at text[0] ('<'),
// or npos when it is not found.
size_t XmlFindElementEnd(std::string_view text);

class CXmlDocument
{
public:
    CXmlDocument() = default;
    ~CXmlDocument();
    CXmlDocument(const CXmlDocument&) = delete;
    CXmlDocument& operator=(const CXmlDocument&) = delete;

    // 0: the tree was parsed from the source; 1: the defaults were used, or the source had no
    // declaration or no element.
    int32_t status = 0;
    // A narrow (UTF-8) path, or a UTF-16 path when widePath is set; empty: none.
    std::string path;
    std::u16string pathWide;
    bool widePath = false;
    std::unique_ptr<CXmlHeader> header;
    std::unique_ptr<CXmlElement> root;
    // Clear (and the destructor) saves the document first.
    bool saveOnClear = false;

    // Replaces the document by the one read from source (see XmlSourceKind). A source that
    // cannot be read gives the default document (the standard declaration, a root named "root",
    // status 1; a file path is kept so that Save creates the file). root is null only when the
    // element structure could not be parsed or the progress callback aborted.
    void Load(const void* source, XmlSourceKind kind, IXmlByteFilter* filter = nullptr,
              XmlProgressCallback progress = nullptr, void* context = nullptr);
    void LoadFile(const std::string& utf8Path) { Load(utf8Path.c_str(), XmlSourceKind::NarrowPath); }
    void LoadFile(const std::u16string& widePathText) { Load(widePathText.c_str(), XmlSourceKind::WidePath); }
    void LoadText(const std::string& text) { Load(text.c_str(), XmlSourceKind::Text); }

    // Writes the document to its path (UTF-8 declaration, stored texts, CR LF line ends): under
    // a temporary name beside it, then renamed over it. False when there is no path, no root, or
    // the file cannot be written.
    bool Save();
    // The text Save would write.
    std::string WriteToText() const;
    // Saves first when saveOnClear is set, then empties the document.
    void Clear();

    bool HasPath() const { return widePath ? !pathWide.empty() : !path.empty(); }
    // The path as the operating system takes it.
    std::string NativePath() const;

private:
    void SetDefaults();
};

} // namespace VORT::Xml
