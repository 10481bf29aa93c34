// The document tree: entities, attributes, text items, elements and their look-ups.
#include "vort/xml/Xml.h"

#include "vort/system/StringUtils.h"

#include <utf8.h>

#include <algorithm>

namespace VORT::Xml
{

namespace
{

// Compares ranges directly, so a byte of 0x80 or above, negative where char is signed, simply
// gives false.
bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that IsHexDigit has accepted and checks nothing itself: 'b' gives 'b' - 'a'
// + 10 = 11, but 'g' would give a meaningless number.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// The character a numeric reference names: nothing for 0, U+FFFD for a surrogate or a number
// beyond U+10FFFF.
void AppendCodePoint(std::string& out, uint32_t codePoint)
{
    if (codePoint == 0)
        return;
    // Must come before the append, because utf8::append throws on a surrogate or a number beyond
    // U+10FFFF.
    if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
        codePoint = 0xFFFD;
    utf8::append(static_cast<char32_t>(codePoint), std::back_inserter(out));
}

// Characters XML 1.0 allows in a document (tab, line feed and carriage return are written as
// references, the other control characters cannot be written at all).
bool IsXmlChar(uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Only the blank itself is removed, from the end alone: "id  " becomes "id", while a trailing tab
// stays.
void StripTrailingBlanks(std::string& s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
}

} // namespace

// Walks the text one UTF-8 character at a time. The five markup characters and the three control
// characters XML can hold become references; other allowed characters are copied byte for byte, so
// XmlDecodeEntities gives them back unchanged.
std::string XmlEncodeEntities(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 10);
    auto it = text.begin();
    while (it != text.end())
    {
        const auto characterStart = it;
        uint32_t c = 0;
        bool valid = utf8::internal::validate_next(it, text.end(), c) == utf8::internal::UTF8_OK;
        // Moves on by a single byte, so the bytes after a broken one get a fresh chance: C3
        // followed by '(' gives U+FFFD and then '('. Without this step the loop would not advance.
        if (!valid)
            it = characterStart + 1; // a byte that starts no valid UTF-8 sequence
        switch (c)
        {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            // What XML cannot hold (other control characters, bytes that are not UTF-8) would
            // make the document unreadable: it becomes U+FFFD.
            if (valid && IsXmlChar(c))
                out.append(characterStart, it);
            else
                AppendCodePoint(out, 0xFFFD);
        }
    }
    return out;
}

// Decodes in a single pass and never rescans its own output, so text that was encoded twice loses
// one layer only: "&amp;lt;" becomes "&lt;", not '<'.
std::string XmlDecodeEntities(std::string_view text)
{
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size())
    {
        const size_t amp = text.find('&', i);
        if (amp == std::string_view::npos)
        {
            out.append(text.substr(i));
            break;
        }
        // Everything before the ampersand is copied in one piece; i then stands on the '&', which
        // each branch below must move past for the loop to end.
        out.append(text.substr(i, amp - i));
        i = amp;
        const std::string_view rest = text.substr(i);
        if (rest.size() >= 2 && rest[1] == '#')
        {
            // The number stops growing once it is beyond every code point, so any count of digits
            // is safe.
            const bool hex = rest.size() >= 3 && (rest[2] == 'x' || rest[2] == 'X');
            size_t j = i + (hex ? 3 : 2);
            uint32_t codePoint = 0;
            while (j < text.size() && (hex ? IsHexDigit(text[j]) : (text[j] >= '0' && text[j] <= '9')))
            {
                // The largest value that can still grow is 0x10FFFF, and 0x10FFFF * 16 + 15 =
                // 0x10FFFFFF fits in 32 bits, so the sum cannot wrap round to a valid code point.
                // Further digits are still consumed.
                if (codePoint <= 0x10FFFF)
                    codePoint = codePoint * (hex ? 16u : 10u) +
                                static_cast<uint32_t>(hex ? HexValue(text[j]) : text[j] - '0');
                ++j;
            }
            // For "&#65;B" the digits end at j = 4, 'A' is appended and i becomes 5, the 'B'. In
            // "&#;" no digit is found, the number stays 0 and nothing is appended.
            AppendCodePoint(out, codePoint);
            // The character after the digits (normally ';') is skipped, whatever it is.
            i = std::min(j + 1, text.size());
            continue;
        }
        bool named = false;
        for (const auto& [entity, ch] : kNamed)
        {
            // The names include their semicolon and are case-sensitive, so "&lt" and "&LT;" do not
            // match and stay as written.
            if (rest.starts_with(entity))
            {
                out += ch;
                i += entity.size();
                named = true;
                break;
            }
        }
        // An ampersand that starts no known reference stands for itself, and the scan resumes
        // right after it: "a & b" comes out unchanged.
        if (!named)
        {
            out += '&';
            ++i;
        }
    }
    return out;
}

