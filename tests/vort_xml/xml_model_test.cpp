#include "xml_test_support.h"

#include <pthread.h>

using namespace VORT::Xml;

TEST(XmlEntities, DecodeTable)
{
    const struct
    {
        const char* text;
        const char* decoded;
    } cases[] = {
        {"&#65;", "A"},
        {"&#x41;", "A"},
        {"&#X41;", "A"},
        {"&#65x", "A"},     // the character after the digits is swallowed
        {"&#;", ""},        // no digits: nothing, the ';' skipped
        {"a & b", "a & b"}, // a lone '&' stays
        {"&amp;&quot;&apos;&lt;&gt;", "&\"'<>"},
        {"x&unknown;y", "x&unknown;y"},
        {"&#233;", "\xC3\xA9"},            // two UTF-8 bytes
        {"&#x20AC;", "\xE2\x82\xAC"},      // three
        {"&#65601;", "\xF0\x90\x81\x81"},  // U+10041, not cut to 16 bits
        {"&#x1F600;", "\xF0\x9F\x98\x80"}, // four UTF-8 bytes
        {"&#128512;", "\xF0\x9F\x98\x80"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},             // the last code point
        {"&#x110000;", "\xEF\xBF\xBD"},                 // beyond every code point: U+FFFD
        {"&#xD800;", "\xEF\xBF\xBD"},                   // a lone surrogate becomes U+FFFD
        {"&#0;z", "z"},                                 // 0 appends nothing
        {"&#65536000000000000000065;", "\xEF\xBF\xBD"}, // long references cannot overflow
        {"&#x00000000000000000041;", "A"},              // leading zeros do not count
        {"end&#", "end"},
        {"end&#6", "end\x06"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XmlDecodeEntities(c.text), c.decoded) << c.text;
}

TEST(XmlEntities, EncodeEscapesEveryAmpersandAndControlCharacter)
{
    const struct
    {
        const char* text;
        const char* encoded;
    } cases[] = {
        // A text holding "&#" is text: the '&' is escaped like any other.
        {"a&#10;<b>", "a&amp;#10;&lt;b&gt;"},
        {"&#x41;", "&amp;#x41;"},
        {"&#", "&amp;#"},
        {"a&b \"q\" 'p'", "a&amp;b &quot;q&quot; &apos;p&apos;"},
        {"&", "&amp;"},
        // Tab, line feed and carriage return survive an attribute value as references.
        {"a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
        // What XML 1.0 cannot hold at all becomes U+FFFD.
        {"x\x01y\x1Fz", "x\xEF\xBF\xBDy\xEF\xBF\xBDz"},
        {"\xFF\xC3", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // bytes that are not UTF-8
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // an encoded surrogate
        {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},                         // U+FFFE is no XML character
        // Other characters stay as they are.
        {"caf\xC3\xA9 \xF0\x9F\x98\x80 \x7F", "caf\xC3\xA9 \xF0\x9F\x98\x80 \x7F"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XmlEncodeEntities(c.text), c.encoded) << c.text;

    // Encoding then decoding gives every text back that XML can hold.
    for (const std::string text : {"plain", "<a & b>", "\"'\"", "caf\xC3\xA9", "&#65;", "&#x1F600;", "&#",
                                   "a\tb\r\nc", "\xF0\x9F\x98\x80&amp;"})
        EXPECT_EQ(XmlDecodeEntities(XmlEncodeEntities(text)), text) << text;
}

TEST(XmlElement, ParseReadsNameAndDoubleQuotedAttributes)
{
    CXmlElement e(nullptr, "<Item a=\"1\" b =\"x&amp;y\"\tc= \"3\" d='4' e=\"5\">");
    EXPECT_EQ(e.GetName(false), "Item");
    ASSERT_EQ(e.Attributes().size(), 4u);
    EXPECT_EQ(e.Attributes()[0]->GetName(false), "a");
    EXPECT_EQ(e.Attributes()[1]->GetName(false), "b"); // trailing blank removed
    EXPECT_EQ(e.Attributes()[1]->GetText(true), "x&amp;y");
    EXPECT_EQ(e.Attributes()[1]->GetText(false), "x&y");
    EXPECT_EQ(e.Attributes()[2]->GetText(false), "3");
    // A single-quoted value is not recognised: the value runs from the next double quote.
    EXPECT_EQ(e.Attributes()[3]->GetName(false), "d");
    EXPECT_EQ(e.Attributes()[3]->GetText(false), "5");

    // Names are stored encoded: a parsed name is encoded once more.
    CXmlElement odd(nullptr, "<a&amp;b/>");
    EXPECT_EQ(odd.GetName(true), "a&amp;amp;b");
    EXPECT_EQ(odd.GetName(false), "a&amp;b");

    // Tags without attributes or with broken ones.
    for (const char* tag : {"<x", "<x>", "<x/>", "<x a>", "<x a=>", "<x a=\"1>", ""})
    {
        CXmlElement broken(nullptr, tag);
        EXPECT_TRUE(broken.Attributes().empty()) << tag;
    }
}

TEST(XmlElement, FindChildAndAttributeCreateOnce)
{
    CXmlElement root(nullptr, "ghx");
    EXPECT_EQ(root.FindChild("Colour", false), nullptr);
    CXmlElement* colour = root.FindChild("Colour", true);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(root.Children().size(), 1u);
    EXPECT_EQ(colour->Parent(), &root);
    EXPECT_EQ(root.FindChild("Colour", true), colour);
    EXPECT_EQ(root.Children().size(), 1u);

    CXmlValue* version = colour->FindAttribute("version", true);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->GetText(false), "");
    EXPECT_EQ(colour->FindAttribute("version", true), version);
    EXPECT_EQ(colour->Attributes().size(), 1u);

    colour->SetAttributeInt("version", -3);
    EXPECT_EQ(version->GetInt(), -3);
    colour->SetAttributeUInt("band", 4294967295u);
    EXPECT_EQ(colour->FindAttribute("band", false)->GetText(false), "4294967295");
    colour->SetValueDouble(0.1);
    EXPECT_EQ(colour->FindAttribute("value", false)->GetText(false), "0.1");
    colour->SetAttributeText("text", "a<b");
    EXPECT_EQ(colour->FindAttribute("text", false)->GetText(true), "a&lt;b");
    colour->SetAttributeText("", "ignored");
    EXPECT_EQ(colour->Attributes().size(), 4u);

    EXPECT_EQ(colour->AddContent("1 & 2"), 1u);
    EXPECT_EQ(colour->Contents()[0]->GetText(true), "1 &amp; 2");
    EXPECT_EQ(colour->Contents()[0]->position, 0);

    root.SetDefaultName();
    EXPECT_EQ(root.GetName(false), "ghx");
    EXPECT_TRUE(root.IsValid());
    root.RemoveAllChildren();
    EXPECT_TRUE(root.Children().empty());
}

TEST(XmlElement, IndexPathsAndSaveOptions)
{
    CXmlElement root(nullptr, "r");
    for (int i = 0; i < 3; ++i)
        root.AddChild(std::make_unique<CXmlElement>(nullptr, "c" + std::to_string(i)));
    CXmlElement* third = root.Children()[2].get();
    third->AddChild(std::make_unique<CXmlElement>(nullptr, "g"));
    EXPECT_EQ(root.GetIndexPath(), "");
    EXPECT_EQ(third->GetIndexPath(), "2-");
    EXPECT_EQ(third->Children()[0]->GetIndexPath(), "2-0-");

    root.SetSaveOptions({true, 80, true});
    EXPECT_EQ(root.SaveOptions().indentCount, 50);
    EXPECT_EQ(third->Children()[0]->SaveOptions().indentCount, 50);
    EXPECT_TRUE(third->Children()[0]->SaveOptions().indentWithBlanks);
    EXPECT_TRUE(third->Children()[0]->SaveOptions().compactText);
}

namespace
{

// Runs work on a thread with a stack of 256 KiB: a deletion that recursed once per level would
// overflow it many times over.
void RunOnSmallStack(void (*work)(void*), void* context)
{
    struct Call
    {
        void (*work)(void*);
        void* context;
    } call{work, context};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* p) -> void*
                  {
                      auto* c = static_cast<Call*>(p);
                      c->work(c->context);
                      return nullptr;
                  },
                  &call),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

} // namespace

TEST(XmlElement, DeepTreesAreDeletedWithoutRecursion)
{
    constexpr int kDepth = 200000;
    struct Outcome
    {
        int depthBuilt = 0;
        bool emptiedByRemove = false;
        bool deleted = false;
    } outcome;
    RunOnSmallStack(
        [](void* p)
        {
            auto* o = static_cast<Outcome*>(p);
            auto root = std::make_unique<CXmlElement>(nullptr, "r");
            CXmlElement* e = root.get();
            for (int i = 0; i < kDepth; ++i)
                e = e->FindChild("d", true);
            for (const CXmlElement* walk = root.get(); !walk->Children().empty();
                 walk = walk->Children()[0].get())
                ++o->depthBuilt;
            // Removing the children of the root deletes the whole chain below it.
            root->RemoveAllChildren();
            o->emptiedByRemove = root->Children().empty();
            // A second chain goes with its root.
            e = root.get();
            for (int i = 0; i < kDepth; ++i)
                e = e->FindChild("d", true);
            root.reset();
            o->deleted = true;
        },
        &outcome);
    EXPECT_EQ(outcome.depthBuilt, kDepth);
    EXPECT_TRUE(outcome.emptiedByRemove);
    EXPECT_TRUE(outcome.deleted);
}
