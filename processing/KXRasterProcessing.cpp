/*
 * Turns each processing operation into one run of a task on the caller's thread. An operation
 * first checks that the host library's factory was loaded, then fills in defaults for options the
 * caller left null (a few pass the pointer through instead), builds the task with the shared
 * factory and returns the task's result code. The factory is loaded once, in the constructor, and
 * serves all later calls. Delete, Copy and Rename also hold the product mutex for their whole run,
 * so they exclude one another within one product. CreateRasterProcessingProduct builds the product
 * and hands it out through its interface.
 */
#include "processing/KXRasterProcessing.h"

#include <new>

#include "host/framework/FrameworkSession.h"
#include "processing/run/HostLibrary.h"
#include "processing/asciigrid/KXRasterExport.h"
#include "processing/asciigrid/KXRasterExportEx.h"
#include "processing/asciigrid/KXRasterImport.h"
#include "processing/clip/KXRasterClipRasterToRaster.h"
#include "processing/clip/KXRasterClipToRectangle.h"
#include "processing/clippolygon/KXRasterClipToPolygon.h"
#include "processing/combine/KXRasterCombine.h"
#include "processing/exporttab/KXRasterExportToTab.h"
#include "processing/files/KXRasterCopy.h"
#include "processing/files/KXRasterDelete.h"
#include "processing/files/KXRasterRename.h"
#include "processing/merge/KXRasterMerge.h"
#include "processing/reproject/KXRasterReproject.h"
#include "processing/resample/KXRasterResample.h"
#include "processing/calculator/KXRasterCalculate.h"
#include "processing/filters/KXRasterFilter.h"
#include "processing/filters/KXRasterRegionFilter.h"
#include "processing/vectortogrid/KXRasterVectorToGrid.h"
#include "processing/viewshed/KXRasterViewshed.h"

namespace
{
// Gives a task a complete set of output options whether or not the caller supplied one, so the
// tasks built with it never see a null pointer.
RasterOutputOptions CopyOptions(const RasterOutputOptions* options)
{
    // The result is a temporary. Where it is a constructor argument it is gone once the task is
    // built, before Run starts, so a task has to store what it needs from it rather than keep a
    // reference.
    return options ? *options : RasterOutputOptions();
}

// Holds the product mutex when the runtime grants it; otherwise the operation runs without it.
class ProductLock
{
public:
    // The constructor blocks until the mutex is free. The mutex is not recursive, so an operation
    // holding this lock must not call another operation that takes it on the same product.
    explicit ProductLock(std::mutex& m) : m_mutex(m)
    {
        // std::mutex::lock reports failure by throwing. The exception is swallowed here so that it
        // cannot leave the operation that asked for the lock.
        try
        {
            m_mutex.lock();
            // Set only after lock() has returned. If lock() throws, this line is skipped and the
            // destructor leaves the mutex alone.
            m_held = true;
        }
        catch (...)
        {
            m_held = false;
        }
    }
    // Unlocks only what this object locked; unlocking a mutex the thread does not own is undefined
    // behaviour.
    ~ProductLock()
    {
        if (m_held)
            m_mutex.unlock();
    }

private:
    // Held by reference, so the mutex must outlive the lock. Here it is a member of the product
    // whose operation is running.
    std::mutex& m_mutex;
    bool m_held = false;
};
} // namespace

// Delegates to the named constructor, so both ways of making a product load the library through
// the same code.
CKXRasterProcessing::CKXRasterProcessing() : CKXRasterProcessing(kHostRasterLibraryName) {}

// Loading fills the factory member. The constructor passes on no failure itself: a product whose
// factory stays null still exists, and its operations answer HostLibraryUnavailable.
CKXRasterProcessing::CKXRasterProcessing(const char* hostLibraryFileName)
{
    // This is the one place that sets the factory, so the null test at the head of each operation
    // gives the same answer for the product's whole life.
    LoadRasterOpsFactory(hostLibraryFileName, factory);
}

