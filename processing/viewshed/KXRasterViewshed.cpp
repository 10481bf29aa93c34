/*
 * Computes which cells of a surface raster can be seen from one observer, or from the observer
 * points of a table, and writes the states or counts as a new raster. The two entry functions
 * check the caller's parameters and turn them into parallel arrays with angles in radians; the
 * task's Run then checks arguments and driver and starts Body through RunProtected. Body brings
 * lengths to the raster's unit, describes and creates the output, and either streams a lone
 * unsmoothed observer or sweeps all observers in memory and fills the output block by block. The
 * output path must be probed against the inputs before the raster is created.
 */
#include "processing/viewshed/KXRasterViewshed.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "coordsys/CoordSysDef.h"
#include "coordsys/Transform.h"
#include "coordsys/Units.h"
#include "host/framework/TableCoordSys.h"
#include "host/utility/RasterUtility.h"
#include "processing/run/BlockLoop.h"
#include "processing/run/HostHandles.h"
#include "processing/run/ProcessingUtils.h"
#include "processing/tables/AnalysisTables.h"
#include "processing/tables/FeatureAccess.h"
#include "processing/tables/TableSession.h"
#include "processing/viewshed/ViewshedCore.h"
#include "processing/viewshed/ViewshedStream.h"
#include "vort/colour/ColourControl.h"
#include "vort/colour/ColourValues.h"
#include "vort/system/ResultCodes.h"
#include "vort/system/StringUtils.h"
#include "vort/system/SystemMemory.h"
#include "vort/user/ProcessStepScope.h"

using namespace ViewshedResultCodes;

namespace
{
constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kRadiansToDegrees = 57.29577951308232;
// A bit mask tested against the driver's capabilities, not a count or an index.
constexpr uint32_t kClassifiedCapability = 8;
constexpr int32_t kPercentMessage = 40694;
// The highest observer or target height, in metres: a hundred thousand kilometres, far past any
// eye that looks at a surface raster.
constexpr double kHighest = 1e8;

// The entry functions' checks: posted as information with the code's text, then answered.
uint32_t Refuse(VORT::User::CProcessTracker* tracker, uint32_t code)
{
    // Without a tracker nothing is posted, but the code is still answered, so callers can return
    // this result directly.
    if (tracker)
        tracker->PostMessage(264, static_cast<int32_t>(code), RasterGetErrorMsg(static_cast<int32_t>(code)),
                             VORT::System::CErrorLocation(), 0);
    return code;
}

bool AngleOutside(double degrees)
{
    // Written as a negated range so that NaN, which fails both comparisons, counts as outside.
    // Both ends are accepted: 0 and 360 pass, -0.1 and 360.1 do not.
    return !(degrees >= 0 && degrees <= 360);
}

bool SameNoCase(const char16_t* a, const char16_t* b)
{
    // A null on either side compares as different, which also keeps a null from reaching the
    // string constructors.
    return a && VORT::StringUtils::EqualsNoCase(std::u16string(a), std::u16string(b));
}

std::u16string TextOf(const char16_t* text, size_t capacity)
{
    // Stops at the terminator or at the capacity, whichever comes first, so a fixed text field
    // that is filled to its last character is read without running past its end.
    size_t n = 0;
    while (n < capacity && text[n])
        ++n;
    return std::u16string(text, n);
}

// One class-table record of the output.
struct CClass
{
    std::u16string label;
    uint8_t red = 0, green = 0, blue = 0;
};

std::vector<CClass> OutputClasses(bool counting, int32_t smoothingMode, bool smoothing, size_t classCount)
{
    // The position in this list is the number stored in the cells, so the order is part of the
    // output format: record 0 stands for state 0, record 1 for state 1, and so on. Body writes the
    // records in exactly this order.
    std::vector<CClass> classes;
    if (!counting)
    {
        classes.push_back({RasterGetResourceMsg(1001), 0, 0, 0});
        // The extra class sits between the two others and moves the last one from record 1 to
        // record 2. Whatever smoothing.Classify hands back in this mode has to agree with that
        // order.
        if (smoothing && smoothingMode == 2)
            classes.push_back({RasterGetResourceMsg(1002), 128, 0, 0});
        classes.push_back({RasterGetResourceMsg(1000), 255, 0, 0});
        return classes;
    }
    // Counts: a ramp from blue (nobody) to red (the most observers) in HSL.
    const uint64_t blue = VORT::Colour::PackRGBA16(0, 0, 1, 0), red = VORT::Colour::PackRGBA16(1, 0, 0, 0);
    for (size_t i = 0; i < classCount; ++i)
    {
        // Spreads the classes evenly over the ramp, both ends included: with 5 classes f is 0,
        // 0.25, 0.5, 0.75 and 1. A single class gets 0, which avoids dividing by zero.
        const double f = classCount > 1 ? static_cast<double>(i) / static_cast<double>(classCount - 1) : 0.0;
        const uint32_t c = VORT::Colour::RGBA16ToRGBA8(VORT::Colour::RampColour16(blue, red, f, 1));
        CClass k;
        // Class 0 takes the same text as the first class of the uncounted output; the others carry
        // their count, so the class at i = 3 ends in "_3".
        k.label = i == 0
                      ? RasterGetResourceMsg(1001)
                      : VORT::StringUtils::FormatW(u"%s_%d", RasterGetResourceMsg(1015), static_cast<int>(i));
        // Red is in the lowest byte, then green, then blue. Body packs the colour column in the
        // same order, so both places must change together.
        k.red = static_cast<uint8_t>(c);
        k.green = static_cast<uint8_t>(c >> 8);
        k.blue = static_cast<uint8_t>(c >> 16);
        classes.push_back(k);
    }
    return classes;
}
} // namespace

// ---- the observer table -------------------------------------------------------------------------

