/*
 * Stores one tagged value and converts it on reading. The setters ask SessionStepFails first and
 * clear the holder only once the value is accepted, so a refused call leaves the old value in
 * place. The getters choose by kind, turning numbers into text and text into numbers. A geometry
 * object is owned through a raw pointer: copying a holder duplicates the object, and Clear, which
 * the destructor also runs, destroys it.
 */
#include "host/framework/AllType.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/framework/FrameworkSession.h"
#include "host/framework/Geometry.h"
#include "vort/system/StringUtils.h"

namespace Tarno
{

AllType::AllType(const AllType& other)
{
    *this = other;
}

AllType& AllType::operator=(const AllType& other)
{
    // Without this check Clear would wipe the very value about to be copied.
    if (this == &other)
        return *this;
    Clear();
    m_kind = other.m_kind;
    m_int = other.m_int;
    m_double = other.m_double;
    m_text = other.m_text;
    if (other.m_object)
        m_object = GeoObject::Create(*other.m_object);
    return *this;
}

AllType::~AllType()
{
    Clear();
}

void AllType::Clear()
{
    GeoObject::Destroy(m_object);
    // Clear runs again in the next setter and in the destructor, so a stale pointer would be
    // destroyed twice.
    m_object = nullptr;
    m_kind = Empty;
    m_int = 0;
    m_double = 0.0;
    m_text.clear();
}

bool AllType::SetGeoObject(const GeoObject* object, const std::u16string& coordSysClause, int)
{
    if (!object || SessionStepFails(SessionStep::SetValue))
        return false;
    // Copied before Clear, because the argument may be the object this holder already owns.
    GeoObject* copy = GeoObject::Create(*object);
    Clear();
    m_kind = Object;
    m_object = copy;
    m_text = coordSysClause;
    return true;
}

bool AllType::AdoptGeoObject(GeoObject* object, const std::u16string& coordSysClause)
{
    if (!object || SessionStepFails(SessionStep::SetValue))
    {
        GeoObject::Destroy(object);
        return false;
    }
    // The object must not be the one already held here, since Clear would destroy it before it is
    // stored.
    Clear();
    m_kind = Object;
    m_object = object;
    m_text = coordSysClause;
    return true;
}

bool AllType::SetDouble(double value, int)
{
    if (SessionStepFails(SessionStep::SetValue))
        return false;
    Clear();
    m_kind = Float;
    m_double = value;
    return true;
}

bool AllType::SetInt(int value)
{
    if (SessionStepFails(SessionStep::SetValue))
        return false;
    Clear();
    m_kind = Integer;
    m_int = value;
    return true;
}

bool AllType::SetString(const std::u16string& text, int, int)
{
    if (SessionStepFails(SessionStep::SetValue))
        return false;
    Clear();
    m_kind = Text;
    m_text = text;
    return true;
}

std::u16string AllType::GetText() const
{
    switch (m_kind)
    {
    case Integer:
        return VORT::StringUtils::Utf8ToWide(std::to_string(m_int));
    case Float:
        return VORT::StringUtils::DoubleToWString(m_double);
    case Text:
        return m_text;
    // An object also gives empty text, although m_text then holds its CoordSys clause.
    default:
        return {};
    }
}

int AllType::GetString(char16_t* buffer, int capacity, int, bool) const
{
    if (!buffer || capacity <= 0)
        return 0;
    std::u16string text = GetText();
    // One place is kept for the terminator: "12345" with capacity 4 is written as "123" and 3 is
    // returned.
    int length = std::min(static_cast<int>(text.size()), capacity - 1);
    std::copy(text.begin(), text.begin() + length, buffer);
    buffer[length] = 0;
    return length;
}

bool AllType::GetInt(int* value, int) const
{
    if (!value)
        return false;
    switch (m_kind)
    {
    case Integer:
        *value = static_cast<int>(m_int);
        return true;
    case Float:
        // Converting a double outside the range of int is undefined, so 2147483648.0 is refused
        // while 2147483647.9 passes and truncates to 2147483647.
        if (!std::isfinite(m_double) || m_double >= 2147483648.0 || m_double < -2147483648.0)
            return false;
        *value = static_cast<int>(m_double);
        return true;
    case Text:
        *value = VORT::StringUtils::AToI(m_text);
        return true;
    default:
        return false;
    }
}

bool AllType::GetDouble(double* value, int, int) const
{
    if (!value)
        return false;
    switch (m_kind)
    {
    case Integer:
        *value = static_cast<double>(m_int);
        return true;
    case Float:
        *value = m_double;
        return true;
    case Text:
        *value = VORT::StringUtils::AToF(m_text);
        return true;
    default:
        return false;
    }
}

// Lends the held object: the pointer is good only until the holder is cleared, set again or
// destroyed.
bool AllType::GetGeoObjectAndSystem(const GeoObject** object, std::u16string* coordSysClause) const
{
    if (!HoldsObject())
        return false;
    if (object)
        *object = m_object;
    if (coordSysClause)
        *coordSysClause = m_text;
    return true;
}

GeoObject* AllType::GetGeoObject(int) const
{
    return HoldsObject() ? m_object : nullptr;
}

AllType* CreateAllType()
{
    return new AllType();
}

AllType* CreateAllType(const GeoObject* object, const std::u16string& coordSysClause, int flag)
{
    auto* value = new AllType();
    // A refused set is not reported; the caller then gets an empty holder, as for a null object.
    if (object)
        value->SetGeoObject(object, coordSysClause, flag);
    return value;
}

} // namespace Tarno
