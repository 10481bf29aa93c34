// The processing product: 25 raster processing operations, each run to its end on the
// caller's thread; the result code is 0 for success.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "host/rasterops/IRasterOps.h"
#include "processing/run/ProcessingTypes.h"

// Keeps a symbol visible outside the shared library even when the build hides symbols by default.
// Only the creation function carries it; the operations are reached through the interface's
// virtual table.
#define KX_PROCESSING_EXPORT __attribute__((visibility("default")))

// The contract between the host and the product. The numbers after the declarations give each
// operation's place in the virtual table, so the order is part of the binary interface: inserting,
// removing or reordering an operation makes callers built against the old order call the wrong
// one. Strings are UTF-16 pointers, and each call ends with a trackerId that is handed to the
// task.
class IRasterProcessing
{
public:
    // A null options pointer is allowed and means default output options. The cell sizes for x and
    // y are separate, so cells need not be square.
    virtual unsigned Resample(const char16_t* input, const char16_t* output, const char16_t* driver,
                              double cellSizeX, double cellSizeY, int32_t method, bool flag,
                              const RasterOutputOptions* options, int32_t trackerId) = 0; // 0
    // Positions matter more than names here: flag is called classifiedOutput in the definition,
    // and fillEmptyCells and fillValue are called nullOutside and backgroundValue there.
    virtual unsigned VectorToGrid(const char16_t* inputTab, const char16_t* output, const char16_t* driver,
                                  bool flag, const char16_t* coordSys, int32_t unitCode, double cellSizeX,
                                  double cellSizeY, int32_t outputMode, double burnValue, int32_t valueColumn,
                                  int32_t aggregationMethod, bool fillEmptyCells, double fillValue,
                                  const RasterOutputOptions* options, int32_t trackerId) = 0; // 1
    // The inputs are an array of inputCount paths, and referenceIndex picks one of them. A null
    // compression pointer reaches the merge as null rather than as defaults.
    virtual unsigned Merge(const char16_t* const* inputs, uint32_t inputCount, uint32_t referenceIndex,
                           const char16_t* output, const char16_t* driver, const float* inputOffsets,
                           int32_t method, int32_t extentMode, int32_t mergeOption, bool multiResolution,
                           int32_t cellSizeRule, double xMin, double yMin, double xMax, double yMax,
                           const RasterCompressionOptions* compression, RasterCloseFlags closeFlags,
                           int32_t trackerId) = 0; // 2
    // The rectangle is in world coordinates, not in cells. True for cutToRectangle keeps the part
    // inside; false keeps the rest of the raster.
    virtual unsigned ClipToRectangle(const char16_t* input, const char16_t* output, const char16_t* driver,
                                     double x1, double y1, double x2, double y2, bool cutToRectangle,
                                     const RasterOutputOptions* options, int32_t trackerId) = 0; // 3
    // The flag is the keepInside of the definition, as in ClipRasterToRaster.
    virtual unsigned ClipToPolygon(const char16_t* input, const char16_t* output, const char16_t* driver,
                                   const char16_t* polygonTab, bool flag, const RasterOutputOptions* options,
                                   int32_t trackerId) = 0; // 4
    // Field numbers are given separately for the input and the clip raster. Null for compression
    // or extent selects default values.
    virtual unsigned ClipRasterToRaster(const char16_t* input, uint32_t inputField,
                                        const char16_t* clipRaster, uint32_t clipField, int32_t clipBand,
                                        bool keepInside, const char16_t* output, const char16_t* driver,
                                        const RasterCompressionOptions* compression,
                                        const RasterOutputExtent* extent, RasterCloseFlags closeFlags,
                                        int32_t trackerId) = 0; // 5
    // The three output pointers must all be non-null, otherwise the call answers
    // RESULT_NULL_ARGUMENT. They are written only on success, with minimum and maximum at 95 and
    // 105 percent of cellSize.
    virtual unsigned SuggestRange(const char16_t* input, const char16_t* sourceCoordSys,
                                  const char16_t* destinationCoordSys, double* cellSize, double* minimum,
                                  double* maximum, uint32_t field, int32_t trackerId) = 0; // 6
    // The cell sizes must be given by the caller; SuggestRange can supply a value to start from,
    // and it takes the same pair of coordinate systems.
    virtual unsigned Reproject(const char16_t* input, const char16_t* output, const char16_t* driver,
                               const char16_t* sourceCoordSys, const char16_t* destinationCoordSys,
                               double cellSizeX, double cellSizeY, int32_t method,
                               const RasterOutputOptions* options, int32_t trackerId) = 0; // 7
    // Three arrays come with their counts: inputs, expressions, and constants, whose names and
    // values are parallel arrays sharing constantCount. The explicit flags stand just before the
    // types they belong to, fieldType and dataType.
    virtual unsigned Calculate(uint32_t inputCount, const CalculatorInput* inputs, uint32_t referenceIndex,
                               const char16_t* output, const char16_t* driver, uint32_t expressionCount,
                               const char16_t* const* expressions, char16_t decimalSeparator,
                               char16_t argumentSeparator, uint32_t constantCount,
                               const char16_t* const* constantNames, const double* constantValues,
                               bool checkOnly, bool explicitFieldType, uint32_t fieldType,
                               bool keepBandDataTypes, bool explicitDataType, uint32_t dataType,
                               uint32_t resamplingMethod, bool nullMode, bool extendToUnion,
                               const RasterCompressionOptions* compression, const RasterOutputExtent* extent,
                               RasterCloseFlags closeFlags,
                               int32_t trackerId) = 0; // 8
    // The kernel has no length of its own, so width and height must describe it correctly.
    virtual unsigned FilterKernel(const char16_t* input, const char16_t* output, const char16_t* driver,
                                  int32_t width, int32_t height, const double* kernel,
                                  const RasterOutputOptions* options, int32_t trackerId) = 0; // 9
    // Width and height are signed here but converted to unsigned for the filter, so negative
    // values must not be passed.
    virtual unsigned FilterMean(const char16_t* input, const char16_t* output, const char16_t* driver,
                                int32_t width, int32_t height, const RasterOutputOptions* options,
                                int32_t trackerId) = 0; // 10
    // sigma is accompanied by useSigma, so no special value of sigma is needed to mean that it was
    // not given.
    virtual unsigned FilterGaussian(const char16_t* input, const char16_t* output, const char16_t* driver,
                                    int32_t width, int32_t height, bool useSigma, double sigma,
                                    const RasterOutputOptions* options, int32_t trackerId) = 0; // 11
    // A null kernelFile answers RESULT_NULL_ARGUMENT, provided that the host library is loaded.
    // There is no width or height argument.
    virtual unsigned FilterKernelFile(const char16_t* input, const char16_t* output, const char16_t* driver,
                                      const char16_t* kernelFile, const RasterOutputOptions* options,
                                      int32_t trackerId) = 0; // 12
    // Takes the same window size as FilterKernel, but a mode number instead of weights.
    virtual unsigned FilterStatistic(const char16_t* input, const char16_t* output, const char16_t* driver,
                                     int32_t width, int32_t height, int32_t statisticMode,
                                     const RasterOutputOptions* options, int32_t trackerId) = 0; // 13
    virtual unsigned FilterRegion(const char16_t* input, const char16_t* output, const char16_t* driver,
                                  int32_t parameter, const RasterOutputOptions* options,
                                  int32_t trackerId) = 0; // 14
    // The output and observer records must both be non-null. The options may be null and then take
    // their defaults.
    virtual unsigned Viewshed(const char16_t* input, const char16_t* output, const char16_t* driver,
                              const ViewshedOutputRecord* outputRecord,
                              const ViewshedObserverRecord* observer, double* result,
                              const RasterOutputOptions* options, int32_t trackerId) = 0; // 15
    // Differs from Viewshed only in the type of the observers argument, which describes a table;
    // the null rules are the same.
    virtual unsigned ViewshedFromTable(const char16_t* input, const char16_t* output, const char16_t* driver,
                                       const ViewshedOutputRecord* outputRecord,
                                       const ViewshedObserverTableRecord* observers, double* result,
                                       const RasterOutputOptions* options, int32_t trackerId) = 0; // 16
    // There is neither a driver nor an options argument; the separate parameters carry all the
    // settings. Row and column limits are 64-bit.
    virtual unsigned ExportGrid(const char16_t* input, const char16_t* output, char16_t delimiter,
                                int32_t precision, const FieldBandFilter* filter, bool overwrite,
                                bool cellOriginEdge, double nullValue, int32_t level, bool gridOriginTopLeft,
                                bool xyCoordinates, int64_t firstRow, int64_t lastRow, int64_t firstColumn,
                                int64_t lastColumn, int32_t trackerId) = 0; // 17
    // Passes its settings in a structure, where ExportGrid lists them as parameters, and accepts
    // output options as well.
    virtual unsigned ExportGridEx(const char16_t* input, const char16_t* output,
                                  const AsciiGridExOptions* gridOptions, const RasterOutputOptions* options,
                                  int32_t trackerId) = 0; // 18
    // A null options pointer is not replaced by defaults on the way to the task, which sets this
    // operation apart from ExportGridEx.
    virtual unsigned ExportToTab(const char16_t* input, const char16_t* output,
                                 const ExportToTabOptions* exportOptions, const RasterOutputOptions* options,
                                 int32_t trackerId) = 0; // 19
    // The reverse direction of the grid exports, and so it takes a driver for the raster to be
    // written.
    virtual unsigned ImportGrid(const char16_t* input, const char16_t* output, const char16_t* driver,
                                const RasterOutputOptions* options, int32_t trackerId) = 0; // 20
    // Each input is a CombineFieldSpec rather than a bare path, with inputCount giving the length
    // of the array.
    virtual unsigned CombineRaster(uint32_t inputCount, const CombineFieldSpec* inputs,
                                   const char16_t* output, const char16_t* driver,
                                   const RasterOutputOptions* options,
                                   int32_t trackerId) = 0;                // 21
    // Runs under the product's mutex together with Copy and Rename, so these three can be called
    // from several threads on one product without overlapping, as long as the mutex can be locked.
    virtual unsigned Delete(const char16_t* path, int32_t trackerId) = 0; // 22
    // copySideCarFiles exists only here; Rename has no such choice.
    virtual unsigned Copy(const char16_t* source, const char16_t* destination, bool copySideCarFiles,
                          int32_t trackerId) = 0; // 23
    virtual unsigned Rename(const char16_t* source, const char16_t* destination,
                            int32_t trackerId) = 0; // 24

protected:
    // Protected, so nobody can delete a product through the interface, where the concrete
    // destructor would not run. It is also not virtual, which keeps destructor entries out of the
    // virtual table and leaves the operations numbered from 0.
    ~IRasterProcessing() = default;
};