uint32_t ReadObserverTable(const char16_t* tablePath, ObserverTableRows& out)
{
    // Cleared first, so rows of an earlier call never mix with these. When reading fails halfway,
    // the rows read so far stay in out; only a return of 0 means that they are complete.
    out = ObserverTableRows();
    if (!tablePath || !*tablePath)
        return RESULT_TABLE_OPEN_FAILED;
    // Said as every other operation says it (the code of a table that cannot be read used to be
    // the one of a table without bounds).
    if (!ProcessingUtils::PathExists(tablePath))
        return RESULT_FILE_NOT_FOUND;
    TableSession session;
    if (!session.IsReady())
        return RESULT_TABLE_ENGINE_FAILED;
    Tarno::KXTable* table = session.Open(tablePath);
    if (!table)
        return RESULT_TABLE_OPEN_FAILED;
    DASequentialFeatureIterator iterator(table);
    IFeature* feature = iterator.GetFeature();
    // The feature is fetched once, and each Next in the loop below moves the same object on to
    // another row. Its metadata is therefore read a single time, before the first row.
    if (!feature)
        return TableDataNotRead;
    IFeatureMetadata* metadata = feature->GetMetadata();
    const int count = metadata->GetAttributeCount();
    std::vector<int> types(static_cast<size_t>(std::max(count, 0)));
    std::vector<Tarno::CSYS*> systems(types.size(), nullptr);
    int objectColumn = -1;
    for (int i = 0; i < count; ++i)
    {
        IAttributeDefinition* definition = metadata->GetAttributeDefinition(static_cast<unsigned>(i));
        // A column without a definition gets type 0 instead of ending the read; the types gathered
        // here steer the switch for every row.
        types[static_cast<size_t>(i)] = definition ? definition->GetType() : 0;
        // The first object column alone supplies the coordinate system; later ones leave the
        // clause as it is.
        if (types[static_cast<size_t>(i)] == Tarno::ColumnObject && objectColumn < 0)
        {
            objectColumn = i;
            out.coordSysClause = table->GetColumnInfo(i)->coordSysClause;
        }
    }
    // The system of the object column, kept while the rows are read.
    std::unique_ptr<Tarno::CSYS, void (*)(Tarno::CSYS*)> system(nullptr, Tarno::CSYS::Destroy);
    if (objectColumn >= 0)
        if (IAttributeDefinition* definition =
                metadata->GetAttributeDefinition(static_cast<unsigned>(objectColumn)))
            if (Tarno::CSYS* own = definition->GetCoordSys())
                system.reset(Tarno::InitCSYS(own));
    while (iterator.Next())
    {
        std::vector<double> values;
        bool point = false;
        double xy[2] = {0, 0};
        for (int i = 0; i < count; ++i)
        {
            // The value may be null, so each use below tests it; a numeric column without a value
            // counts as 0.
            IAttributeValue* value = feature->GetAttributeValue(static_cast<unsigned>(i));
            switch (types[static_cast<size_t>(i)])
            {
            case Tarno::ColumnObject:
                // Only the first point of a row is taken. An object column adds nothing to values,
                // so the indices in values skip it: with the columns Name, Object, Height the row
                // holds {0, height}, and the height is index 1, not 2.
                if (Tarno::GeoObject* object = value ? value->GetGeometry() : nullptr;
                    object && object->GetType() == Tarno::GeoObject::Point && !point)
                {
                    const Tarno::LongPoint p = object->GetPoint();
                    Tarno::ToDoublePoints(system.get(), &p, xy, 1);
                    point = true;
                }
                break;
            // Every numeric column gives its number, whatever its storage.
            case Tarno::ColumnDecimal:
            case Tarno::ColumnInteger:
            case Tarno::ColumnSmallInt:
            case Tarno::ColumnFloat:
                values.push_back(value ? value->GetDouble() : 0.0);
                break;
            default:
                // A placeholder for a column that is neither numeric nor an object. Leaving it out
                // would shift the index of every column after it, and the parameters would read
                // the wrong numbers.
                values.push_back(0.0);
                break;
            }
        }
        // A row without a point is dropped whole, values included, so x, y and rows keep the same
        // length and index k means the same observer in all three.
        if (!point)
            continue;
        out.x.push_back(xy[0]);
        out.y.push_back(xy[1]);
        out.rows.push_back(std::move(values));
    }
    // A damaged table is not read as one of fewer observers.
    return iterator.HasFailed() ? TableDataNotRead : 0u;
}

// ---- entry functions ------------------------------------------------------------------------------

uint32_t RunViewshedForObserver(const char16_t* inputPath, const char16_t* outputPath,
                                const char16_t* driverName, const ViewshedSettings& settings,
                                const ViewshedObserver& observer, double* visiblePercent,
                                std::shared_ptr<IRasterOpsFactory> factory,
                                const RasterOutputOptions& options, int32_t trackerId)
{
    // Answered without a post, because the tracker is only found with the help of an object that
    // this factory makes.
    if (!factory)
        return 22002;
    const std::shared_ptr<IRasterOps> api = factory->CreateRasterOps();
    VORT::User::CProcessTracker* tracker = ProcessingUtils::GetTaskTracker(trackerId, api);
    // The negated test also refuses NaN. A radius of 0 still passes here; Body refuses it later,
    // when the cell size is known and the radius has to reach at least one cell.
    if (!(observer.radius >= 0))
        return Refuse(tracker, InvalidRadius);
    if (!(observer.observerHeight >= 0))
        return Refuse(tracker, InvalidObserverHeight);
    // The two angles are looked at only when a sector is wanted, so a caller without one may leave
    // them at any value.
    if (observer.sectorOnly && (AngleOutside(observer.azimuth) || AngleOutside(observer.sectorWidth)))
        return Refuse(tracker, InvalidSector);
    ViewshedObservers observers;
    observers.x = {observer.x};
    observers.y = {observer.y};
    observers.radius = {observer.radius};
    observers.observerHeight = {observer.observerHeight};
    // Turns a bearing, clockwise from north, into an angle counterclockwise from the x axis: 0
    // becomes 90 degrees, 90 becomes 0, and 180 becomes -90. The result can be negative, down to
    // -270 degrees for a bearing of 360.
    observers.azimuth = {(90.0 - observer.azimuth) * kDegreesToRadians};
    observers.sectorWidth = {observer.sectorWidth * kDegreesToRadians};
    // The null clause says that the observer is already in the raster's coordinates, so Body makes
    // no transformation.
    CRasterViewshed task(inputPath, outputPath, driverName, settings, nullptr, std::move(observers), false,
                         observer.sectorOnly, visiblePercent, factory, options, trackerId);
    return task.Run();
}

