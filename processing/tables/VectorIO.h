// A new TAB table of point or line features, each with a colour and a row of text and float
// cells, written in one call. Features and cells put themselves into the framework's holders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/framework/AllType.h"
#include "host/framework/CoordSys.h"
#include "host/framework/Tables.h"

namespace VectorIO
{

struct ColumnDef
{
    std::u16string name;
    // 0 the object column ("Obj" whatever the name), 1 a character column of width 254, 2 a
    // float column; any other kind adds no column.
    uint8_t kind = 0;
};

class GeoObjectBase
{
public:
    virtual ~GeoObjectBase() = default;
    // Builds the feature's geometry with its style in the system and gives it to the holder.
    virtual bool Write(const Tarno::CSYS* coordSys, Tarno::AllType* holder) = 0;
};

// Colours are 0x00BBGGRR (red in the low byte).
class PointGeoObject : public GeoObjectBase
{
public:
    PointGeoObject(double x, double y, int32_t colour) : x(x), y(y), colour(colour) {}
    bool Write(const Tarno::CSYS* coordSys, Tarno::AllType* holder) override;
    double x;
    double y;
    int32_t colour;
};

class LineGeoObject : public GeoObjectBase
{
public:
    LineGeoObject(double x1, double y1, double x2, double y2, int32_t colour)
        : startX(x1), startY(y1), endX(x2), endY(y2), colour(colour)
    {
    }
    bool Write(const Tarno::CSYS* coordSys, Tarno::AllType* holder) override;
    double startX;
    double startY;
    double endX;
    double endY;
    int32_t colour;
};

class ColumnBase
{
public:
    virtual ~ColumnBase() = default;
    virtual bool Write(Tarno::AllType* holder, int column) = 0;
};

class StringColumn : public ColumnBase
{
public:
    explicit StringColumn(std::u16string text) : text(std::move(text)) {}
    bool Write(Tarno::AllType* holder, int column) override;
    std::u16string text;
};

class DoubleTypeColumn : public ColumnBase
{
public:
    explicit DoubleTypeColumn(double value) : value(value) {}
    bool Write(Tarno::AllType* holder, int column) override;
    double value;
};

bool WriteTabTable(const char16_t* tablePath, const std::vector<ColumnDef>& columns,
                   const std::vector<GeoObjectBase*>& features,
                   const std::vector<std::vector<ColumnBase*>>& cells, const std::u16string& prjText,
                   bool forceNativeX);
// Gives the columns in descriptor order with consecutive indices from 0; always true.
bool AddColumns(Tarno::KXTableMetadata& metadata, const std::vector<ColumnDef>& columns,
                const Tarno::CSYS* coordSys);
// The data file of the table: the name's extension replaced by ".DAT", or ".DAT" appended.
std::u16string MakeDataFileName(const std::u16string& path);

} // namespace VectorIO
