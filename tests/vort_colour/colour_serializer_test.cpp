/*
 * Saves colour settings to an XML document, reads them back and compares the records, the text of
 * the file and the status codes. Named transforms and the single render style share one Colour
 * element under RasterHandler, but each has its own pair of write and read calls. A write edits
 * the document that is already there, so within a test the order of writes matters: later calls
 * must replace their own part and leave the rest alone. The fixture supplies a scratch folder, and
 * most saves are followed by a check that the file is well-formed.
 */
#include "vort_xml/xml_test_support.h"

#include "vort/colour/ColourSerializer.h"
#include "vort/system/MessageLog.h"
#include "vort/system/StringUtils.h"

using namespace VORT::Colour;
using VORT::OperationStatus;
using VORT::StringUtils::Utf8ToWide;
using XmlTest::DumpTree;
using XmlTest::ExpectWellFormedAndSameTree;
using XmlTest::Hex;
using XmlTest::ReadBytes;
using XmlTest::ScratchFolder;
using XmlTest::WriteBytes;

namespace
{

// Statuses are compared whole, so a result passes only when both the success flag and the code
// agree.
constexpr OperationStatus kOk{true, 0};

OperationStatus Failed(int32_t code)
{
    return {false, code};
}

// Packs red into the lowest byte and alpha into the highest: Rgba(1, 2, 3, 4) is 0x04030201. Each
// argument must lie in 0 to 255, since a larger one would spill into the next channel.
uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return r | g << 8 | b << 16 | a << 24;
}

// A transform with every setting away from its default.
TransformInfo FullTransform(int32_t dataMapping)
{
    TransformInfo t;
    // The letters outside ASCII make the name pass through a real conversion between UTF-16 in the
    // record and the bytes of the file.
    t.paletteName = u"Gr\u00fcn \u20ac.lut";
    t.dataMapping = dataMapping;
    // Only mapping 3 gets a value other than 8, which is what a reader supplies when the document
    // states none.
    t.directMax = dataMapping == 3 ? 24 : 8;
    t.bandpass = true;
    t.bandpassType = 2;
    t.bandpassLow = 0.125;
    t.bandpassHigh = 0.875;
    t.nullColourVisible = true;
    // All four channels differ, so a swapped or dropped channel would show up in the comparison.
    t.nullColour = Rgba(1, 2, 3, 4);
    t.transparentColourVisible = true;
    t.transparentColourEnabled = true;
    t.transparentColour = Rgba(250, 251, 252, 253);
    t.reverse = true;
    t.clipMinMaxColour = true;
    t.hillshade = true;
    t.hillshadePosition = 315;
    t.hillshadeInclination = 45.5;
    t.hillshadeShadow = 0.25;
    t.hillshadeSaturation = 0.5;
    t.hillshadeIntensity = 0.75;
    t.highlights = true;
    t.highlightsPosition = 135;
    t.highlightsInclination = 30;
    // 0.1 has no exact binary form, unlike 0.25 or 0.875 above. It compares equal after a round
    // trip only if enough digits are written.
    t.highlightsIntensity = 0.1;
    return t;
}

// Sets only what a user-defined mapping needs and leaves the remaining settings at their defaults.
TransformInfo UserTransform(bool interpolate, bool rgb, int32_t valueKind,
                            std::vector<CustomMappingPoint> points)
{
    TransformInfo t;
    t.userDefinedMapping = true;
    t.customMapping.interpolate = interpolate;
    t.customMapping.rgbInterpolation = rgb;
    t.customMapping.valueKind = valueKind;
    t.customMapping.points = std::move(points);
    return t;
}

class ColourSerializerTest : public ::testing::Test
{
protected:
    std::u16string Path(const std::string& name = "colour.ghx") const
    {
        return Utf8ToWide(scratch.File(name));
    }
    std::string Text(const std::string& name = "colour.ghx") const { return ReadBytes(scratch.File(name)); }
    void Check(const std::string& name = "colour.ghx") const
    {
        ExpectWellFormedAndSameTree(scratch.File(name));
    }

