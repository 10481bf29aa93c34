#include "xml_test_support.h"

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
        {"&#233;", "\xC3\xA9"},              // two UTF-8 bytes
        {"&#x20AC;", "\xE2\x82\xAC"},        // three
        {"&#65601;", "A"},                   // 65601 modulo 65536 = 65
        {"&#xD800;", "\xEF\xBF\xBD"},        // a lone surrogate becomes U+FFFD
        {"&#0;z", "z"},                      // 0 appends nothing
        {"&#65536000000000000000065;", "A"}, // long references cannot overflow
        {"end&#", "end"},
        {"end&#6", "end\x06"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XmlDecodeEntities(c.text), c.decoded) << c.text;
}

TEST(XmlEntities, EncodeKeepsNumericReferences)
{
    EXPECT_EQ(XmlEncodeEntities("a&#10;<b>"), "a&#10;&lt;b&gt;");
    EXPECT_EQ(XmlEncodeEntities("a&b \"q\" 'p'"), "a&amp;b &quot;q&quot; &apos;p&apos;");
    EXPECT_EQ(XmlEncodeEntities("&"), "&amp;");
    // Encoding then decoding gives the text back when it holds no numeric reference.
    for (const std::string text : {"plain", "<a & b>", "\"'\"", "caf\xC3\xA9"})
        EXPECT_EQ(XmlDecodeEntities(XmlEncodeEntities(text)), text);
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

TEST(XmlElement, DeepTreesAreDeletedWithoutRecursion)
{
    // Far deeper than any stack would take if deleting recursed.
    auto root = std::make_unique<CXmlElement>(nullptr, "r");
    CXmlElement* e = root.get();
    for (int i = 0; i < 200000; ++i)
        e = e->FindChild("d", true);
    root.reset();
    SUCCEED();
}