uint32_t RunViewshedForObserverTable(const char16_t* inputPath, const char16_t* outputPath,
                                     const char16_t* driverName, const ViewshedSettings& settings,
                                     const ViewshedObserverTable& table, double* visiblePercent,
                                     std::shared_ptr<IRasterOpsFactory> factory,
                                     const RasterOutputOptions& options, int32_t trackerId)
{
    if (!factory)
        return 22002;
    const std::shared_ptr<IRasterOps> api = factory->CreateRasterOps();
    VORT::User::CProcessTracker* tracker = ProcessingUtils::GetTaskTracker(trackerId, api);
    if (!table.tablePath || !*table.tablePath)
        return Refuse(tracker, RESULT_TABLE_OPEN_FAILED);
    // Local copies, because without a sector they are replaced below while the caller's table
    // stays as it was.
    ViewshedObserverParameter azimuth = table.azimuth, width = table.sectorWidth;
    if (table.sectorOnly)
    {
        // Constants can be judged before the table is opened, and columns only by their index. The
        // angles that come out of columns are checked row by row further down.
        for (const ViewshedObserverParameter* p : {&azimuth, &width})
            if (p->isConstant ? AngleOutside(p->constant) : p->column < 0)
                return Refuse(tracker, InvalidSector);
    }
    else
        azimuth = width = ViewshedObserverParameter{true, 0, -1};
    if (!table.radius.isConstant && table.radius.column < 0)
        return Refuse(tracker, InvalidRadius);
    if (!table.observerHeight.isConstant && table.observerHeight.column < 0)
        return Refuse(tracker, InvalidObserverHeight);

    ObserverTableRows rows;
    if (const uint32_t code = ReadObserverTable(table.tablePath, rows))
        return Refuse(tracker, code);
    // A table that reads well but holds no point object ends here; the loop and the task below can
    // count on at least one observer.
    if (rows.x.empty())
        return Refuse(tracker, NoObserverPoints);

    // A column index must name one of the row's values; a parameter that names none is refused
    // with the parameter's own code.
    ViewshedObservers observers;
    for (size_t k = 0; k < rows.x.size(); ++k)
    {
        const std::vector<double>& values = rows.rows[k];
        // Gives a parameter's value for the current row, either its constant or the number in its
        // column. It answers false when the index is past the row's values, and leaves out
        // untouched then.
        const auto take = [&](const ViewshedObserverParameter& p, double& out) -> bool
        {
            if (p.isConstant)
            {
                out = p.constant;
                return true;
            }
            if (p.column < 0 || static_cast<size_t>(p.column) >= values.size())
                return false;
            out = values[static_cast<size_t>(p.column)];
            return true;
        };
        double r = 0, h = 0, a = 0, w = 0;
        if (!take(table.radius, r))
            return Refuse(tracker, InvalidRadius);
        if (!take(table.observerHeight, h))
            return Refuse(tracker, InvalidObserverHeight);
        if (!take(azimuth, a) || !take(width, w))
            return Refuse(tracker, InvalidSector);
        // Without a sector both angles are the constant 0 set above, and they go into the arrays
        // unconverted only to keep all six arrays equally long.
        if (table.sectorOnly)
        {
            if (AngleOutside(a) || AngleOutside(w))
                return Refuse(tracker, InvalidSector);
            // Same conversion as for a single observer, made after the range check because that
            // check is in degrees.
            a = (90.0 - a) * kDegreesToRadians;
            w = w * kDegreesToRadians;
        }
        observers.x.push_back(rows.x[k]);
        observers.y.push_back(rows.y[k]);
        observers.radius.push_back(r);
        observers.observerHeight.push_back(h);
        observers.azimuth.push_back(a);
        observers.sectorWidth.push_back(w);
    }
    // The clause is passed as a pointer into rows, which therefore has to live until Run has
    // returned.
    CRasterViewshed task(inputPath, outputPath, driverName, settings, rows.coordSysClause.c_str(),
                         std::move(observers), table.countObservers, table.sectorOnly, visiblePercent,
                         factory, options, trackerId, table.tablePath);
    return task.Run();
}

// ---- the run --------------------------------------------------------------------------------------

CRasterViewshed::CRasterViewshed(const char16_t* input, const char16_t* output, const char16_t* driver,
                                 const ViewshedSettings& s, const char16_t* clause, ViewshedObservers o,
                                 bool count, bool sector, double* percent,
                                 std::shared_ptr<IRasterOpsFactory> fac, const RasterOutputOptions& opts,
                                 int32_t tracker, const char16_t* table)
    : CRasterSingleIOProcessingTask(input, output, driver, u"Viewshed", tracker, std::move(fac), opts),
      settings(s), tableClause(clause), tablePath(table), observers(std::move(o)), countObservers(count),
      sectorOnly(sector), visiblePercent(percent)
{
    validation = TaskValidation{.common = false};
}