    // GoogleTest builds a new fixture object for each test, so documents written by one test are
    // not seen by the next, although they share the name colour.ghx.
    ScratchFolder scratch;
};

TEST_F(ColourSerializerTest, CreatesTheFullTreeOnAnEmptyDocument)
{
    TransformInfo info;
    // There is no file yet at this point; the writer has to build the root and the whole path down
    // to the transform by itself.
    ASSERT_EQ(ColourSerializer::SerializeColourInfo(Path(), "Transform1", info), kOk);
    Check();
    VORT::Xml::CXmlDocument d;
    d.LoadFile(scratch.File("colour.ghx"));
    ASSERT_NE(d.root, nullptr);
    EXPECT_EQ(d.status, 0);
    // The dump shows depth by one dot per level and attribute values in hex. It also lists
    // attributes in another order than the file, with Underviews ahead of value, so the order of
    // writing is checked on the text further down.
    const std::string tree = DumpTree(*d.root);
    const std::string expectedStart = "ghx\n"
                                      ".RasterHandler\n"
                                      "..Colour version=31\n"
                                      "...RenderStyle Underviews=30 value=50736575646f\n"
                                      "....Pseudo band=30 field=30 name=" +
                                      Hex("Transform1") +
                                      "\n"
                                      "...TransformsList\n"
                                      "....Transform UserDefinedMapping=66616c7365 name=" +
                                      Hex("Transform1") + "\n.....Description\n";
    // Only the beginning is compared, so a setting added inside Description does not break this
    // check.
    EXPECT_TRUE(tree.starts_with(expectedStart)) << tree;

    const std::string text = Text();
    EXPECT_TRUE(text.starts_with(std::string(VORT::Xml::kStandardDeclaration) +
                                 "\r\n<ghx>\r\n\t<RasterHandler>\r\n"
                                 "\t\t<Colour version=\"1\">\r\n"))
        << text;
    // Values stand on one line at their depth.
    EXPECT_NE(text.find("\r\n\t\t\t\t\t\t<Datamapping>0</Datamapping>\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n\t\t\t<RenderStyle value=\"Pseudo\" Underviews=\"0\">\r\n"
                        "\t\t\t\t<Pseudo field=\"0\" band=\"0\" name=\"Transform1\"/>\r\n"),
              std::string::npos)
        << text;
    // An empty text is written with an opening and a closing tag, whereas the Pseudo element,
    // which has only attributes, closes itself.
    EXPECT_NE(text.find("<PaletteName></PaletteName>"), std::string::npos) << text;
}

TEST_F(ColourSerializerTest, EveryDataMappingKindRoundTrips)
{
    // Each kind is written over the one before under the same transform name, so a leftover of the
    // previous kind would spoil the comparison too.
    for (int32_t kind = 0; kind <= 4; ++kind)
    {
        const TransformInfo written = FullTransform(kind);
        ASSERT_EQ(ColourSerializer::SerializeColourInfo(Path(), "T", written), kOk);
        Check();
        TransformInfo read;
        ASSERT_EQ(ColourSerializer::DeserializeColourInfo(Path(), "T", read), kOk);
        EXPECT_EQ(read, written) << "kind " << kind;
    }
    // Mapping 4 is stored as 2 with the histogram flag; a 2 written afterwards clears the flag.
    TransformInfo twoAgain = FullTransform(2);
    ASSERT_EQ(ColourSerializer::SerializeColourInfo(Path(), "T", FullTransform(4)), kOk);
    EXPECT_NE(Text().find("HistogramType=\"1\">2</Datamapping>"), std::string::npos) << Text();
    ASSERT_EQ(ColourSerializer::SerializeColourInfo(Path(), "T", twoAgain), kOk);
    TransformInfo read;
    ASSERT_EQ(ColourSerializer::DeserializeColourInfo(Path(), "T", read), kOk);
    // If the histogram flag of the earlier write had stayed in the file, this 2 would be read as
    // 4.
    EXPECT_EQ(read.dataMapping, 2);
}

