// The analysis product: 11 raster analysis operations; one product object per process.
#pragma once

#include <cstdint>
#include <memory>

#include "host/rasterops/IRasterOps.h"
#include "processing/KXRasterProcessing.h"
#include "processing/run/ProcessingTypes.h"

// The two options of the surface analysis, passed together by value.
struct SurfaceAnalysisOptionPair
{
    // Passed to the surface task as the first of two int32_t values; zero unless the caller sets
    // it.
    uint32_t curvatureKind = 0;
    // A number rather than a bool: the value goes to the task as given, not reduced to 0 or 1.
    uint32_t slopeInPercent = 0;
};

// The calling surface for users of the product, who get it from CreateRasterAnalysisProduct and
// need not know the concrete class. The number after each method is its place in declaration
// order. Callers built separately reach a method through that place in the virtual table, so
// inserting, removing or reordering methods would send their calls to the wrong one. Every method
// returns a result code as unsigned and takes the tracker id last.
class IRasterAnalysis
{
public:
    // Two lists travel as a count with a pointer: rasterCount goes with rasters and filterCount
    // with filters. The strings are UTF-16.
    virtual unsigned PointInspection(const char16_t* inputTable, uint32_t rasterCount,
                                     const char16_t* const* rasters, const char16_t* outputTable,
                                     uint32_t filterCount, const FieldBandFilter* filters,
                                     int32_t trackerId) = 0; // 0
    // Unlike PointInspection, it takes one field and one band index for all the rasters instead of
    // a list of filters.
    virtual unsigned PolygonInspection(const char16_t* inputTable, uint32_t rasterCount,
                                       const char16_t* const* rasters, uint32_t fieldIndex,
                                       const PolygonStatisticFlags* statistics, const char16_t* outputTable,
                                       uint32_t bandIndex, int32_t trackerId) = 0; // 1
    // The output table comes before the statistics here, while PolygonInspection has them the
    // other way round.
    virtual unsigned LineInspection(const char16_t* inputTable, uint32_t rasterCount,
                                    const char16_t* const* rasters, const char16_t* outputTable,
                                    const LineStatisticFlags* statistics, uint32_t fieldIndex,
                                    uint32_t bandIndex, uint32_t sampleCount,
                                    int32_t trackerId) = 0; // 2
    // The band is signed while the field is unsigned, so a negative band can be passed through.
    // Null options stand for default ones.
    virtual unsigned ClassifyGrid(const char16_t* input, int32_t mode, uint32_t classCount,
                                  const ClassRange* ranges, const char16_t* output, const char16_t* driver,
                                  uint32_t field, int32_t band, bool noOtherClass, float otherValue,
                                  const char16_t* otherLabel, uint32_t otherColour, bool writeClassColours,
                                  const RasterOutputOptions* options,
                                  int32_t trackerId) = 0; // 3
    // The field sits between output and driver, unlike in ClassifyGrid, where the two strings are
    // adjacent. Null options stand for default ones.
    virtual unsigned ReclassifyGrid(const char16_t* input, uint32_t entryCount, const ReclassEntry* entries,
                                    const char16_t* output, uint32_t field, const char16_t* driver,
                                    const RasterOutputOptions* options, int32_t trackerId) = 0; // 4
    // Has no output raster or table: the results go into the caller's two float arrays, which are
    // not const for that reason.
    virtual unsigned CalculateValueBreaks(const char16_t* input, uint32_t rangeCount, float* lowerBounds,
                                          float* upperBounds, uint32_t field, uint32_t band,
                                          int32_t trackerId) = 0; // 5
    // Takes its points from memory and returns results through resultCount and results. The
    // implementation names the bool snapToCells. A null filter stands for a default one.
    virtual unsigned XSection(uint32_t pointCount, const XSectionInputPoint* points, const char16_t* raster,
                              const FieldBandFilter* filter, const uint32_t* sampleCount,
                              int32_t distanceUnit, uint32_t* resultCount, XSectionBandResult** results,
                              bool flag,
                              int32_t trackerId) = 0; // 6
    // The table-to-table form of XSection. Its sampleCount points to a signed number, where
    // XSection's points to an unsigned one, so one variable cannot serve both calls.
    virtual unsigned XSectionIO(const char16_t* inputTable, const char16_t* raster, uint32_t fieldIndex,
                                uint32_t bandIndex, const int32_t* sampleCount, int32_t distanceUnit,
                                const char16_t* outputTable, bool flag, int32_t trackerId) = 0; // 7
    // The option pair comes by value and so cannot be null; the output options may be, and then
    // default ones are used.
    virtual unsigned SurfaceAnalysis(const char16_t* input, const char16_t* output, const char16_t* driver,
                                     double zFactor, int32_t type, SurfaceAnalysisOptionPair surfaceOptions,
                                     const RasterOutputOptions* options, int32_t trackerId) = 0; // 8
    // Can report in two places, the output table and the result structure; both pointers go to the
    // task unchecked.
    virtual unsigned LineOfSight(const LineOfSightInput* surface, const char16_t* outputTable,
                                 const LineOfSightParameters* parameters, LineOfSightResult* result,
                                 int32_t trackerId) = 0; // 9
    // The output record is const, so results for the caller's memory come back through the result
    // argument.
    virtual unsigned Volume(const VolumeInput* input, const VolumeParams* parameters, VolumeResult* result,
                            const VolumeOutputRecord* output,
                            int32_t trackerId) = 0; // 10

protected:
    // Protected and not virtual: code that holds an interface pointer cannot delete the product,
    // and no destructor takes a place in the virtual table. The object is destroyed through the
    // shared_ptr that was made for the concrete class.
    ~IRasterAnalysis() = default;
};