// ---- CXmlValue, CXmlText ----------------------------------------------------------------

std::string CXmlValue::GetText(bool asStored) const
{
    // The field holds the escaped form, as it stands in a document; decoding happens anew at each
    // call.
    return asStored ? value : XmlDecodeEntities(value);
}

std::string CXmlValue::GetName(bool asStored) const
{
    return asStored ? name : XmlDecodeEntities(name);
}

// With asGiven the text must already be escaped, since GetText(false) decodes whatever is stored:
// "&amp;" given this way reads back as "&".
void CXmlValue::SetText(std::string_view text, bool asGiven)
{
    value = asGiven ? std::string(text) : XmlEncodeEntities(text);
}

void CXmlValue::SetName(std::string_view text, bool asGiven)
{
    name = asGiven ? std::string(text) : XmlEncodeEntities(text);
    StripTrailingBlanks(name);
}

int32_t CXmlValue::GetInt() const
{
    // Decoding first lets digits written as references count: "&#52;2" is converted as "42".
    return StringUtils::AToI(XmlDecodeEntities(value));
}

std::string CXmlText::GetText(bool asStored) const
{
    return asStored ? text : XmlDecodeEntities(text);
}

void CXmlText::SetText(std::string_view value, bool asGiven)
{
    text = asGiven ? std::string(value) : XmlEncodeEntities(value);
}

// ---- CXmlHeader -------------------------------------------------------------------------

CXmlHeader::CXmlHeader(std::string declarationText) : declaration(std::move(declarationText))
{
    comments.reserve(5);
}

// Raises the counter and the reserved space together, so the next ten comments need no
// reallocation.
void CXmlHeader::GrowComments()
{
    commentCapacity += 10;
    comments.reserve(static_cast<size_t>(commentCapacity));
}

void CXmlHeader::AddComment(std::unique_ptr<CXmlText> comment)
{
    if (!comment)
        return;
    if (comments.size() >= static_cast<size_t>(commentCapacity))
        GrowComments();
    // A comment outside the root belongs to no element. Its position is left alone: the parser has
    // already set it to 0 before the first start tag or 1 after it.
    comment->owner = nullptr;
    comments.push_back(std::move(comment));
}

void CXmlHeader::CompactComments()
{
    comments.shrink_to_fit();
    // The limit follows the real count but never drops below 1. With 7 comments it becomes 7, so
    // the next AddComment raises it to 17.
    commentCapacity = std::max<int32_t>(1, static_cast<int32_t>(comments.size()));
}

bool CXmlHeader::IsValid() const
{
    if (declaration.empty())
        return false;
    // A header without comments passes too, as all_of is true for an empty range.
    return std::all_of(comments.begin(), comments.end(), [](const auto& c) { return c != nullptr; });
}

// ---- CXmlElement ------------------------------------------------------------------------

CXmlElement::CXmlElement(CXmlElement* parentElement, std::string_view tagText) : parent(parentElement)
{
    children.reserve(20);
    Parse(tagText);
}

CXmlElement::~CXmlElement()
{
    // Empties the tree through the work list. Left to the vector's own destructor, each level
    // would destroy the next from within, and a deep tree could exhaust the stack.
    RemoveAllChildren();
}

