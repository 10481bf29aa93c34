#pragma once

// Render styles and colour transforms of a raster, kept in its XML colour document:
//
//   ghx / RasterHandler / Colour (version "1")
//       RenderStyle (value, Underviews) / RGB (Red, Green, Blue) | Palette | Pseudo | GreyScale
//       TransformsList / Transform (name, UserDefinedMapping)
//           Description: Datamapping, Bandpass, PaletteName, ClipMinMaxColour, Reverse,
//                        Hillshade (Highlights), NullColour, TransparentColour
//           Reproduction: Interpolate, BreakType, ColourTable / record (value, r, g, b, a)
//
// Every operation loads the whole document, reads or changes it and, when writing, saves it
// again; none throws. Result codes: 0 success, 20000 anything unexpected (a malformed record
// included), 20111 a Colour version other than 1, 20119 no such file (readers), 20551 the
// document cannot be written or lacks its root, RasterHandler or Colour element, 20552 an
// element the reader needs is missing, 20558 a render-style file without a readable document.
#include "vort/colour/ColourSettings.h"
#include "vort/system/OperationStatus.h"

#include <string>

namespace VORT::System
{
class CMessageLog;
}
namespace VORT::Xml
{
class CXmlDocument;
class CXmlElement;
} // namespace VORT::Xml

namespace VORT::Colour
{

class ColourSerializer
{
public:
    // Writes the render style (creating the file and the tree as needed).
    static OperationStatus SerializeRenderStyle(const std::u16string& path, const ColourInfo& info);
    // Writes a Pseudo render style naming the transform, then the transform itself: the
    // Transform whose name matches (ignoring case), or a new one.
    static OperationStatus SerializeColourInfo(const std::u16string& path, const std::string& transformName,
                                               const TransformInfo& info);
    // Reads the transform of that name (ignoring case), or the first one when the name is empty
    // or matches none; the latter is noted in `messages` (a warning, kind 520) when one is given.
    static OperationStatus DeserializeColourInfo(const std::u16string& path, const std::string& transformName,
                                                 TransformInfo& out, System::CMessageLog* messages = nullptr);
    // Reads the render style.
    static OperationStatus DeserializeRenderStyle(const std::u16string& path, ColourInfo& out);

    // The steps, reachable for tests. Failures are thrown as bare int32 result codes.
    static Xml::CXmlElement* GetColourElement(Xml::CXmlDocument& document, bool create);
    static void WriteTransform(Xml::CXmlElement& transform, const TransformInfo& info);
    static void ReadTransform(Xml::CXmlElement& transform, TransformInfo& out);
    static void ReadReproduction(Xml::CXmlElement& transform, CustomMapping& out);
};

} // namespace VORT::Colour