// The body runs before the members are destroyed, so the factory is still held while the instance
// data is torn down and is released afterwards.
CKXRasterProcessing::~CKXRasterProcessing()
{
    // The call names no product: it acts on what InstanceData keeps for itself, not on a member of
    // this object.
    Tarno::InstanceData::Destroy(false, false);
}

// Until an operation's own part of the library is built, its slot answers this code; a
// product without its host library answers the other for every operation.
#define KX_UNAVAILABLE_OR(code) (factory ? (code) : FrameworkResult::HostLibraryUnavailable)
#define KX_NOT_IMPLEMENTED KX_UNAVAILABLE_OR(FrameworkResult::NotImplemented)

// This is the pattern most operations follow: test the factory, build a task on the stack, run it
// and return its code unchanged. The task is destroyed on return, after the result has been taken.
unsigned CKXRasterProcessing::Resample(const char16_t* input, const char16_t* output, const char16_t* driver,
                                       double cellSizeX, double cellSizeY, int32_t method, bool flag,
                                       const RasterOutputOptions* options, int32_t trackerId)
{
    // The test comes before the task is built, because the task is handed the factory. It also
    // makes a missing library win over whatever the task would report about the arguments.
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    CKXRasterResample task(input, output, driver, cellSizeX, cellSizeY, method, flag, factory,
                           CopyOptions(options), trackerId);
    return task.Run();
}

// All arguments go to the task in the order they arrive, with the factory put in before the
// options. Nothing is range-checked here, so a bad unit code, mode or column is the task's to
// judge.
unsigned CKXRasterProcessing::VectorToGrid(const char16_t* inputTab, const char16_t* output,
                                           const char16_t* driver, bool classifiedOutput,
                                           const char16_t* coordSys, int32_t unitCode, double cellSizeX,
                                           double cellSizeY, int32_t outputMode, double burnValue,
                                           int32_t valueColumn, int32_t aggregationMethod, bool nullOutside,
                                           double backgroundValue, const RasterOutputOptions* options,
                                           int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    CKXRasterVectorToGrid task(inputTab, output, driver, classifiedOutput, coordSys, unitCode, cellSizeX,
                               cellSizeY, outputMode, burnValue, valueColumn, aggregationMethod, nullOutside,
                               backgroundValue, factory, CopyOptions(options), trackerId);
    return task.Run();
}

// Unlike the operations that take RasterOutputOptions, this one receives compression and close
// flags separately, and it hands the compression pointer on as it came, null included.
unsigned CKXRasterProcessing::Merge(const char16_t* const* inputs, uint32_t inputCount,
                                    uint32_t referenceIndex, const char16_t* output, const char16_t* driver,
                                    const float* inputOffsets, int32_t method, int32_t extentMode,
                                    int32_t mergeOption, bool multiResolution, int32_t cellSizeRule,
                                    double xMin, double yMin, double xMax, double yMax,
                                    const RasterCompressionOptions* compression, RasterCloseFlags closeFlags,
                                    int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    // The argument order changes here: the factory goes between mergeOption and multiResolution.
    // Keep the two lists apart when adding a parameter, since neighbouring numbers and flags
    // convert silently.
    CKXRasterMerge task(inputs, inputCount, referenceIndex, output, driver, inputOffsets, method, extentMode,
                        mergeOption, factory, multiResolution, cellSizeRule, xMin, yMin, xMax, yMax,
                        compression, closeFlags, trackerId);
    return task.Run();
}

// The corners are passed on as given, with no sorting of x1 against x2 or y1 against y2.
// cutToRectangle selects between the part inside the rectangle and the raster without that part.
unsigned CKXRasterProcessing::ClipToRectangle(const char16_t* input, const char16_t* output,
                                              const char16_t* driver, double x1, double y1, double x2,
                                              double y2, bool cutToRectangle,
                                              const RasterOutputOptions* options, int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    CKXRasterClipToRectangle task(input, output, driver, x1, y1, x2, y2, cutToRectangle, factory,
                                  CopyOptions(options), trackerId);
    return task.Run();
}

