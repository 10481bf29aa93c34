/*
 * Checks how XML sources become a document with a header and a tree of elements, from narrow and
 * wide file paths and from text in memory, in UTF-8, UTF-16 and UTF-32. A test loads a source into
 * a CXmlDocument, then compares its status, path, header and root; whole trees are compared
 * through a text dump with one line per element. The status and the root are separate results: a
 * root can be null with status 0 and present with status 1, so it is tested before it is used.
 * Other tests call the search for an element's end directly, probe the nesting limit and abort a
 * load from its progress callback.
 */
#include "xml_test_support.h"

#include "vort/system/StringUtils.h"

using namespace VORT::Xml;
using namespace XmlTest;

TEST(XmlParser, FullFixtureParsesToTheExpectedTree)
{
    CXmlDocument d;
    d.LoadFile(Fixture("full.xml"));
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.path, Fixture("full.xml"));
    ASSERT_NE(d.header, nullptr);
    EXPECT_EQ(d.header->declaration, kStandardDeclaration);
    ASSERT_EQ(d.header->comments.size(), 2u);
    EXPECT_EQ(d.header->comments[0]->text, " before the root ");
    // Positions in the header count the root: 0 lies before it and 1 after it.
    EXPECT_EQ(d.header->comments[0]->position, 0);
    EXPECT_EQ(d.header->comments[1]->text, " after the root ");
    EXPECT_EQ(d.header->comments[1]->position, 1);

    ASSERT_NE(d.root, nullptr);
    // In the dump the leading dots give the depth, and attribute values are the hex digits of the
    // decoded bytes: 31 is "1", and 6120262062 is "a & b", although the file has the ampersand as
    // an entity.
    EXPECT_EQ(DumpTree(*d.root), "ghx version=31\n"
                                 ".RasterHandler kind=6120262062 num=4142 quote=22782"
                                 "2\n"
                                 "..Colour version=31\n"
                                 "..Item value=32\n"
                                 "..Empty\n"
                                 ".Other alt=626c616e6b name=636166c3a9\n");
    CXmlElement* handler = d.root->FindChild("RasterHandler", false);
    ASSERT_NE(handler, nullptr);
    // Attribute values are stored as written.
    EXPECT_EQ(handler->FindAttribute("kind", false)->GetText(true), "a &amp; b");
    // Text items: trimmed at both ends, inner blanks kept, positioned before the next child.
    ASSERT_EQ(handler->Contents().size(), 2u);
    EXPECT_EQ(handler->Contents()[0]->text, "lead text");
    EXPECT_EQ(handler->Contents()[0]->position, 0);
    EXPECT_EQ(handler->Contents()[1]->text, "inner  text");
    EXPECT_EQ(handler->Contents()[1]->position, 1);
    ASSERT_EQ(handler->Comments().size(), 1u);
    EXPECT_EQ(handler->Comments()[0]->text, " a comment ");
    EXPECT_EQ(handler->Comments()[0]->position, 1);
    ASSERT_EQ(handler->CData().size(), 1u);
    EXPECT_EQ(handler->CData()[0]->text, "raw <b> & text");
    // The second text, the comment and this section share position 1, since all lie between the
    // same two children. They are kept in separate lists, and the position alone does not tell
    // their order among each other.
    EXPECT_EQ(handler->CData()[0]->position, 1);
    CXmlElement* item = handler->FindChild("Item", false);
    ASSERT_EQ(item->Contents().size(), 1u);
    EXPECT_EQ(item->Contents()[0]->GetText(true), "A &lt; B");
    EXPECT_EQ(item->Contents()[0]->GetText(false), "A < B");
    EXPECT_TRUE(handler->FindChild("Empty", false)->Contents().empty());
    EXPECT_TRUE(d.root->IsValid());
    EXPECT_TRUE(d.header->IsValid());
}