// Moves only the counter; the vector allocates by itself in push_back. A full array of 20 with
// step 20 gets a limit of 40. Call it before the item is added.
template <class T> void CXmlElement::Grow(std::vector<T>& items, int32_t& capacity, int32_t step)
{
    if (items.size() >= static_cast<size_t>(capacity))
        capacity += step;
}

// Reads a single start tag in two stages that share the index i: the name loop stops on its
// terminator and the attribute loop goes on from there. A malformed attribute ends the reading but
// keeps those before it, so <a b="1" c> yields just b.
void CXmlElement::Parse(std::string_view tag)
{
    RemoveAllAttributes();
    RemoveAllChildren();
    RemoveAllComments();

    // The name: every '<' skipped, up to a zero, tab, blank, double quote, '/' or '>'.
    std::string parsedName;
    size_t i = 0;
    for (; i < tag.size(); ++i)
    {
        const char c = tag[i];
        if (c == '<')
            continue;
        if (c == '\0' || c == '\t' || c == ' ' || c == '"' || c == '/' || c == '>')
            break;
        parsedName += c;
    }
    // Encoded here because GetName and FindChild decode the stored name before using it.
    name = XmlEncodeEntities(parsedName);

    // Attributes: name = value in double quotes, stored as written.
    while (i < tag.size())
    {
        while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t'))
            ++i;
        if (i >= tag.size() || tag[i] == '>' || tag[i] == '/' || tag[i] == '\0')
            break;
        const size_t equals = tag.find('=', i);
        if (equals == std::string_view::npos)
            break;
        std::string attributeName(tag.substr(i, equals - i));
        StripTrailingBlanks(attributeName);
        // Whatever stands between '=' and the opening quote is passed over, so blanks around the
        // equals sign are allowed.
        const size_t open = tag.find('"', equals);
        if (open == std::string_view::npos)
            break;
        const size_t close = tag.find('"', open + 1);
        if (close == std::string_view::npos)
            break;
        // In <a b="1"> the '=' is at 4 and the quotes at 5 and 7, so the value is the one
        // character at 6 and i moves to 8, the '>' that ends the loop. A '>' or '/' inside the
        // quotes is jumped over and ends nothing.
        AddAttribute(std::make_unique<CXmlValue>(std::move(attributeName),
                                                 std::string(tag.substr(open + 1, close - open - 1)), this));
        i = close + 1;
    }
}

// Looks at direct children only and returns the first match, comparing decoded names, so callers
// pass plain text. The pointer stays owned by this element.
CXmlElement* CXmlElement::FindChild(std::string_view childName, bool create)
{
    for (const auto& child : children)
        if (child && XmlDecodeEntities(child->name) == childName)
            return child.get();
    if (!create)
        return nullptr;
    auto created = std::make_unique<CXmlElement>(this, childName);
    CXmlElement* result = created.get();
    AddChild(std::move(created));
    return result;
}

CXmlValue* CXmlElement::FindAttribute(std::string_view attributeName, bool create)
{
    for (const auto& attribute : attributes)
        if (attribute && XmlDecodeEntities(attribute->StoredName()) == attributeName)
            return attribute.get();
    if (!create)
        return nullptr;
    auto created = std::make_unique<CXmlValue>();
    // SetName stores the encoded form, which the search above expects, since it decodes each name
    // before comparing.
    created->SetName(attributeName, false);
    AddAttribute(std::move(created));
    return FindAttribute(attributeName, false);
}

// Takes plain text and encodes it, unlike AddTrimmedContent. Position 0 means that no child
// precedes it, by the parser's counting. The result is the new number of items, so the added one
// has index result - 1.
size_t CXmlElement::AddContent(std::string_view text)
{
    auto item = std::make_unique<CXmlText>();
    item->SetText(text, false);
    AddContentItem(std::move(item), 0);
    return contents.size();
}

void CXmlElement::SetAttributeText(std::string_view attributeName, std::string_view text)
{
    // An attribute without a name could not be written as XML, so the call does nothing.
    if (attributeName.empty())
        return;
    if (CXmlValue* attribute = FindAttribute(attributeName, true))
        attribute->SetText(text, false);
}