unsigned CRasterViewshed::Run()
{
    // The argument checks answer their code without a post.
    if (!inputPath || !outputPath || !driverName)
        return RESULT_NULL_ARGUMENT;
    if (!*inputPath || !*outputPath)
        return 20106;
    if (!*driverName)
        return 20113;
    // Checked here, before anything is opened, as are the smoothing values below; those are looked
    // at only when smoothing is on, so unused settings cannot fail a run.
    if (settings.curvatureMode < 0 || settings.curvatureMode > 3)
        return InvalidCurvatureMode;
    if (settings.smoothing)
    {
        // The window needs a middle cell, so its width must be odd: 3, 5 and 7 pass, while 1 and 4
        // are refused.
        if (settings.smoothingWindow < 3 || settings.smoothingWindow % 2 == 0)
            return InvalidSmoothingWindow;
        if (settings.smoothingMode < 0 || settings.smoothingMode > 2)
            return InvalidSmoothingMode;
    }
    if (!factory)
        return 22002;
    {
        // A short-lived object of its own, since this check runs before the protected run starts.
        // The driver info begins zeroed, so when the query fills nothing the capability bit is
        // clear and classified output is refused.
        const std::shared_ptr<IRasterOps> probe = factory->CreateRasterOps();
        DriverInfo driver{};
        const std::string name = VORT::StringUtils::WideToUtf8(std::u16string(driverName)).substr(0, 255);
        probe->GetDriverInfo(name.c_str(), &driver);
        const bool canClassify = (driver.capabilities & kClassifiedCapability) != 0;
        if (settings.classifiedOutput && !canClassify)
            return RESULT_DRIVER_FIELD_TYPE_UNSUPPORTED;
        // Refused for every driver, also for one that can store classes.
        if (settings.classifiedOutput && settings.smoothing && settings.smoothingMode == 0)
            return RESULT_DRIVER_FIELD_TYPE_UNSUPPORTED;
        // This driver is accepted with classified output only, the opposite limit to the one
        // above.
        if (!settings.classifiedOutput && SameNoCase(driverName, u"KX_Relievo_GRC"))
            return RESULT_DRIVER_FIELD_TYPE_UNSUPPORTED;
    }
    // Set before the run starts, so a run that fails later leaves 0 and not an old number. The
    // argument checks above return earlier and leave the caller's value as it was.
    if (visiblePercent)
        *visiblePercent = 0;
    // Four shares that add up to 1, like the four steps of Body: opening the input, the sweep, the
    // fill and closing the output. A step added to Body or taken from it has to be weighed here
    // too.
    return RunProtected("KXRasterViewshed", {0.02, 0.58, 0.1, 0.3},
                        [&](VORT::User::CProcessTracker* tracker) { return Body(tracker); });
}