// The polygons come as the path of a table, not as geometry, and keepInside goes straight to the
// task.
unsigned CKXRasterProcessing::ClipToPolygon(const char16_t* input, const char16_t* output,
                                            const char16_t* driver, const char16_t* polygonTab,
                                            bool keepInside, const RasterOutputOptions* options,
                                            int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    CKXRasterClipToPolygon task(input, output, driver, polygonTab, keepInside, factory, CopyOptions(options),
                                trackerId);
    return task.Run();
}

// Works through a static Run instead of a task object, and takes pointers to compression and
// extent settings, so local copies are prepared first.
unsigned CKXRasterProcessing::ClipRasterToRaster(const char16_t* input, uint32_t inputField,
                                                 const char16_t* clipRaster, uint32_t clipField,
                                                 int32_t clipBand, bool keepInside, const char16_t* output,
                                                 const char16_t* driver,
                                                 const RasterCompressionOptions* compression,
                                                 const RasterOutputExtent* extent,
                                                 RasterCloseFlags closeFlags, int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    // A null argument becomes a default-constructed value, so Run is given a valid pointer in both
    // cases. The copy lives until Run has returned.
    const RasterCompressionOptions compressionCopy = compression ? *compression : RasterCompressionOptions();
    // Not const, unlike the compression copy: Run gets a pointer to this local, so a change made
    // through it would not reach the caller's extent.
    RasterOutputExtent extentCopy = extent ? *extent : RasterOutputExtent();
    return CKXClipRasterToRaster::Run(input, inputField, clipRaster, clipField, clipBand, keepInside, output,
                                      driver, factory, &compressionCopy, &extentCopy, closeFlags, trackerId);
}

// Computes a cell size for a reprojection and a range of five percent either side of it. It takes
// no output path, and its results go back through the three pointers.
unsigned CKXRasterProcessing::SuggestRange(const char16_t* input, const char16_t* sourceCoordSys,
                                           const char16_t* destinationCoordSys, double* cellSize,
                                           double* minimum, double* maximum, uint32_t field,
                                           int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    // The three outputs are required together; one null pointer is enough to refuse the call,
    // before any work on the raster is done.
    if (!cellSize || !minimum || !maximum)
        return RESULT_NULL_ARGUMENT;
    CKXRasterReprojectSuggestRange task(input, sourceCoordSys, destinationCoordSys, field, factory,
                                        trackerId);
    // The size goes into a local first, so the caller's variables are written only after the
    // result code is known.
    double c = 0;
    // With a size of 30 the margin is 0.05 * 30 = 1.5, which gives a minimum of 28.5 and a maximum
    // of 31.5.
    const unsigned result = task.CalcCellSize(&c);
    // On failure the outputs are the caller's as they were.
    if (result == 0)
    {
        *cellSize = c;
        *minimum = c - 0.05 * c;
        *maximum = c + 0.05 * c;
    }
    return result;
}

// The source and destination coordinate systems are both plain strings next to each other, so
// swapping them compiles. The order here must match both the interface and the task's constructor.
unsigned CKXRasterProcessing::Reproject(const char16_t* input, const char16_t* output, const char16_t* driver,
                                        const char16_t* sourceCoordSys, const char16_t* destinationCoordSys,
                                        double cellSizeX, double cellSizeY, int32_t method,
                                        const RasterOutputOptions* options, int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    CKXRasterReproject task(input, output, driver, sourceCoordSys, destinationCoordSys, cellSizeX, cellSizeY,
                            method, factory, CopyOptions(options), trackerId);
    return task.Run();
}