TEST_F(ColourSerializerTest, DefaultTransformRoundTrips)
{
    TransformInfo written;
    ASSERT_EQ(ColourSerializer::SerializeColourInfo(Path(), "T", written), kOk);
    TransformInfo read;
    ASSERT_EQ(ColourSerializer::DeserializeColourInfo(Path(), "T", read), kOk);
    // A reader starts from clip type 1 and reads the type only when band-pass clipping is on.
    TransformInfo expected = written;
    expected.bandpassType = 1;
    EXPECT_EQ(read, expected);
}

TEST_F(ColourSerializerTest, CustomPointsRoundTripWithTheirAlpha)
{
    // The values cover a negative number, zero, a fraction without an exact binary form and a very
    // large number, and the second point is fully transparent. Alpha must therefore not be
    // replaced by 255 on either way.
    const std::vector<CustomMappingPoint> points = {{-1.5, Rgba(255, 0, 0, 255)},
                                                    {0, Rgba(0, 0, 0, 0)},
                                                    {0.1, Rgba(1, 2, 3, 128)},
                                                    {1e300, Rgba(9, 8, 7, 6)}};
    for (const bool interpolate : {false, true})
        for (const bool rgb : {false, true})
            for (int32_t valueKind = 0; valueKind <= 2; ++valueKind)
            {
                const TransformInfo written = UserTransform(interpolate, rgb, valueKind, points);
                ASSERT_EQ(ColourSerializer::SerializeColourInfo(Path(), "T", written), kOk);
                TransformInfo read;
                ASSERT_EQ(ColourSerializer::DeserializeColourInfo(Path(), "T", read), kOk);
                EXPECT_EQ(read.customMapping, written.customMapping);
                EXPECT_TRUE(read.userDefinedMapping);
            }
    Check();
    // Red 255 with alpha 255 is written as such and reads back opaque.
    EXPECT_NE(Text().find("<record value=\"-1.5\" r=\"255\" g=\"0\" b=\"0\" a=\"255\"/>"), std::string::npos)
        << Text();
}

TEST_F(ColourSerializerTest, ClassColoursAsClassifyWritesThem)
{
    std::vector<CustomMappingPoint> classes;
    // At the last step, i = 11, red is 220 and green is 255 - 220 = 35, so each channel stays
    // within its byte as Rgba requires.
    for (int i = 0; i < 12; ++i)
        classes.push_back({i * 10.0, Rgba(i * 20, 255 - i * 20, i, 255)});
    ASSERT_EQ(
        ColourSerializer::SerializeColourInfo(Path(), "Classified", UserTransform(true, true, 0, classes)),
        kOk);
    // Writing again leaves one table with only the second call's points.
    classes.resize(3);
    // The name differs from the first call only in case. It has to find the same transform and
    // replace it; otherwise the file would hold two.
    ASSERT_EQ(
        ColourSerializer::SerializeColourInfo(Path(), "classified", UserTransform(true, true, 0, classes)),
        kOk);
    Check();
    const std::string text = Text();
    // The blank after <Transform keeps <TransformsList from being counted as a second hit.
    for (const char* once : {"<Interpolate", "<BreakType", "<ColourTable", "<Transform "})
    {
        const size_t first = text.find(once);
        ASSERT_NE(first, std::string::npos) << once;
        EXPECT_EQ(text.find(once, first + 1), std::string::npos) << once << "\n" << text;
    }
    TransformInfo read;
    ASSERT_EQ(ColourSerializer::DeserializeColourInfo(Path(), "CLASSIFIED", read), kOk);
    EXPECT_EQ(read.customMapping.points, classes);
}