uint32_t CRasterViewshed::Body(VORT::User::CProcessTracker* tracker)
{
    const bool classified = settings.classifiedOutput;
    // Chooses the class table's layout and the band's name further down; the sweep itself does not
    // depend on it.
    const bool grid = SameNoCase(driverName, u"KX_Relievo_GRC");
    {
        ProcessStepScope scope(tracker, FormatResourceMessage(40520, std::u16string(inputPath)));
        KX_CHECK(ProcessingUtils::OpenRaster(inputPath, api, &inputRasterId, trackerId, 1));
        RunFrame::CompletePhase(tracker);
    }
    if (api->CreateRasterInfoFromRaster(inputRasterId, &inputInfoId, 0) != 0)
        return RESULT_FIELD_INFO_FAILED;
    RasterInfo* inputInfo = nullptr;
    KX_CHECK(api->GetRasterInfo(inputInfoId, &inputInfo));

    // The field: the caller's band, else band 0 of the first continuous field.
    static const uint32_t kFirstBand = 0;
    // A copy, so the choice made below never reaches the caller's options. A filter that already
    // names a single band is kept as it is.
    FieldBandFilter filter = options.fieldBands;
    if (filter.mode != FieldBandFilterMode::SingleBand)
    {
        uint32_t fields = 0;
        KX_CHECK(api->GetRasterFieldCount(inputRasterId, &fields));
        for (uint32_t f = 0; f < fields; ++f)
        {
            FieldInfo* info = nullptr;
            // When no field is continuous, the field index stays as the options gave it, and the
            // filter call with IsContinuousField and the checks after it have to refuse the run.
            if (api->GetFieldInfo(inputInfoId, f, &info) == 0 && info->fieldType == RasterFieldContinuous)
            {
                filter.fieldIndex = f;
                break;
            }
        }
        filter.mode = FieldBandFilterMode::SingleBand;
        filter.bandCount = 1;
        // The filter holds a pointer and not the number itself; kFirstBand is static so that the
        // pointer stays good wherever the filter is passed.
        filter.bandIndices = &kFirstBand;
    }
    uint32_t fieldCount = 0;
    std::vector<SelectedFieldBands> selection;
    KX_CHECK(ProcessingUtils::ProcessFieldBandFilter(api, outputPath, driverName, inputRasterId, inputInfoId,
                                                     &outputInfoId, filter, &fieldCount, &selection,
                                                     &ProcessingUtils::IsContinuousField));
    if (selection.empty() || selection[0].bandIndices.empty())
        VORT_THROW(RESULT_FIELD_NOT_CONTINUOUS);
    // Only the first selected band of the first selected field is used, even if the selection
    // holds more.
    const uint32_t field = selection[0].fieldIndex, band = selection[0].bandIndices[0];
    FieldInfo* inputField = nullptr;
    KX_CHECK(api->GetFieldInfo(inputInfoId, field, &inputField));
    if (inputField->fieldType != RasterFieldContinuous)
        VORT_THROW(RESULT_FIELD_NOT_CONTINUOUS);

    Viewshed::CSettings grid0;
    grid0.originX = ProcessingUtils::RationalToDouble(inputField->originX);
    grid0.originY = ProcessingUtils::RationalToDouble(inputField->originY);
    grid0.cellX = ProcessingUtils::RationalToDouble(inputField->cellSizeX);
    grid0.cellY = ProcessingUtils::RationalToDouble(inputField->cellSizeY);
    KX_CHECK(api->GetRasterSize(inputRasterId, field, 0, &grid0.columns, &grid0.rows));
    // Zero, negative, NaN and infinite sizes all end here. Later steps divide by the cell size and
    // compare radii with it, so nothing below has to test it again.
    if (!(grid0.cellX > 0) || !(grid0.cellY > 0) || !std::isfinite(grid0.cellX) ||
        !std::isfinite(grid0.cellY))
        VORT_THROW(RESULT_INVALID_CELL_SIZE);

    // Units: R is the factor of the raster's unit (1 on longitude/latitude rasters, whose radii
    // and heights are metres); radius and heights are taken in Z, surface values in D.
    const std::u16string rasterClause = TextOf(inputInfo->coordSysClause, kRasterTextLength);
    // These defaults hold when the raster has no clause or one that cannot be parsed: lengths then
    // count as they stand, with a factor of 1, and positions are treated as planar.
    double R = 1.0;
    bool geographic = false;
    CoordSysDef rasterDef;
    bool rasterParsed = false;
    if (!rasterClause.empty())
    {
        std::string narrow;
        if (NarrowCoordSysClause(rasterClause, 4096, narrow) && rasterDef.Parse(narrow, std::string()))
        {
            rasterParsed = true;
            geographic = rasterDef.projection.info.code == 1;
            R = geographic ? 1.0 : UnitInfo::GetFactor(rasterDef.units.code);
        }
    }
    // Without a given unit the factor is R, and the quotient below becomes 1. For a raster in
    // units of 0.3048 m and heights in metres, Z is 1 and toRaster about 3.28, so an eye at 2 m
    // stands 6.56 raster units high. Surface values are scaled the same way, so that heights and
    // distances share one unit.
    const double Z = settings.parameterUnitsGiven ? UnitInfo::GetFactor(settings.parameterUnitCode) : R;
    const double D = settings.surfaceUnitsGiven ? UnitInfo::GetFactor(settings.surfaceUnitCode) : R;
    const double toRaster = Z / R, surfaceScale = D / R;

    // Each observer's radius must reach beyond a cell (compared with the cell in the same unit;
    // a radius past the raster is the raster, below), and its eye must not be below the ground.
    // Heights past any use (kHighest metres) are refused rather than computed into nothing.
    const size_t n = observers.Count();
    // Compares in metres and refuses NaN as well. It takes the magnitude because a target height
    // may be negative; for observers the sign is checked separately in the loop.
    const auto heightOutside = [&](double h) { return !(std::fabs(h * Z) <= kHighest); };
    for (size_t i = 0; i < n; ++i)
    {
        double smallest = std::min(grid0.cellX, grid0.cellY);
        if (geographic)
            smallest = std::min(grid0.cellX * std::cos(observers.y[i] * kDegreesToRadians), grid0.cellY) *
                       kDegreesToRadians * Viewshed::kEarthRadius;
        const double radius = observers.radius[i] * toRaster;
        // A radius of exactly one cell passes, while 0 and NaN do not.
        if (!(radius >= smallest))
            return InvalidRadius;
        if (!(observers.observerHeight[i] >= 0) || heightOutside(observers.observerHeight[i]))
            return InvalidObserverHeight;
    }
    if (heightOutside(settings.targetHeight))
        return InvalidObserverHeight;

    // Observers of a table in another coordinate system are moved into the raster's. A table
    // system that cannot be read, or a point that does not transform, fails the run: distances
    // measured in the wrong system would give a wrong viewshed without a word.
    if (tableClause && *tableClause && !rasterClause.empty())
    {
        const std::string table = VORT::StringUtils::WideToUtf8(std::u16string(tableClause));
        const std::string raster = VORT::StringUtils::WideToUtf8(rasterClause);
        // Clauses may differ in spelling and still mean the same system; points are moved only
        // when the systems really differ.
        if (!AreCoordSysClausesEquivalent(table, raster))
        {
            CoordSysDef tableDef;
            // Both definitions are needed for the transformation, so a raster clause that did not
            // parse earlier fails the run here too, though it is tolerated when no points have to
            // be moved.
            if (!rasterParsed || !tableDef.Parse(table, std::string()))
                VORT_THROW(RESULT_TRANSFORM_FAILED);
            VORT::Algorithm::CCS_TransformTarno transform(&tableDef, &rasterDef);
            // The coordinates are replaced in place. Radii, heights and angles are not touched, so
            // they keep the meaning the caller gave them.
            if (!transform.valid || !transform.TransformPoints(observers.x.data(), observers.y.data(), n))
                VORT_THROW(RESULT_TRANSFORM_FAILED);
        }
    }

    // From here on lengths are in raster units, or in metres on longitude/latitude rasters, where
    // R is 1.
    Viewshed::CSettings s = grid0;
    s.geographic = geographic;
    s.unitFactor = R;
    s.targetHeight = settings.targetHeight * toRaster;
    s.curvatureMode = settings.curvatureMode;
    s.sectorOnly = sectorOnly;
    s.counting = countObservers;
    s.nullUnreached = settings.nullWhereUnreached;
    std::vector<Viewshed::CObserver> cast(n);
    for (size_t i = 0; i < n; ++i)
    {
        // Filled by position, so this order has to follow the order of the members of CObserver.
        // The angles are already in radians and need no scaling.
        cast[i] = {observers.x[i],
                   observers.y[i],
                   observers.radius[i] * toRaster,
                   observers.observerHeight[i] * toRaster,
                   observers.azimuth[i],
                   observers.sectorWidth[i]};
        // Cut to what the raster can hold, which keeps a huge radius from inflating the overlap
        // test and the clipped extent below.
        cast[i].radius = std::min(cast[i].radius, Viewshed::LargestRadius(s, cast[i]));
    }

    // The classes of a count: the most observers that can see one cell.
    size_t classCount = 0;
    if (countObservers)
    {
        // Positions are in degrees here and radii in metres, so the planar overlap test below
        // cannot be used. Assuming that all n observers may see one cell gives the states 0 to n,
        // which is n + 1 classes.
        if (geographic)
            classCount = n + 1;
        else
        {
            size_t largest = 0;
            for (size_t i = 0; i < n; ++i)
            {
                // Looking at later observers only is enough: among the observers that share a
                // cell, the one with the lowest index meets all the others as later ones. Touching
                // circles count as overlapping.
                size_t overlapping = 0;
                for (size_t j = i + 1; j < n; ++j)
                    if (cast[i].radius + cast[j].radius >=
                        std::hypot(cast[i].x - cast[j].x, cast[i].y - cast[j].y))
                        ++overlapping;
                largest = std::max(largest, overlapping);
            }
            // One for the observer itself and one for the state 0. If observer 0 overlaps 1 and 1
            // overlaps 2, but 0 and 2 are apart, largest is 1 and there are 3 classes, for the
            // counts 0, 1 and 2.
            classCount = largest + 2;
        }
    }

    // The output is written only when it is none of the files the run reads.
    {
        // The observer table is closed by now but still counts as an input, since writing over it
        // would destroy the caller's data.
        std::vector<const char16_t*> inputs = {inputPath};
        if (tablePath)
            inputs.push_back(tablePath);
        // Has to come before CreateRaster. Only the clash with an input keeps its own code; every
        // other failure of the probe is answered as a path that cannot be found.
        const uint32_t probe = ProcessingUtils::ProbeOutputPath(outputPath, inputs, OutputKind::Raster, api);
        if (probe == RESULT_SAME_INPUT_OUTPUT)
            return probe;
        if (probe != 0)
            return RESULT_FILE_NOT_FOUND;
    }

    // The observers' extent, for the clipped output.
    double minX = 1e32, minY = 1e32, maxX = -1e32, maxY = -1e32;
    for (const Viewshed::CObserver& o : cast)
    {
        double dx = o.radius, dy = o.radius;
        if (geographic)
        {
            // Turns a length on the ground into degrees. A degree of longitude shrinks with the
            // cosine of the latitude, so at latitude 60 the same radius covers twice as many
            // degrees in x as in y.
            dy = o.radius / (Viewshed::kEarthRadius / R) * kRadiansToDegrees;
            dx = o.radius / (std::cos(o.y * kDegreesToRadians) * Viewshed::kEarthRadius / R) *
                 kRadiansToDegrees;
        }
        const double fx = std::fmod(o.x - grid0.originX, grid0.cellX);
        const double fy = std::fmod(o.y - grid0.originY, grid0.cellY);
        minX = std::min(minX, o.x - dx + fx);
        maxX = std::max(maxX, o.x + dx - fx);
        minY = std::min(minY, o.y - dy + fy);
        maxY = std::max(maxY, o.y + dy - fy);
    }

    // The output description: one field, one band.
    KX_CHECK(api->SetFieldCount(outputInfoId, 1));
    RasterInfo* outputInfo = nullptr;
    KX_CHECK(api->GetRasterInfo(outputInfoId, &outputInfo));
    FieldInfo* outputField = nullptr;
    KX_CHECK(api->GetFieldInfo(outputInfoId, 0, &outputField));
    if (classified)
        outputField->fieldType = RasterFieldClassified;
    // The window of the output in input cells, with its ends excluded. It starts as the whole
    // raster and stays so unless clipping is asked for.
    int64_t c0 = 0, r0 = 0, c1 = grid0.columns, r1 = grid0.rows;
    if (settings.clipToObservers)
    {
        if (ProcessingUtils::WorldRectToCellWindow(minX, minY, maxX, maxY, inputRasterId, api, &c0, &r0, &c1,
                                                   &r1, field) != 0 ||
            c1 <= c0 || r1 <= r0)
            VORT_THROW(RESULT_EMPTY_WINDOW);
        // Cutting to the raster can empty a window that was not empty before, hence the second
        // test: on a raster of 100 columns, 120 to 150 becomes 120 to 100.
        c0 = std::max<int64_t>(c0, 0);
        r0 = std::max<int64_t>(r0, 0);
        c1 = std::min(c1, grid0.columns);
        r1 = std::min(r1, grid0.rows);
        if (c1 <= c0 || r1 <= r0)
            VORT_THROW(RESULT_EMPTY_WINDOW);
        outputInfo->columnCount = static_cast<uint64_t>(c1 - c0);
        outputInfo->rowCount = static_cast<uint64_t>(r1 - r0);
        double ox = 0, oy = 0;
        // The origin has to move with the window, or the clipped cells would lie in the wrong
        // place: with c0 = 40 and cells of 10 units they would be 400 units off.
        KX_CHECK(api->CellToWorld(inputRasterId, field, 0, static_cast<double>(c0), static_cast<double>(r0),
                                  &ox, &oy));
        outputField->originX = CoordValue{};
        outputField->originX.kind = 1;
        outputField->originX.value = ox;
        outputField->originY = CoordValue{};
        outputField->originY.kind = 1;
        outputField->originY.value = oy;
        outputField->geometryState = 2;
    }
    BandInfo* outputBand = nullptr;
    KX_CHECK(api->GetBandInfo(outputInfoId, 0, 0, &outputBand));
    outputBand->unitCode = -1;
    outputBand->unitState = 2;
    // Visibility and heights above the surface are computed from the heights the cells mean.
    KX_CHECK(ProcessingUtils::DropBandTransforms(outputInfoId, api, false));
    ProcessingUtils::SetRasterTitleFromPath(outputInfo, outputPath);
    KX_CHECK(ProcessingUtils::ApplyFieldOptions(api, outputInfoId, 0, options.compression, 1, 1));
    std::vector<CClass> classes;
    if (classified)
    {
        classes = OutputClasses(countObservers, settings.smoothingMode, settings.smoothing, classCount);
        if (grid)
        {
            // The order of these calls fixes the column numbers that the cells are written with
            // below: 0 is Value, 2 to 4 are the colours and 6 is the label. In the other layout 1
            // is the colour and 2 the label.
            api->AddClassTableColumn(outputInfoId, 0, 0, u"Value", KXRASDataTypes::UInt16, 0);
            api->AddClassTableColumn(outputInfoId, 0, 4, u"Data1", KXRASDataTypes::UInt8, 0);
            api->AddClassTableColumn(outputInfoId, 0, 5, u"Red", 100, 0);
            api->AddClassTableColumn(outputInfoId, 0, 6, u"Green", 101, 0);
            api->AddClassTableColumn(outputInfoId, 0, 7, u"Blue", 102, 0);
            api->AddClassTableColumn(outputInfoId, 0, 4, u"Data2", KXRASDataTypes::UInt8, 0);
            api->AddClassTableColumn(outputInfoId, 0, 4, u"Label", 80, 0);
        }
        else
        {
            api->AddClassTableColumn(outputInfoId, 0, 0, u"Value", KXRASDataTypes::UInt16, 0);
            api->AddClassTableColumn(outputInfoId, 0, 2, u"Color", 109, 0);
            api->AddClassTableColumn(outputInfoId, 0, 3, u"Label", 82, 0);
        }
        // The band's pointer is fetched again after each call that reshapes the description, so
        // that the types below are set on the band as it is now.
        KX_CHECK(api->GetBandInfo(outputInfoId, 0, 0, &outputBand));
        const std::u16string name = grid ? TextOf(outputBand->name, kRasterTextLength) : u"Index";
        KX_CHECK(api->DefineBand(outputInfoId, 0, 0, name.c_str(), KXRASDataTypes::UInt16, false));
        KX_CHECK(api->GetBandInfo(outputInfoId, 0, 0, &outputBand));
        outputBand->dataType = outputBand->secondaryDataType = KXRASDataTypes::UInt16;
        outputBand->dataTypeState = outputBand->secondaryDataTypeState = 2;
    }
    else
    {
        // States, counts and smoothed shares all fit a single-precision band, whatever the
        // surface's own type.
        outputBand->dataType = outputBand->secondaryDataType = KXRASDataTypes::Real32;
        outputBand->dataTypeState = outputBand->secondaryDataTypeState = 2;
        // Visibility is not a height: a hidden cell's 0 is a result, whatever the surface's
        // nodata value.
        KX_CHECK(ProcessingUtils::PreferCarriedNodata(outputInfoId, api));
    }
    KX_CHECK(ProcessingUtils::ApplyDriverBandDefaults(outputInfoId, driverName, api));
    // The description has to be finished by now. The class records come afterwards because they
    // are written to the raster through its own id, not to the description.
    KX_CHECK(api->CreateRaster(&outputRasterId, outputPath, driverName, outputInfoId, 2, 0));
    if (classified)
    {
        const auto cell = [&](uint32_t column, uint32_t record, const void* bytes, uint32_t type, size_t size)
        {
            if (api->WriteClassTableCell(outputRasterId, 0, column, record, bytes, type,
                                         static_cast<uint32_t>(size)) != 0)
                VORT_THROW(RESULT_CLASS_TABLE_WRITE_FAILED);
        };
        if (api->SetClassTableRecordCount(outputRasterId, 0, static_cast<uint32_t>(classes.size())) != 0)
            VORT_THROW(RESULT_CLASS_TABLE_WRITE_FAILED);
        for (uint32_t i = 0; i < classes.size(); ++i)
        {
            // The cells hold the record's number i; the class's value is i + 1, as in every
            // class table the system numbers itself.
            const uint16_t value = static_cast<uint16_t>(i + 1);
            // Written as UTF-8 with its length in bytes and without a terminator.
            const std::string label = VORT::StringUtils::WideToUtf8(classes[i].label);
            cell(0, i, &value, KXRASDataTypes::UInt16, sizeof value);
            if (grid)
            {
                const uint8_t zero = 0;
                cell(1, i, &zero, KXRASDataTypes::UInt8, 1);
                cell(2, i, &classes[i].red, 100, 1);
                cell(3, i, &classes[i].green, 101, 1);
                cell(4, i, &classes[i].blue, 102, 1);
                cell(5, i, &zero, KXRASDataTypes::UInt8, 1);
                cell(6, i, label.data(), 80, label.size());
            }
            else
            {
                // Red goes into the lowest byte: 255, 0, 0 packs to 0x0000FF and 0, 0, 255 to
                // 0xFF0000.
                const uint32_t colour = classes[i].red | (classes[i].green << 8) | (classes[i].blue << 16);
                cell(1, i, &colour, KXRASDataTypes::UInt32, sizeof colour);
                cell(2, i, label.data(), 82, label.size());
            }
        }
    }

    // Filled for both ways of running: the in-memory way below also reads its surface through it.
    Viewshed::CStream stream;
    stream.api = api;
    stream.tracker = tracker;
    stream.percentMessage = kPercentMessage;
    stream.inputRasterId = inputRasterId;
    stream.field = field;
    stream.band = band;
    stream.surfaceScale = surfaceScale;
    stream.outputRasterId = outputRasterId;
    stream.classified = classified;
    stream.firstColumn = c0;
    stream.firstRow = r0;
    stream.columns = c1 - c0;
    stream.rows = r1 - r0;
    // One observer without smoothing is swept and written in bands of rows, outward from its own.
    if (n == 1 && !settings.smoothing)
    {
        Viewshed::CStreamResult done;
        {
            ProcessStepScope scope(tracker, RasterGetProgressMsg(40680));
            done = Viewshed::StreamObserver(stream, s, cast[0]);
            // The sweep found no surface under the observer, so there is no eye height to look
            // from.
            if (!done.found)
                VORT_THROW(ObserverNotOnSurface);
            // Reporting the full share also asks whether the user has cancelled; without a tracker
            // the run cannot be cancelled here.
            if (tracker && !tracker->UpdateProgressPercent(1.0, kPercentMessage, false))
                VORT_THROW(RESULT_CANCELLED);
        }
        {
            // The cells were written with the sweep: the fill has nothing left to do.
            ProcessStepScope fill(tracker, RasterGetProgressMsg(40681));
        }
        // The share of the written cells that are visible: 250 of 1000 gives 25. With no cell
        // written the answer is 0 and not a division by zero.
        if (visiblePercent)
            *visiblePercent =
                done.written ? 100.0 * static_cast<double>(done.visible) / static_cast<double>(done.written)
                             : 0.0;
        RunFrame::PostInformation(tracker, FormatResourceMessage(40702, std::u16string(outputPath)));
        RunFrame::CloseOutputPhase(tracker, api, outputRasterId, options.closeFlags, trackerId, 40704);
        return 0u;
    }

    // Several observers, or smoothing: the surface and one state per cell of the output in memory.
    // A line of sight to a cell of the output never leaves the output (it holds every observer's
    // cell), so the surface is read over the output alone.
    Viewshed::CSurface surface;
    Viewshed::CStates states;
    // Both grids cover the same window, so a cell has the same place in each, counted from c0 and
    // r0.
    surface.firstColumn = states.firstColumn = c0;
    surface.firstRow = states.firstRow = r0;
    surface.columns = states.columns = c1 - c0;
    surface.rows = states.rows = r1 - r0;
    {
        const uint64_t cells = static_cast<uint64_t>(surface.columns) * static_cast<uint64_t>(surface.rows);
        const uint64_t available = VORT::System::AvailablePhysicalMemory();
        // Six bytes a cell: four for the surface as float and two for the state. 20000 by 20000
        // cells need 2.4 billion bytes. An answer of 0 for the available memory skips the test,
        // and the catch below then handles a failed allocation.
        if (available != 0 && cells * 6 > available)
            VORT_THROW(RESULT_OUT_OF_MEMORY);
    }
    try
    {
        surface.values = Viewshed::CCellArray<float>(static_cast<size_t>(surface.columns * surface.rows));
        // Cells that no sweep reaches keep this first value, so they end up either without a value
        // or as 0, the same as a hidden cell.
        states.Make(settings.nullWhereUnreached ? Viewshed::kUnreached : uint16_t(0));
    }
    catch (const std::bad_alloc&)
    {
        VORT_THROW(RESULT_OUT_OF_MEMORY);
    }

    std::vector<uint8_t> found;
    {
        ProcessStepScope scope(tracker, RasterGetProgressMsg(40680));
        // Band by band along the output's rows of tiles: whole tiles, read straight.
        for (const auto& [first, rows] : Viewshed::OutputBands(stream))
            Viewshed::ReadSurface(stream, surface.firstRow + first, rows,
                                  surface.values.data() + first * surface.columns);
        // The sweep reports its progress as a share, passed on here in thousandths. When the
        // report answers false the sweep stops and hands back false, which is taken as a cancel.
        const bool complete = Viewshed::ComputeVisibility(s, cast, surface, states, found,
                                                          [&](double f) {
                                                              return RunFrame::ReportRowProgress(
                                                                  tracker, static_cast<uint64_t>(f * 1000),
                                                                  1000, kPercentMessage);
                                                          });
        if (!complete)
            VORT_THROW(RESULT_CANCELLED);
        if (tracker && !tracker->UpdateProgressPercent(1.0, kPercentMessage, false))
            VORT_THROW(RESULT_CANCELLED);
    }
    // Observers off the surface are tolerated as long as one of them stands on it; only when none
    // does is the run refused.
    if (std::none_of(found.begin(), found.end(), [](uint8_t f) { return f != 0; }))
        VORT_THROW(ObserverNotOnSurface);

    // The output's cells: the states (smoothed on request) where the surface has a value.
    uint64_t written = 0, visible = 0;
    {
        ProcessStepScope scope(tracker, RasterGetProgressMsg(40681));
        const Viewshed::CSmoothing smoothing(settings.smoothingWindow, settings.smoothingMode, classified);
        const bool smooth = settings.smoothing;
        // The surface is asked with columns and rows of the input raster, the states with
        // positions inside the window. That is why c0 and r0 are added for one and not for the
        // other below.
        const auto surfaceValid = [&](int64_t c, int64_t r) { return !std::isnan(surface.At(c, r)); };
        const auto stateAt = [&](int64_t x, int64_t y)
        { return states.values[static_cast<size_t>(y * states.columns + x)]; };
        BlockLoop::CLoop loop;
        loop.api = api;
        loop.tracker = tracker;
        loop.columns = states.columns;
        loop.rows = states.rows;
        loop.ruleFillsOutputs = true;
        loop.outputs.push_back(BlockLoop::COutput{
            outputRasterId, 0, 0,
            static_cast<uint32_t>(classified ? KXRASDataTypes::UInt16 : KXRASDataTypes::Real32)});
        // Guards the two totals, which all blocks share.
        std::mutex countMutex;
        BlockLoop::Run(loop,
                       [&](BlockLoop::CBlockWork& w)
                       {
                           BlockLoop::CBlock& out = w.outputs[0];
                           uint64_t blockWritten = 0, blockVisible = 0;
                           for (int64_t y = 0; y < w.block.height; ++y)
                               for (int64_t x = 0; x < w.block.width; ++x)
                               {
                                   const int64_t k = y * w.block.width + x;
                                   const int64_t sx = w.block.column + x, sy = w.block.row + y;
                                   const uint16_t state = stateAt(sx, sy);
                                   bool valid = surfaceValid(sx + c0, sy + r0);
                                   // Counted before the unreached cells are dropped, so the
                                   // percentage refers to all cells of the window that have a
                                   // surface value, whether or not a sweep reached them.
                                   if (valid)
                                       ++blockWritten;
                                   valid = valid && state != Viewshed::kUnreached;
                                   float value = 0;
                                   if (valid)
                                   {
                                       value = static_cast<float>(state);
                                       // Smoothing reads the finished states and never the output,
                                       // so neighbours across a block's edge are seen and the
                                       // order of the blocks does not matter.
                                       if (smooth)
                                           value = smoothing.Classify(smoothing.Smooth(
                                               value,
                                               [&](int32_t dx, int32_t dy, float& v)
                                               {
                                                   const int64_t nx = sx + dx, ny = sy + dy;
                                                   // A neighbour outside the window, without a surface
                                                   // value or unreached is reported as missing, so it
                                                   // does not pass for a hidden cell with the state 0.
                                                   if (nx < 0 || ny < 0 || nx >= states.columns ||
                                                       ny >= states.rows || !surfaceValid(nx + c0, ny + r0))
                                                       return false;
                                                   const uint16_t t = stateAt(nx, ny);
                                                   if (t == Viewshed::kUnreached)
                                                       return false;
                                                   v = static_cast<float>(t);
                                                   return true;
                                               }));
                                       // A cell counts once however many observers see it: a count
                                       // of 3 adds 1, just as a count of 1 does.
                                       if (value > 0.5f)
                                           ++blockVisible;
                                   }
                                   out.validity[k] = valid ? 1 : 0;
                                   // Classes are whole numbers, so the value is rounded, 1.4 to 1
                                   // and 2.5 to 3. The limit of 65534 leaves room for the class
                                   // value, which is one higher than the number in the cell and
                                   // has to fit 16 bits too.
                                   if (classified)
                                       out.Values<uint16_t>()[k] =
                                           valid ? static_cast<uint16_t>(
                                                       std::min(65534.0f, std::trunc(value + 0.5f)))
                                                 : 0;
                                   else
                                       out.Values<float>()[k] = valid ? value : 0.0f;
                               }
                           // Each block adds its own sums once at its end, so the lock is taken
                           // per block and not per cell.
                           std::lock_guard<std::mutex> lock(countMutex);
                           written += blockWritten;
                           visible += blockVisible;
                       });
    }
    // Set only after the whole fill has run, so a run that ends early keeps the 0 that Run put
    // there.
    if (visiblePercent)
        *visiblePercent = written ? 100.0 * static_cast<double>(visible) / static_cast<double>(written) : 0.0;

    RunFrame::PostInformation(tracker, FormatResourceMessage(40702, std::u16string(outputPath)));
    RunFrame::CloseOutputPhase(tracker, api, outputRasterId, options.closeFlags, trackerId, 40704);
    return 0u;
}
