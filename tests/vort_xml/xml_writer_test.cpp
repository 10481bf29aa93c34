/*
 * Exercises writing element trees as XML text and saving whole documents. Small trees are compared
 * byte by byte, which fixes the indentation, the line ends and the order of items. Larger trees
 * take a round trip: they are built or loaded, saved into a scratch folder, loaded again and
 * compared through the tree dump, with xmllint and Python's xml.etree as outside judges. The
 * remaining tests cover the memory estimate, UTF-16 output, a byte filter and what a failed save
 * leaves on disk.
 */
#include "xml_test_support.h"

#include "vort/system/StringUtils.h"

#include <sys/stat.h>

using namespace VORT::Xml;
using namespace XmlTest;

namespace
{

// Returns the exact bytes that Write sends to the chosen target, with recursion on and names and
// values written as stored. The file kinds go through an in-memory stream, so no scratch file is
// needed.
std::string Written(const CXmlElement& e, int32_t level, XmlTargetKind kind = XmlTargetKind::NarrowFile)
{
    if (kind == XmlTargetKind::Memory)
    {
        std::string text;
        e.Write(XmlTarget{kind, nullptr, &text}, level, true, true);
        return text;
    }
    char* buffer = nullptr;
    size_t size = 0;
    // The stream allocates the buffer itself and may move it while it grows. The pointer and size
    // are final only after fclose, so the copy is made after closing, and the buffer then has to
    // be freed here.
    std::FILE* file = open_memstream(&buffer, &size);
    e.Write(XmlTarget{kind, file, nullptr}, level, true, true);
    std::fclose(file);
    // The explicit length matters for UTF-16 output, where each ASCII character brings a zero byte
    // that would end a C string early.
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// A document that exercises every kind of item, built through the setters.
std::unique_ptr<CXmlElement> BuiltTree()
{
    auto root = std::make_unique<CXmlElement>(nullptr, "ghx");
    root->SetAttributeText("quote", "say \"hi\" & <bye> 'now'");
    CXmlElement* list = root->FindChild("List", true);
    list->AddContent("first & <text>");
    auto comment = std::make_unique<CXmlText>(" between ", 0);
    // The comment is placed by child position, so it can be added before the children exist:
    // position 1 puts it after Item0 and before Item1.
    list->AddComment(std::move(comment), 1);
    for (int i = 0; i < 3; ++i)
    {
        CXmlElement* item = list->FindChild("Item" + std::to_string(i), true);
        item->SetAttributeInt("n", i);
        // The values are 0, 1/3 and 2/3, so two of the three have no finite decimal form.
        item->SetValueDouble(i / 3.0);
    }
    list->AddCData(std::make_unique<CXmlText>("a <raw> & section", 0), 0);
    CXmlElement* value = root->FindChild("Value", true);
    value->AddContent("42");
    // These characters take two, three and four bytes in UTF-8. The last, U+1D11E, lies above
    // U+FFFF and becomes a surrogate pair in UTF-16, which the wide target test depends on.
    root->FindChild("Unicode", true)->SetAttributeText("name", "Gr\xC3\xBCn \xE2\x82\xAC \xF0\x9D\x84\x9E");
    return root;
}

} // namespace

TEST(XmlWriter, AttributeLine)
{
    CXmlElement e(nullptr, "e");
    e.SetAttributeText("a", "1");
    // SetAttributeText takes plain text, while this value is handed over already escaped. Written
    // as stored it must come out unchanged, not as &amp;amp;.
    e.AddAttribute(std::make_unique<CXmlValue>("b", "x&amp;y", nullptr));
    EXPECT_EQ(Written(e, 1), "\t<e a=\"1\" b=\"x&amp;y\"/>\r\n");
}

TEST(XmlWriter, CompactTextLine)
{
    CXmlElement e(nullptr, "Datamapping");
    e.AddContent("2");
    // The three options are spaces instead of tabs, the count per level, and compact text. With
    // tabs and a count of 1, level 6 gives six tabs; with spaces and a count of 2, level 1 gives
    // two spaces and the text one level deeper gets four.
    e.SetSaveOptions({false, 1, true});
    EXPECT_EQ(Written(e, 6), "\t\t\t\t\t\t<Datamapping>2</Datamapping>\r\n");
    // Without compactText the text gets its own line.
    e.SetSaveOptions({true, 2, false});
    EXPECT_EQ(Written(e, 1), "  <Datamapping>\r\n    2\r\n  </Datamapping>\r\n");
    // The memory target always ends the start tag with a line end.
    e.SetSaveOptions({false, 1, true});
    EXPECT_EQ(Written(e, 1, XmlTargetKind::Memory), "\t<Datamapping>\r\n2</Datamapping>\r\n");
}

TEST(XmlWriter, ItemOrder)
{
    CXmlElement e(nullptr, "p");
    e.AddChild(std::make_unique<CXmlElement>(nullptr, "c0"));
    e.AddChild(std::make_unique<CXmlElement>(nullptr, "c1"));
    // Position 0 puts the text ahead of c0 although both children were added first, so the output
    // follows positions and not the order of the calls.
    e.AddContentItem(std::make_unique<CXmlText>("text", 0), 0);
    e.AddComment(std::make_unique<CXmlText>("note", 0), 1);
    EXPECT_EQ(Written(e, 0), "<p>\r\n\ttext\r\n\t<c0/>\r\n\t<!--note-->\r\n\t<c1/>\r\n</p>\r\n");

    // A CDATA section goes out with the text items: without any, after the last child.
    CXmlElement f(nullptr, "p");
    f.AddChild(std::make_unique<CXmlElement>(nullptr, "c0"));
    f.AddChild(std::make_unique<CXmlElement>(nullptr, "c1"));
    f.AddCData(std::make_unique<CXmlText>("raw", 0), 0);
    EXPECT_EQ(Written(f, 0), "<p>\r\n\t<c0/>\r\n\t<c1/>\r\n\t<![CDATA[raw]]>\r\n</p>\r\n");

    // Without recursion only the element's own items are written.
    std::string text;
    // The order changes here too: the comment precedes the text, while the recursive form above
    // starts with the text. Both child elements are left out.
    e.Write(XmlTarget{XmlTargetKind::Memory, nullptr, &text}, 0, false, true);
    EXPECT_EQ(text, "<p>\r\n\t<!--note-->\r\n\ttext\r\n</p>\r\n");
    // Decoded names and values when not written as stored.
    CXmlElement g(nullptr, "g");
    g.SetAttributeText("v", "a&b");
    text.clear();
    // The bare ampersand in the result means that this form cannot be parsed again as XML. Saving
    // therefore relies on the stored, escaped form.
    g.Write(XmlTarget{XmlTargetKind::Memory, nullptr, &text}, 0, true, false);
    EXPECT_EQ(text, "<g v=\"a&b\"/>\r\n");
}

TEST(XmlWriter, SaveReplacesTheDeclarationAndKeepsTheTree)
{
    ScratchFolder scratch;
    for (const std::string fixture : {"full.xml", "utf16.xml"})
    {
        CXmlDocument d;
        d.LoadFile(Fixture(fixture));
        ASSERT_NE(d.root, nullptr);
        const std::string before = DumpTree(*d.root);
        // Save writes to the document's path, so the path is moved to the scratch folder first;
        // otherwise the fixture itself would be overwritten.
        d.path = scratch.File(fixture);
        ASSERT_TRUE(d.Save());
        const std::string saved = ReadBytes(d.path);
        EXPECT_TRUE(saved.starts_with(std::string(kStandardDeclaration) + "\r\n")) << saved;
        // A fatal check inside this helper returns only from the helper and the test goes on,
        // which is why the reloaded root gets its own assertion below.
        ExpectWellFormedAndSameTree(d.path);
        CXmlDocument again;
        again.LoadFile(d.path);
        ASSERT_NE(again.root, nullptr);
        EXPECT_EQ(DumpTree(*again.root), before);
        // Writing the reloaded document gives the same bytes.
        EXPECT_EQ(again.WriteToText(), saved);
    }
    const std::string full = ReadBytes(scratch.File("full.xml"));
    EXPECT_TRUE(full.find("<!-- before the root -->\r\n<ghx") != std::string::npos) << full;
    EXPECT_TRUE(full.ends_with("</ghx>\r\n<!-- after the root -->\r\n")) << full;
}

TEST(XmlWriter, BuiltDocumentsPassXmllintAndEtree)
{
    ScratchFolder scratch;
    // The sets cover tabs and spaces, with and without compact text. The last one, spaces with a
    // count of 0, gives lines without any indentation.
    const XmlSaveOptions optionSets[] = {
        {false, 1, false}, {false, 1, true}, {true, 3, true}, {true, 0, false}};
    int n = 0;
    for (const auto& options : optionSets)
    {
        CXmlDocument d;
        d.header = std::make_unique<CXmlHeader>("<?xml version=\"1.0\"?>");
        d.header->AddComment(std::make_unique<CXmlText>(" head ", 0));
        d.header->AddComment(std::make_unique<CXmlText>(" tail ", 1));
        d.root = BuiltTree();
        d.root->SetSaveOptions(options);
        d.path = scratch.File("built" + std::to_string(n++) + ".xml");
        ASSERT_TRUE(d.Save());
        ExpectWellFormedAndSameTree(d.path);
        CXmlDocument reread;
        reread.LoadFile(d.path);
        ASSERT_NE(reread.root, nullptr);
        EXPECT_EQ(reread.root->FindAttribute("quote", false)->GetText(false), "say \"hi\" & <bye> 'now'");
        const CXmlElement* list = reread.root->FindChild("List", false);
        // This text holds & and <, which are stored escaped, so it is read in decoded form. The
        // CDATA text and "42" contain no references and can be compared as stored.
        EXPECT_EQ(list->Contents()[0]->GetText(false), "first & <text>");
        EXPECT_EQ(list->CData()[0]->text, "a <raw> & section");
        EXPECT_EQ(reread.root->FindChild("Value", false)->Contents()[0]->text, "42");
    }
}

TEST(XmlWriter, MemoryEstimateCoversTheWholeText)
{
    ScratchFolder scratch;
    std::vector<std::unique_ptr<CXmlElement>> trees;
    trees.push_back(BuiltTree());
    trees.push_back(BuiltTree());
    // Fifty spaces per level make the indentation outweigh the content, so an estimate that
    // counted only names and texts would fall short.
    trees.back()->SetSaveOptions({true, 50, false});
    CXmlDocument full;
    full.LoadFile(Fixture("full.xml"));
    // The root is moved out of the document, so the vector owns it from here on and the document
    // has none.
    trees.push_back(std::move(full.root));
    // A deep, narrow tree with long indentation.
    auto deep = std::make_unique<CXmlElement>(nullptr, "d");
    CXmlElement* e = deep.get();
    for (int i = 0; i < 100; ++i)
    {
        // FindChild with true creates the missing child and returns it, so each pass goes one
        // level down. The innermost element sits at level 100, where 50 spaces per level come to
        // 5000 before its tag.
        e = e->FindChild("d", true);
        e->AddContent("x");
        e->AddComment(std::make_unique<CXmlText>("c", 0), 0);
    }
    deep->SetSaveOptions({true, 50, false});
    deep->Compact();
    trees.push_back(std::move(deep));
    for (const auto& tree : trees)
    {
        std::string text;
        tree->Write(XmlTarget{XmlTargetKind::Memory, nullptr, &text}, 0, true, true);
        // The check is one-sided: an estimate may be too large, but one byte too few fails.
        EXPECT_GE(tree->EstimateSize(), static_cast<int64_t>(text.size()));
    }
}

TEST(XmlWriter, Utf16Target)
{
    auto tree = BuiltTree();
    // The narrow output serves as the reference: converted to UTF-16, it must match the wide
    // output unit by unit.
    const std::string narrow = Written(*tree, 0);
    const std::string wide = Written(*tree, 0, XmlTargetKind::Utf16File);
    const std::u16string expected = VORT::StringUtils::Utf8ToWide(narrow);
    // Exactly two bytes per unit also shows that Write adds no byte-order mark itself. The
    // assertion keeps the indexing in the loop within bounds.
    ASSERT_EQ(wide.size(), expected.size() * 2);
    for (size_t i = 0; i < expected.size(); ++i)
    {
        // The low byte comes first: U+20AC must appear as AC 20.
        EXPECT_EQ(static_cast<uint8_t>(wide[2 * i]), expected[i] & 0xFF);
        EXPECT_EQ(static_cast<uint8_t>(wide[2 * i + 1]), expected[i] >> 8);
    }
    // With a byte-order mark in front, the loader reads it back as the same tree.
    ScratchFolder scratch;
    WriteBytes(scratch.File("wide.xml"), "\xFF\xFE" + wide);
    CXmlDocument d;
    d.LoadFile(scratch.File("wide.xml"));
    ASSERT_NE(d.root, nullptr);
    EXPECT_EQ(DumpTree(*d.root), DumpTree(*tree));
}

namespace
{
// A filter that keeps the length and is its own inverse, so Decode can simply call Encode: '<' is
// 0x3C, becomes 0x66, and the same XOR turns it back into 0x3C.
class XorFilter : public IXmlByteFilter
{
public:
    size_t Encode(const char* source, size_t length, int32_t, char* target, size_t capacity, int32_t) override
    {
        // No more than the target can hold is converted, and the returned count tells the caller
        // how many bytes were produced.
        const size_t n = std::min(length, capacity);
        for (size_t i = 0; i < n; ++i)
            target[i] = static_cast<char>(source[i] ^ 0x5A);
        return n;
    }
    size_t Decode(const char* source, size_t length, int32_t r1, char* target, size_t capacity,
                  int32_t r2) override
    {
        return Encode(source, length, r1, target, capacity, r2);
    }
};
} // namespace

TEST(XmlWriter, ByteFilterRoundTrip)
{
    ScratchFolder scratch;
    auto tree = BuiltTree();
    CXmlHeader header(kStandardDeclaration);
    XorFilter filter;
    const std::string path = scratch.File("filtered.xml");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    tree->WriteDocument(XmlTarget{XmlTargetKind::NarrowFile, file, nullptr}, true, &header, &filter);
    // The test opened the stream and closes it. Closing also flushes the buffered bytes, which
    // must happen before the file is read back.
    std::fclose(file);
    EXPECT_EQ(ReadBytes(path).find("ghx"), std::string::npos);

    CXmlDocument d;
    d.Load(path.c_str(), XmlSourceKind::NarrowPath, &filter);
    EXPECT_EQ(d.status, 0);
    EXPECT_FALSE(d.HasPath()); // a filtered document is never saved over its source
    ASSERT_NE(d.root, nullptr);
    EXPECT_EQ(DumpTree(*d.root), DumpTree(*tree));
}

TEST(XmlWriter, SaveFailuresLeaveTheOldFile)
{
    ScratchFolder scratch;
    CXmlDocument d;
    d.LoadText("<?xml version=\"1.0\"?><a/>");
    EXPECT_FALSE(d.Save()); // no path
    // The folder does not exist, and Save is expected to fail rather than create it.
    d.path = scratch.File("missing-folder/a.xml");
    EXPECT_FALSE(d.Save());

    const std::string path = scratch.File("keep.xml");
    WriteBytes(path, "old");
    ::chmod(path.c_str(), 0640);
    d.path = path;
    ASSERT_TRUE(d.Save());
    EXPECT_EQ(ReadBytes(path), std::string(kStandardDeclaration) + "\r\n<a/>\r\n");
    struct stat info
    {
    };
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Replacing the content must keep the permissions of the existing file; the mask drops the
    // file type bits from the mode.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path), {}), 1);

    // A document without a root is not written.
    d.root.reset();
    // The path still names the file saved above, so the unchanged bytes show that the refusal
    // comes before the old content is touched.
    EXPECT_FALSE(d.Save());
    EXPECT_EQ(ReadBytes(path), std::string(kStandardDeclaration) + "\r\n<a/>\r\n");
}

TEST(XmlWriter, SaveOnClear)
{
    ScratchFolder scratch;
    const std::string path = scratch.File("clear.xml");
    {
        CXmlDocument d;
        // The file does not exist yet. The document still gets a root element named "root" and
        // keeps the path for the later save.
        d.LoadFile(path);
        d.root->FindChild("kept", true);
        // With this flag set, leaving the block saves the document as it is destroyed, without a
        // call to Save.
        d.saveOnClear = true;
    }
    EXPECT_EQ(ReadBytes(path), std::string(kStandardDeclaration) + "\r\n<root>\r\n\t<kept/>\r\n</root>\r\n");
}

// Texts set through the setters, whatever they hold ("&#" and what looks like references or
// tags, control characters, bytes that are not UTF-8), save as a document that xmllint accepts
// and that Python's xml.etree reads as the library does; the texts read back, and saving the
// reloaded document adds nothing.
TEST(XmlWriter, EveryTextSavesAsWellFormedXml)
{
    ScratchFolder scratch;
    std::string everyByte;
    // Zero is left out, and bytes from 128 up are not valid UTF-8 on their own; the latin1 entry
    // covers that case.
    for (int c = 1; c < 128; ++c)
        everyByte += static_cast<char>(c);
    const struct
    {
        std::string text;
        // The decoded text expected after reloading. An empty entry makes the checking loop build
        // the expected text itself.
        std::string readBack;
    } texts[] = {
        {"&#", "&#"},
        {"&#60;Extra/&#62;", "&#60;Extra/&#62;"},
        {"a&#x41;b&#;c&#65", "a&#x41;b&#;c&#65"},
        {"&#x1F600; \xF0\x9F\x98\x80", "&#x1F600; \xF0\x9F\x98\x80"},
        {"line\nbreak\ttab\r\nend", "line\nbreak\ttab\r\nend"},
        {"bell\x07 escape\x1B", "bell\xEF\xBF\xBD escape\xEF\xBF\xBD"},
        {"latin1 \xE9t\xE9", "latin1 \xEF\xBF\xBDt\xEF\xBF\xBD"},
        {everyByte, ""},
    };
    CXmlDocument d;
    d.header = std::make_unique<CXmlHeader>(kStandardDeclaration);
    d.root = std::make_unique<CXmlElement>(nullptr, "ghx");
    for (size_t i = 0; i < std::size(texts); ++i)
    {
        CXmlElement* item = d.root->FindChild("Item" + std::to_string(i), true);
        // Each text is stored both as an attribute and as content, because XML parsers treat the
        // two differently: a literal tab or line feed in an attribute is read as a space, while CR
        // LF in content is read as a single line feed.
        item->SetAttributeText("value", texts[i].text);
        item->AddContent(texts[i].text);
    }
    d.path = scratch.File("texts.xml");
    ASSERT_TRUE(d.Save());
    // The tree dump holds names and attribute values only, so the outside reader confirms the
    // attributes, and the content texts are checked by the reload below.
    ExpectWellFormedAndSameTree(d.path);
    const std::string saved = ReadBytes(d.path);

    CXmlDocument again;
    again.LoadFile(d.path);
    ASSERT_NE(again.root, nullptr);
    ASSERT_EQ(again.root->Children().size(), std::size(texts));
    for (size_t i = 0; i < std::size(texts); ++i)
    {
        CXmlElement& item = *again.root->Children()[i];
        // If the references in "&#60;Extra/&#62;" were turned into markup, an Extra element would
        // show up here.
        ASSERT_EQ(item.Children().size(), 0u) << i;
        std::string expected = texts[i].readBack;
        if (expected.empty())
        {
            // Every byte below 128: the control characters other than tab, line feed and
            // carriage return become U+FFFD.
            for (int c = 1; c < 128; ++c)
                expected += (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ? std::string("\xEF\xBF\xBD")
                                                                              : std::string(1, char(c));
        }
        EXPECT_EQ(item.FindAttribute("value", false)->GetText(false), expected) << i;
        ASSERT_EQ(item.Contents().size(), 1u) << i;
        EXPECT_EQ(item.Contents()[0]->GetText(false), expected) << i;
    }
    // Saving the reloaded document writes the same bytes, and setting the texts it read again
    // changes nothing either.
    again.path = scratch.File("again.xml");
    ASSERT_TRUE(again.Save());
    EXPECT_EQ(ReadBytes(again.path), saved);
    for (const auto& child : again.root->Children())
    {
        // The decoded text is passed back through the setters, so it must be escaped exactly once:
        // an & stored as &amp; must not grow into &amp;amp;.
        child->SetAttributeText("value", child->FindAttribute("value", false)->GetText(false));
        child->Contents()[0]->SetText(child->Contents()[0]->GetText(false), false);
    }
    EXPECT_EQ(again.WriteToText(), saved);
}