TEST_F(ColourSerializerTest, SwitchedOffSettingsAreWrittenAsOff)
{
    ASSERT_EQ(ColourSerializer::SerializeColourInfo(Path(), "T", FullTransform(0)), kOk);
    // Written over a transform that has everything switched on. If the writer left out settings
    // that are off, the old elements would remain and be read as on.
    TransformInfo off;
    // With band-pass clipping off, the type is not read and stays at the reader's starting value
    // 1. The record is set to the same value so that the full comparison at the end holds.
    off.bandpassType = 1;
    ASSERT_EQ(ColourSerializer::SerializeColourInfo(Path(), "T", off), kOk);
    TransformInfo read;
    ASSERT_EQ(ColourSerializer::DeserializeColourInfo(Path(), "T", read), kOk);
    EXPECT_FALSE(read.reverse);
    EXPECT_FALSE(read.clipMinMaxColour);
    EXPECT_FALSE(read.bandpass);
    EXPECT_FALSE(read.hillshade);
    EXPECT_FALSE(read.highlights);
    EXPECT_FALSE(read.nullColourVisible);
    EXPECT_EQ(read, off);
}

TEST_F(ColourSerializerTest, TransformNames)
{
    TransformInfo first = FullTransform(1);
    TransformInfo second = FullTransform(0);
    // Together with the different data mapping, this tells the two transforms apart when one is
    // read back by name.
    second.reverse = false;
    ASSERT_EQ(ColourSerializer::SerializeColourInfo(Path(), "First", first), kOk);
    ASSERT_EQ(ColourSerializer::SerializeColourInfo(Path(), "Second", second), kOk);

    TransformInfo read;
    ASSERT_EQ(ColourSerializer::DeserializeColourInfo(Path(), "SECOND", read), kOk);
    EXPECT_EQ(read.dataMapping, 0);
    EXPECT_FALSE(read.reverse);
    // An empty name reads the first transform, silently.
    VORT::System::CMessageLog messages;
    ASSERT_EQ(ColourSerializer::DeserializeColourInfo(Path(), "", read, &messages), kOk);
    EXPECT_EQ(read.dataMapping, 1);
    EXPECT_EQ(messages.GetCount(), 0u);
    // A name that matches none reads the first one and says so.
    read.dataMapping = 9;
    ASSERT_EQ(ColourSerializer::DeserializeColourInfo(Path(), "Third", read, &messages), kOk);
    EXPECT_EQ(read.dataMapping, 1);
    // The log is shared with the read by empty name, which posted nothing, so the one message
    // comes from the name without a match.
    ASSERT_EQ(messages.GetCount(), 1u);
    EXPECT_EQ(messages.GetItem(0)->GetKind(), 520);
}

TEST_F(ColourSerializerTest, RenderStylesRoundTrip)
{
    ColourInfo rgb;
    rgb.kind = static_cast<uint8_t>(RenderStyleKind::RGB);
    rgb.underviews = 3;
    rgb.rgb.redBand = 4;
    rgb.rgb.greenBand = 5;
    rgb.rgb.blueBand = 6;
    rgb.rgb.redField = 1;
    rgb.rgb.greenField = 2;
    // Larger than 2147483647, the maximum of a signed 32-bit number, so the field has to be
    // written and read as unsigned.
    rgb.rgb.blueField = 4000000000u;
    rgb.rgb.redStartEvent = -5;
    // Needs more than 32 bits. Only the start of red and the end of blue are set; the events left
    // alone must come back as unset, and the Red element at the end of the test indeed has no
    // endevent.
    rgb.rgb.blueEndEvent = 1234567890123;
    rgb.rgb.redName = "R";
    // Holds an ampersand and quotes, which have to be escaped inside an attribute value.
    rgb.rgb.greenName = "G & \"g\"";
    rgb.rgb.blueName = "";
    rgb.rgb.nullColourVisible = true;
    rgb.rgb.nullColour = Rgba(10, 20, 30, 40);

    ColourInfo palette;
    palette.kind = static_cast<uint8_t>(RenderStyleKind::Palette);
    palette.band = 2;
    palette.field = 1;
    palette.name = "Pal";
    palette.startEvent = 0;
    palette.endEvent = 10;

    // The kind is not set here: the default 0 already stands for Pseudo.
    ColourInfo pseudo;
    pseudo.underviews = 1;
    pseudo.band = 7;
    pseudo.name = "Transform1";

    // The three styles go into the same file one after the other. RGB has to come first, because
    // the last check looks for its channels after two other styles were written.
    for (const ColourInfo& written : {rgb, palette, pseudo})
    {
        ASSERT_EQ(ColourSerializer::SerializeRenderStyle(Path(), written), kOk);
        Check();
        ColourInfo read;
        ASSERT_EQ(ColourSerializer::DeserializeRenderStyle(Path(), read), kOk);
        EXPECT_EQ(read, written) << int(written.kind);
    }
    // The RGB channels written earlier stay in the file.
    EXPECT_NE(Text().find("<Red field=\"1\" band=\"4\" name=\"R\" startevent=\"-5\"/>"), std::string::npos)
        << Text();
}