TEST(XmlParser, DocumentWithoutDeclaration)
{
    CXmlDocument d;
    d.LoadFile(Fixture("nodecl.xml"));
    // Status 1 does not mean that nothing was read. Without a declaration the path is dropped and
    // a standard declaration is put in, after the bytes EF BB BF, but the root is parsed as usual.
    EXPECT_EQ(d.status, 1);
    EXPECT_FALSE(d.HasPath());
    ASSERT_NE(d.header, nullptr);
    EXPECT_EQ(d.header->declaration, std::string("\xEF\xBB\xBF") + kStandardDeclaration);
    ASSERT_NE(d.root, nullptr);
    EXPECT_EQ(DumpTree(*d.root), "root a=31\n.child\n.child b=32\n");
    EXPECT_EQ(d.root->Children()[0]->Contents()[0]->text, "text");
    EXPECT_FALSE(d.Save()); // no path
}

TEST(XmlParser, Utf16FileIsReadAsUtf8)
{
    CXmlDocument d;
    // The wide overload is chosen by the argument's type, and the document remembers that in
    // widePath.
    d.LoadFile(VORT::StringUtils::Utf8ToWide(Fixture("utf16.xml")));
    EXPECT_EQ(d.status, 0);
    EXPECT_TRUE(d.widePath);
    ASSERT_NE(d.root, nullptr);
    // The byte-order mark becomes EF BB BF at the start of the declaration.
    EXPECT_EQ(d.header->declaration,
              "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\" ?>");
    // The literal is split because the c of "code" is a hex digit and would otherwise become part
    // of the escape before it.
    CXmlElement* named = d.root->FindChild("\xC3\x9Cn\xC3\xAF"
                                           "code",
                                           false);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->FindAttribute("name", false)->GetText(false), "Gr\xC3\xBCn \xE2\x82\xAC");
    EXPECT_EQ(named->Contents()[0]->text, "Stra\xC3\x9F"
                                          "e");
    // The expected bytes are U+1D11E. UTF-16 holds it as two surrogates, which must be joined into
    // one four-byte character and not converted one by one.
    EXPECT_EQ(d.root->FindChild("Two", false)->FindAttribute("a", false)->GetText(false), "\xF0\x9D\x84\x9E");
}

