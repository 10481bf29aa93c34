// The XML parser on arbitrary text: the tree it builds is written back, parsed again, and read
// by the colour serialiser's readers. Nothing may crash, leak or read out of bounds.
#include "vort/colour/ColourSerializer.h"
#include "vort/xml/Xml.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace VORT::Xml;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CXmlDocument document;
    document.LoadText(text);
    if (!document.root)
        return 0;
    const std::string written = document.WriteToText();
    CXmlDocument again;
    again.LoadText(written);
    (void)document.root->EstimateSize();
    (void)document.root->IsValid();
    for (const auto& attribute : document.root->Attributes())
        (void)attribute->GetText(false);
    try
    {
        VORT::Xml::CXmlElement* colour = VORT::Colour::ColourSerializer::GetColourElement(document, false);
        if (VORT::Xml::CXmlElement* list = colour->FindChild("TransformsList", false))
            for (const auto& transform : list->Children())
            {
                VORT::Colour::TransformInfo info;
                try
                {
                    VORT::Colour::ColourSerializer::ReadTransform(*transform, info);
                }
                catch (int32_t)
                {
                }
            }
    }
    catch (int32_t)
    {
    }
    return 0;
}