TEST_F(ColourSerializerTest, RenderStyleNamesAndVersions)
{
    const std::string head = std::string(VORT::Xml::kStandardDeclaration) + "<ghx><RasterHandler>";
    const struct
    {
        const char* colour;
        OperationStatus status;
        // Compared only when the read succeeds.
        uint8_t kind;
    } cases[] = {
        {"<Colour version=\"1\"><RenderStyle value=\"greyscale\"><GreyScale "
         "band=\"3\"/></RenderStyle></Colour>",
         kOk, 3},
        {"<Colour version=\"1\"><RenderStyle value=\"Unknown\"><Pseudo band=\"3\"/></RenderStyle></Colour>",
         kOk, 0},
        {"<Colour version=\"1\"><RenderStyle value=\"rgb\"/></Colour>", Failed(20552), 0},
        {"<Colour><RenderStyle value=\"Pseudo\"/></Colour>", Failed(20111), 0},
        {"<Colour version=\"2\"><RenderStyle value=\"Pseudo\"/></Colour>", Failed(20111), 0},
        {"<Colour version=\"1\"/>", Failed(20552), 0},
        {"", Failed(20552), 0},
    };
    for (const auto& c : cases)
    {
        WriteBytes(scratch.File("style.ghx"), head + c.colour + "</RasterHandler></ghx>");
        ColourInfo read;
        // Style names match without regard to case, and an unknown name falls back to kind 0 with
        // its Pseudo element, as the band of 3 shows. A known style whose own element is missing
        // gives 20552. A Colour without a version is refused with the same 20111 as a wrong
        // version.
        EXPECT_EQ(ColourSerializer::DeserializeRenderStyle(Path("style.ghx"), read), c.status) << c.colour;
        if (c.status.succeeded)
        {
            EXPECT_EQ(read.kind, c.kind) << c.colour;
            EXPECT_EQ(read.band, 3u);
        }
    }
    // No declaration: not a readable render-style file.
    WriteBytes(scratch.File("style.ghx"), "<ghx/>");
    // A present file without a declaration and a missing file have different codes, so a caller
    // can tell them apart.
    ColourInfo read;
    EXPECT_EQ(ColourSerializer::DeserializeRenderStyle(Path("style.ghx"), read), Failed(20558));
    EXPECT_EQ(ColourSerializer::DeserializeRenderStyle(Path("none.ghx"), read), Failed(20119));

    // A Colour without version is accepted when reading transforms.
    WriteBytes(scratch.File("style.ghx"),
               head +
                   "<Colour><TransformsList><Transform name=\"A\"><Description><Datamapping>3</Datamapping>"
                   "</Description></Transform></TransformsList></Colour></RasterHandler></ghx>");
    TransformInfo t;
    EXPECT_EQ(ColourSerializer::DeserializeColourInfo(Path("style.ghx"), "A", t), kOk);
    EXPECT_EQ(t.dataMapping, 3);
    // No maximum is given in the document, so the reader supplies 8, even for mapping 3.
    EXPECT_EQ(t.directMax, 8);
}

