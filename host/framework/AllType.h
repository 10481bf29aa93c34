// Value holders of the table framework: one cell of a row, of any column type (integer, float,
// text, date and time texts, or a geometry object with its coordinate system).
#pragma once

#include <cstdint>
#include <string>

namespace Tarno
{

class GeoObject;

class AllType
{
public:
    enum ValueKind
    {
        Empty = 0,
        Integer,
        Float,
        Text,
        Object
    };

    AllType() = default;
    AllType(const AllType& other);
    AllType& operator=(const AllType& other);
    virtual ~AllType();

    // A copy of the object in the coordinate system given by its CoordSys clause.
    bool SetGeoObject(const GeoObject* object, const std::u16string& coordSysClause, int flag);
    // Takes the object itself (made by the caller, destroyed here when refused).
    bool AdoptGeoObject(GeoObject* object, const std::u16string& coordSysClause);
    bool SetDouble(double value, int flags);
    bool SetInt(int value);
    bool SetString(const std::u16string& text, int flags, int reserved);
    // The value as text into the buffer of `capacity` characters (cut to fit, terminated); the
    // number of characters written without the terminator.
    int GetString(char16_t* buffer, int capacity, int reserved, bool quoted) const;
    std::u16string GetText() const;
    bool GetInt(int* value, int reserved) const;
    bool GetDouble(double* value, int reserved1, int reserved2) const;
    // The held object and the CoordSys clause of its system; false when no object is held.
    bool GetGeoObjectAndSystem(const GeoObject** object, std::u16string* coordSysClause) const;
    // The held object (owned by the holder), or null.
    GeoObject* GetGeoObject(int reserved) const;
    bool HoldsObject() const { return m_kind == Object && m_object; }
    ValueKind GetValueKind() const { return m_kind; }
    void Clear();

private:
    ValueKind m_kind = Empty;
    int64_t m_int = 0;
    double m_double = 0.0;
    std::u16string m_text;
    GeoObject* m_object = nullptr;
};

AllType* CreateAllType();
AllType* CreateAllType(const GeoObject* object, const std::u16string& coordSysClause, int flag);

} // namespace Tarno