// Sets up defaults for the compression and extent pointers and a fixed target, then leaves the
// whole job, including the check-only case, to CKXRasterCalculate::Run.
unsigned CKXRasterProcessing::Calculate(
    uint32_t inputCount, const CalculatorInput* inputs, uint32_t referenceIndex, const char16_t* output,
    const char16_t* driver, uint32_t expressionCount, const char16_t* const* expressions,
    char16_t decimalSeparator, char16_t argumentSeparator, uint32_t constantCount,
    const char16_t* const* constantNames, const double* constantValues, bool checkOnly,
    bool explicitFieldType, uint32_t fieldType, bool keepBandDataTypes, bool explicitDataType,
    uint32_t dataType, uint32_t resamplingMethod, bool nullMode, bool extendToUnion,
    const RasterCompressionOptions* compression, const RasterOutputExtent* extent,
    RasterCloseFlags closeFlags, int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    // The defaults stand in for null pointers, so Run need not tell an omitted setting from a
    // given one, and cannot.
    const RasterCompressionOptions compressionCopy = compression ? *compression : RasterCompressionOptions();
    const RasterOutputExtent extentCopy = extent ? *extent : RasterOutputExtent();
    // The same target is used for each call made through this operation; no argument of the caller
    // changes it.
    const CalculatorTarget target{nullptr, true, kNoId};
    // The addresses of the three locals stay valid because Run is called inside this function and
    // has finished before they go out of scope.
    return CKXRasterCalculate::Run(
        &target, inputCount, inputs, referenceIndex, output, driver, expressionCount, expressions,
        decimalSeparator, argumentSeparator, constantCount, constantNames, constantValues, checkOnly,
        explicitFieldType, fieldType, keepBandDataTypes, explicitDataType, dataType, resamplingMethod,
        nullMode, extendToUnion, factory, &compressionCopy, &extentCopy, closeFlags, trackerId);
}

// Applies a kernel supplied by the caller as a plain pointer. No length travels with it, so it has
// to agree with width and height.
unsigned CKXRasterProcessing::FilterKernel(const char16_t* input, const char16_t* output,
                                           const char16_t* driver, int32_t width, int32_t height,
                                           const double* kernel, const RasterOutputOptions* options,
                                           int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    CKXRasterFilter task(input, output, driver, factory, CopyOptions(options), trackerId);
    // Width and height must not be negative: the cast does not clamp, and -1 would become
    // 4294967295. The first 0 fills the place where FilterStatistic puts its mode, so a null
    // kernel here makes the same call as FilterStatistic with mode 0.
    return task.RunGeneralFilter(uint32_t(width), uint32_t(height), kernel, 0, 0);
}

// Needs no kernel and no mode, only the window size, and so uses its own method of the filter
// task.
unsigned CKXRasterProcessing::FilterMean(const char16_t* input, const char16_t* output,
                                         const char16_t* driver, int32_t width, int32_t height,
                                         const RasterOutputOptions* options, int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    CKXRasterFilter task(input, output, driver, factory, CopyOptions(options), trackerId);
    return task.RunMeanFilter(uint32_t(width), uint32_t(height));
}

// Both useSigma and sigma are handed on, so sigma is passed even when the flag is false.
unsigned CKXRasterProcessing::FilterGaussian(const char16_t* input, const char16_t* output,
                                             const char16_t* driver, int32_t width, int32_t height,
                                             bool useSigma, double sigma, const RasterOutputOptions* options,
                                             int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    CKXRasterFilter task(input, output, driver, factory, CopyOptions(options), trackerId);
    return task.RunGaussianFilter(uint32_t(width), uint32_t(height), useSigma, sigma);
}

unsigned CKXRasterProcessing::FilterKernelFile(const char16_t* input, const char16_t* output,
                                               const char16_t* driver, const char16_t* kernelFile,
                                               const RasterOutputOptions* options, int32_t trackerId)
{
    // This test stands before the factory test, so the macro is needed to keep the usual
    // precedence: a null path with no library still answers HostLibraryUnavailable, and
    // RESULT_NULL_ARGUMENT appears only when the library is there.
    if (!kernelFile)
        return KX_UNAVAILABLE_OR(RESULT_NULL_ARGUMENT);
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    CKXRasterFilter task(input, output, driver, factory, CopyOptions(options), trackerId);
    return task.RunKernelFileFilter(kernelFile);
}