TEST_F(ColourSerializerTest, ReadFailures)
{
    const std::string head = std::string(VORT::Xml::kStandardDeclaration) +
                             "<ghx><RasterHandler><Colour version=\"1\"><TransformsList>";
    // The capital TRUE checks that truth values are read without regard to case. Description is
    // present but empty, so the outcome depends only on what follows it.
    const std::string user = "<Transform name=\"T\" UserDefinedMapping=\"TRUE\"><Description/>";
    const struct
    {
        std::string transforms;
        OperationStatus status;
    } cases[] = {
        {user +
             "<Reproduction><ColourTable><record value=\"1\" r=\"1\" g=\"2\" b=\"3\" a=\"4\"/></ColourTable>"
             "</Reproduction></Transform>",
         kOk},
        {user + "<Reproduction><ColourTable><record value=\"abc\" r=\"1\" g=\"2\" b=\"3\" "
                "a=\"4\"/></ColourTable>"
                "</Reproduction></Transform>",
         Failed(20000)},
        {user + "<Reproduction><ColourTable><record value=\"1e999\" r=\"1\" g=\"2\" b=\"3\" "
                "a=\"4\"/></ColourTable>"
                "</Reproduction></Transform>",
         Failed(20000)},
        {user + "<Reproduction><ColourTable><record r=\"1\" g=\"2\" b=\"3\" a=\"4\"/></ColourTable>"
                "</Reproduction></Transform>",
         Failed(20000)},
        {user + "<Reproduction><ColourTable><record value=\"1\" r=\"1\" g=\"2\" b=\"3\"/></ColourTable>"
                "</Reproduction></Transform>",
         Failed(20000)},
        {user + "<Reproduction/></Transform>", Failed(20552)},
        {user + "</Transform>", Failed(20552)},
        {"<Transform name=\"T\"/>", Failed(20552)},
        {"<Transform name=\"T\"><Description><NullColour visible=\"true\" r=\"1\" g=\"2\" "
         "b=\"3\"/></Description>"
         "</Transform>",
         Failed(20000)},
        {"<Transform name=\"T\"><Description><NullColour visible=\"false\"/></Description></Transform>", kOk},
        {"", Failed(20552)},
    };
    // Two codes separate the failures. 20552 means that an expected element is not there, such as
    // Description, Reproduction or ColourTable. 20000 means that an element is there but one of
    // its numbers is missing, no number, or too large for a double, like 1e999. The channels of
    // NullColour matter only when it is visible, so visible="false" passes without them.
    for (const auto& c : cases)
    {
        WriteBytes(scratch.File("bad.ghx"),
                   head + c.transforms + "</TransformsList></Colour></RasterHandler></ghx>");
        TransformInfo read;
        // Set beforehand so that the check below can see the reset; a new record has this flag off
        // anyway.
        read.reverse = true;
        EXPECT_EQ(ColourSerializer::DeserializeColourInfo(Path("bad.ghx"), "T", read), c.status)
            << c.transforms;
        EXPECT_FALSE(read.reverse); // the flags are reset first
    }
    // The colour of a record reads its alpha as written.
    WriteBytes(scratch.File("bad.ghx"),
               head + cases[0].transforms + "</TransformsList></Colour></RasterHandler></ghx>");
    TransformInfo read;
    ASSERT_EQ(ColourSerializer::DeserializeColourInfo(Path("bad.ghx"), "T", read), kOk);
    ASSERT_EQ(read.customMapping.points.size(), 1u);
    EXPECT_EQ(read.customMapping.points[0].colour, Rgba(1, 2, 3, 4));

    // No transform list: the flags are reset and 20552 comes back; a missing file is 20119.
    WriteBytes(scratch.File("bad.ghx"),
               std::string(VORT::Xml::kStandardDeclaration) +
                   "<ghx><RasterHandler><Colour version=\"1\"/></RasterHandler></ghx>");
    // Left over on purpose from a record that was read successfully, to show that a failing read
    // does not keep old settings.
    read.hillshade = true;
    EXPECT_EQ(ColourSerializer::DeserializeColourInfo(Path("bad.ghx"), "T", read), Failed(20552));
    EXPECT_FALSE(read.hillshade);
    EXPECT_EQ(read.bandpassType, 1);
    EXPECT_EQ(ColourSerializer::DeserializeColourInfo(Path("none.ghx"), "T", read), Failed(20119));
    // A root of another name is read as ghx; a version other than 1 is refused.
    WriteBytes(scratch.File("bad.ghx"),
               std::string(VORT::Xml::kStandardDeclaration) +
                   "<GHX><RasterHandler><Colour version=\"7\"/></RasterHandler></GHX>");
    // This document has no TransformsList either, but the version is tested first, so 20111 comes
    // back and not 20552.
    EXPECT_EQ(ColourSerializer::DeserializeColourInfo(Path("bad.ghx"), "T", read), Failed(20111));
    WriteBytes(scratch.File("bad.ghx"), std::string(VORT::Xml::kStandardDeclaration) + "<ghx/>");
    // A root without RasterHandler counts as a broken structure and gives 20551, not the 20552 of
    // a missing list deeper down.
    EXPECT_EQ(ColourSerializer::DeserializeColourInfo(Path("bad.ghx"), "T", read), Failed(20551));
}

