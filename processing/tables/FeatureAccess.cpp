/*
 * Wraps a host table cursor as an iterator, a feature, its metadata and single cell values. The
 * iterator makes the cursor, and its one feature reads whatever row Next last reached. The value
 * and definition objects belong to the feature and its metadata, and the next request of the same
 * kind destroys them, so a caller finishes with one before asking for another.
 */
#include "processing/tables/FeatureAccess.h"

#include "host/framework/AllType.h"
#include "host/framework/TableCoordSys.h"

double DAAttributeValue::GetDouble()
{
    double value = 0.0;
    if (!m_value || !m_value->GetDouble(&value, 0, 0))
        return 0.0;
    return value;
}

int DAAttributeValue::GetInt()
{
    int value = 0;
    if (!m_value || !m_value->GetInt(&value, 0))
        return 0;
    return value;
}

std::u16string DAAttributeValue::GetString()
{
    if (!m_value)
        return {};
    char16_t buffer[1024];
    m_value->GetString(buffer, 1024, -1, false);
    return std::u16string(buffer);
}

Tarno::GeoObject* DAAttributeValue::GetGeometry()
{
    m_geometry = m_value ? m_value->GetGeoObject(0) : nullptr;
    return m_geometry;
}

DAAttributeDefinition::~DAAttributeDefinition()
{
    Tarno::CSYS::Destroy(m_coordSys);
}

std::u16string DAAttributeDefinition::GetName()
{
    return m_column ? m_column->GetName() : std::u16string();
}

int DAAttributeDefinition::GetType()
{
    return m_column ? m_column->type : 0;
}

Tarno::CSYS* DAAttributeDefinition::GetCoordSys()
{
    // Made on the first request only. The flag is set even when no system results, so later calls
    // return the same pointer, which the destructor destroys.
    if (!m_coordSysMade && m_column && m_column->type == Tarno::ColumnObject)
        m_coordSys = Tarno::InitCSYSFromClauseText(m_column->coordSysClause);
    m_coordSysMade = true;
    return m_coordSys;
}

int DAFeatureMetadata::GetAttributeCount()
{
    return m_cursor ? m_cursor->GetColumnCount() : 0;
}

IAttributeDefinition* DAFeatureMetadata::GetAttributeDefinition(unsigned column)
{
    m_definition.reset();
    if (!m_cursor)
        return nullptr;
    m_definition = std::make_unique<DAAttributeDefinition>(m_cursor->GetColumnInfo(static_cast<int>(column)));
    return m_definition.get();
}

DAFeatureAccessor::DAFeatureAccessor(Tarno::KXTableCursor* cursor)
    : m_cursor(cursor), m_metadata(std::make_unique<DAFeatureMetadata>(cursor))
{
}

IAttributeValue* DAFeatureAccessor::GetAttributeValue(unsigned column)
{
    Tarno::AllType* value = m_cursor ? m_cursor->GetValue(static_cast<int>(column)) : nullptr;
    m_value.reset();
    m_value = std::make_unique<DAAttributeValue>(value);
    return m_value.get();
}

DASequentialFeatureIterator::DASequentialFeatureIterator(Tarno::KXTable* table) : m_table(table)
{
    // With a null cursor the feature still exists: numbers read as 0, text as empty and the column
    // count as 0.
    if (m_table && !m_table->CreateCursor(&m_cursor, 0, 0, nullptr, 0, 0))
        m_cursor = nullptr;
    m_feature = std::make_unique<DAFeatureAccessor>(m_cursor);
}

DASequentialFeatureIterator::~DASequentialFeatureIterator()
{
    // The feature holds the raw cursor pointer, so it goes before the cursor does.
    m_feature.reset();
    delete m_cursor;
}

bool DASequentialFeatureIterator::Next()
{
    return m_cursor && m_cursor->Next();
}
