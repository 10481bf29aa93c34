// Reads and writes render styles and colour transforms in a raster's XML colour document.
#include "vort/colour/ColourSerializer.h"

#include "vort/file/FilePath.h"
#include "vort/system/IntegerText.h"
#include "vort/system/MessageLog.h"
#include "vort/system/StringUtils.h"
#include "vort/xml/Xml.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <new>

namespace VORT::Colour
{

using Xml::CXmlDocument;
using Xml::CXmlElement;
using Xml::CXmlValue;

namespace
{

// Result codes that the steps below throw as plain int32_t values and Guarded hands back as a
// failed status. This one has two uses: malformed colour or break records throw it, and Guarded
// returns it for any exception that is not an int32_t.
constexpr int32_t kUnexpected = 20000;
constexpr int32_t kVersionUnsupported = 20111;
constexpr int32_t kFileMissing = 20119;
constexpr int32_t kCannotWrite = 20551;
constexpr int32_t kElementMissing = 20552;
constexpr int32_t kRenderStyleUnreadable = 20558;
// Not a failure code: it is passed to the message log as the kind of a warning, while the read
// itself carries on.
constexpr int32_t kWarningKind = 520;

// The two ends of the int64_t range stand for an open start and an open end. WriteEventRange
// compares against them to decide whether an attribute is needed at all.
constexpr int64_t kNoStartEvent = std::numeric_limits<int64_t>::min();
constexpr int64_t kNoEndEvent = std::numeric_limits<int64_t>::max();

// Failures inside are thrown as bare result codes and turned into a status at the top.
template <class F> OperationStatus Guarded(F&& body)
{
    // The handler matches only an exact int32_t, so a step that throws a long, an enum or a class
    // object ends up in the catch-all and loses its own code. Nothing escapes to the caller, not
    // even std::bad_alloc.
    try
    {
        body();
        return OperationStatus::Success();
    }
    catch (int32_t code)
    {
        return OperationStatus::Failure(code);
    }
    catch (...)
    {
        return OperationStatus::Failure(kUnexpected);
    }
}

// Turns a failed child lookup into a thrown code, so that steps can chain lookups without testing
// each pointer. It may only be called beneath Guarded, which is what catches the code.
CXmlElement& Need(CXmlElement* element, int32_t code)
{
    if (!element)
        throw code;
    return *element;
}

const char* BoolText(bool value)
{
    return value ? "true" : "false";
}

// ---- writing --------------------------------------------------------------------------------

// The first text item of an element, or a new one, holds the text (entity-encoded).
void SetContent(CXmlElement& element, const std::string& text)
{
    // Only the first text item is replaced; later ones stay as they are. ContentText also reads
    // just the first item, so the two functions agree on where a value lives.
    if (!element.Contents().empty())
        element.Contents()[0]->SetText(text, false);
    else
        element.AddContent(text);
}

void WriteIntContent(CXmlElement& parent, const char* name, int32_t value)
{
    SetContent(*parent.FindChild(name, true), StringUtils::Format("%d", value));
}

// Fifteen significant digits keep short decimals readable: 0.05 is written as 0.05, not
// 0.050000000000000003. Digits beyond that are dropped, so 0.1 + 0.2 is stored as 0.3 and a value
// may not come back bit for bit.
void WriteDoubleContent(CXmlElement& parent, const char* name, double value)
{
    SetContent(*parent.FindChild(name, true), StringUtils::Format("%.15g", value));
}

void WriteBoolContent(CXmlElement& parent, const char* name, bool value)
{
    SetContent(*parent.FindChild(name, true), BoolText(value));
}

// Example: the element holds startevent 100 and the new start is open. Skipping the write would
// leave the 100 in force, so the existing attribute is overwritten with -9223372036854775808,
// which reads back as the open start. Each end is decided on its own.
void WriteEventRange(CXmlElement& channel, int64_t startEvent, int64_t endEvent)
{
    // An unset range is left out, as documents have always had it; a set one is kept.
    if (startEvent != kNoStartEvent || channel.FindAttribute("startevent", false))
        channel.SetAttributeText("startevent", StringUtils::Format("%I64d", startEvent));
    if (endEvent != kNoEndEvent || channel.FindAttribute("endevent", false))
        channel.SetAttributeText("endevent", StringUtils::Format("%I64d", endEvent));
}

// Shared by the Red, Green, Blue, Palette and Pseudo elements; ReadChannel is the counterpart.
// Mind the argument order: here the name comes before the event range, in ReadChannel it comes
// last.
void WriteChannel(CXmlElement& channel, uint32_t field, uint32_t band, const std::string& name,
                  int64_t startEvent, int64_t endEvent)
{
    channel.SetAttributeUInt("field", field);
    channel.SetAttributeUInt("band", band);
    channel.SetAttributeText("name", name);
    WriteEventRange(channel, startEvent, endEvent);
}

// The four bytes of a packed colour as the decimal attributes r, g, b and a.
void WriteColourBytes(CXmlElement& element, uint32_t colour)
{
    // Red sits in the lowest byte and alpha in the highest. 0xFF3366CC is written as r 204, g 102,
    // b 51 and a 255, and ReadPackedColour puts the same value together again.
    element.SetAttributeInt("r", static_cast<int32_t>(colour & 0xFF));
    element.SetAttributeInt("g", static_cast<int32_t>((colour >> 8) & 0xFF));
    element.SetAttributeInt("b", static_cast<int32_t>((colour >> 16) & 0xFF));
    element.SetAttributeInt("a", static_cast<int32_t>(colour >> 24));
}

// The colour bytes are written even when visible is false, so the document keeps the hidden
// colour. ReadColourElement does not look at them in that case.
void WriteColourElement(CXmlElement& parent, const char* name, bool visible, uint32_t colour)
{
    CXmlElement& element = *parent.FindChild(name, true);
    element.SetAttributeText("visible", BoolText(visible));
    WriteColourBytes(element, colour);
}

// Loads the document to be written (a missing file gives the default document that Save
// creates) and gives it the standard declaration.
void LoadForWriting(CXmlDocument& document, const std::u16string& path)
{
    // The complete path: a path through an archive must not become the archive file itself.
    const std::u16string full = File::CFilePath(path, false).completePath;
    // If no complete path could be formed, the caller's path is used unchanged. The header set
    // next replaces whatever declaration was loaded, so the validity test in SaveWritten applies
    // to the standard one.
    document.LoadFile(full.empty() ? path : full);
    document.header = std::make_unique<Xml::CXmlHeader>(Xml::kStandardDeclaration);
}

// Last step of both write operations. Every check comes before Save, so a document that has no
// root or fails validation is never saved.
void SaveWritten(CXmlDocument& document)
{
    if (!document.root)
        throw kCannotWrite;
    document.root->SetSaveOptions({false, 1, true});
    if (!document.header || !document.header->IsValid() || !document.root->IsValid())
        throw kCannotWrite;
    document.root->Compact();
    document.header->CompactComments();
    if (!document.Save())
        throw kCannotWrite;
}

// ---- reading --------------------------------------------------------------------------------

std::string ContentText(const CXmlElement* element)
{
    // A missing element and an element without text both give an empty string, so callers that
    // must tell the two apart have to test the element themselves.
    if (!element || element->Contents().empty())
        return {};
    return element->Contents()[0]->GetText(false);
}

int32_t ReadIntContent(CXmlElement& parent, const char* name)
{
    return StringUtils::AToI(ContentText(parent.FindChild(name, false)));
}

// No finiteness or trailing-text check is made here; the conversion is left to AToF. Breaks of a
// colour table go through StrictDouble instead, where a bad number fails the whole read.
double ReadDoubleContent(CXmlElement& parent, const char* name)
{
    return StringUtils::AToF(ContentText(parent.FindChild(name, false)));
}

// Only the word true, in any case, counts. A missing element, an empty one, or a text such as 1 or
// yes all read as false.
bool ReadBoolContent(CXmlElement& parent, const char* name)
{
    return StringUtils::EqualsNoCase(ContentText(parent.FindChild(name, false)), "true");
}

// Attribute form of ReadBoolContent: the comparison ignores case, so the lower-case true written
// by BoolText is accepted, and a missing attribute means off.
bool ReadAttributeFlag(CXmlElement& element, const char* name)
{
    const CXmlValue* attribute = element.FindAttribute(name, false);
    return attribute && StringUtils::EqualsNoCase(attribute->GetText(false), "TRUE");
}

// A number that stands alone in the text (blanks around it allowed), finite; anything else is a
// malformed record.
double StrictDouble(const std::string& text)
{
    // The view only moves its ends over the caller's string, so trimming copies nothing.
    std::string_view s = text;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    // std::from_chars does not accept a leading plus sign, so without this step "+1.5" would be
    // refused.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Each test catches a different case: "1.5abc" parses but stops before the end, "1e999"
    // reports out of range, and "inf" or "nan" parse without an error and are stopped only by
    // isfinite.
    if (s.empty() || error != std::errc() || end != s.data() + s.size() || !std::isfinite(value))
        throw kUnexpected;
    return value;
}

// The low 8 bits of a decimal attribute; a missing attribute is an error of the item.
uint32_t ReadChannelByte(CXmlElement& element, const char* name)
{
    const CXmlValue* attribute = element.FindAttribute(name, false);
    if (!attribute)
        throw kUnexpected;
    // Values outside 0 to 255 are not refused but wrapped: 300 becomes 44 and -1 becomes 255. The
    // mask also keeps one channel from spilling into its neighbours when ReadPackedColour shifts
    // them together.
    return static_cast<uint32_t>(attribute->GetInt()) & 0xFF;
}

uint32_t ReadPackedColour(CXmlElement& element)
{
    // The shifts bind tighter than the ors. With r 204, g 102, b 51 and a 255 the result is
    // 0xFF3366CC. The bytes are unsigned, so moving 255 up by 24 bits is well defined.
    return ReadChannelByte(element, "r") | ReadChannelByte(element, "g") << 8 |
           ReadChannelByte(element, "b") << 16 | ReadChannelByte(element, "a") << 24;
}

// A visible colour element sets visible and the colour; otherwise visible is false and the colour
// stays. A visible colour without one of its four channels fails the read.
void ReadColourElement(CXmlElement& parent, const char* name, bool& visible, uint32_t& colour)
{
    CXmlElement* element = parent.FindChild(name, false);
    // The element is tested first, so visible can be true only when there is an element to
    // dereference below.
    visible = element && ReadAttributeFlag(*element, "visible");
    if (visible)
        colour = ReadPackedColour(*element);
}

// An absent attribute leaves the caller's value alone, so the range must already hold its defaults
// on entry. This fits WriteEventRange, which leaves out an open end.
void ReadEventRange(CXmlElement& channel, int64_t& startEvent, int64_t& endEvent)
{
    if (const CXmlValue* start = channel.FindAttribute("startevent", false))
        startEvent = System::ReadInt64Text(start->GetText(false));
    if (const CXmlValue* end = channel.FindAttribute("endevent", false))
        endEvent = System::ReadInt64Text(end->GetText(false));
}

// A missing channel element is not an error and leaves all the outputs as they were. Once the
// element exists, a missing field or band is read as 0 and a missing name as empty, while the
// event range still keeps its earlier values.
void ReadChannel(CXmlElement* channel, uint32_t& field, uint32_t& band, int64_t& startEvent,
                 int64_t& endEvent, std::string& name)
{
    if (!channel)
        return;
    const auto number = [&](const char* attributeName)
    {
        const CXmlValue* attribute = channel->FindAttribute(attributeName, false);
        return attribute ? System::ReadInteger32Text(attribute->GetText(false)) : 0u;
    };
    field = number("field");
    band = number("band");
    const CXmlValue* nameAttribute = channel->FindAttribute("name", false);
    name = nameAttribute ? nameAttribute->GetText(false) : std::string();
    ReadEventRange(*channel, startEvent, endEvent);
}

// The first child of the list whose decoded "name" equals the name, ignoring case.
CXmlElement* FindTransform(CXmlElement& list, const std::string& name)
{
    for (const auto& child : list.Children())
    {
        const CXmlValue* attribute = child->FindAttribute("name", false);
        if (attribute && StringUtils::EqualsNoCase(attribute->GetText(false), name))
            return child.get();
    }
    // The callers treat a miss differently: SerializeColourInfo adds a new transform,
    // DeserializeColourInfo falls back to the first one in the list.
    return nullptr;
}

} // namespace

// ---- steps ----------------------------------------------------------------------------------

CXmlElement* ColourSerializer::GetColourElement(CXmlDocument& document, bool create)
{
    // Finds the Colour element below RasterHandler. With create set, missing elements on the way
    // are made; without it, a missing one ends in the thrown code below, so the returned pointer
    // is never null.
    if (!document.root)
        throw kCannotWrite;
    // A root with another name is given the default one. When reading, this changes only the
    // loaded copy, because the read operations never save.
    if (!StringUtils::EqualsNoCase(document.root->GetName(false), "ghx"))
        document.root->SetDefaultName();
    CXmlElement* handler = document.root->FindChild("RasterHandler", create);
    CXmlElement* colour = handler ? handler->FindChild("Colour", create) : nullptr;
    if (!colour)
        throw kCannotWrite;
    // Writing stamps version 1 over whatever was there. Reading accepts a missing version but
    // refuses any other number; DeserializeRenderStyle is stricter and refuses a missing one too.
    if (create)
        colour->SetAttributeInt("version", 1);
    else if (const CXmlValue* version = colour->FindAttribute("version", false);
             version && version->GetInt() != 1)
        throw kVersionUnsupported;
    return colour;
}

// Updates the element in place, so children not named here survive. The two kinds of mapping use
// different parts: Datamapping, Bandpass and PaletteName for a built-in one, Reproduction for a
// user-defined one. Switching kind leaves the other part's old elements behind, and ReadTransform
// skips them according to the UserDefinedMapping flag.
void ColourSerializer::WriteTransform(CXmlElement& transform, const TransformInfo& info)
{
    transform.SetAttributeText("UserDefinedMapping", BoolText(info.userDefinedMapping));
    CXmlElement& description = Need(transform.FindChild("Description", true), kCannotWrite);

    if (!info.userDefinedMapping)
    {
        CXmlElement& mapping = *description.FindChild("Datamapping", true);
        // Mapping 4 has no number of its own in the document: it is stored as 2 with HistogramType
        // 1, and ReadTransform turns that pair back into 4.
        if (info.dataMapping == 4)
        {
            SetContent(mapping, "2");
            mapping.SetAttributeInt("HistogramType", 1);
        }
        else
        {
            SetContent(mapping, StringUtils::Format("%d", info.dataMapping));
            // An older histogram flag would turn an equal-area mapping into a user mapping.
            if (mapping.FindAttribute("HistogramType", false))
                mapping.SetAttributeInt("HistogramType", 0);
            // DirectMax belongs to mapping 3 alone. One left over from an earlier write does no
            // harm under another mapping, since the reader looks at it only when the number is 3.
            if (info.dataMapping == 3)
                mapping.SetAttributeInt("DirectMax", info.directMax);
        }

        // The type and both limits are written even when the bandpass is off, but ReadTransform
        // takes them only when it is enabled.
        CXmlElement& bandpass = *description.FindChild("Bandpass", true);
        bandpass.SetAttributeText("enable", BoolText(info.bandpass));
        WriteIntContent(bandpass, "BPType", info.bandpassType);
        WriteDoubleContent(bandpass, "BP1", info.bandpassLow);
        WriteDoubleContent(bandpass, "BP2", info.bandpassHigh);

        // The name is wide in memory and UTF-8 in the document, and ReadTransform converts it
        // back.
        SetContent(*description.FindChild("PaletteName", true), StringUtils::WideToUtf8(info.paletteName));
    }

    // Flags are written whether on or off, so that a "true" left by an older write cannot outlive
    // a setting that was switched off.
    WriteBoolContent(description, "ClipMinMaxColour", info.clipMinMaxColour);
    WriteBoolContent(description, "Reverse", info.reverse);

    CXmlElement& hillshade = *description.FindChild("Hillshade", true);
    hillshade.SetAttributeText("enable", BoolText(info.hillshade));
    WriteDoubleContent(hillshade, "Position", info.hillshadePosition);
    WriteDoubleContent(hillshade, "Inclination", info.hillshadeInclination);
    WriteDoubleContent(hillshade, "Intensity", info.hillshadeIntensity);
    WriteDoubleContent(hillshade, "Saturation", info.hillshadeSaturation);
    WriteDoubleContent(hillshade, "Shadow", info.hillshadeShadow);
    // Highlights is nested inside Hillshade and has its own enable flag, so its Position,
    // Inclination and Intensity are separate from the hillshade values of the same names.
    CXmlElement& highlights = *hillshade.FindChild("Highlights", true);
    highlights.SetAttributeText("enable", BoolText(info.highlights));
    WriteDoubleContent(highlights, "Position", info.highlightsPosition);
    WriteDoubleContent(highlights, "Inclination", info.highlightsInclination);
    WriteDoubleContent(highlights, "Intensity", info.highlightsIntensity);

    WriteColourElement(description, "NullColour", info.nullColourVisible, info.nullColour);
    WriteColourElement(description, "TransparentColour", info.transparentColourVisible,
                       info.transparentColour);

    if (info.userDefinedMapping)
    {
        const CustomMapping& m = info.customMapping;
        CXmlElement& reproduction = Need(transform.FindChild("Reproduction", true), kCannotWrite);
        CXmlElement& interpolate = *reproduction.FindChild("Interpolate", true);
        interpolate.SetAttributeText("enable", BoolText(m.interpolate));
        interpolate.SetAttributeText("RGB", BoolText(m.rgbInterpolation));
        WriteIntContent(reproduction, "BreakType", m.valueKind);
        CXmlElement& table = *reproduction.FindChild("ColourTable", true);
        // The table is rebuilt from nothing. If the old records stayed, they would be read back
        // ahead of the new points. An empty point list therefore leaves an empty table, which
        // ReadReproduction accepts.
        table.RemoveAllChildren();
        for (const CustomMappingPoint& point : m.points)
        {
            auto record = std::make_unique<CXmlElement>(nullptr, "record");
            record->SetAttributeText("value", StringUtils::Format("%.15g", point.value));
            WriteColourBytes(*record, point.colour);
            table.AddChild(std::move(record));
        }
    }
}

// Fills the structure field by field, so a code thrown midway leaves the earlier fields already
// changed. Where an optional element is missing, many fields keep the value they had on entry,
// which is why DeserializeColourInfo sets its defaults first.
void ColourSerializer::ReadTransform(CXmlElement& transform, TransformInfo& out)
{
    out.userDefinedMapping = ReadAttributeFlag(transform, "UserDefinedMapping");
    CXmlElement& description = Need(transform.FindChild("Description", false), kElementMissing);

    if (!out.userDefinedMapping)
    {
        out.dataMapping = ReadIntContent(description, "Datamapping");
        if (CXmlElement* mapping = description.FindChild("Datamapping", false))
        {
            // Undoes the encoding made in WriteTransform: 2 with HistogramType 1 becomes 4, while
            // 2 with 0 or without the attribute stays 2.
            if (out.dataMapping == 2)
            {
                const CXmlValue* histogram = mapping->FindAttribute("HistogramType", false);
                if (histogram && histogram->GetInt() == 1)
                    out.dataMapping = 4;
            }
            else if (out.dataMapping == 3)
            {
                if (const CXmlValue* directMax = mapping->FindAttribute("DirectMax", false))
                    out.directMax = directMax->GetInt();
            }
        }
        if (CXmlElement* bandpass = description.FindChild("Bandpass", false))
        {
            out.bandpass = ReadAttributeFlag(*bandpass, "enable");
            // With the bandpass off, limits stored in the document are ignored and the caller's
            // stay, which for DeserializeColourInfo are type 1 with 0.05 and 0.95.
            if (out.bandpass)
            {
                out.bandpassType = ReadIntContent(*bandpass, "BPType");
                out.bandpassLow = ReadDoubleContent(*bandpass, "BP1");
                out.bandpassHigh = ReadDoubleContent(*bandpass, "BP2");
            }
        }
        const std::string palette = ContentText(description.FindChild("PaletteName", false));
        // An empty or missing name does not clear the palette name that the structure already
        // holds.
        if (!palette.empty())
            out.paletteName = StringUtils::Utf8ToWide(palette);
    }

    // Without the element the hillshade fields stay as they were. With it, the five numbers are
    // read even when hillshading is off, unlike the highlights below, whose numbers are read only
    // when enabled.
    if (CXmlElement* hillshade = description.FindChild("Hillshade", false))
    {
        out.hillshade = ReadAttributeFlag(*hillshade, "enable");
        out.hillshadePosition = ReadDoubleContent(*hillshade, "Position");
        out.hillshadeInclination = ReadDoubleContent(*hillshade, "Inclination");
        out.hillshadeShadow = ReadDoubleContent(*hillshade, "Shadow");
        out.hillshadeSaturation = ReadDoubleContent(*hillshade, "Saturation");
        out.hillshadeIntensity = ReadDoubleContent(*hillshade, "Intensity");
        if (CXmlElement* highlights = hillshade->FindChild("Highlights", false))
        {
            out.highlights = ReadAttributeFlag(*highlights, "enable");
            if (out.highlights)
            {
                out.highlightsPosition = ReadDoubleContent(*highlights, "Position");
                out.highlightsInclination = ReadDoubleContent(*highlights, "Inclination");
                out.highlightsIntensity = ReadDoubleContent(*highlights, "Intensity");
            }
        }
    }

    ReadColourElement(description, "NullColour", out.nullColourVisible, out.nullColour);
    ReadColourElement(description, "TransparentColour", out.transparentColourVisible, out.transparentColour);
    // Visible and enabled differ when the element is absent: ReadColourElement has then set
    // visible to false, but enabled keeps the value it had on entry.
    if (description.FindChild("TransparentColour", false))
        out.transparentColourEnabled = out.transparentColourVisible;

    // Unlike the optional groups above, these two are always assigned, so a missing element
    // switches the flag off.
    out.reverse = ReadBoolContent(description, "Reverse");
    out.clipMinMaxColour = ReadBoolContent(description, "ClipMinMaxColour");

    if (out.userDefinedMapping)
        ReadReproduction(transform, out.customMapping);
}

void ColourSerializer::ReadReproduction(CXmlElement& transform, CustomMapping& out)
{
    // These values remain only if the Reproduction element is missing and the next lookup throws.
    // Once it is found, both flags are set from Interpolate, or both cleared when that element is
    // absent.
    out.interpolate = false;
    out.rgbInterpolation = true;
    out.valueKind = 0;
    CXmlElement& reproduction = Need(transform.FindChild("Reproduction", false), kElementMissing);
    if (CXmlElement* interpolate = reproduction.FindChild("Interpolate", false))
    {
        out.interpolate = ReadAttributeFlag(*interpolate, "enable");
        out.rgbInterpolation = ReadAttributeFlag(*interpolate, "RGB");
    }
    else
    {
        out.interpolate = false;
        out.rgbInterpolation = false;
    }
    out.valueKind = ReadIntContent(reproduction, "BreakType");
    CXmlElement& table = Need(reproduction.FindChild("ColourTable", false), kElementMissing);
    // Every child counts as a record whatever its name, and points are added in document order.
    // One record without a value or a colour channel fails the whole read, with the points before
    // it already stored.
    for (const auto& record : table.Children())
    {
        const CXmlValue* value = record->FindAttribute("value", false);
        if (!value)
            throw kUnexpected;
        CustomMappingPoint point;
        point.value = StrictDouble(value->GetText(false));
        // The alpha is read as written: 255 is opaque.
        point.colour = ReadPackedColour(*record);
        out.points.push_back(point);
    }
}

// ---- operations -----------------------------------------------------------------------------

OperationStatus ColourSerializer::SerializeRenderStyle(const std::u16string& path, const ColourInfo& info)
{
    // Loads the whole document, changes the RenderStyle part and saves it again, so a
    // TransformsList already there is carried over. A code thrown on the way skips SaveWritten and
    // leaves the file as it was.
    return Guarded(
        [&]()
        {
            CXmlDocument document;
            LoadForWriting(document, path);
            CXmlElement& colour = *GetColourElement(document, true);
            CXmlElement& style = Need(colour.FindChild("RenderStyle", true), kCannotWrite);
            if (info.kind == static_cast<uint8_t>(RenderStyleKind::RGB))
            {
                // The value attribute tells the reader which child to use. Children of a style
                // written earlier stay in the document but are not read while another value is
                // set.
                style.SetAttributeText("value", "RGB");
                style.SetAttributeUInt("Underviews", static_cast<uint32_t>(info.underviews));
                CXmlElement& rgb = *style.FindChild("RGB", true);
                const RGBTransformInfo& c = info.rgb;
                WriteChannel(*rgb.FindChild("Red", true), c.redField, c.redBand, c.redName, c.redStartEvent,
                             c.redEndEvent);
                WriteChannel(*rgb.FindChild("Green", true), c.greenField, c.greenBand, c.greenName,
                             c.greenStartEvent, c.greenEndEvent);
                WriteChannel(*rgb.FindChild("Blue", true), c.blueField, c.blueBand, c.blueName,
                             c.blueStartEvent, c.blueEndEvent);
                // Written on or off, like the transform's colours.
                if (c.nullColourVisible || rgb.FindChild("NullColour", false))
                    WriteColourElement(rgb, "NullColour", c.nullColourVisible, c.nullColour);
            }
            else if (info.kind == static_cast<uint8_t>(RenderStyleKind::Palette))
            {
                style.SetAttributeText("value", "Palette");
                // Written for every style, so that an older count cannot outlive a new style.
                style.SetAttributeUInt("Underviews", static_cast<uint32_t>(info.underviews));
                WriteChannel(*style.FindChild("Palette", true), info.field, info.band, info.name,
                             info.startEvent, info.endEvent);
            }
            else
            {
                style.SetAttributeText("value", "Pseudo");
                style.SetAttributeUInt("Underviews", static_cast<uint32_t>(info.underviews));
                WriteChannel(*style.FindChild("Pseudo", true), info.field, info.band, info.name,
                             info.startEvent, info.endEvent);
            }
            SaveWritten(document);
        });
}

OperationStatus ColourSerializer::SerializeColourInfo(const std::u16string& path,
                                                      const std::string& transformName,
                                                      const TransformInfo& info)
{
    // Two passes over the same file. The first writes a Pseudo style whose channel carries the
    // transform's name; the second loads the document afresh, so it builds on what the first one
    // saved, and adds or updates the transform itself.
    ColourInfo style;
    style.kind = static_cast<uint8_t>(RenderStyleKind::Pseudo);
    style.name = transformName;
    SerializeRenderStyle(path, style);

    return Guarded(
        [&]()
        {
            CXmlDocument document;
            LoadForWriting(document, path);
            CXmlElement& colour = *GetColourElement(document, true);
            CXmlElement& list = Need(colour.FindChild("TransformsList", true), kCannotWrite);
            CXmlElement* transform = FindTransform(list, transformName);
            if (!transform)
            {
                auto created = std::make_unique<CXmlElement>(nullptr, "Transform");
                // The raw pointer is taken before ownership moves into the list. The element
                // itself stays where it is on the heap, so the pointer remains usable for the name
                // and for WriteTransform.
                transform = created.get();
                list.AddChild(std::move(created));
                transform->SetAttributeText("name", transformName);
            }
            WriteTransform(*transform, info);
            SaveWritten(document);
        });
}

OperationStatus ColourSerializer::DeserializeColourInfo(const std::u16string& path,
                                                        const std::string& transformName, TransformInfo& out,
                                                        System::CMessageLog* messages)
{
    return Guarded(
        [&]()
        {
            // Tested before loading, because loading a missing file yields a default document and
            // the failure would then be reported as a missing element. It also comes before the
            // defaults, so a missing file leaves the output untouched.
            if (!File::FileExists(path))
                throw kFileMissing;
            out.userDefinedMapping = false;
            out.bandpass = false;
            out.hillshade = false;
            out.highlights = false;
            out.reverse = false;
            out.bandpassType = 1;
            out.bandpassLow = 0.05;
            out.bandpassHigh = 0.95;

            CXmlDocument document;
            document.LoadFile(path);
            CXmlElement& colour = *GetColourElement(document, false);
            CXmlElement& list = Need(colour.FindChild("TransformsList", false), kElementMissing);
            // An empty name is a request for the first transform and raises no warning. A name
            // that is not found gets the first transform as well, but with a message if a log was
            // given.
            CXmlElement* transform = transformName.empty() ? nullptr : FindTransform(list, transformName);
            if (!transform)
            {
                if (list.Children().empty())
                    throw kElementMissing;
                transform = list.Children()[0].get();
                if (!transformName.empty() && messages)
                    messages->AddMessage(
                        kWarningKind, kElementMissing,
                        StringUtils::FormatW(
                            u"The colour description has no transform named \"%hs\"; the first "
                            u"transform is read.",
                            transformName.c_str()));
            }
            ReadTransform(*transform, out);
        });
}

OperationStatus ColourSerializer::DeserializeRenderStyle(const std::u16string& path, ColourInfo& out)
{
    return Guarded(
        [&]()
        {
            if (!File::FileExists(path))
                throw kFileMissing;
            CXmlDocument document;
            document.LoadFile(path);
            // Checked before any lookup, so that this load status is reported with its own code
            // and not as a missing element.
            if (document.status == 1)
                throw kRenderStyleUnreadable;
            // Walks down step by step instead of calling GetColourElement: here a missing element
            // gives kElementMissing, the root's name is not looked at, and the version attribute
            // must be present and equal to 1.
            CXmlElement& root = Need(document.root.get(), kElementMissing);
            CXmlElement& handler = Need(root.FindChild("RasterHandler", false), kElementMissing);
            CXmlElement& colour = Need(handler.FindChild("Colour", false), kElementMissing);
            const CXmlValue* version = colour.FindAttribute("version", false);
            if (!version || version->GetInt() != 1)
                throw kVersionUnsupported;
            CXmlElement& style = Need(colour.FindChild("RenderStyle", false), kElementMissing);

            const CXmlValue* value = style.FindAttribute("value", false);
            const std::string kindText = value ? value->GetText(false) : std::string();
            // A missing or unknown value falls through to Pseudo, so kind always holds one of the
            // four styles when the switch below is reached.
            if (StringUtils::EqualsNoCase(kindText, "RGB"))
                out.kind = static_cast<uint8_t>(RenderStyleKind::RGB);
            else if (StringUtils::EqualsNoCase(kindText, "Palette"))
                out.kind = static_cast<uint8_t>(RenderStyleKind::Palette);
            else if (StringUtils::EqualsNoCase(kindText, "GreyScale"))
                out.kind = static_cast<uint8_t>(RenderStyleKind::GreyScale);
            else
                out.kind = static_cast<uint8_t>(RenderStyleKind::Pseudo);
            // Without the attribute the caller's count stays as it was.
            if (const CXmlValue* underviews = style.FindAttribute("Underviews", false))
                out.underviews = underviews->GetInt();

            switch (static_cast<RenderStyleKind>(out.kind))
            {
            case RenderStyleKind::RGB:
            {
                // The RGB element itself is required, but each of its three channels is optional:
                // ReadChannel leaves the fields of a missing one unchanged.
                CXmlElement& rgb = Need(style.FindChild("RGB", false), kElementMissing);
                RGBTransformInfo& c = out.rgb;
                ReadColourElement(rgb, "NullColour", c.nullColourVisible, c.nullColour);
                ReadChannel(rgb.FindChild("Red", false), c.redField, c.redBand, c.redStartEvent,
                            c.redEndEvent, c.redName);
                ReadChannel(rgb.FindChild("Green", false), c.greenField, c.greenBand, c.greenStartEvent,
                            c.greenEndEvent, c.greenName);
                ReadChannel(rgb.FindChild("Blue", false), c.blueField, c.blueBand, c.blueStartEvent,
                            c.blueEndEvent, c.blueName);
                break;
            }
            case RenderStyleKind::Palette:
                // The single-channel styles share the same output fields, and a missing element is
                // tolerated: the read succeeds and those fields keep their earlier values.
                ReadChannel(style.FindChild("Palette", false), out.field, out.band, out.startEvent,
                            out.endEvent, out.name);
                break;
            case RenderStyleKind::GreyScale:
                ReadChannel(style.FindChild("GreyScale", false), out.field, out.band, out.startEvent,
                            out.endEvent, out.name);
                break;
            default:
                ReadChannel(style.FindChild("Pseudo", false), out.field, out.band, out.startEvent,
                            out.endEvent, out.name);
            }
        });
}

} // namespace VORT::Colour