// Implements the interface with one short-lived task per call. The factory is set during
// construction and then only read by the operations, so calls have no changing product state to
// share. Since the destructor is not virtual, a class derived from this one must not be deleted
// through a CKXRasterAnalysis pointer.
class CKXRasterAnalysis : public IRasterAnalysis
{
public:
    CKXRasterAnalysis();
    // Tries the given library file instead of the default one; explicit, so that a plain string
    // never turns into a product by itself. A library that does not load shows in HasHostLibrary.
    explicit CKXRasterAnalysis(const char* hostLibraryFileName);
    ~CKXRasterAnalysis();
    // Deleting the copy operations also rules out implicit moves, so a product stays where it was
    // made and is shared by pointer.
    CKXRasterAnalysis(const CKXRasterAnalysis&) = delete;
    CKXRasterAnalysis& operator=(const CKXRasterAnalysis&) = delete;

    // Only the concrete class offers this; a holder of the interface learns of a missing library
    // from the HostLibraryUnavailable code.
    bool HasHostLibrary() const { return factory != nullptr; }

    unsigned PointInspection(const char16_t* inputTable, uint32_t rasterCount, const char16_t* const* rasters,
                             const char16_t* outputTable, uint32_t filterCount,
                             const FieldBandFilter* filters, int32_t trackerId) override;
    unsigned PolygonInspection(const char16_t* inputTable, uint32_t rasterCount,
                               const char16_t* const* rasters, uint32_t fieldIndex,
                               const PolygonStatisticFlags* statistics, const char16_t* outputTable,
                               uint32_t bandIndex, int32_t trackerId) override;
    unsigned LineInspection(const char16_t* inputTable, uint32_t rasterCount, const char16_t* const* rasters,
                            const char16_t* outputTable, const LineStatisticFlags* statistics,
                            uint32_t fieldIndex, uint32_t bandIndex, uint32_t sampleCount,
                            int32_t trackerId) override;
    unsigned ClassifyGrid(const char16_t* input, int32_t mode, uint32_t classCount, const ClassRange* ranges,
                          const char16_t* output, const char16_t* driver, uint32_t field, int32_t band,
                          bool noOtherClass, float otherValue, const char16_t* otherLabel,
                          uint32_t otherColour, bool writeClassColours, const RasterOutputOptions* options,
                          int32_t trackerId) override;
    unsigned ReclassifyGrid(const char16_t* input, uint32_t entryCount, const ReclassEntry* entries,
                            const char16_t* output, uint32_t field, const char16_t* driver,
                            const RasterOutputOptions* options, int32_t trackerId) override;
    unsigned CalculateValueBreaks(const char16_t* input, uint32_t rangeCount, float* lowerBounds,
                                  float* upperBounds, uint32_t field, uint32_t band,
                                  int32_t trackerId) override;
    unsigned XSection(uint32_t pointCount, const XSectionInputPoint* points, const char16_t* raster,
                      const FieldBandFilter* filter, const uint32_t* sampleCount, int32_t distanceUnit,
                      uint32_t* resultCount, XSectionBandResult** results, bool flag,
                      int32_t trackerId) override;
    unsigned XSectionIO(const char16_t* inputTable, const char16_t* raster, uint32_t fieldIndex,
                        uint32_t bandIndex, const int32_t* sampleCount, int32_t distanceUnit,
                        const char16_t* outputTable, bool flag, int32_t trackerId) override;
    unsigned SurfaceAnalysis(const char16_t* input, const char16_t* output, const char16_t* driver,
                             double zFactor, int32_t type, SurfaceAnalysisOptionPair surfaceOptions,
                             const RasterOutputOptions* options, int32_t trackerId) override;
    unsigned LineOfSight(const LineOfSightInput* surface, const char16_t* outputTable,
                         const LineOfSightParameters* parameters, LineOfSightResult* result,
                         int32_t trackerId) override;
    unsigned Volume(const VolumeInput* input, const VolumeParams* parameters, VolumeResult* result,
                    const VolumeOutputRecord* output, int32_t trackerId) override;

private:
    // Empty when no host library was loaded. Each task receives this shared pointer rather than
    // opening the library again.
    std::shared_ptr<IRasterOpsFactory> factory;
};

// Gives each caller a share in the same product, made on the first call that succeeds. It returns
// false, with *product set to null, when memory runs out, and a later call tries again. A null
// product is allowed and only makes sure the product exists.
KX_PROCESSING_EXPORT bool CreateRasterAnalysisProduct(std::shared_ptr<IRasterAnalysis>* product);
