/*
 * Runs the raster analysis operations behind one object whose only state is a shared factory for
 * host access. The constructor tries to load that factory. Each operation then answers
 * HostLibraryUnavailable if the factory is empty, or else builds a task on the stack from the
 * caller's arguments and the factory, runs it and returns its code. The work happens in the tasks,
 * so the product carries nothing over from one call to the next. CreateRasterAnalysisProduct makes
 * the process-wide product on first demand under a spin flag and hands out shared ownership of it.
 */
#include "processing/KXRasterAnalysis.h"

#include <atomic>
#include <new>

#include "processing/classify/KXRasterClassifyGrid.h"
#include "processing/classify/KXRasterReclassifyGrid.h"
#include "processing/classify/KXRasterValueBreaks.h"
#include "processing/crosssection/KXRasterXSection.h"
#include "processing/inspect/KXRasterLineInspection.h"
#include "processing/inspect/PointInspection.h"
#include "processing/inspect/PolygonInspection.h"
#include "processing/run/HostLibrary.h"
#include "processing/surface/KXRasterSurfaceAnalysis.h"
#include "processing/surface/KXRasterVolume.h"
#include "processing/viewshed/KXRasterLineOfSight.h"

// Delegates, so that both ways of making a product go through the same single load.
CKXRasterAnalysis::CKXRasterAnalysis() : CKXRasterAnalysis(kHostRasterLibraryName) {}

CKXRasterAnalysis::CKXRasterAnalysis(const char* hostLibraryFileName)
{
    // Whether the load worked shows only in the pointer: construction goes on without a library
    // and the operations test factory on each call. Nothing else in the class sets it, so a
    // product made without its library stays without one for life.
    LoadRasterOpsFactory(hostLibraryFileName, factory);
}

CKXRasterAnalysis::~CKXRasterAnalysis() = default;

// Until an operation's own part of the library is built, its slot answers NotImplemented; a
// product without its host library answers HostLibraryUnavailable for every operation.
#define KX_NOT_IMPLEMENTED                                                                                   \
    (factory ? FrameworkResult::NotImplemented : FrameworkResult::HostLibraryUnavailable)

unsigned CKXRasterAnalysis::PointInspection(const char16_t* inputTable, uint32_t rasterCount,
                                            const char16_t* const* rasters, const char16_t* outputTable,
                                            uint32_t filterCount, const FieldBandFilter* filters,
                                            int32_t trackerId)
{
    // Tested before the task is made, so no task is ever constructed with an empty factory.
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    // Arguments are not checked here: pointers and counts reach the task just as the caller gave
    // them. The task is a local, so its destructor runs before the caller gets the code, and also
    // if Run throws.
    CRasterPointInspection task(inputTable, rasterCount, rasters, outputTable, filterCount, filters,
                                trackerId, factory);
    return task.Run();
}

unsigned CKXRasterAnalysis::PolygonInspection(const char16_t* inputTable, uint32_t rasterCount,
                                              const char16_t* const* rasters, uint32_t fieldIndex,
                                              const PolygonStatisticFlags* statistics,
                                              const char16_t* outputTable, uint32_t bandIndex,
                                              int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    // The field and band indices have the same type and stand apart in the list, so swapping them
    // would compile without a warning.
    CRasterPolygonInspection task(inputTable, rasterCount, rasters, fieldIndex, statistics, outputTable,
                                  bandIndex, trackerId, factory);
    return task.Run();
}

unsigned CKXRasterAnalysis::LineInspection(const char16_t* inputTable, uint32_t rasterCount,
                                           const char16_t* const* rasters, const char16_t* outputTable,
                                           const LineStatisticFlags* statistics, uint32_t fieldIndex,
                                           uint32_t bandIndex, uint32_t sampleCount, int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    // The last three numbers before the tracker (field, band, samples) share one type; their order
    // here is all that tells them apart.
    CRasterLineInspection task(inputTable, rasterCount, rasters, outputTable, statistics, fieldIndex,
                               bandIndex, sampleCount, trackerId, factory);
    return task.Run();
}

unsigned CKXRasterAnalysis::ClassifyGrid(const char16_t* input, int32_t mode, uint32_t classCount,
                                         const ClassRange* ranges, const char16_t* output,
                                         const char16_t* driver, uint32_t field, int32_t band,
                                         bool noOtherClass, float otherValue, const char16_t* otherLabel,
                                         uint32_t otherColour, bool writeClassColours,
                                         const RasterOutputOptions* options, int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    // Stands in when the caller passes null options. It is declared before the task and so
    // destroyed after it, which keeps the object valid for the whole run even if the task holds on
    // to a reference.
    const RasterOutputOptions defaults;
    CRasterClassifyGrid task(input, mode, classCount, ranges, output, driver, field, band, noOtherClass,
                             otherValue, otherLabel, otherColour, writeClassColours,
                             options ? *options : defaults, trackerId, factory);
    return task.Run();
}

unsigned CKXRasterAnalysis::ReclassifyGrid(const char16_t* input, uint32_t entryCount,
                                           const ReclassEntry* entries, const char16_t* output,
                                           uint32_t field, const char16_t* driver,
                                           const RasterOutputOptions* options, int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    // Declared ahead of the task for the same lifetime reason as in ClassifyGrid.
    const RasterOutputOptions defaults;
    CRasterReclassifyGrid task(input, entryCount, entries, output, field, driver,
                               options ? *options : defaults, trackerId, factory);
    return task.Run();
}