// The one implementation of the interface shown to the host. It holds little state, a factory set
// at construction and a mutex, and each operation works with a task of its own instead of keeping
// results between calls.
class CKXRasterProcessing : public IRasterProcessing
{
public:
    // Loads the library under its standard name, kHostRasterLibraryName.
    CKXRasterProcessing();
    // A product whose host library has another file name (tests use it to load a missing or
    // unsuitable library).
    explicit CKXRasterProcessing(const char* hostLibraryFileName);
    // Not virtual, so a product must be destroyed as this type; the shared pointer from
    // CreateRasterProcessingProduct does that.
    ~CKXRasterProcessing();
    // Copies are ruled out because each product owns a mutex and its destructor tears down
    // instance data; a second object would do that again.
    CKXRasterProcessing(const CKXRasterProcessing&) = delete;
    CKXRasterProcessing& operator=(const CKXRasterProcessing&) = delete;

    // False means that each operation will answer HostLibraryUnavailable, so this tells in advance
    // what a call would otherwise reveal.
    bool HasHostLibrary() const { return factory != nullptr; }

    // From here on the overrides keep the interface's order. The override keyword makes the
    // compiler reject a signature that has drifted from its slot, which a long parameter list
    // would otherwise hide.
    unsigned Resample(const char16_t* input, const char16_t* output, const char16_t* driver, double cellSizeX,
                      double cellSizeY, int32_t method, bool flag, const RasterOutputOptions* options,
                      int32_t trackerId) override;
    unsigned VectorToGrid(const char16_t* inputTab, const char16_t* output, const char16_t* driver, bool flag,
                          const char16_t* coordSys, int32_t unitCode, double cellSizeX, double cellSizeY,
                          int32_t outputMode, double burnValue, int32_t valueColumn,
                          int32_t aggregationMethod, bool fillEmptyCells, double fillValue,
                          const RasterOutputOptions* options, int32_t trackerId) override;
    unsigned Merge(const char16_t* const* inputs, uint32_t inputCount, uint32_t referenceIndex,
                   const char16_t* output, const char16_t* driver, const float* inputOffsets, int32_t method,
                   int32_t extentMode, int32_t mergeOption, bool multiResolution, int32_t cellSizeRule,
                   double xMin, double yMin, double xMax, double yMax,
                   const RasterCompressionOptions* compression, RasterCloseFlags closeFlags,
                   int32_t trackerId) override;
    unsigned ClipToRectangle(const char16_t* input, const char16_t* output, const char16_t* driver, double x1,
                             double y1, double x2, double y2, bool cutToRectangle,
                             const RasterOutputOptions* options, int32_t trackerId) override;
    unsigned ClipToPolygon(const char16_t* input, const char16_t* output, const char16_t* driver,
                           const char16_t* polygonTab, bool flag, const RasterOutputOptions* options,
                           int32_t trackerId) override;
    unsigned ClipRasterToRaster(const char16_t* input, uint32_t inputField, const char16_t* clipRaster,
                                uint32_t clipField, int32_t clipBand, bool keepInside, const char16_t* output,
                                const char16_t* driver, const RasterCompressionOptions* compression,
                                const RasterOutputExtent* extent, RasterCloseFlags closeFlags,
                                int32_t trackerId) override;
    // Builds its own task and calls CalcCellSize on it rather than Run, because a number is wanted
    // and not a raster.
    unsigned SuggestRange(const char16_t* input, const char16_t* sourceCoordSys,
                          const char16_t* destinationCoordSys, double* cellSize, double* minimum,
                          double* maximum, uint32_t field, int32_t trackerId) override;
    unsigned Reproject(const char16_t* input, const char16_t* output, const char16_t* driver,
                       const char16_t* sourceCoordSys, const char16_t* destinationCoordSys, double cellSizeX,
                       double cellSizeY, int32_t method, const RasterOutputOptions* options,
                       int32_t trackerId) override;
    // Calls a static function with pointers to local copies, as ClipRasterToRaster does, so no
    // task object is built here.
    unsigned Calculate(uint32_t inputCount, const CalculatorInput* inputs, uint32_t referenceIndex,
                       const char16_t* output, const char16_t* driver, uint32_t expressionCount,
                       const char16_t* const* expressions, char16_t decimalSeparator,
                       char16_t argumentSeparator, uint32_t constantCount,
                       const char16_t* const* constantNames, const double* constantValues, bool checkOnly,
                       bool explicitFieldType, uint32_t fieldType, bool keepBandDataTypes,
                       bool explicitDataType, uint32_t dataType, uint32_t resamplingMethod, bool nullMode,
                       bool extendToUnion, const RasterCompressionOptions* compression,
                       const RasterOutputExtent* extent, RasterCloseFlags closeFlags,
                       int32_t trackerId) override;
    // The filters from FilterKernel to FilterStatistic share one task class and differ in which of
    // its methods they call.
    unsigned FilterKernel(const char16_t* input, const char16_t* output, const char16_t* driver,
                          int32_t width, int32_t height, const double* kernel,
                          const RasterOutputOptions* options, int32_t trackerId) override;
    unsigned FilterMean(const char16_t* input, const char16_t* output, const char16_t* driver, int32_t width,
                        int32_t height, const RasterOutputOptions* options, int32_t trackerId) override;
    unsigned FilterGaussian(const char16_t* input, const char16_t* output, const char16_t* driver,
                            int32_t width, int32_t height, bool useSigma, double sigma,
                            const RasterOutputOptions* options, int32_t trackerId) override;
    unsigned FilterKernelFile(const char16_t* input, const char16_t* output, const char16_t* driver,
                              const char16_t* kernelFile, const RasterOutputOptions* options,
                              int32_t trackerId) override;
    unsigned FilterStatistic(const char16_t* input, const char16_t* output, const char16_t* driver,
                             int32_t width, int32_t height, int32_t statisticMode,
                             const RasterOutputOptions* options, int32_t trackerId) override;
    unsigned FilterRegion(const char16_t* input, const char16_t* output, const char16_t* driver,
                          int32_t parameter, const RasterOutputOptions* options, int32_t trackerId) override;
    // Both viewshed operations check and take over the records here and then call a free function.
    unsigned Viewshed(const char16_t* input, const char16_t* output, const char16_t* driver,
                      const ViewshedOutputRecord* outputRecord, const ViewshedObserverRecord* observer,
                      double* result, const RasterOutputOptions* options, int32_t trackerId) override;
    unsigned ViewshedFromTable(const char16_t* input, const char16_t* output, const char16_t* driver,
                               const ViewshedOutputRecord* outputRecord,
                               const ViewshedObserverTableRecord* observers, double* result,
                               const RasterOutputOptions* options, int32_t trackerId) override;
    unsigned ExportGrid(const char16_t* input, const char16_t* output, char16_t delimiter, int32_t precision,
                        const FieldBandFilter* filter, bool overwrite, bool cellOriginEdge, double nullValue,
                        int32_t level, bool gridOriginTopLeft, bool xyCoordinates, int64_t firstRow,
                        int64_t lastRow, int64_t firstColumn, int64_t lastColumn, int32_t trackerId) override;
    unsigned ExportGridEx(const char16_t* input, const char16_t* output,
                          const AsciiGridExOptions* gridOptions, const RasterOutputOptions* options,
                          int32_t trackerId) override;
    unsigned ExportToTab(const char16_t* input, const char16_t* output,
                         const ExportToTabOptions* exportOptions, const RasterOutputOptions* options,
                         int32_t trackerId) override;
    unsigned ImportGrid(const char16_t* input, const char16_t* output, const char16_t* driver,
                        const RasterOutputOptions* options, int32_t trackerId) override;
    unsigned CombineRaster(uint32_t inputCount, const CombineFieldSpec* inputs, const char16_t* output,
                           const char16_t* driver, const RasterOutputOptions* options,
                           int32_t trackerId) override;
    // This and the next two are the only operations that lock productMutex; the others may run at
    // the same time on one product.
    unsigned Delete(const char16_t* path, int32_t trackerId) override;
    unsigned Copy(const char16_t* source, const char16_t* destination, bool copySideCarFiles,
                  int32_t trackerId) override;
    unsigned Rename(const char16_t* source, const char16_t* destination, int32_t trackerId) override;

private:
    // Shared with the tasks, which receive it when they are built. Null means that the host
    // library could not be used, and no operation goes on to its work in that case.
    std::shared_ptr<IRasterOpsFactory> factory;
    // Belongs to one product, so it orders calls on that product only. Declared after the factory,
    // it is destroyed before it.
    std::mutex productMutex;
};

// The entry point for the host. It fills the pointer with a new product and answers false only
// when memory ran out, in which case the pointer is left empty. Each call makes a separate product
// with its own factory and mutex.
KX_PROCESSING_EXPORT bool CreateRasterProcessingProduct(std::shared_ptr<IRasterProcessing>* product);