TEST_F(ColourSerializerTest, WritingKeepsOtherContent)
{
    WriteBytes(scratch.File("colour.ghx"),
               std::string(VORT::Xml::kStandardDeclaration) +
                   "\r\n<!-- old comment -->\r\n<root><Other keep=\"1\">text</Other><RasterHandler>"
                   "<Colour version=\"1\"><Extra/></Colour></RasterHandler></root>\r\n");
    // The document on disk has a root named root, an unknown element beside RasterHandler and
    // another inside Colour. The write renames the root to ghx and has to carry both elements
    // over.
    ASSERT_EQ(ColourSerializer::SerializeColourInfo(Path(), "T", FullTransform(0)), kOk);
    Check();
    const std::string text = Text();
    EXPECT_TRUE(text.starts_with(std::string(VORT::Xml::kStandardDeclaration) + "\r\n<ghx>\r\n")) << text;
    EXPECT_EQ(text.find("old comment"), std::string::npos); // header comments are dropped
    EXPECT_NE(text.find("\t<Other keep=\"1\">text</Other>\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("<Extra/>"), std::string::npos) << text;

    // A file whose structure cannot be parsed is not overwritten.
    WriteBytes(scratch.File("broken.ghx"), std::string(VORT::Xml::kStandardDeclaration) + "<ghx><a></ghx>");
    EXPECT_EQ(ColourSerializer::SerializeColourInfo(Path("broken.ghx"), "T", FullTransform(0)),
              Failed(20551));
    // The bytes must be the same as before the call: the parse has to succeed before anything is
    // written to the path.
    EXPECT_EQ(Text("broken.ghx"), std::string(VORT::Xml::kStandardDeclaration) + "<ghx><a></ghx>");
    // A folder that does not exist cannot take the document.
    EXPECT_EQ(ColourSerializer::SerializeRenderStyle(Path("no/such/colour.ghx"), ColourInfo()),
              Failed(20551));
}

TEST_F(ColourSerializerTest, ReadsAHandWrittenDocument)
{
    const std::u16string path = Utf8ToWide(XmlTest::Fixture("colour.ghx.xml"));
    TransformInfo read;
    // The name is given in small letters, while the render style of the same document spells it
    // Transform1.
    ASSERT_EQ(ColourSerializer::DeserializeColourInfo(path, "transform1", read), kOk);
    EXPECT_TRUE(read.userDefinedMapping);
    EXPECT_EQ(read.dataMapping, 0); // not read for a user-defined mapping
    EXPECT_FALSE(read.bandpass);
    EXPECT_TRUE(read.reverse);
    EXPECT_TRUE(read.nullColourVisible);
    EXPECT_EQ(read.nullColour, Rgba(1, 2, 3, 4));
    EXPECT_FALSE(read.transparentColourVisible);
    EXPECT_TRUE(read.transparentColourEnabled);
    EXPECT_TRUE(read.customMapping.interpolate);
    EXPECT_FALSE(read.customMapping.rgbInterpolation);
    EXPECT_EQ(read.customMapping.valueKind, 1);
    const std::vector<CustomMappingPoint> points = {{0, Rgba(0, 0, 0, 255)}, {100, Rgba(255, 255, 255, 255)}};
    EXPECT_EQ(read.customMapping.points, points);

    ColourInfo style;
    ASSERT_EQ(ColourSerializer::DeserializeRenderStyle(path, style), kOk);
    EXPECT_EQ(style.kind, 0);
    EXPECT_EQ(style.name, "Transform1");
    // An event that the document does not give is read as the smallest 64-bit number, which marks
    // it as unset and keeps 0 and negative numbers free as real events.
    EXPECT_EQ(style.startEvent, std::numeric_limits<int64_t>::min());
}

// A palette name and transform names holding "&#", what looks like tags, and control
// characters: every saved document is well-formed, reads back the same texts, and a second save
// adds no element.
TEST_F(ColourSerializerTest, TextsHoldingAmpersandsAndControlCharactersStayWellFormed)
{
    TransformInfo written = FullTransform(0);
    // The text contains character sequences that look like references, such as &#60;. They must
    // come back as typed and not turn into the characters they would name, so each ampersand has
    // to be escaped on writing. The tab is a control character that XML does allow, and the last
    // symbol takes two UTF-16 units.
    written.paletteName = u"a&#b &#60;Extra/&#62; &#x1F600;\t\U0001F600.lut";
    written.name = "T&#1;";
    ASSERT_EQ(ColourSerializer::SerializeColourInfo(Path(), written.name, written), kOk);
    Check();
    const std::string first = Text();
    ASSERT_EQ(ColourSerializer::SerializeColourInfo(Path(), written.name, written), kOk);
    Check();
    // The second save has to give the same bytes. If reading did not undo the escaping, each save
    // would turn &amp; into &amp;amp; and the text would grow.
    EXPECT_EQ(Text(), first);
    TransformInfo read;
    ASSERT_EQ(ColourSerializer::DeserializeColourInfo(Path(), written.name, read), kOk);
    EXPECT_EQ(VORT::StringUtils::WideToUtf8(read.paletteName),
              VORT::StringUtils::WideToUtf8(written.paletteName));
    TransformInfo expected = written;
    expected.name = read.name; // the name picks the transform; the record keeps its own
    EXPECT_EQ(read, expected);
    EXPECT_NE(Text().find("name=\"T&amp;#1;\""), std::string::npos) << Text();

    // A control character that XML cannot hold is written as U+FFFD.
    written.paletteName = u"bell\a.lut";
    ASSERT_EQ(ColourSerializer::SerializeColourInfo(Path(), written.name, written), kOk);
    Check();
    ASSERT_EQ(ColourSerializer::DeserializeColourInfo(Path(), written.name, read), kOk);
    // The reading side cannot restore the original character, so this is the one text here that
    // does not survive the round trip unchanged.
    EXPECT_EQ(read.paletteName, u"bell\uFFFD.lut");

    ColourInfo style;
    // The same kinds of text go through an attribute of the render style here, with real angle
    // brackets next to a reference for one.
    style.name = "S&#2; <&#x3C;>";
    ASSERT_EQ(ColourSerializer::SerializeRenderStyle(Path(), style), kOk);
    Check();
    ColourInfo styleRead;
    ASSERT_EQ(ColourSerializer::DeserializeRenderStyle(Path(), styleRead), kOk);
    EXPECT_EQ(styleRead.name, style.name);
}

} // namespace