TEST(XmlParser, Utf16LoneSurrogatesBecomeReplacementCharacters)
{
    ScratchFolder scratch;
    const std::u16string text = u"<?xml version=\"1.0\"?><a v=\"x\xD800y\" w=\"\xDC00\"/>";
    // FF FE marks little-endian UTF-16, so the loop has to write the low byte of each unit first.
    std::string bytes = "\xFF\xFE";
    for (char16_t u : text)
    {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    bytes += 'Z'; // an odd last byte is dropped
    WriteBytes(scratch.File("lone.xml"), bytes);
    CXmlDocument d;
    d.LoadFile(scratch.File("lone.xml"));
    ASSERT_NE(d.root, nullptr);
    // The y must survive: a high surrogate without its partner is replaced alone and does not
    // swallow the unit after it.
    EXPECT_EQ(d.root->FindAttribute("v", false)->GetText(false), "x\xEF\xBF\xBDy");
    EXPECT_EQ(d.root->FindAttribute("w", false)->GetText(false), "\xEF\xBF\xBD");
}

TEST(XmlParser, MissingFileGivesTheDefaultsWithThePathKept)
{
    ScratchFolder scratch;
    const std::string path = scratch.File("new.xml");
    CXmlDocument d;
    d.LoadFile(path);
    EXPECT_EQ(d.status, 1);
    // Unlike a document without a declaration, a missing file keeps its path, and that is what
    // lets the save below create the file.
    EXPECT_EQ(d.path, path);
    EXPECT_EQ(d.header->declaration, kStandardDeclaration);
    ASSERT_NE(d.root, nullptr);
    EXPECT_EQ(d.root->GetName(false), "root");
    ASSERT_TRUE(d.Save());
    EXPECT_EQ(ReadBytes(path), std::string(kStandardDeclaration) + "\r\n<root/>\r\n");

    // Folders and devices are not documents.
    for (const std::string& unreadable : {scratch.path.string(), std::string("/dev/zero")})
    {
        // /dev/zero has no end, so a load that tried to read all of it would not return. The
        // folder and the device both have to give the default root.
        CXmlDocument other;
        other.LoadFile(unreadable);
        EXPECT_EQ(other.status, 1) << unreadable;
        EXPECT_EQ(other.root->GetName(false), "root");
    }
}

TEST(XmlParser, TextSourcesAndOtherKinds)
{
    // An element whose end is not found gives no root, with status 0 after a declaration and 1
    // without one. A source that holds no element at all gives status 1 and the default root,
    // whether it has a declaration or not.
    const struct
    {
        const char* text;
        int32_t status;
        const char* tree; // null: no root
    } cases[] = {
        {"<?xml version=\"1.0\"?><a><b/></a>", 0, "a\n.b\n"},
        {"<?xml version=\"1.0\"?>no element", 1, "root\n"},
        {"", 1, "root\n"},
        {"<a><b></a>", 1, nullptr}, // an element whose end is not found
        {"<?xml?><a><b></b>", 0, nullptr},
        {"<?xml?><a/><b/>", 0, "a\n"},           // the first self-closing one
        {"<?xml?><a/><b></b><c></c>", 0, "c\n"}, // the last one with an end tag
        {"<?xml?><a x=\"1\"></a>trailing", 0, "a x=31\n"},
        {"<?xml?><a><!----><!--x--><?pi?></a>", 0, "a\n"},
        {"<?xml?><a><![CDATA[]]><![CDATAx]]></a>", 0, nullptr}, // "<![CDATAx" opens an element
        {"<?xml?><a>text <unclosed", 0, nullptr},
        {"<?xml?><a b=\"<\">x</a>", 0, "a b=3c\n"},
    };
    for (const auto& c : cases)
    {
        CXmlDocument d;
        d.LoadText(c.text);
        EXPECT_EQ(d.status, c.status) << c.text;
        EXPECT_FALSE(d.HasPath());
        if (!c.tree)
            EXPECT_EQ(d.root, nullptr) << c.text;
        else
        {
            // A fatal check, because the dump dereferences the root; a failure here skips the
            // remaining rows too.
            ASSERT_NE(d.root, nullptr) << c.text;
            EXPECT_EQ(DumpTree(*d.root), c.tree) << c.text;
        }
    }
    CXmlDocument url;
    // Names under .invalid are reserved and do not resolve, so the result does not depend on a
    // network. The address is not kept as a path.
    url.Load("http://example.invalid/doc.xml", XmlSourceKind::Url);
    EXPECT_EQ(url.status, 1);
    EXPECT_FALSE(url.HasPath());
    EXPECT_EQ(url.root->GetName(false), "root");
    CXmlDocument other;
    // The text is well formed, but with this kind it is not parsed: the root has the default name
    // and not "a".
    other.Load("<a/>", static_cast<XmlSourceKind>(5));
    EXPECT_EQ(other.root->GetName(false), "root");
}

TEST(XmlParser, ItemsAroundChildren)
{
    CXmlDocument d;
    d.LoadText("<?xml version=\"1.0\"?><a>  <b/>\r\n\t mid  dle \t\r\n<c></c><!-- z --></a>");
    ASSERT_NE(d.root, nullptr);
    ASSERT_EQ(d.root->Children().size(), 2u);
    // The self-closing b must end at once; otherwise c would become its child and not its sibling.
    EXPECT_TRUE(d.root->Children()[0]->Children().empty());
    // The two blanks before b give no item. The text between b and c loses the blanks, tabs and
    // line ends around it but keeps the two blanks inside.
    ASSERT_EQ(d.root->Contents().size(), 1u);
    EXPECT_EQ(d.root->Contents()[0]->text, "mid  dle");
    // The position is the number of children already passed: 1 for the text after b, 2 for the
    // comment after c.
    EXPECT_EQ(d.root->Contents()[0]->position, 1);
    EXPECT_EQ(d.root->Comments()[0]->position, 2);
}

TEST(XmlParser, FindElementEnd)
{
    // The result is the offset just past the end tag: "<a></a>" has seven characters, and the tail
    // does not count.
    EXPECT_EQ(XmlFindElementEnd("<a></a>tail"), 7u);
    // The end tags inside the comment and the CDATA section and the slash in the quoted value must
    // all be passed over. The end tag that matches is the last one, and 53 is the length of the
    // whole text.
    EXPECT_EQ(XmlFindElementEnd("<a><b/><!-- </x> --><![CDATA[</y>]]><c x=\"/\"></c></a>"), 53u);
    // The inner b is not closed, so the end tag of a does not match and no end is found.
    EXPECT_EQ(XmlFindElementEnd("<a><b></a>"), std::string_view::npos);
    EXPECT_EQ(XmlFindElementEnd("<a"), std::string_view::npos);
    EXPECT_EQ(XmlFindElementEnd("<a></a"), std::string_view::npos);
}

TEST(XmlParser, NestingDepthIsLimited)
{
    // Builds one chain of elements, each the only child of the one before, so the argument is the
    // exact depth with the root counted as 1.
    const auto nested = [](int depth)
    {
        std::string text = "<?xml version=\"1.0\"?>";
        for (int i = 0; i < depth; ++i)
            text += "<e>";
        for (int i = 0; i < depth; ++i)
            text += "</e>";
        return text;
    };
    CXmlDocument ok;
    ok.LoadText(nested(kMaxNestingDepth));
    ASSERT_NE(ok.root, nullptr);
    int depth = 1;
    for (const CXmlElement* e = ok.root.get(); !e->Children().empty(); e = e->Children()[0].get())
        ++depth;
    EXPECT_EQ(depth, kMaxNestingDepth);

    CXmlDocument deep;
    // One level too many gives no root at all, not a tree cut off at the limit.
    deep.LoadText(nested(kMaxNestingDepth + 1));
    EXPECT_EQ(deep.root, nullptr);
    CXmlDocument veryDeep;
    // An input far beyond the limit has to end in the same way and must not exhaust the stack.
    veryDeep.LoadText(nested(100000));
    EXPECT_EQ(veryDeep.root, nullptr);
}

namespace
{
// Passed to the callback as its context; it records the calls and carries the wish to stop.
struct ProgressLog
{
    int calls = 0;
    // The number of calls to let pass before asking for a stop. A negative value lets the load run
    // to its end.
    int stopAfter = -1;
    float lastFraction = 0;
};

// Returning 0 asks the parser to stop, 1 lets it go on. With stopAfter at 2, the first two calls
// return 1 and the third returns 0. The checks inside are non-fatal ones, since the fatal macros
// cannot be used in a function that returns int.
int OnProgress(void* context, float fraction, int64_t count, int64_t total)
{
    auto* log = static_cast<ProgressLog*>(context);
    ++log->calls;
    log->lastFraction = fraction;
    // Reports come only at counts that are multiples of ten, not for each step.
    EXPECT_EQ(count % 10, 0);
    EXPECT_GT(total, 0);
    EXPECT_LE(fraction, 1.0f);
    return log->stopAfter >= 0 && log->calls > log->stopAfter ? 0 : 1;
}
} // namespace

TEST(XmlParser, ProgressIsReportedAndCanAbort)
{
    ScratchFolder scratch;
    std::string text = "<?xml version=\"1.0\"?>\r\n<list>\r\n";
    for (int i = 0; i < 500; ++i)
        text += "\t<item n=\"" + std::to_string(i) + "\"/>\r\n";
    text += "</list>\r\n";
    WriteBytes(scratch.File("list.xml"), text);

    ProgressLog log;
    CXmlDocument d;
    const std::string path = scratch.File("list.xml");
    d.Load(path.c_str(), XmlSourceKind::NarrowPath, nullptr, OnProgress, &log);
    ASSERT_NE(d.root, nullptr);
    EXPECT_EQ(d.root->Children().size(), 500u);
    EXPECT_GT(log.calls, 10);
    // The last report must say that the whole source is done.
    EXPECT_FLOAT_EQ(log.lastFraction, 1.0f);

    ProgressLog stop;
    stop.stopAfter = 2;
    CXmlDocument aborted;
    aborted.Load(path.c_str(), XmlSourceKind::NarrowPath, nullptr, OnProgress, &stop);
    // An abort discards what was parsed so far, so the caller gets no partial tree.
    EXPECT_EQ(aborted.root, nullptr);
    // The third call asked for the stop, and no further call may follow it.
    EXPECT_EQ(stop.calls, 3);
}

// The same document in UTF-16 big-endian and UTF-32 of both byte orders, with and without a
// byte-order mark, encoded by Python's codecs: each reads as the UTF-8 original does.
TEST(XmlParser, Utf16BigEndianAndUtf32FilesAreDecoded)
{
    ScratchFolder scratch;
    const std::string original = scratch.File("utf8.xml");
    WriteBytes(original, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<ghx v=\"Gr\xC3\xBCn \xE2\x82\xAC \xF0\x9F\x98\x80\">"
                         "<Colour name=\"\xF0\x9D\x84\x9E\" n=\"&#x1F600;\">Stra\xC3\x9F"
                         "e</Colour><Two/></ghx>\n");
    CXmlDocument expected;
    expected.LoadFile(original);
    ASSERT_NE(expected.root, nullptr);
    const std::string tree = DumpTree(*expected.root);
    ASSERT_EQ(expected.root->Children().size(), 2u);
    // The value is a character reference in the file, so it holds only ASCII there; it must decode
    // to the same four bytes as the character written out in the root's attribute.
    EXPECT_EQ(expected.root->Children()[0]->FindAttribute("n", false)->GetText(false), "\xF0\x9F\x98\x80");

    // Where mark is false, the file starts directly with the declaration, and the encoding has to
    // be recognised from its first bytes.
    const struct
    {
        const char* codec;
        bool mark;
    } encodings[] = {{"utf-16-be", true}, {"utf-16-be", false}, {"utf-16-le", false}, {"utf-32-le", true},
                     {"utf-32-be", true}, {"utf-32-le", false}, {"utf-32-be", false}};
    for (const auto& e : encodings)
    {
        const std::string path = scratch.File(std::string(e.codec) + (e.mark ? "-bom" : "") + ".xml");
        int status = 0;
        // The script takes the source, the target, the codec and the mark flag, in that order.
        // Python's codecs with a named byte order write no mark of their own, so the script puts
        // U+FEFF in front of the text when one is wanted.
        const std::string output = RunCommand(
            std::string("/usr/bin/python3 -c \"import sys; t = open(sys.argv[1], encoding='utf-8').read(); "
                        "mark = '\\ufeff' if sys.argv[4] == '1' else ''; "
                        "open(sys.argv[2], 'wb').write((mark + t).encode(sys.argv[3]))\" '") +
                original + "' '" + path + "' " + e.codec + " " + (e.mark ? "1" : "0"),
            status);
        // If the conversion failed, there would be no proper file to load, so the test ends here
        // and shows what Python printed.
        ASSERT_EQ(status, 0) << output;
        CXmlDocument d;
        d.LoadFile(path);
        EXPECT_EQ(d.status, 0) << path;
        ASSERT_NE(d.root, nullptr) << path;
        ASSERT_EQ(DumpTree(*d.root), tree) << path;
        EXPECT_EQ(d.root->Children()[0]->Contents()[0]->text, "Stra\xC3\x9F"
                                                              "e")
            << path;
        // A byte-order mark becomes the UTF-8 one at the start of the declaration.
        EXPECT_EQ(d.header->declaration.starts_with("\xEF\xBB\xBF<?xml"), e.mark) << path;
    }
}