unsigned CKXRasterAnalysis::CalculateValueBreaks(const char16_t* input, uint32_t rangeCount,
                                                 float* lowerBounds, float* upperBounds, uint32_t field,
                                                 uint32_t band, int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    CRasterCalculateValueBreaks task(input, rangeCount, lowerBounds, upperBounds, field, band, trackerId,
                                     factory);
    // The one operation that does not go through Run: the task is asked for equal range breaks by
    // name. The two bound arrays belong to the caller and are passed on with rangeCount as the
    // only stated size.
    return task.CalcEqualRangeBreaks();
}

unsigned CKXRasterAnalysis::XSection(uint32_t pointCount, const XSectionInputPoint* points,
                                     const char16_t* raster, const FieldBandFilter* filter,
                                     const uint32_t* sampleCount, int32_t distanceUnit, uint32_t* resultCount,
                                     XSectionBandResult** results, bool snapToCells, int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    // A null filter means a default-constructed one, not an error; sampleCount, by contrast, is
    // passed on as a pointer, so the task itself sees a null there.
    const FieldBandFilter defaults;
    CRasterXSection task(pointCount, points, raster, filter ? *filter : defaults, sampleCount, distanceUnit,
                         resultCount, results, snapToCells, trackerId, factory);
    return task.Run();
}

unsigned CKXRasterAnalysis::XSectionIO(const char16_t* inputTable, const char16_t* raster,
                                       uint32_t fieldIndex, uint32_t bandIndex, const int32_t* sampleCount,
                                       int32_t distanceUnit, const char16_t* outputTable, bool snapToCells,
                                       int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    // Takes plain field and band indices where XSection takes a filter, so there is no default
    // object to supply.
    CRasterXSectionIO task(inputTable, raster, fieldIndex, bandIndex, sampleCount, distanceUnit, outputTable,
                           snapToCells, trackerId, factory);
    return task.Run();
}

unsigned CKXRasterAnalysis::SurfaceAnalysis(const char16_t* input, const char16_t* output,
                                            const char16_t* driver, double zFactor, int32_t type,
                                            SurfaceAnalysisOptionPair surfaceOptions,
                                            const RasterOutputOptions* options, int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    const RasterOutputOptions defaults;
    // The pair is unpacked by position into the task's own option type: curvature first, slope
    // second. Both become int32_t, so an exchange of the two would still compile.
    CRasterSurfaceAnalysis task(input, output, driver, zFactor, type,
                                SurfaceAnalysisOptions{static_cast<int32_t>(surfaceOptions.curvatureKind),
                                                       static_cast<int32_t>(surfaceOptions.slopeInPercent)},
                                options ? *options : defaults, trackerId, factory);
    return task.Run();
}

unsigned CKXRasterAnalysis::LineOfSight(const LineOfSightInput* surface, const char16_t* outputTable,
                                        const LineOfSightParameters* parameters, LineOfSightResult* result,
                                        int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    CRasterLineOfSight task(surface, outputTable, parameters, result, trackerId, factory);
    return task.Run();
}

unsigned CKXRasterAnalysis::Volume(const VolumeInput* input, const VolumeParams* parameters,
                                   VolumeResult* result, const VolumeOutputRecord* output, int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    // This constructor takes the factory before the tracker id, the reverse of the other tasks.
    CRasterVolume task(input, parameters, result, output, factory, trackerId);
    return task.Run();
}

namespace
{
// Guards g_analysisProduct; the pointer is read and written only while this flag is held.
std::atomic_flag g_analysisSpin = ATOMIC_FLAG_INIT;
// Keeps one reference of its own, so the product outlives callers that drop theirs and the library
// is not loaded again for the next one.
std::shared_ptr<CKXRasterAnalysis> g_analysisProduct;
} // namespace

bool CreateRasterAnalysisProduct(std::shared_ptr<IRasterAnalysis>* product)
{
    // Acquire pairs with the release in clear below: whoever gets in sees the pointer the last
    // holder stored. The wait is a busy one, and the first holder also loads the host library
    // inside it. Code reached from the product's constructor must not call this function, or it
    // would wait for itself.
    while (g_analysisSpin.test_and_set(std::memory_order_acquire))
    {
    }
    // Made once, under the spin flag. A product that cannot be made (memory ran out) answers false
    // and leaves the flag free, so that the next caller neither spins for ever nor finds a half-made
    // product, and tries again.
    std::shared_ptr<CKXRasterAnalysis> shared;
    try
    {
        if (!g_analysisProduct)
            g_analysisProduct = std::make_shared<CKXRasterAnalysis>();
        // A copy taken under the flag, so the code after the release never touches the global.
        shared = g_analysisProduct;
    }
    catch (const std::bad_alloc&)
    {
    }
    // Reached after a success and after a caught bad_alloc alike, since the handler falls through
    // to here.
    g_analysisSpin.clear(std::memory_order_release);
    // The returned pointer shares the product's control block but points at the interface. The
    // last owner therefore destroys a CKXRasterAnalysis, which the interface's protected
    // destructor would not let a plain delete do. On failure the caller's pointer is set to null;
    // a null argument just makes the product.
    if (product)
        *product = shared ? std::shared_ptr<IRasterAnalysis>(shared, shared.get()) : nullptr;
    // True says that the product exists, not that its host library was loaded; that shows in the
    // code each operation returns.
    return shared != nullptr;
}

// The slot macros belong to this file alone.
#undef KX_NOT_IMPLEMENTED