// Shares RunGeneralFilter with FilterKernel; the two differ in which of the kernel and the mode
// they supply.
unsigned CKXRasterProcessing::FilterStatistic(const char16_t* input, const char16_t* output,
                                              const char16_t* driver, int32_t width, int32_t height,
                                              int32_t statisticMode, const RasterOutputOptions* options,
                                              int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    CKXRasterFilter task(input, output, driver, factory, CopyOptions(options), trackerId);
    // The null kernel leaves statisticMode as the argument that picks the calculation.
    return task.RunGeneralFilter(uint32_t(width), uint32_t(height), nullptr, statisticMode, 0);
}

// Uses a task class of its own, in the RegionFilter namespace, rather than CKXRasterFilter, and
// has a single parameter in place of a width and height.
unsigned CKXRasterProcessing::FilterRegion(const char16_t* input, const char16_t* output,
                                           const char16_t* driver, int32_t parameter,
                                           const RasterOutputOptions* options, int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    RegionFilter::CKXRasterRegionFilter task(input, output, driver, parameter, factory, CopyOptions(options),
                                             trackerId);
    return task.Run();
}

// Computes from one observer. The two records are required, while result is passed on unchecked.
unsigned CKXRasterProcessing::Viewshed(const char16_t* input, const char16_t* output, const char16_t* driver,
                                       const ViewshedOutputRecord* outputRecord,
                                       const ViewshedObserverRecord* observer, double* result,
                                       const RasterOutputOptions* options, int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    // Both records are dereferenced just below, so null has to be refused first.
    if (!outputRecord || !observer)
        return RESULT_NULL_ARGUMENT;
    // The caller's records are turned into local values here, so the run works from these and not
    // from the caller's memory.
    const ViewshedSettings settings = *outputRecord;
    const ViewshedObserver one = *observer;
    // CopyOptions is an argument of the running call itself, so its temporary lives until the run
    // ends, unlike in the operations that build a task first.
    return RunViewshedForObserver(input, output, driver, settings, one, result, factory, CopyOptions(options),
                                  trackerId);
}

// The counterpart of Viewshed for observers listed in a table: the same checks and settings, with
// a table description in place of the single observer.
unsigned CKXRasterProcessing::ViewshedFromTable(const char16_t* input, const char16_t* output,
                                                const char16_t* driver,
                                                const ViewshedOutputRecord* outputRecord,
                                                const ViewshedObserverTableRecord* observers, double* result,
                                                const RasterOutputOptions* options, int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    if (!outputRecord || !observers)
        return RESULT_NULL_ARGUMENT;
    const ViewshedSettings settings = *outputRecord;
    const ViewshedObserverTable table = *observers;
    return RunViewshedForObserverTable(input, output, driver, settings, table, result, factory,
                                       CopyOptions(options), trackerId);
}

// Takes the layout settings one by one and no RasterOutputOptions. The row and column limits are
// passed unchanged, with no test that first comes before last.
unsigned CKXRasterProcessing::ExportGrid(const char16_t* input, const char16_t* output, char16_t delimiter,
                                         int32_t precision, const FieldBandFilter* filter, bool overwrite,
                                         bool cellOriginEdge, double nullValue, int32_t level,
                                         bool gridOriginTopLeft, bool xyCoordinates, int64_t firstRow,
                                         int64_t lastRow, int64_t firstColumn, int64_t lastColumn,
                                         int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    // The factory is the last argument here, after trackerId, whereas the clip and filter tasks
    // take it before the options.
    CKXRasterExport task(input, output, delimiter, precision, filter, overwrite, cellOriginEdge, nullValue,
                         level, gridOriginTopLeft, xyCoordinates, firstRow, lastRow, firstColumn, lastColumn,
                         trackerId, factory);
    return task.Run();
}

