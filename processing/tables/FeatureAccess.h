// Read-only access to the rows of a TAB table: an iterator over the rows, the current row as a
// feature, its column list, one column's definition and one cell's value, over a read cursor of
// the host data-access engine. The caller owns the table: it opens the table before it makes an
// iterator and closes it after the iterator is destroyed.
#pragma once

#include <memory>
#include <string>

#include "host/framework/Cursors.h"
#include "host/framework/Geometry.h"
#include "host/framework/CoordSys.h"

class IAttributeValue
{
public:
    virtual ~IAttributeValue() = default;
    virtual double GetDouble() = 0;
    virtual void SetDouble(double value) = 0;
    virtual int GetInt() = 0;
    virtual void SetInt(int value) = 0;
    virtual std::u16string GetString() = 0;
    virtual void SetString(std::u16string value) = 0;
    virtual Tarno::GeoObject* GetGeometry() = 0;
    virtual void SetGeometry(Tarno::GeoObject* geometry) = 0;
};

class IAttributeDefinition
{
public:
    virtual ~IAttributeDefinition() = default;
    virtual std::u16string GetName() = 0;
    virtual int GetType() = 0;
    virtual Tarno::CSYS* GetCoordSys() = 0;
};

class IFeatureMetadata
{
public:
    virtual ~IFeatureMetadata() = default;
    virtual bool IsValid() = 0;
    virtual int GetAttributeCount() = 0;
    virtual IAttributeDefinition* GetAttributeDefinition(unsigned column) = 0;
};

class IFeature
{
public:
    virtual ~IFeature() = default;
    virtual IAttributeValue* GetAttributeValue(unsigned column) = 0;
    virtual void SetAttributeValue(unsigned column, IAttributeValue* value) = 0;
    virtual IFeatureMetadata* GetMetadata() = 0;
};

class IFeatureIterator
{
public:
    virtual ~IFeatureIterator() = default;
    virtual bool Next() = 0;
    virtual IFeature* GetFeature() = 0;
};

class DAAttributeValue : public IAttributeValue
{
public:
    explicit DAAttributeValue(Tarno::AllType* value) : m_value(value) {}
    double GetDouble() override;
    void SetDouble(double) override {}
    int GetInt() override;
    void SetInt(int) override {}
    std::u16string GetString() override;
    void SetString(std::u16string) override {}
    Tarno::GeoObject* GetGeometry() override;
    void SetGeometry(Tarno::GeoObject*) override {}

private:
    Tarno::AllType* m_value;
    Tarno::GeoObject* m_geometry = nullptr;
};

class DAAttributeDefinition : public IAttributeDefinition
{
public:
    explicit DAAttributeDefinition(const Tarno::KXColumnInfo* column) : m_column(column) {}
    ~DAAttributeDefinition() override;
    std::u16string GetName() override;
    int GetType() override;
    // The system of an object column (null for other columns); it lives as long as the
    // definition.
    Tarno::CSYS* GetCoordSys() override;

private:
    const Tarno::KXColumnInfo* m_column;
    Tarno::CSYS* m_coordSys = nullptr;
    bool m_coordSysMade = false;
};

class DAFeatureMetadata : public IFeatureMetadata
{
public:
    explicit DAFeatureMetadata(Tarno::KXTableCursor* cursor) : m_cursor(cursor) {}
    bool IsValid() override { return true; }
    int GetAttributeCount() override;
    IAttributeDefinition* GetAttributeDefinition(unsigned column) override;

private:
    Tarno::KXTableCursor* m_cursor;
    std::unique_ptr<DAAttributeDefinition> m_definition;
};

class DAFeatureAccessor : public IFeature
{
public:
    // Reads the current row of a cursor that stays the caller's.
    explicit DAFeatureAccessor(Tarno::KXTableCursor* cursor);
    IAttributeValue* GetAttributeValue(unsigned column) override;
    void SetAttributeValue(unsigned, IAttributeValue*) override {}
    IFeatureMetadata* GetMetadata() override { return m_metadata.get(); }

private:
    Tarno::KXTableCursor* m_cursor;
    std::unique_ptr<DAFeatureMetadata> m_metadata;
    std::unique_ptr<DAAttributeValue> m_value;
};

class DASequentialFeatureIterator : public IFeatureIterator
{
public:
    // Opens a read cursor over the whole table; without one the iterator yields no rows.
    explicit DASequentialFeatureIterator(Tarno::KXTable* table);
    ~DASequentialFeatureIterator() override;
    bool Next() override;
    IFeature* GetFeature() override { return m_feature.get(); }
    // A row could not be read (a damaged table): the rows seen are not all the table's.
    bool HasFailed() const { return m_cursor && m_cursor->HasFailed(); }

private:
    Tarno::KXTable* m_table;
    Tarno::KXTableCursor* m_cursor = nullptr;
    std::unique_ptr<DAFeatureAccessor> m_feature;
};