void CXmlElement::SetAttributeInt(std::string_view attributeName, int32_t value)
{
    SetAttributeText(attributeName, StringUtils::Format("%d", value));
}

void CXmlElement::SetAttributeUInt(std::string_view attributeName, uint32_t value)
{
    SetAttributeText(attributeName, StringUtils::Format("%u", value));
}

void CXmlElement::SetValueDouble(double value)
{
    // Fifteen significant digits keep 0.1 as "0.1" instead of 0.10000000000000001; the price is
    // that a double needing 17 digits, such as 0.1 + 0.2, is stored rounded, here as "0.3".
    SetAttributeText("value", StringUtils::Format("%.15g", value));
}

std::string CXmlElement::GetName(bool asStored) const
{
    return asStored ? name : XmlDecodeEntities(name);
}

void CXmlElement::SetDefaultName()
{
    name = "ghx";
}

void CXmlElement::AddChild(std::unique_ptr<CXmlElement> child)
{
    if (!child)
        return;
    Grow(children, childCapacity, 20);
    // Set whatever parent the child was built with: IsValid, IndexInParent and GetIndexPath rely
    // on this link matching the array that owns the child.
    child->parent = this;
    children.push_back(std::move(child));
}

void CXmlElement::AddAttribute(std::unique_ptr<CXmlValue> attribute)
{
    if (!attribute)
        return;
    Grow(attributes, attributeCapacity, 20);
    attribute->SetOwner(this);
    attributes.push_back(std::move(attribute));
}

void CXmlElement::AddComment(std::unique_ptr<CXmlText> comment, int32_t position)
{
    if (!comment)
        return;
    Grow(comments, commentCapacity, 10);
    comment->owner = this;
    // The parser passes the number of children read so far, which records where the comment stood:
    // 2 means after the second child. It replaces any position the item had.
    comment->position = position;
    comments.push_back(std::move(comment));
}

void CXmlElement::AddContentItem(std::unique_ptr<CXmlText> item, int32_t position)
{
    if (!item)
        return;
    Grow(contents, contentCapacity, 4);
    item->owner = this;
    item->position = position;
    contents.push_back(std::move(item));
}

void CXmlElement::AddCData(std::unique_ptr<CXmlText> item, int32_t position)
{
    if (!item)
        return;
    Grow(cdata, cdataCapacity, 10);
    item->owner = this;
    item->position = position;
    cdata.push_back(std::move(item));
}

// For text taken from a document, which is already escaped and is therefore stored as it is.
// Blank-only text adds nothing, so indentation between tags leaves no items. "  a b\n" has first =
// 2 and last = 4, giving the three characters "a b".
void CXmlElement::AddTrimmedContent(std::string_view text, int32_t position)
{
    constexpr std::string_view kBlank = " \t\r\n";
    const size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos)
        return;
    const size_t last = text.find_last_not_of(kBlank);
    AddContentItem(std::make_unique<CXmlText>(std::string(text.substr(first, last - first + 1)), position),
                   position);
}

// Hands ownership to the caller, or returns null when the element is not a direct child. Later
// siblings move down by one, which changes their IndexInParent.
std::unique_ptr<CXmlElement> CXmlElement::ReleaseChild(CXmlElement* child)
{
    for (auto it = children.begin(); it != children.end(); ++it)
    {
        if (it->get() == child)
        {
            // Moved out before the erase, which would otherwise delete the element along with its
            // slot.
            std::unique_ptr<CXmlElement> released = std::move(*it);
            children.erase(it);
            released->parent = nullptr;
            return released;
        }
    }
    return nullptr;
}

namespace
{
// Items go from the last to the first. Children are taken out of the array before they are
// deleted, and a child's own subtree goes first, iteratively, so that a deep tree never recurses.
template <class T> void RemoveBackToFront(std::vector<std::unique_ptr<T>>& items)
{
    while (!items.empty())
        items.pop_back();
}
} // namespace