// The grid settings arrive in one structure, whose pointer goes to the task as it is; only the
// output options get defaults.
unsigned CKXRasterProcessing::ExportGridEx(const char16_t* input, const char16_t* output,
                                           const AsciiGridExOptions* gridOptions,
                                           const RasterOutputOptions* options, int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    CKXRasterExportEx task(input, output, gridOptions, CopyOptions(options), trackerId, factory);
    return task.Run();
}

unsigned CKXRasterProcessing::ExportToTab(const char16_t* input, const char16_t* output,
                                          const ExportToTabOptions* exportOptions,
                                          const RasterOutputOptions* options, int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    // Here options is passed as a pointer without CopyOptions, so the task itself receives null
    // when the caller gave none. The caller's structures stay alive through Run, because the call
    // is synchronous.
    CKXRasterExportToTab task(input, output, exportOptions, factory, options, trackerId);
    return task.Run();
}

unsigned CKXRasterProcessing::ImportGrid(const char16_t* input, const char16_t* output,
                                         const char16_t* driver, const RasterOutputOptions* options,
                                         int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    CKXRasterImport task(input, output, driver, CopyOptions(options), trackerId, factory);
    return task.Run();
}

// The input count and the array are passed on together and not compared with anything here; the
// caller must keep them in step.
unsigned CKXRasterProcessing::CombineRaster(uint32_t inputCount, const CombineFieldSpec* inputs,
                                            const char16_t* output, const char16_t* driver,
                                            const RasterOutputOptions* options, int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    CKXRasterCombine task(inputCount, inputs, output, driver, factory, CopyOptions(options), trackerId);
    return task.Run();
}

unsigned CKXRasterProcessing::Delete(const char16_t* path, int32_t trackerId)
{
    // The lock is declared before the task, so it is destroyed after it: the task's own clean-up
    // still happens under the mutex.
    ProductLock lock(productMutex);
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    CKXRasterDeleteOperation task(path, factory, trackerId);
    return task.Run();
}

unsigned CKXRasterProcessing::Copy(const char16_t* source, const char16_t* destination, bool copySideCarFiles,
                                   int32_t trackerId)
{
    // This is the same mutex that Delete and Rename use, so a copy on this product waits for a
    // delete or rename in progress. Operations on another product use another mutex and do not
    // wait.
    ProductLock lock(productMutex);
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    CKXRasterCopyOperation task(source, destination, copySideCarFiles, factory, trackerId);
    return task.Run();
}

// As in Delete and Copy, the mutex is taken even before the factory test, so a call may wait and
// then answer HostLibraryUnavailable.
unsigned CKXRasterProcessing::Rename(const char16_t* source, const char16_t* destination, int32_t trackerId)
{
    ProductLock lock(productMutex);
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    CKXRasterRenameOperation task(source, destination, factory, trackerId);
    return task.Run();
}

bool CreateRasterProcessingProduct(std::shared_ptr<IRasterProcessing>* product)
{
    // With nowhere to put a product, nothing is built and the answer is true; false is kept for
    // memory running out.
    if (!product)
        return true;
    // A product that cannot be made (memory ran out) answers false; nothing is thrown to the host.
    try
    {
        // make_shared remembers the concrete type, so the last owner runs the destructor of
        // CKXRasterProcessing although the caller holds only an IRasterProcessing pointer. The
        // caller's pointer is assigned only once construction is complete.
        std::shared_ptr<CKXRasterProcessing> made = std::make_shared<CKXRasterProcessing>();
        *product = std::shared_ptr<IRasterProcessing>(made, made.get());
        // True says that the product was made, not that its library was loaded: with the library
        // missing, the product is still handed out and its operations report that.
        return true;
    }
    catch (const std::bad_alloc&)
    {
        // Clears a product the caller's pointer may have held before the call, so after false it
        // is empty rather than out of date.
        product->reset();
        return false;
    }
}

// The slot macros belong to this file alone.
#undef KX_NOT_IMPLEMENTED
#undef KX_UNAVAILABLE_OR
