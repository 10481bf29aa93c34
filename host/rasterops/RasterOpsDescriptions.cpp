// Raster descriptions: made from files, rasters or arguments, and edited field by field.
#include "coordsys/CoordSysDef.h"
#include "host/rasterops/FaultInjection.h"
#include "host/rasterops/GdalRasterOps.h"

namespace KXHost::Ops
{

// The raster is open only while it is being described. The new id refers to the description alone,
// and the last argument is ignored.
int CGdalRasterOps::CreateRasterInfoFromFile(const char16_t* path, uint32_t* infoId, int32_t)
{
    if (!path || !infoId)
        return HostResult::NullArgument;
    std::shared_ptr<KXHost::OpenRaster> raster;
    int rc = OpenRasterFile(InputRasterPath(path), false, raster);
    if (rc)
        return rc;
    auto desc = std::make_shared<RasterDescription>();
    // A failure here is held back in rc, because the raster has to be closed whether or not the
    // description succeeded.
    rc = DescribeRaster(*raster, *desc);
    {
        // The inner block releases the mutex before the raster pointer goes out of scope. The
        // mutex lives inside the raster, and destroying it while locked would be undefined.
        std::lock_guard<std::mutex> lock(raster->mutex);
        CloseOpenRaster(*raster, RasterCloseFlags(RasterCloseFlags::kInput));
    }
    if (rc)
        return rc;
    *infoId = H().Add(HandleKind::Info, desc);
    return 0;
}

// Describes a raster that is already open and leaves it open. Field 0 is requested only because
// FieldScope needs a field to reach the raster, so a failure to resolve that field fails the whole
// call.
int CGdalRasterOps::CreateRasterInfoFromRaster(uint32_t rasterId, uint32_t* infoId, int32_t)
{
    if (!infoId)
        return HostResult::NullArgument;
    FieldScope s(rasterId, 0);
    if (s.rc)
        return s.rc;
    auto desc = std::make_shared<RasterDescription>();
    int rc = DescribeRaster(*s.raster, *desc);
    if (rc)
        return rc;
    *infoId = H().Add(HandleKind::Info, desc);
    return 0;
}

// Returns a pointer into the stored description, not a copy, so what the caller writes there
// changes the description. It must not be used after the description is gone.
int CGdalRasterOps::GetRasterInfo(uint32_t infoId, RasterInfo** info)
{
    if (!info)
        return HostResult::NullArgument;
    auto d = Info(infoId);
    if (!d)
        return HostResult::UnknownId;
    *info = &d->info;
    return 0;
}

int CGdalRasterOps::GetFieldCount(uint32_t infoId, uint32_t* count)
{
    if (!count)
        return HostResult::NullArgument;
    auto d = Info(infoId);
    if (!d)
        return HostResult::UnknownId;
    *count = uint32_t(d->fields.size());
    return 0;
}

// An unknown id and a field index out of range both give InvalidArgument, since Field returns null
// for either. The pointer survives adding or removing other fields, because each one is a separate
// heap object, but not the removal of its own field.
int CGdalRasterOps::GetFieldInfo(uint32_t infoId, uint32_t field, FieldInfo** info)
{
    if (!info)
        return HostResult::NullArgument;
    FieldDescription* f = Field(infoId, field);
    if (!f)
        return HostResult::InvalidArgument;
    *info = &f->info;
    return 0;
}

int CGdalRasterOps::GetBandCount(uint32_t infoId, uint32_t field, uint32_t* count)
{
    if (!count)
        return HostResult::NullArgument;
    FieldDescription* f = Field(infoId, field);
    if (!f)
        return HostResult::InvalidArgument;
    *count = uint32_t(f->bands.size());
    return 0;
}

// The pointer stays good while other bands come and go, and dangles once this band or its field is
// removed.
int CGdalRasterOps::GetBandInfo(uint32_t infoId, uint32_t field, uint32_t band, BandInfo** info)
{
    if (!info)
        return HostResult::NullArgument;
    FieldDescription* f = Field(infoId, field);
    if (!f || band >= f->bands.size())
        return HostResult::InvalidArgument;
    *info = f->bands[band].get();
    return 0;
}

// Builds a description in which every field starts with the same grid. The fields get no bands
// here; DefineField or SetBandCount adds them. The id is handed out last, so a refused call leaves
// no description behind.
int CGdalRasterOps::CreateRasterInfo(uint32_t* infoId, double originX, double originY, double cellSizeX,
                                     double cellSizeY, int64_t columns, int64_t rows,
                                     const char16_t* coordSysClause, uint32_t fieldCount)
{
    if (!infoId)
        return HostResult::NullArgument;
    // The negated comparisons also catch NaN, which a test for "<= 0" would let through. Zero
    // columns or rows are accepted.
    if (!(cellSizeX > 0) || !(cellSizeY > 0) || columns < 0 || rows < 0 || !std::isfinite(originX) ||
        !std::isfinite(originY) || fieldCount > 4096)
        return HostResult::InvalidArgument;
    auto desc = std::make_shared<RasterDescription>();
    InitRasterInfo(desc->info);
    // Negative counts were refused above, so these casts cannot wrap.
    desc->info.columnCount = uint64_t(columns);
    desc->info.rowCount = uint64_t(rows);
    // A clause too long for the record is refused, never cut: a cut can fall inside a number.
    if (coordSysClause && !CopyCoordSysClause(ToUtf8(ReadText(coordSysClause, kRasterTextLength)),
                                              desc->info.coordSysClause, kRasterTextLength))
        return HostResult::InvalidArgument;
    for (uint32_t i = 0; i < fieldCount; ++i)
    {
        auto f = std::make_unique<FieldDescription>();
        InitFieldInfo(f->info);
        f->info.originX = CoordValue{1, originX, 0, 1};
        f->info.originY = CoordValue{1, originY, 0, 1};
        f->info.cellSizeX = CoordValue{1, cellSizeX, 0, 1};
        f->info.cellSizeY = CoordValue{1, cellSizeY, 0, 1};
        f->info.columnCount = columns;
        f->info.rowCount = rows;
        f->info.worldMinX = originX;
        f->info.worldMinY = originY;
        // The origin is the minimum corner, as cell sizes are positive. An origin of 500 with 200
        // columns of 2.5 gives a maximum of 1000. Converting the count first keeps the product in
        // floating point, where it cannot overflow an integer.
        f->info.worldMaxX = originX + double(columns) * cellSizeX;
        f->info.worldMaxY = originY + double(rows) * cellSizeY;
        desc->fields.push_back(std::move(f));
    }
    *infoId = H().Add(HandleKind::Info, desc);
    return 0;
}

// SetFieldCount has to add fields before DefineField can fill them in, because DefineField refuses
// an index that does not exist yet.
int CGdalRasterOps::CreateEmptyRasterInfo(uint32_t* infoId)
{
    if (!infoId)
        return HostResult::NullArgument;
    auto desc = std::make_shared<RasterDescription>();
    InitRasterInfo(desc->info);
    *infoId = H().Add(HandleKind::Info, desc);
    return 0;
}

// Overwrites the settings of an existing field and sets its number of bands. Its grid and class
// table columns stay as they are. All checks come first, so a refused call changes nothing.
int CGdalRasterOps::DefineField(uint32_t infoId, uint32_t field, int32_t fieldType, const char16_t* name,
                                int32_t codec, int32_t level, uint32_t bandCount)
{
    FieldDescription* f = Field(infoId, field);
    if (!f || fieldType < 0 || fieldType > 3 || bandCount > 4096)
        return HostResult::InvalidArgument;
    f->info.fieldType = fieldType;
    // A null name is stored as empty text.
    CopyText(f->info.name, kRasterTextLength, name ? ReadText(name, kRasterTextLength) : u"");
    f->info.nameState = 2;
    f->info.compressionCodec = codec;
    f->info.compressionLevel = level;
    f->info.compressionState = 2;
    ResizeBands(*f, bandCount);
    return 0;
}

// The band must already exist through DefineField or SetBandCount; this call never creates one.
int CGdalRasterOps::DefineBand(uint32_t infoId, uint32_t field, uint32_t band, const char16_t* name,
                               uint32_t dataType, bool flag)
{
    FieldDescription* f = Field(infoId, field);
    if (!f || band >= f->bands.size())
        return HostResult::InvalidArgument;
    BandInfo& b = *f->bands[band];
    b.flag = flag ? 1 : 0;
    CopyText(b.name, kRasterTextLength, name ? ReadText(name, kRasterTextLength) : u"");
    b.nameState = 2;
    b.dataType = dataType;
    // Both data types receive the same value, so a caller wanting them to differ has to edit the
    // record from GetBandInfo afterwards.
    b.secondaryDataType = dataType;
    b.dataTypeState = b.secondaryDataTypeState = 2;
    return 0;
}

// Later fields move down by one: after removing field 1 of four, the old field 2 answers to index
// 1. Callers removing several should go from the highest index down.
int CGdalRasterOps::RemoveField(uint32_t infoId, uint32_t field)
{
    auto d = Info(infoId);
    if (!d)
        return HostResult::UnknownId;
    if (field >= d->fields.size())
        return HostResult::InvalidArgument;
    d->fields.erase(d->fields.begin() + field);
    return 0;
}

// Bands after the removed one shift down by one position, so indexes held by the caller need
// adjusting.
int CGdalRasterOps::RemoveBand(uint32_t infoId, uint32_t field, uint32_t band)
{
    FieldDescription* f = Field(infoId, field);
    if (!f || band >= f->bands.size())
        return HostResult::InvalidArgument;
    f->bands.erase(f->bands.begin() + band);
    return 0;
}

// Trims or extends at the end, and fields below the new count keep their contents. Added fields
// hold only what InitFieldInfo gives them, and they have no bands.
int CGdalRasterOps::SetFieldCount(uint32_t infoId, uint32_t count)
{
    auto d = Info(infoId);
    if (!d)
        return HostResult::UnknownId;
    if (count > 4096)
        return HostResult::InvalidArgument;
    while (d->fields.size() > count)
        d->fields.pop_back();
    while (d->fields.size() < count)
    {
        auto f = std::make_unique<FieldDescription>();
        InitFieldInfo(f->info);
        d->fields.push_back(std::move(f));
    }
    return 0;
}

int CGdalRasterOps::SetBandCount(uint32_t infoId, uint32_t field, uint32_t count)
{
    FieldDescription* f = Field(infoId, field);
    if (!f || count > 4096)
        return HostResult::InvalidArgument;
    ResizeBands(*f, count);
    return 0;
}

// Only the number is recorded; no bands or other storage change with it.
int CGdalRasterOps::SetFieldGroupCount(uint32_t infoId, uint32_t field, uint32_t count)
{
    FieldDescription* f = Field(infoId, field);
    if (!f)
        return HostResult::InvalidArgument;
    f->info.groupCount = count;
    return 0;
}

// Empties the column list so that the next AddClassTableColumn starts again at slot 0.
int CGdalRasterOps::ResetClassTable(uint32_t infoId, uint32_t field)
{
    // An injected failure returns before the ids are looked at, leaving the description unchanged.
    if (const int injected = Testing::InjectedFailure(RasterOpsSlot::ResetClassTable))
        return injected;
    FieldDescription* f = Field(infoId, field);
    if (!f)
        return HostResult::InvalidArgument;
    f->info.classTableColumnCount = 0;
    // Clearing the whole fixed array leaves no old names in the slots beyond the count.
    std::memset(f->info.classTableColumns, 0, sizeof f->info.classTableColumns);
    return 0;
}

// Columns take their positions from the order of these calls. The last argument is ignored.
int CGdalRasterOps::AddClassTableColumn(uint32_t infoId, uint32_t field, uint32_t kind, const char16_t* name,
                                        uint32_t dataType, uint32_t)
{
    if (const int injected = Testing::InjectedFailure(RasterOpsSlot::AddClassTableColumn))
        return injected;
    FieldDescription* f = Field(infoId, field);
    if (!f)
        return HostResult::InvalidArgument;
    // The count doubles as the next free slot: at 2, the column goes into slot 2 and the count
    // becomes 3. A full array is therefore refused before the index is used.
    if (f->info.classTableColumnCount >= kMaxClassTableColumns)
        return HostResult::ClassTableInvalid;
    ClassTableColumnDef& c = f->info.classTableColumns[f->info.classTableColumnCount++];
    CopyText(c.name, kRasterTextLength, name ? ReadText(name, kRasterTextLength) : u"");
    c.kind = kind;
    c.dataType = dataType;
    return 0;
}

std::shared_ptr<RasterDescription> CGdalRasterOps::Info(uint32_t id)
{
    return H().Get<RasterDescription>(id, HandleKind::Info);
}

// Returns null for a bad id as well as a bad index, and callers must test for it before touching
// the field.
FieldDescription* CGdalRasterOps::Field(uint32_t infoId, uint32_t field)
{
    auto d = Info(infoId);
    if (!d || field >= d->fields.size())
        return nullptr;
    return d->fields[field].get(); // owned by the description, which the id keeps alive
}

// Existing bands below the new count are kept. Each new band is initialised with its own position,
// read before it is appended, so growing from 1 to 3 passes 1 and then 2.
void CGdalRasterOps::ResizeBands(FieldDescription& f, uint32_t count)
{
    while (f.bands.size() > count)
        f.bands.pop_back();
    while (f.bands.size() < count)
    {
        auto b = std::make_unique<BandInfo>();
        InitBandInfo(*b, uint32_t(f.bands.size()));
        f.bands.push_back(std::move(b));
    }
    // Set on every call, even when the count stays the same: 0 or 1 band clears it, 2 or more set
    // it.
    f.info.multiBandFlag = count > 1;
}

} // namespace KXHost::Ops