void CXmlElement::RemoveAllChildren()
{
    // Deep trees are taken apart without recursion: grandchildren are moved into a work list.
    std::vector<std::unique_ptr<CXmlElement>> work;
    while (!children.empty())
    {
        // Taking from the back reverses the order, so the first child ends up last in the list and
        // is the first to be taken apart.
        work.push_back(std::move(children.back()));
        children.pop_back();
    }
    while (!work.empty())
    {
        // The element dies at the end of this pass. By then its children have moved to the list,
        // so its destructor finds nothing to take apart and the call depth stays constant.
        std::unique_ptr<CXmlElement> element = std::move(work.back());
        work.pop_back();
        if (!element)
            continue;
        while (!element->children.empty())
        {
            work.push_back(std::move(element->children.back()));
            element->children.pop_back();
        }
    }
}

void CXmlElement::RemoveAllAttributes()
{
    RemoveBackToFront(attributes);
}

void CXmlElement::RemoveAllComments()
{
    RemoveBackToFront(comments);
}

void CXmlElement::RemoveAllContents()
{
    RemoveBackToFront(contents);
}

void CXmlElement::RemoveAllCData()
{
    RemoveBackToFront(cdata);
}

// Checks the whole subtree: no array may hold a null, and each child must point back to the
// element that holds it. It recurses once per level.
bool CXmlElement::IsValid() const
{
    const auto present = [](const auto& items)
    { return std::all_of(items.begin(), items.end(), [](const auto& item) { return item != nullptr; }); };
    if (!present(comments) || !present(contents) || !present(cdata) || !present(attributes))
        return false;
    for (const auto& child : children)
        if (!child || child->parent != this || !child->IsValid())
            return false;
    return true;
}

// Gives 0 for an element without a parent, and -1 while the parent does not hold it yet, as
// between construction with a parent and AddChild. The search is linear in the number of siblings.
int64_t CXmlElement::IndexInParent() const
{
    if (!parent)
        return 0;
    for (size_t i = 0; i < parent->children.size(); ++i)
        if (parent->children[i].get() == this)
            return static_cast<int64_t>(i);
    return -1;
}

std::string CXmlElement::GetIndexPath() const
{
    std::string path;
    // The walk goes upwards, so each index is put in front: the second child of the root's first
    // child gives "1-", then "0-1-". The root itself has an empty path.
    for (const CXmlElement* e = this; e->parent; e = e->parent)
        path.insert(0, StringUtils::Format("%I64d-", e->IndexInParent()));
    return path;
}

// Copies the options into each element of the subtree as it is now; children added later keep
// their own until this is called again. Only the indent count is capped, at 50, and the caller's
// options stay unchanged.
void CXmlElement::SetSaveOptions(const XmlSaveOptions& saveOptions)
{
    XmlSaveOptions capped = saveOptions;
    capped.indentCount = std::min(capped.indentCount, 50);
    std::vector<CXmlElement*> work{this};
    while (!work.empty())
    {
        CXmlElement* e = work.back();
        work.pop_back();
        e->options = capped;
        for (const auto& child : e->children)
            if (child)
                work.push_back(child.get());
    }
}

void CXmlElement::Compact()
{
    std::vector<CXmlElement*> work{this};
    while (!work.empty())
    {
        CXmlElement* e = work.back();
        work.pop_back();
        e->comments.shrink_to_fit();
        e->attributes.shrink_to_fit();
        e->children.shrink_to_fit();
        // The counters must follow the shrunken arrays, with 1 as the least, so that the next
        // addition to a full array goes through Grow: 3 children give a limit of 3, then 23.
        e->commentCapacity = std::max<int32_t>(1, static_cast<int32_t>(e->comments.size()));
        e->attributeCapacity = std::max<int32_t>(1, static_cast<int32_t>(e->attributes.size()));
        e->childCapacity = std::max<int32_t>(1, static_cast<int32_t>(e->children.size()));
        for (const auto& child : e->children)
            if (child)
                work.push_back(child.get());
    }
}

} // namespace VORT::Xml
