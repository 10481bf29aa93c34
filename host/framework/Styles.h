// Point, line and area styles of geometry objects and their form as OGR style strings.
#pragma once

#include <cstdint>
#include <string>

namespace Tarno
{

// 0xAARRGGBB.
struct cColor
{
    uint32_t argb = 0xFF000000u;
    cColor() = default;
    explicit cColor(uint32_t value) : argb(value) {}
    uint8_t Red() const { return static_cast<uint8_t>(argb >> 16); }
    uint8_t Green() const { return static_cast<uint8_t>(argb >> 8); }
    uint8_t Blue() const { return static_cast<uint8_t>(argb); }
    // A colour given with red in the low byte (0x00BBGGRR), made opaque.
    static cColor FromBGR(uint32_t bgr);
    // The colour with red in the low byte (0x00BBGGRR).
    uint32_t ToBGR() const;
};

class cSymbol
{
public:
    static cSymbol* Create(int type);
    void Release() { delete this; }
    void SetColor(cColor color) { m_color = color; }
    void SetSize(int points) { m_size = points; }
    void SetShape(int shape) { m_shape = shape; }
    int GetType() const { return m_type; }
    cColor GetColor() const { return m_color; }
    int GetSize() const { return m_size; }
    int GetShape() const { return m_shape; }

private:
    explicit cSymbol(int type) : m_type(type) {}
    int m_type;
    cColor m_color;
    int m_size = 12;
    int m_shape = 35;
};

class cPen
{
public:
    cPen(int width, int pattern, cColor color) : m_width(width), m_pattern(pattern), m_color(color) {}
    int GetWidth() const { return m_width; }
    int GetPattern() const { return m_pattern; }
    cColor GetColor() const { return m_color; }

private:
    int m_width;
    int m_pattern;
    cColor m_color;
};

class cAreaStyle
{
public:
    static cAreaStyle* Create();
    void Release() { delete this; }
    void SetForeColor(cColor color) { m_fore = color; }
    void SetBackColor(cColor color) { m_back = color; }
    void SetPattern(int pattern) { m_pattern = pattern; }
    void SetBorder(const cPen& pen)
    {
        m_border = pen;
        m_hasBorder = true;
    }
    // The fill colour.
    cColor GetBrush() const { return m_fore; }
    cColor GetForeColor() const { return m_fore; }
    cColor GetBackColor() const { return m_back; }
    int GetPattern() const { return m_pattern; }
    bool HasBorder() const { return m_hasBorder; }
    const cPen& GetBorder() const { return m_border; }

private:
    cAreaStyle() = default;
    cColor m_fore;
    cColor m_back{0xFFFFFFFFu};
    int m_pattern = 2;
    cPen m_border{1, 2, cColor()};
    bool m_hasBorder = false;
};

class cAllStyle
{
public:
    enum Kind
    {
        None = 0,
        Symbol = 1,
        Pen = 2,
        Area = 3
    };
    static cAllStyle* Create(const cSymbol& symbol);
    static cAllStyle* Create(const cPen& pen);
    static cAllStyle* Create(const cAreaStyle& area);
    static cAllStyle* Create(const cAllStyle& other);
    // The style an OGR style string describes; null when it names no symbol, pen or brush.
    static cAllStyle* FromOgrStyleString(const std::string& text);
    void Release() { delete this; }
    ~cAllStyle();

    int GetKind() const { return m_kind; }
    const cSymbol* GetSymbol() const { return m_symbol; }
    const cPen* GetPen() const { return m_pen; }
    cAreaStyle* GetAreaStyle() { return m_area; }
    const cAreaStyle* GetAreaStyle() const { return m_area; }
    // The style in OGR's form, with the TAB driver's own ids so that it is stored exactly.
    std::string ToOgrStyleString() const;

private:
    static cAllStyle* ParseOgrStyleString(const std::string& text);
    cAllStyle() = default;
    cAllStyle(const cAllStyle&) = delete;
    cAllStyle& operator=(const cAllStyle&) = delete;
    int m_kind = None;
    cSymbol* m_symbol = nullptr;
    cPen* m_pen = nullptr;
    cAreaStyle* m_area = nullptr;
};

} // namespace Tarno
